// The image as the Windows loader leaves it when it must move a 32-bit image
// away from an ImageBase it cannot use: the base relocations applied, with
// the new base's delta, to a copy of the bytes they touch. Only the pages of
// the file that a relocation patches are copied; every other byte is read
// from the file as stored. A relocation into zero-filled bytes (past a
// section's raw data inside its VirtualSize, or past the end of the file in
// an image mapped as one piece) is applied as the loader does it: the page is
// zeroed when mapped and the fixup then adds the delta, so those bytes become
// the delta's; they are kept one by one, by RVA.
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
// pages of kPage bytes, and the zero-filled bytes they changed, by RVA.
class FilePatches {
public:
    bool empty() const { return pages_.empty() && zero_filled_.empty(); }
    // Overwrites out[0, size), read from file offset `offset`, with the
    // patched bytes that lie there.
    void apply(uint64_t offset, uint64_t size, uint8_t* out) const;
    // Overwrites out[0, size), the zero-filled bytes of the image at `rva`,
    // with what relocations made of them.
    void apply_zero_filled(uint64_t rva, uint64_t size, uint8_t* out) const;
    // Whether any patched page lies before `end`.
    bool touches_below(uint64_t end) const { return !pages_.empty() && pages_.begin()->first < end; }

    // Adds `delta` (the part `type` names) to the bytes at file offset
    // `offset`, reading them through `view` the first time a page is
    // touched; false when the file does not hold them all.
    bool relocate(ImageView& view, uint64_t offset, uint8_t type, uint16_t parameter, uint64_t delta);
    // The same at `rva`, for a fixup whose bytes are zero-filled in part or
    // in whole; each zero-filled byte it changes is charged to the view's
    // parse budget. False when the image does not hold them all, or when the
    // budget is spent (`budget_spent` then says so).
    bool relocate_rva(ImageView& view, uint64_t rva, uint8_t type, uint16_t parameter, uint64_t delta,
                      bool& budget_spent);

private:
    static constexpr uint64_t kPage = 0x1000;
    // What a kept zero-filled byte costs the parse budget (a map node).
    static constexpr uint64_t kZeroFilledByteCost = 64;
    uint8_t* byte_at(ImageView& view, uint64_t offset);
    static void add_delta(uint8_t* const* bytes, unsigned width, uint8_t type, uint16_t parameter, uint64_t delta);
    std::map<uint64_t, std::vector<uint8_t>> pages_;  // page start -> the page's bytes (cut at the file's end)
    std::map<uint64_t, uint8_t> zero_filled_;         // RVA -> a zero-filled byte as relocated
};

// Applies the image's base relocations for a move to kRelocatedImageBase to
// `out`, reading the relocation directory and the targets through `in`.
// Relocations whose target is outside the mapped image and, unless
// `headers_writable`, those in the headers are not applied; the notes say
// how many and where the first was. Returns the number of relocations
// applied.
uint64_t apply_relocations(const ReadInput& in, uint64_t delta, bool headers_writable, FilePatches& out);

}  // namespace pecoff::detail
