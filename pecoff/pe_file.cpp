#include "pecoff/pe_file.h"

namespace pecoff {

struct PEFile::Impl {};

PEFile::PEFile() : d(std::make_unique<Impl>()) {}
PEFile::~PEFile() = default;

std::unique_ptr<PEFile> PEFile::open(const std::string&, std::string& error) {
    error = "PE reader not built yet";
    return nullptr;
}

}  // namespace pecoff
