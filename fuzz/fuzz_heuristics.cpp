// Overlay, packer and certificate heuristics over a parsed file; the first
// input byte chooses the entropy handed in.
#include <QString>

#include "fuzz/fuzz_file.h"
#include "analysis/heuristics.h"
#include "pecoff/pe_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static lumen::fuzz::FuzzFile file;
    if (size < 1) return 0;
    const double entropy = data[0] / 32.0;
    const std::string& path = file.write(data + 1, size - 1);
    std::string error;
    auto pe = pecoff::PEFile::open(path, error);
    if (!pe) return 0;
    const auto overlay = lumen::detect_overlay(*pe, QString::fromStdString(path));
    if (overlay && overlay->offset + overlay->size != size - 1) __builtin_trap();
    if (lumen::identify_packer(*pe, entropy).isEmpty()) __builtin_trap();
    const auto certificate = lumen::parse_certificate(*pe);
    if (certificate.is_signed != pe->has_certificate_table()) __builtin_trap();
    return 0;
}
