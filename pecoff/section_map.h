// Where each RVA of the mapped image comes from, as the Windows loader lays
// the image out: the section table's rows in table order, then the headers.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "pecoff/pe_file.h"

namespace pecoff::detail {

class SectionMap {
public:
    // `header_extent`: RVAs below it that no section covers are the file's
    // own bytes (the headers), then zeros up to the end of the file's last
    // page, or up to `header_extent` itself when `zero_to_extent` (an image
    // mapped as one piece). `section_alignment` bounds how far a section's
    // raw data is mapped past SizeOfRawData (see mapped_raw_size).
    SectionMap(const std::vector<SectionHeader>& sections, uint32_t file_alignment, uint64_t header_extent,
               uint64_t file_size, uint32_t section_alignment = 0, bool zero_to_extent = false);

    // The run of the image that starts at `rva`: file bytes or bytes that
    // read as zero, up to the end of the part of a section or the headers
    // holding `rva`. Nothing when no section or header byte is there, or when
    // the file ends before the bytes it should back.
    std::optional<RvaSpan> at(uint64_t rva) const;

    // File offset at which a section's raw data is mapped (see the .cpp).
    uint64_t mapped_raw_pointer(const SectionHeader& s) const;
    // Bytes of raw data mapped from mapped_raw_pointer (see the .cpp); at
    // least SizeOfRawData.
    uint64_t mapped_raw_size(const SectionHeader& s) const;

private:
    struct Run {
        uint64_t start;
        uint64_t end;
        uint32_t section;  // index in table order
    };
    using Runs = std::vector<Run>;  // sorted, disjoint
    static Runs cut(const std::vector<std::pair<uint64_t, uint64_t>>& ranges);
    static const Run* find(const Runs& runs, uint64_t rva);
    static uint64_t next_start(const Runs& runs, uint64_t rva);

    const std::vector<SectionHeader>& sections_;
    uint32_t file_alignment_;
    uint64_t header_extent_;
    uint64_t file_size_;
    uint32_t section_alignment_;
    uint64_t header_zero_end_;  // headers read as zeros up to here past the file's end
    std::vector<uint64_t> raw_sizes_;  // mapped_raw_size of each section, in table order
    Runs raw_;                // [VirtualAddress, + mapped_raw_size)
    Runs tails_;              // [VirtualAddress + mapped_raw_size, + VirtualSize)
};

}  // namespace pecoff::detail
