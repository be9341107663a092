/*
 * Recovers the targets of a switch-like indirect jump by reading backwards through the
 * instructions that fall into it. The jump's operand decides between a table of absolute addresses
 * and a table of 32-bit offsets added to a base. The backward walk then gathers what is still
 * unknown: the registers' roles, the base and the compare that bounds the index. Once these are
 * known, the entries are read in order and turned into RVAs. A part that cannot be found gives an
 * empty table rather than a guess.
 */
#include "code/jump_tables.h"

#ifdef LUMEN_HAVE_CAPSTONE
#include <algorithm>
#include <cstring>
#include <optional>

#include "code/instruction_semantics.h"
#include "engines/x86_decoder.h"

namespace lumen::code {

namespace {

// How many instructions before the jump are read for the table's parts.
constexpr int kLookBack = 16;

// The instruction that falls through to instructions[index], or nothing.
std::optional<size_t> predecessor(const std::vector<Instruction>& instructions, size_t index) {
    const uint32_t rva = instructions[index].rva;
    for (size_t i = index; i-- > 0;) {
        // Relies on the RVA order: an x86 instruction is at most 15 bytes long, so once a start
        // lies more than 15 bytes before `rva`, no earlier one can end there. Records may overlap,
        // so the record just before need not be the one that ends at `rva`.
        if (instructions[i].rva + 15 < rva) break;
        if (instructions[i].end() == rva && instructions[i].falls_through()) return i;
    }
    return std::nullopt;
}

// Decodes one instruction again with operand detail, which the Instruction records used here do
// not offer. It keeps a reference to the image, so the image must outlive it.
class Decoded {
public:
    explicit Decoded(const CodeImage& image) : image_(image), decoder_(image.x64(), true) {}
    // The instruction at `rva` with its detail, valid until the next call.
    const cs_insn* at(uint32_t rva) {
        if (!decoder_.ok()) return nullptr;
        const CodeRegion* region = image_.region_of(rva);
        if (!region) return nullptr;
        // The three locals are fresh for each call because they are handed to the decoder as its
        // cursor. The bytes offered run to the region's end, so an instruction is never read past
        // it.
        const uint8_t* code = reinterpret_cast<const uint8_t*>(region->bytes.constData()) + (rva - region->rva);
        size_t size = size_t(region->end() - rva);
        uint64_t address = image_.base() + rva;
        return decoder_.next(code, size, address) ? &decoder_.insn() : nullptr;
    }

private:
    const CodeImage& image_;
    X86Decoder decoder_;
};

const cs_x86& x86_of(const cs_insn* insn) { return insn->detail->x86; }

bool is_register(const cs_x86_op& op) { return op.type == X86_OP_REG; }

}  // namespace

JumpTable resolve_jump_table(const CodeImage& image, const std::vector<Instruction>& instructions, size_t index) {
    JumpTable none;
    Decoded decoded(image);
    const cs_insn* jump = decoded.at(instructions[index].rva);
    if (!jump || x86_of(jump).op_count != 1) return none;
    // Copied by value, because the next call of decoded.at() replaces the instruction it comes
    // from.
    const cs_x86_op jump_operand = x86_of(jump).operands[0];

    // What the table's entries are and how a target is made of one.
    bool absolute = false;          // entries are VAs of `width` bytes
    uint32_t width = 4;
    bool sign_extended = false;     // relative entries: int32 (else uint32)
    std::optional<uint32_t> table;  // RVA
    std::optional<uint64_t> table_base;  // relative entries: the VA they are added to
    int index_family = -1;

    // Registers still to be found before the jump, x64 form.
    int target_family = -1, base_family = -1;
    int64_t disp = 0;
    // Absolute form: no base register, and a scale equal to the pointer size, as in `jmp [eax*4 +
    // 0x402000]`, where 0x402000 is the table's address and eax the index.
    if (jump_operand.type == X86_OP_MEM && jump_operand.mem.base == X86_REG_INVALID &&
        jump_operand.mem.index != X86_REG_INVALID && uint32_t(jump_operand.mem.scale) == (image.x64() ? 8u : 4u)) {
        absolute = true;
        width = uint32_t(jump_operand.mem.scale);
        // On x86 the displacement is cut to 32 bits, so that a table above 0x7FFFFFFF is not taken
        // for a sign-extended 64-bit address.
        table = image.rva_of(image.x64() ? uint64_t(jump_operand.mem.disp) : uint64_t(uint32_t(jump_operand.mem.disp)));
        index_family = register_family(jump_operand.mem.index);
        if (!table) return none;
    } else if (is_register(jump_operand)) {
        target_family = register_family(jump_operand.reg);
        if (target_family < 0) return none;
    } else {
        return none;
    }

    std::optional<uint32_t> count;
    bool above_seen = false, above_or_equal_seen = false;
    size_t at = index;
    // The absolute form needs only the count from here on, the relative form the base as well.
    // Either may turn up first, since the lea can stand before or after the compare.
    for (int step = 0; step < kLookBack && !(count && (absolute || table_base)); ++step) {
        const auto previous = predecessor(instructions, at);
        if (!previous) break;
        at = *previous;
        const cs_insn* insn = decoded.at(instructions[at].rva);
        if (!insn) break;
        const cs_x86& x86 = x86_of(insn);
        const unsigned id = insn->id;
        if (!absolute && !table_base) {
            // x64 form, read backwards: the add, the load, the lea.
            if (id == X86_INS_ADD && x86.op_count == 2 && is_register(x86.operands[0]) && is_register(x86.operands[1]) &&
                base_family < 0) {
                // At this point it is open which operand was loaded from the table. The one that
                // is not the jump's register is taken as the base, and the load settles the roles.
                const int a = register_family(x86.operands[0].reg), b = register_family(x86.operands[1].reg);
                if (a == target_family) base_family = b;
                else if (b == target_family) base_family = a;  // `add base, loaded` with the jump through base
                continue;
            }
            if ((id == X86_INS_MOV || id == X86_INS_MOVSXD) && x86.op_count == 2 && base_family >= 0 &&
                index_family < 0 && is_register(x86.operands[0]) && x86.operands[1].type == X86_OP_MEM) {
                const x86_op_mem& mem = x86.operands[1].mem;
                const int dest = register_family(x86.operands[0].reg);
                if ((dest == target_family || dest == base_family) && mem.index != X86_REG_INVALID && mem.scale == 4) {
                    const int mem_base = register_family(mem.base);
                    // The load must address through whichever of the two registers it does not
                    // write. Subtracting `dest` from their sum gives that one: with families 2 and
                    // 0 and dest 2, the base must be 2 + 0 - 2 = 0.
                    if (mem_base == target_family + base_family - dest) {
                        // The load wrote the register presumed to be the base, so the roles are
                        // exchanged before the lea is looked for by base_family.
                        if (dest != target_family) std::swap(target_family, base_family);
                        index_family = register_family(mem.index);
                        disp = mem.disp;
                        sign_extended = id == X86_INS_MOVSXD;
                    }
                }
                continue;
            }
            if (id == X86_INS_LEA && index_family >= 0 && x86.op_count == 2 &&
                register_family(x86.operands[0].reg) == base_family) {
                const auto rva = memory_target(*insn, x86.operands[1].mem, image);
                if (!rva) return none;
                table_base = image.base() + *rva;
                // The base and the table may differ. With a base of 0x140000000 and disp 0x2000,
                // the table is at RVA 0x2000 while its entries are added to 0x140000000. A
                // negative disp works too, as the unsigned addition wraps.
                const uint64_t table_va = *table_base + uint64_t(disp);
                table = image.rva_of(table_va);
                if (!table) return none;
                continue;
            }
        }
        // The bound: `cmp idx, N` before `ja`/`jae`, the index maybe copied
        // into another register between them.
        if ((id == X86_INS_JA) && !above_or_equal_seen) above_seen = true;
        // Read backwards, the first of the two branches met is the one nearest the jump, and it
        // alone sets how the bound counts. A compare met before either branch is not accepted as a
        // bound.
        if ((id == X86_INS_JAE) && !above_seen) above_or_equal_seen = true;
        if ((id == X86_INS_MOV || id == X86_INS_MOVSXD || id == X86_INS_MOVZX) && x86.op_count == 2 &&
            is_register(x86.operands[0]) && is_register(x86.operands[1]) && index_family >= 0 &&
            register_family(x86.operands[0].reg) == index_family) {
            // From here back the value lives in the source register, so that is the one the
            // compare must test. After `mov ecx, eax` with ecx as index, `cmp eax, 5` is the
            // bound.
            index_family = register_family(x86.operands[1].reg);
            continue;
        }
        if (id == X86_INS_CMP && x86.op_count == 2 && is_register(x86.operands[0]) &&
            x86.operands[1].type == X86_OP_IMM && index_family >= 0 &&
            register_family(x86.operands[0].reg) == index_family && (above_seen || above_or_equal_seen)) {
            const uint64_t bound = uint64_t(x86.operands[1].imm);
            // `cmp idx, 5` with `ja` lets 0 to 5 through, so 6 entries; with `jae` it lets 0 to 4
            // through, so 5. The limit is one above kMaxJumpTableEntries, so that an exact 4096
            // can be told from more.
            count = uint32_t(std::min<uint64_t>(bound + (above_seen ? 1 : 0), uint64_t(kMaxJumpTableEntries) + 1));
        }
    }
    if (!count || !table || *count == 0 || (!absolute && !table_base)) return none;

    JumpTable out;
    out.jump = instructions[index].rva;
    out.table = *table;
    if (*count > kMaxJumpTableEntries) {
        out.cut = true;
        *count = kMaxJumpTableEntries;
    }
    for (uint32_t i = 0; i < *count; ++i) {
        const auto bytes = image.read(*table + i * width, width);
        if (!bytes) break;
        // Cleared first, since a 4-byte entry fills only the low half on this little-endian
        // target.
        uint64_t raw = 0;
        std::memcpy(&raw, bytes->constData(), width);
        std::optional<uint32_t> target;
        if (absolute) {
            target = image.rva_of(raw);
        } else {
            // Follows how the code loads the entry: 0xFFFFFFF0 is -16 after movsxd but 4294967280
            // after a plain 32-bit mov.
            const int64_t offset = sign_extended ? int64_t(int32_t(uint32_t(raw))) : int64_t(uint32_t(raw));
            target = image.rva_of(*table_base + uint64_t(offset));
        }
        // Stops instead of skipping, so that targets[i] stays the case of index i. Cases that
        // share a target are kept as repeated entries for the same reason.
        if (!target || !image.executable(*target)) break;
        out.targets.push_back(*target);
    }
    if (out.targets.empty()) return none;
    return out;
}

}  // namespace lumen::code
#else
namespace lumen::code {
// Without Capstone the function still exists and reports an empty table, so callers need no
// condition of their own.
JumpTable resolve_jump_table(const CodeImage&, const std::vector<Instruction>&, size_t) { return {}; }
}  // namespace lumen::code
#endif
