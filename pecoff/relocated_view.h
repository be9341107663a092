// The image as the Windows loader leaves it when it must move a 32-bit image
// away from an ImageBase it cannot use: the base relocations applied, with
// the new base's delta, to a copy of the bytes they touch. Only the pages of
// the file that a relocation patches are copied; every other byte is read
// from the file as stored.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pecoff/pe_file.h"

namespace pecoff::detail {

class ImageView;
struct ReadInput;

// The base a 32-bit image is moved to when its own cannot be used.
constexpr uint64_t kRelocatedImageBase = 0x10000;

// Why a 32-bit image's ImageBase cannot be used by the loader ("0", "in the
// kernel range at or above 0x80000000", ...), or empty when it can. PE32+
// images are never moved here.
std::string unusable_image_base(const OptionalHeader& optional);

// Copies of the file's bytes that relocations changed, by file offset, in
// pages of kPage bytes.
class FilePatches {
public:
    bool empty() const { return pages_.empty(); }
    // Overwrites out[0, size), read from file offset `offset`, with the
    // patched bytes that lie there.
    void apply(uint64_t offset, uint64_t size, uint8_t* out) const;
    // Whether any patched page lies before `end`.
    bool touches_below(uint64_t end) const { return !pages_.empty() && pages_.begin()->first < end; }

    // Adds `delta` (the part `type` names) to the bytes at file offset
    // `offset`, reading them through `view` the first time a page is
    // touched; false when the file does not hold them all.
    bool relocate(ImageView& view, uint64_t offset, uint8_t type, uint16_t parameter, uint64_t delta);

private:
    static constexpr uint64_t kPage = 0x1000;
    uint8_t* byte_at(ImageView& view, uint64_t offset);
    std::map<uint64_t, std::vector<uint8_t>> pages_;  // page start -> the page's bytes (cut at the file's end)
};

// Applies the image's base relocations for a move to kRelocatedImageBase to
// `out`, reading the relocation directory and the targets through `in`.
// Relocations whose target the file does not back (zero-filled bytes,
// outside the image) and, unless `headers_writable`, those in the headers are
// not applied; the notes say how many and where the first was. Returns the
// number of relocations applied.
uint64_t apply_relocations(const ReadInput& in, uint64_t delta, bool headers_writable, FilePatches& out);

}  // namespace pecoff::detail
