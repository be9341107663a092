#include "pecoff/section_map.h"

#include <algorithm>
#include <set>

namespace pecoff::detail {

namespace {
constexpr uint64_t kPage = 0x1000;

bool power_of_two(uint64_t v) { return v && !(v & (v - 1)); }
// `v` rounded up to `alignment` when that is a power of two; else `v`.
uint64_t round_up(uint64_t v, uint64_t alignment) {
    return power_of_two(alignment) ? (v + alignment - 1) & ~(alignment - 1) : v;
}
}  // namespace

SectionMap::Runs SectionMap::cut(const std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
    // A sweep over the ranges' starts and ends cuts the image into runs, each
    // owned by the lowest-numbered range that covers it.
    struct Edge {
        uint64_t at;
        bool start;
        uint32_t section;
    };
    std::vector<Edge> edges;
    for (uint32_t i = 0; i < ranges.size(); ++i) {
        if (ranges[i].first >= ranges[i].second) continue;
        edges.push_back({ranges[i].first, true, i});
        edges.push_back({ranges[i].second, false, i});
    }
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.at < b.at; });
    Runs runs;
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
        if (!runs.empty() && runs.back().end == at && runs.back().section == owner)
            runs.back().end = edges[k].at;
        else
            runs.push_back({at, edges[k].at, owner});
    }
    return runs;
}

const SectionMap::Run* SectionMap::find(const Runs& runs, uint64_t rva) {
    auto next = std::upper_bound(runs.begin(), runs.end(), rva, [](uint64_t r, const Run& run) { return r < run.start; });
    if (next == runs.begin() || rva >= std::prev(next)->end) return nullptr;
    return &*std::prev(next);
}

uint64_t SectionMap::next_start(const Runs& runs, uint64_t rva) {
    auto next = std::upper_bound(runs.begin(), runs.end(), rva, [](uint64_t r, const Run& run) { return r < run.start; });
    return next == runs.end() ? UINT64_MAX : next->start;
}

SectionMap::SectionMap(const std::vector<SectionHeader>& sections, uint32_t file_alignment, uint64_t header_extent,
                       uint64_t file_size, uint32_t section_alignment, bool zero_to_extent)
    : sections_(sections),
      file_alignment_(file_alignment),
      header_extent_(header_extent),
      file_size_(file_size),
      section_alignment_(section_alignment),
      header_zero_end_(zero_to_extent ? header_extent : (file_size + kPage - 1) / kPage * kPage) {
    // A section's raw data covers [VirtualAddress, + mapped_raw_size) of the
    // image; past it, up to VirtualSize, the image holds zeros. Sections may
    // overlap: an RVA belongs to the first section in table order whose raw
    // data holds it, else the headers, else the first whose zero-filled tail
    // holds it, so a tail never hides another section's bytes.
    std::vector<std::pair<uint64_t, uint64_t>> raw, tails;
    raw_sizes_.reserve(sections.size());
    for (const SectionHeader& s : sections) {
        const uint64_t va = s.virtual_address;
        const uint64_t size = mapped_raw_size(s);
        raw_sizes_.push_back(size);
        raw.emplace_back(va, va + size);
        tails.emplace_back(va + size, va + std::max<uint64_t>(s.virtual_size, size));
    }
    raw_ = cut(raw);
    tails_ = cut(tails);
}

// When FileAlignment is at least 0x200, the Windows loader reads a section's
// raw data from PointerToRawData rounded down to a multiple of 0x200, so RVAs
// map from there. (The section's own bytes, as stored, are read from the
// pointer as written.)
uint64_t SectionMap::mapped_raw_pointer(const SectionHeader& s) const {
    return file_alignment_ >= 0x200 ? s.pointer_to_raw_data & ~uint64_t(0x1FF) : s.pointer_to_raw_data;
}

// The Windows loader maps a section's raw data in whole file-alignment
// units: from the (rounded-down) pointer, SizeOfRawData rounded up to
// FileAlignment, so bytes just past SizeOfRawData that the file holds are
// part of the section in the image. The extension stops at the end of the
// file and at VirtualSize (SizeOfRawData when that is 0) rounded up to
// SectionAlignment, where the next section may begin; SizeOfRawData itself
// is never cut.
uint64_t SectionMap::mapped_raw_size(const SectionHeader& s) const {
    const uint64_t stored = s.size_of_raw_data;
    if (stored == 0) return 0;
    const uint64_t pointer = mapped_raw_pointer(s);
    uint64_t size = round_up(stored + (s.pointer_to_raw_data - pointer), file_alignment_);
    size = std::min(size, round_up(s.virtual_size ? s.virtual_size : stored, section_alignment_));
    size = std::min(size, pointer < file_size_ ? file_size_ - pointer : 0);
    return std::max(size, stored);
}

std::optional<RvaSpan> SectionMap::at(uint64_t rva) const {
    RvaSpan span;
    if (const Run* run = find(raw_, rva)) {
        // Raw data; bytes the file does not hold are missing, not zero.
        const SectionHeader& s = sections_[run->section];
        const uint64_t pointer = mapped_raw_pointer(s);
        const uint64_t in_file = pointer < file_size_ ? std::min<uint64_t>(raw_sizes_[run->section], file_size_ - pointer) : 0;
        const uint64_t va = s.virtual_address;
        if (rva >= va + in_file) return std::nullopt;
        span.file_offset = pointer + (rva - va);
        span.file_bytes = std::min(va + in_file, run->end) - rva;
        return span;
    }
    const uint64_t next_raw = next_start(raw_, rva);
    if (rva < header_extent_) {
        // Headers: the file's bytes, then zeros to the end of the file's last
        // page (the loader maps whole pages), or to the end of an image
        // mapped as one piece, up to the next section.
        const uint64_t end = std::min(header_extent_, next_raw);
        span.file_offset = rva;
        if (rva < file_size_) span.file_bytes = std::min(end, file_size_) - rva;
        const uint64_t zero_end = std::min(end, header_zero_end_);
        if (!span.file_bytes && zero_end > rva) span.zero_bytes = zero_end - rva;
    } else if (const Run* run = find(tails_, rva)) {
        // Between SizeOfRawData and VirtualSize the image holds zeros.
        span.zero_bytes = std::min(run->end, next_raw) - rva;
    }
    if (!span.file_bytes && !span.zero_bytes) return std::nullopt;
    return span;
}

}  // namespace pecoff::detail
