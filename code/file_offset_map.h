// Where the loader maps a file offset: into the section whose raw bytes hold
// it (the first in the section table where several do), else, below the
// size of the headers, to the same RVA. Built once for an image and looked
// up in logarithmic time, however many sections overlap.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace lumen {
class PEContents;
}

namespace lumen::code {

class FileOffsetMap {
public:
    explicit FileOffsetMap(const PEContents& document);

    std::optional<uint64_t> rva_of(uint64_t offset) const;

private:
    struct Span {
        uint64_t offset = 0, rva = 0;
    };
    // The file cut where any section's raw bytes begin or end: piece i is
    // [cuts_[i], cuts_[i + 1]), mapped by spans_[owner_[i]] unless kNone.
    static constexpr uint32_t kNone = UINT32_MAX;
    std::vector<uint64_t> cuts_;
    std::vector<uint32_t> owner_;
    std::vector<Span> spans_;
    uint64_t headers_ = 0;
};

}  // namespace lumen::code
