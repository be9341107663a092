// Base relocation directory: blocks of an 8-byte header (page RVA, block
// size counting the header) and 16-bit entries (type in the top 4 bits,
// offset in the page in the low 12). The walk covers the directory's size;
// a block too short for its header or running past the directory ends it.
#include <algorithm>

#include "pecoff/directory_readers.h"

namespace pecoff {

namespace {

bool is_mips(uint16_t m) {
    return m == 0x162 || m == 0x166 || m == 0x168 || m == 0x169 || m == 0x266 || m == 0x366 || m == 0x466;
}
bool is_arm(uint16_t m) { return m == 0x1C0 || m == 0x1C2 || m == 0x1C4; }
bool is_riscv(uint16_t m) { return m == 0x5032 || m == 0x5064 || m == 0x5128; }

}  // namespace

// Types 5, 7, 8 and 9 mean different things on different machines; an unlisted machine gets a
// neutral name that keeps the number. Entries store the type in 4 bits, so 11 to 15 come out as
// UNKNOWN_11 to UNKNOWN_15.
std::string relocation_type_name(uint8_t type, uint16_t machine) {
    switch (type) {
        case 0: return "ABSOLUTE";
        case 1: return "HIGH";
        case 2: return "LOW";
        case 3: return "HIGHLOW";
        case 4: return "HIGHADJ";
        case 5:
            if (is_mips(machine)) return "MIPS_JMPADDR";
            if (is_arm(machine)) return "ARM_MOV32";
            if (is_riscv(machine)) return "RISCV_HIGH20";
            return "MACHINE_SPECIFIC_5";
        case 6: return "RESERVED";
        case 7:
            if (is_arm(machine)) return "THUMB_MOV32";
            if (is_riscv(machine)) return "RISCV_LOW12I";
            return "MACHINE_SPECIFIC_7";
        case 8:
            if (is_riscv(machine)) return "RISCV_LOW12S";
            if (machine == 0x6232) return "LOONGARCH32_MARK_LA";
            if (machine == 0x6264) return "LOONGARCH64_MARK_LA";
            return "MACHINE_SPECIFIC_8";
        case 9:
            if (is_mips(machine)) return "MIPS_JMPADDR16";
            if (machine == 0x200) return "IA64_IMM64";
            return "MACHINE_SPECIFIC_9";
        case 10: return "DIR64";
        default: return "UNKNOWN_" + std::to_string(type);
    }
}

namespace detail {

namespace {

// Bytes a relocation of `type` patches at its target.
uint32_t patch_width(uint8_t type) {
    // Serves only the SizeOfImage check below. Types without a case count as 4 bytes, unlike
    // fixup_width in relocated_view.cpp, whose fallback is 2.
    switch (type) {
        case 1:
        case 2:
        case 4: return 2;
        case 10: return 8;
        default: return 4;
    }
}

}  // namespace

// Fills one flat entry list for the whole directory; each block records its slice of it by first
// index and count. Entries with bad targets are counted and reported but stay in the list, so a
// consumer such as apply_relocations has to test targets itself.
void read_relocations(const ReadInput& in, RelocationsResult& out) {
    ImageView& view = in.view;
    const DataDirectory dir = in.directory(DIR_BASERELOC);
    if (dir.virtual_address == 0) return;
    if (!view.map(dir.virtual_address)) {
        view.warn("base relocation directory at RVA " + hex(dir.virtual_address) +
                  " is outside every section and the headers; skipped");
        return;
    }
    // Set once the directory's start is mapped, even if the walk then finds no usable block.
    out.present = true;
    const uint64_t held = view.readable(dir.virtual_address, dir.size);
    if (held < dir.size)
        view.warn("base relocation directory at RVA " + hex(dir.virtual_address) + " declares " + hex(dir.size) +
                  " bytes; the image holds " + hex(held) + " of them");
    // The walk is bounded by what the image holds, not by the declared size; 64-bit arithmetic
    // keeps the end from wrapping near the top of the RVA range.
    const uint64_t end = uint64_t(dir.virtual_address) + held;
    const uint64_t size_of_image = in.optional.size_of_image;
    const uint64_t size_of_headers = in.optional.size_of_headers;
    // Each is set when its counter leaves zero, so the notes after the loop can dereference it
    // whenever the counter is nonzero.
    std::optional<uint32_t> first_outside, first_in_headers;
    std::vector<uint8_t> raw;
    uint64_t at = dir.virtual_address;
    while (at + 8 <= end) {
        uint8_t h[8];
        if (!view.read_rva(at, 8, h)) break;
        RelocationBlock block;
        block.page_rva = le32(h);
        block.block_size = le32(h + 4);
        // Besides catching padding, this minimum keeps block_size - 8 from wrapping and makes each
        // pass move forward; a size of 0 would otherwise repeat the same block forever.
        if (block.block_size < 8) {
            // Zero padding after the last block is not a fault; anything
            // else too short for its own header is.
            if (block.page_rva != 0 || block.block_size != 0)
                view.warn("base relocation block at RVA " + hex(at) + " declares size " + hex(block.block_size) +
                          ", smaller than its 8-byte header; the walk ends there");
            break;
        }
        if (at + block.block_size > end) {
            view.warn("base relocation block at RVA " + hex(at) + " declares size " + hex(block.block_size) +
                      ", past the end of the directory at " + hex(end) + "; the walk ends there");
            break;
        }
        // An odd trailing byte is ignored: size 13 gives 2 entries, yet the walk still advances by
        // the full 13.
        const uint32_t count = (block.block_size - 8) / 2;
        // Charged before the buffer grows or entries are stored. The amount is an upper bound,
        // since a HIGHADJ parameter uses a slot but produces no entry.
        if (!view.charge(sizeof(RelocationBlock) + uint64_t(count) * sizeof(RelocationEntry))) {
            view.warn("base relocations: parse memory budget exhausted; the rest is skipped");
            break;
        }
        raw.resize(size_t(count) * 2);
        if (!view.read_rva(at + 8, raw.size(), raw.data())) break;
        block.first_entry = uint32_t(out.entries.size());
        for (uint32_t i = 0; i < count; ++i) {
            RelocationEntry e;
            e.raw = le16(&raw[size_t(i) * 2]);
            // In a block for page 0x2000, the raw entry 0x3014 has type 3 and offset 0x014, so its
            // target is RVA 0x2014.
            e.rva = block.page_rva + e.offset();
            const uint8_t type = e.type();
            if (type == 4) {
                // HIGHADJ takes the next entry as its parameter (the low half
                // of the adjusted value); that entry is no relocation itself.
                if (i + 1 < count) {
                    // Advancing `i` here consumes the parameter; otherwise the next pass would
                    // decode it as a relocation with an arbitrary type and target.
                    e.parameter = le16(&raw[size_t(++i) * 2]);
                } else {
                    view.warn("base relocation block at RVA " + hex(at) +
                              ": HIGHADJ entry is the last of its block, without its parameter");
                }
            }
            // Counts padding entries of type 0 too; they have no target, so the range checks below
            // leave them out.
            ++out.count_by_type[type];
            if (type != 0) {
                // The whole patched width must fit: with SizeOfImage 0x5000, a HIGHLOW at 0x4FFE
                // ends at 0x5002 and counts as outside, while one at 0x4FFC fits. An entry is
                // counted as outside or in the headers, not both.
                if (uint64_t(e.rva) + patch_width(type) > size_of_image) {
                    if (!out.outside_image++) first_outside = e.rva;
                } else if (e.rva < size_of_headers) {
                    if (!out.in_headers++) first_in_headers = e.rva;
                }
            }
            out.entries.push_back(e);
        }
        // Taken from the list's growth rather than from `count`, because HIGHADJ pairs merge: 4
        // slots with one pair give 3 entries.
        block.entry_count = uint32_t(out.entries.size()) - block.first_entry;
        // Stored only after its entries, so a block at which the walk breaks off leaves neither a
        // record nor entries behind.
        out.blocks.push_back(block);
        at += block.block_size;
    }
    // Bad targets are summed up once here instead of warned about one by one. The loop is left by
    // break, not return, so these notes also appear when the walk ends early.
    if (out.outside_image)
        view.warn("base relocations: " + std::to_string(out.outside_image) + " entries patch bytes past SizeOfImage " +
                  hex(size_of_image) + " (first at RVA " + hex(*first_outside) + ")");
    if (out.in_headers)
        view.warn("base relocations: " + std::to_string(out.in_headers) + " entries patch the headers (first at RVA " +
                  hex(*first_in_headers) + ", SizeOfHeaders " + hex(size_of_headers) + ")");
    note_zero_read(view, "base relocation directory");
}

}  // namespace detail
}  // namespace pecoff
