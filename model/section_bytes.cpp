/*
 * Maps an RVA to a file position through the section table and reads there, within one section.
 */
#include "model/section_bytes.h"

#include <algorithm>

namespace lumen {

std::optional<std::vector<uint8_t>> read_in_section(const pecoff::PEFile& pe, uint64_t rva, uint64_t most) {
    for (const pecoff::SectionHeader& s : pe.sections()) {
        const uint64_t start = s.virtual_address;
        const uint64_t end = start + s.size_of_raw_data;
        // Without raw data a section has end == start and is passed over.
        if (rva < start || rva >= end) continue;
        return pe.read_at(uint64_t(s.pointer_to_raw_data) + (rva - start), std::min(most, end - rva));
    }
    return std::nullopt;
}

}  // namespace lumen
