#include "pecoff/authenticode_ranges.h"

#include <algorithm>

#include "pecoff/pe_file.h"

namespace pecoff {

std::vector<FileRange> authenticode_excluded_ranges(const PEFile& pe, uint64_t file_size) {
    const uint64_t optional_header = uint64_t(pe.dos_header().e_lfanew) + 4 + 20;
    std::vector<FileRange> ranges;
    auto add = [&](uint64_t offset, uint64_t size) {
        if (offset >= file_size || size == 0) return;
        ranges.push_back({offset, std::min(size, file_size - offset)});
    };
    add(optional_header + 64, 4);  // CheckSum, at the same place in PE32 and PE32+
    if (pe.optional_header().data_directories.size() > DIR_SECURITY)
        add(optional_header + (pe.optional_header().is_pe32_plus() ? 144 : 128), 8);
    // The certificate table's "address" is a file offset, not an RVA.
    if (const auto table = pe.data_directory(DIR_SECURITY); table && table->virtual_address != 0)
        add(table->virtual_address, table->size);
    std::sort(ranges.begin(), ranges.end(), [](const FileRange& a, const FileRange& b) { return a.offset < b.offset; });
    return ranges;
}

}  // namespace pecoff
