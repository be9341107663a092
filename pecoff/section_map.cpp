#include "pecoff/section_map.h"

#include <algorithm>
#include <set>

namespace pecoff::detail {

namespace {

constexpr uint64_t kPage = 0x1000;

// A section covers [VirtualAddress, VirtualAddress + its extent) of the image:
// VirtualSize bytes, or SizeOfRawData when that is larger (raw data is mapped
// whole, and a VirtualSize of 0 means SizeOfRawData).
uint64_t extent(const SectionHeader& s) { return std::max<uint64_t>(s.virtual_size, s.size_of_raw_data); }

}  // namespace

SectionMap::SectionMap(const std::vector<SectionHeader>& sections, uint32_t file_alignment, uint64_t header_extent,
                       uint64_t file_size)
    : sections_(sections),
      file_alignment_(file_alignment),
      header_extent_(header_extent),
      file_size_(file_size),
      file_page_end_((file_size + kPage - 1) / kPage * kPage) {
    // Sections may overlap; an RVA belongs to the first section in table
    // order that covers it. A sweep over the sections' starts and ends cuts
    // the image into runs, each owned by the lowest-numbered covering section.
    struct Edge {
        uint64_t at;
        bool start;
        uint32_t section;
    };
    std::vector<Edge> edges;
    for (uint32_t i = 0; i < sections.size(); ++i) {
        if (!extent(sections[i])) continue;
        edges.push_back({sections[i].virtual_address, true, i});
        edges.push_back({uint64_t(sections[i].virtual_address) + extent(sections[i]), false, i});
    }
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.at < b.at; });
    std::set<uint32_t> open;
    for (size_t k = 0; k < edges.size();) {
        const uint64_t at = edges[k].at;
        for (; k < edges.size() && edges[k].at == at; ++k) {
            if (edges[k].start)
                open.insert(edges[k].section);
            else
                open.erase(edges[k].section);
        }
        if (open.empty() || k == edges.size()) continue;
        const uint32_t owner = *open.begin();
        const uint64_t end = edges[k].at;
        if (!runs_.empty() && runs_.back().end == at && runs_.back().section == owner)
            runs_.back().end = end;
        else
            runs_.push_back({at, end, owner});
    }
}

// When FileAlignment is at least 0x200, the Windows loader reads a section's
// raw data from PointerToRawData rounded down to a multiple of 0x200, so RVAs
// map from there. (The section's own bytes, as stored, are read from the
// pointer as written.)
uint64_t SectionMap::mapped_raw_pointer(const SectionHeader& s) const {
    return file_alignment_ >= 0x200 ? s.pointer_to_raw_data & ~uint64_t(0x1FF) : s.pointer_to_raw_data;
}

std::optional<RvaSpan> SectionMap::at(uint64_t rva) const {
    auto next = std::upper_bound(runs_.begin(), runs_.end(), rva, [](uint64_t r, const Run& run) { return r < run.start; });
    if (next != runs_.begin() && rva < std::prev(next)->end) {
        const Run& run = *std::prev(next);
        const SectionHeader& s = sections_[run.section];
        const uint64_t va = s.virtual_address;
        const uint64_t raw_end = va + s.size_of_raw_data;
        const uint64_t pointer = mapped_raw_pointer(s);
        RvaSpan span;
        if (rva < raw_end) {
            // File-backed part; bytes the file does not hold are missing, not zero.
            const uint64_t in_file = pointer < file_size_ ? std::min<uint64_t>(s.size_of_raw_data, file_size_ - pointer) : 0;
            if (rva >= va + in_file) return std::nullopt;
            span.file_offset = pointer + (rva - va);
            span.file_bytes = std::min(va + in_file, run.end) - rva;
            if (va + in_file == raw_end && raw_end < run.end) span.zero_bytes = run.end - raw_end;
        } else {
            // Between SizeOfRawData and VirtualSize the image holds zeros.
            span.zero_bytes = run.end - rva;
        }
        return span;
    }
    if (rva >= header_extent_) return std::nullopt;
    // Headers: the file's bytes, then zeros to the end of the file's last page
    // (the loader maps whole pages), and never into the next section.
    uint64_t end = header_extent_;
    if (next != runs_.end()) end = std::min(end, next->start);
    RvaSpan span;
    span.file_offset = rva;
    if (rva < file_size_) span.file_bytes = std::min(end, file_size_) - rva;
    const uint64_t zero_end = std::min(end, file_page_end_);
    const uint64_t from = rva + span.file_bytes;
    if (zero_end > from) span.zero_bytes = zero_end - from;
    if (!span.file_bytes && !span.zero_bytes) return std::nullopt;
    return span;
}

}  // namespace pecoff::detail
