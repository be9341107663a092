/*
 * Cuts the file at every boundary of a section's mapped raw bytes and gives each piece to one
 * section, so that a lookup is a single binary search. The constructor builds all the tables and
 * keeps no reference to the document.
 */
#include "code/file_offset_map.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "model/pe_parser.h"

namespace lumen::code {

FileOffsetMap::FileOffsetMap(const PEContents& document)
    : headers_(document.pe().optional_header().size_of_headers) {
    struct Raw {
        uint64_t offset, size, rva;
    };
    std::vector<Raw> raws;  // in section table order
    for (const SectionEntry& section : document.sections()) {
        uint64_t size = section.raw_data_size;
        // Raw bytes past a nonzero virtual size are not mapped; a zero virtual size leaves the raw
        // size as it is.
        if (section.virtual_size != 0) size = std::min(size, section.virtual_size);
        if (size != 0) raws.push_back({section.raw_data_offset, size, section.virtual_address});
    }
    for (const Raw& raw : raws) {
        cuts_.push_back(raw.offset);
        cuts_.push_back(raw.offset + raw.size);
    }
    std::sort(cuts_.begin(), cuts_.end());
    cuts_.erase(std::unique(cuts_.begin(), cuts_.end()), cuts_.end());
    const size_t pieces = cuts_.empty() ? 0 : cuts_.size() - 1;
    owner_.assign(pieces, kNone);
    // Sections in table order take the pieces none before them took; `next`
    // skips over taken pieces, so each piece is looked at once.
    std::vector<uint32_t> next(pieces + 1);
    // An entry equal to its own index marks an untaken piece. The extra last entry is never taken,
    // so every search ends there at the latest.
    std::iota(next.begin(), next.end(), 0u);
    auto untaken = [&](uint32_t i) {
        uint32_t root = i;
        while (next[root] != root) root = next[root];
        while (next[i] != root) i = std::exchange(next[i], root);
        return root;
    };
    for (const Raw& raw : raws) {
        const auto piece = [&](uint64_t at) {
            return uint32_t(std::lower_bound(cuts_.begin(), cuts_.end(), at) - cuts_.begin());
        };
        const uint32_t last = piece(raw.offset + raw.size);
        // With raw ranges 0x400-0x800 and 0x600-0xA00 there are three pieces: the first section
        // takes 0 and 1, and the second skips from 1 to 2.
        for (uint32_t i = untaken(piece(raw.offset)); i < last; i = untaken(i)) {
            owner_[i] = uint32_t(spans_.size());
            next[i] = i + 1;
        }
        spans_.push_back({raw.offset, raw.rva});
    }
}

std::optional<uint64_t> FileOffsetMap::rva_of(uint64_t offset) const {
    const auto after = std::upper_bound(cuts_.begin(), cuts_.end(), offset);
    // Before the first cut or from the last one on, no piece holds the offset; gaps between
    // sections have a piece but no owner.
    if (after != cuts_.begin() && after != cuts_.end()) {
        const uint32_t owner = owner_[size_t(after - cuts_.begin()) - 1];
        if (owner != kNone) return spans_[owner].rva + (offset - spans_[owner].offset);
    }
    if (offset < headers_) return offset;
    return std::nullopt;
}

}  // namespace lumen::code
