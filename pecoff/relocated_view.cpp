/*
 * Moves a 32-bit image away from an unusable base without changing the file: fixups land in copies
 * that later reads overlay on the stored bytes. apply_relocations reads the directory, sorts each
 * entry into applied or refused, and hands targets lying whole in file bytes to relocate and the
 * others to relocate_rva. Both gather one pointer per target byte and share add_delta for the
 * arithmetic. Patches must be complete before apply or apply_zero_filled is used, since these only
 * copy what the two maps hold at that moment.
 */
#include "pecoff/relocated_view.h"

#include <algorithm>

#include "pecoff/directory_readers.h"
#include "pecoff/image_view.h"

namespace pecoff::detail {

std::string unusable_image_base(const OptionalHeader& optional) {
    if (optional.is_pe32_plus()) return {};
    // A 32-bit process's user space ends below 0x80000000; the loader cannot
    // map an image at 0 or in the kernel's half, so it picks another base.
    const uint64_t base = optional.image_base;
    if (base == 0) return "is 0";
    if (base >= 0x80000000u) return "lies in the kernel range, at or above 0x80000000";
    // The sum is taken in 64 bits and cannot wrap. An image may end exactly at the limit: base
    // 0x7FFF0000 with size 0x10000 passes, with size 0x11000 it does not.
    if (base + optional.size_of_image > 0x80000000u)
        return "with SizeOfImage " + hex(optional.size_of_image) + " reaches into the kernel range at 0x80000000";
    return {};
}

// `offset` must lie below the file size, or the size computed here wraps; both callers check this
// first. The pointer stays valid while further pages are added, because map nodes do not move and
// a page is never resized. In a file of 0x2300 bytes, offset 0x2010 loads 0x300 bytes from 0x2000
// and yields index 0x10.
uint8_t* FilePatches::byte_at(ImageView& view, uint64_t offset) {
    const uint64_t start = offset / kPage * kPage;
    auto it = pages_.find(start);
    if (it == pages_.end()) {
        const uint64_t size = std::min(kPage, view.file_size() - start);
        std::vector<uint8_t> page(static_cast<size_t>(size));
        if (!view.read(start, size, page.data())) return nullptr;
        it = pages_.emplace(start, std::move(page)).first;
    }
    return it->second.data() + (offset - start);
}

// Takes a pointer per byte because the target need not be contiguous in memory: it can straddle
// two cached pages, or file bytes and zero-filled ones.
void FilePatches::add_delta(uint8_t* const* bytes, unsigned width, uint8_t type, uint16_t parameter, uint64_t delta) {
    uint64_t value = 0;
    for (unsigned k = 0; k < width; ++k) value |= uint64_t(*bytes[k]) << (8 * k);
    switch (type) {
        case 1: value += (delta >> 16) & 0xFFFF; break;  // HIGH: the high half of the delta
        case 2: value += delta & 0xFFFF; break;          // LOW
        case 4:                                          // HIGHADJ: high half of (value << 16 | parameter) + delta, rounded
            // With value 0x1234, parameter 0x5678 and delta 0x10000 the sum is 0x1235D678, so
            // 0x1235 is stored. The added 0x8000 rounds up when the low half is 0x8000 or more.
            value = (((value << 16) + parameter + (delta & 0xFFFFFFFF) + 0x8000) >> 16);
            break;
        default: value += delta; break;  // HIGHLOW, DIR64
    }
    // Only `width` bytes go back, so carries beyond them are dropped. That lets a negative delta
    // work as a wrapped 64-bit number: 0x00401000 moved by -0x3F0000 becomes 0x00011000.
    for (unsigned k = 0; k < width; ++k) *bytes[k] = uint8_t(value >> (8 * k));
}

static unsigned fixup_width(uint8_t type) { return type == 10 ? 8 : (type == 3 ? 4 : 2); }

bool FilePatches::relocate(ImageView& view, uint64_t offset, uint8_t type, uint16_t parameter, uint64_t delta) {
    const unsigned width = fixup_width(type);
    // Comparing the width with what remains avoids an overflow in offset + width; the first test
    // keeps the subtraction from wrapping.
    if (offset >= view.file_size() || width > view.file_size() - offset) return false;
    uint8_t* bytes[8];
    // All pointers are collected before anything is written, so a failed page read leaves no
    // half-patched value.
    for (unsigned k = 0; k < width; ++k)
        if (!(bytes[k] = byte_at(view, offset + k))) return false;
    add_delta(bytes, width, type, parameter, delta);
    return true;
}

// Works in two passes: the first locates every byte and counts the new zero-filled ones, the
// second creates and patches them. A failure in between changes no value.
bool FilePatches::relocate_rva(ImageView& view, uint64_t rva, uint8_t type, uint16_t parameter, uint64_t delta,
                               bool& budget_spent) {
    const unsigned width = fixup_width(type);
    uint8_t* bytes[8];
    uint64_t new_zero_filled[8];
    unsigned fresh = 0;
    // Each byte where the image has it: a file byte (its patched page) or a
    // zero-filled byte (kept by RVA, zero until a fixup changes it).
    for (unsigned k = 0; k < width; ++k) {
        const auto span = view.map(rva + k);
        if (!span) return false;
        if (span->file_bytes) {
            if (!(bytes[k] = byte_at(view, span->file_offset))) return false;
        } else if (zero_filled_.count(rva + k) == 0) {
            new_zero_filled[fresh++] = rva + k;
        }
    }
    if (fresh && !view.charge(fresh * kZeroFilledByteCost)) {
        budget_spent = true;
        return false;
    }
    for (unsigned k = 0; k < fresh; ++k) zero_filled_.emplace(new_zero_filled[k], uint8_t(0));
    // Looks the bytes up again because new_zero_filled lists only the new ones, while this fixup
    // may also touch bytes kept earlier.
    for (unsigned k = 0; k < width; ++k)
        if (view.map(rva + k)->file_bytes == 0) bytes[k] = &zero_filled_.find(rva + k)->second;
    add_delta(bytes, width, type, parameter, delta);
    return true;
}

void FilePatches::apply_zero_filled(uint64_t rva, uint64_t size, uint8_t* out) const {
    // Keys from lower_bound are at least `rva`, so the difference cannot wrap, and no rva + size
    // has to be formed.
    for (auto it = zero_filled_.lower_bound(rva); it != zero_filled_.end() && it->first - rva < size; ++it)
        out[it->first - rva] = it->second;
}

void FilePatches::apply(uint64_t offset, uint64_t size, uint8_t* out) const {
    if (pages_.empty() || size == 0) return;
    const uint64_t end = offset + size;
    // Pages start at multiples of kPage, so the first that can hold `offset`
    // starts at its page.
    auto it = pages_.lower_bound(offset / kPage * kPage);
    for (; it != pages_.end() && it->first < end; ++it) {
        const uint64_t from = std::max(offset, it->first);
        // The last page of the file may be shorter than kPage, so its real size bounds the copy. A
        // read of [0x1800, 0x2800) takes 0x800 bytes from page 0x1000 to out[0] and 0x800 from
        // page 0x2000 to out[0x800].
        const uint64_t to = std::min(end, it->first + uint64_t(it->second.size()));
        if (from < to) std::copy(it->second.begin() + (from - it->first), it->second.begin() + (to - it->first),
                                 out + (from - offset));
    }
}

uint64_t apply_relocations(const ReadInput& in, uint64_t delta, bool headers_writable, FilePatches& out) {
    RelocationsResult relocations;
    read_relocations(in, relocations);
    ImageView& view = in.view;
    const uint64_t size_of_headers = in.optional.size_of_headers;
    uint64_t applied = 0, outside = 0, in_headers = 0, unknown = 0, over_budget = 0;
    uint32_t first_outside = 0, first_in_headers = 0, first_unknown = 0, first_over_budget = 0;
    for (const RelocationEntry& e : relocations.entries) {
        const uint8_t type = e.type();
        // Type 0 is padding and enters none of the counts.
        if (type == 0) continue;
        if (type != 1 && type != 2 && type != 3 && type != 4 && type != 10) {
            if (!unknown++) first_unknown = e.rva;
            continue;
        }
        const unsigned width = fixup_width(type);
        // Only the first byte decides: a fixup that starts in the headers is refused whole, even
        // if it ends beyond them.
        if (e.rva < size_of_headers && !headers_writable) {
            if (!in_headers++) first_in_headers = e.rva;
            continue;
        }
        const auto span = view.map(e.rva);
        bool budget_spent = false;
        // The direct path needs the whole fixup in one run of file bytes. A 4-byte fixup with 2
        // bytes left in its run goes byte by byte through relocate_rva, which also rejects
        // unmapped targets.
        const bool done = span && span->file_bytes >= width
                              ? out.relocate(view, span->file_offset, type, e.parameter, delta)
                              : out.relocate_rva(view, e.rva, type, e.parameter, delta, budget_spent);
        // A spent budget does not end the loop, as later entries that lie in file bytes can still
        // be applied.
        if (budget_spent) {
            if (!over_budget++) first_over_budget = e.rva;
        } else if (!done) {
            if (!outside++) first_outside = e.rva;
        } else {
            ++applied;
        }
    }
    if (in_headers)
        view.warn(std::to_string(in_headers) + " base relocation(s) target the headers (the first at RVA " +
                  hex(first_in_headers) + "), which the loader maps read-only; not applied");
    if (outside)
        view.warn(std::to_string(outside) + " base relocation(s) target bytes outside the mapped image (the first at RVA " +
                  hex(first_outside) + "); not applied in the relocated view");
    if (over_budget)
        view.warn(std::to_string(over_budget) + " base relocation(s) into zero-filled bytes (the first at RVA " +
                  hex(first_over_budget) + ") exceed the parse memory budget; not applied in the relocated view");
    if (unknown)
        view.warn(std::to_string(unknown) + " base relocation(s) of a type a 32-bit image does not use (the first at RVA " +
                  hex(first_unknown) + "); not applied");
    return applied;
}

}  // namespace pecoff::detail
