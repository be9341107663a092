// The PE/COFF reader on arbitrary bytes: open, walk every parsed structure,
// read what it points at, close.
#include "fuzz/fuzz_file.h"
#include "pecoff/pe_file.h"

namespace {

size_t walk(const pecoff::PEFile& pe, const pecoff::ResourceDirectory& dir, int depth) {
    size_t total = 0;
    for (const auto& e : dir.entries) {
        total += e.name.size();
        if (e.subdirectory) {
            if (depth > 8) __builtin_trap();  // the reader bounds the depth
            total += walk(pe, *e.subdirectory, depth + 1);
        }
        if (e.data) {
            if (auto bytes = pe.read_rva(e.data->offset_to_data, e.data->size)) total += bytes->size();
        }
    }
    return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static lumen::fuzz::FuzzFile file;
    std::string error;
    auto pe = pecoff::PEFile::open(file.write(data, size), error);
    if (!pe) {
        if (error.empty()) __builtin_trap();  // every failure says why
        return 0;
    }
    size_t total = 0;
    for (const auto& s : pe->sections()) {
        auto bytes = pe->section_data(s);
        if (!bytes || bytes->size() > size) __builtin_trap();
        total += bytes->size();
        if (auto offset = pe->rva_to_offset(s.virtual_address)) total += *offset & 1;
    }
    for (const auto& d : pe->imports())
        for (const auto& t : d.thunks) total += t.name.size() + t.iat_address;
    for (const auto& s : pe->exports().symbols) total += s.name ? s.name->size() : 0;
    if (const auto* root = pe->resource_root()) total += walk(*pe, *root, 1);
    for (const auto& c : pe->certificates())
        if (c.file_offset >= size) __builtin_trap();
    total += pe->has_certificate_table();
    pe->close();
    if (pe->read_at(0, 1)) __builtin_trap();
    return int(total & 0);
}
