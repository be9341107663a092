/*
 * Turns decoded x86 and x64 instructions into flow records and references for the walk.
 * describe_direct_flow reads a few common encodings straight from their bytes, while
 * describe_instruction works from the decoder's operand detail, and needs_detail tells whether
 * that detail can matter at all. All of them resolve addresses through the image's rva_of, so an
 * address outside the image leaves no reference. Both describing functions expect out.rva to be
 * set and must agree on the forms they share, so a change of flow or reference kind in one has to
 * be made in the other too.
 */
#include "code/instruction_semantics.h"

#ifdef LUMEN_HAVE_CAPSTONE
#include <cstring>

namespace lumen::code {

namespace {

// Dereferences insn.detail unchecked, so the instruction must have been decoded with detail on.
bool in_group(const cs_insn& insn, uint8_t group) {
    const cs_detail& d = *insn.detail;
    for (uint8_t i = 0; i < d.groups_count; ++i)
        if (d.groups[i] == group) return true;
    return false;
}

// Numbers an instruction's references in the order they are appended; an operand that resolves to
// nothing uses up no number. The count stays at 255 rather than wrapping to 0, which would make a
// late reference look like the first.
void add(std::vector<OperandReference>& references, uint32_t from, uint32_t to, ReferenceKind kind, uint8_t& place) {
    references.push_back({{from, to, kind}, place});
    if (place < 255) ++place;
}

}  // namespace

std::optional<uint32_t> memory_target(const cs_insn& insn, const x86_op_mem& mem, const CodeImage& image) {
    // An index register makes the address depend on a run-time value, so there is no single
    // target.
    if (mem.index != X86_REG_INVALID) return std::nullopt;
    // RIP-relative displacements count from the end of the instruction: 7 bytes at 0x140001000
    // with displacement 0x2000 name 0x140003007. A negative displacement works too, since the
    // unsigned sum wraps.
    if (mem.base == X86_REG_RIP) return image.rva_of(insn.address + insn.size + uint64_t(mem.disp));
    if (mem.base != X86_REG_INVALID) return std::nullopt;
    if (mem.segment != X86_REG_INVALID && mem.segment != X86_REG_DS) return std::nullopt;  // fs:/gs: are thread blocks
    // In 32-bit code a negative disp stands for an address in the upper half: cutting
    // 0xFFFFFFFF80401000 to 32 bits gives back 0x80401000.
    return image.rva_of(image.x64() ? uint64_t(mem.disp) : uint64_t(uint32_t(mem.disp)));
}

// The numbers follow the processor's own register encoding, so rcx is 1 and rbx is 3. Partial
// registers share the number of the full one, AH and AL alike giving 0; RIP, segment and vector
// registers give -1.
int register_family(unsigned reg) {
    switch (reg) {
    case X86_REG_AL: case X86_REG_AH: case X86_REG_AX: case X86_REG_EAX: case X86_REG_RAX: return 0;
    case X86_REG_CL: case X86_REG_CH: case X86_REG_CX: case X86_REG_ECX: case X86_REG_RCX: return 1;
    case X86_REG_DL: case X86_REG_DH: case X86_REG_DX: case X86_REG_EDX: case X86_REG_RDX: return 2;
    case X86_REG_BL: case X86_REG_BH: case X86_REG_BX: case X86_REG_EBX: case X86_REG_RBX: return 3;
    case X86_REG_SPL: case X86_REG_SP: case X86_REG_ESP: case X86_REG_RSP: return 4;
    case X86_REG_BPL: case X86_REG_BP: case X86_REG_EBP: case X86_REG_RBP: return 5;
    case X86_REG_SIL: case X86_REG_SI: case X86_REG_ESI: case X86_REG_RSI: return 6;
    case X86_REG_DIL: case X86_REG_DI: case X86_REG_EDI: case X86_REG_RDI: return 7;
    case X86_REG_R8B: case X86_REG_R8W: case X86_REG_R8D: case X86_REG_R8: return 8;
    case X86_REG_R9B: case X86_REG_R9W: case X86_REG_R9D: case X86_REG_R9: return 9;
    case X86_REG_R10B: case X86_REG_R10W: case X86_REG_R10D: case X86_REG_R10: return 10;
    case X86_REG_R11B: case X86_REG_R11W: case X86_REG_R11D: case X86_REG_R11: return 11;
    case X86_REG_R12B: case X86_REG_R12W: case X86_REG_R12D: case X86_REG_R12: return 12;
    case X86_REG_R13B: case X86_REG_R13W: case X86_REG_R13D: case X86_REG_R13: return 13;
    case X86_REG_R14B: case X86_REG_R14W: case X86_REG_R14D: case X86_REG_R14: return 14;
    case X86_REG_R15B: case X86_REG_R15W: case X86_REG_R15D: case X86_REG_R15: return 15;
    default: return -1;
    }
}

// needs_detail looks only at fields of four bytes or more, so no shorter immediate may be an
// address in the image. Zero-extended, such a value is at most 0xFFFF, below the lowest base
// accepted. Sign-extended, it lands at the very top: -1 is 0xFFFFFFFF in 32-bit code, above the
// 0xFFFF0000 limit, and in 64-bit code it lies far above 2^47.
bool detail_filter_exact(const CodeImage& image) {
    const uint64_t end = image.base() + image.size_of_image();
    return image.base() >= 0x10000 && end <= (image.x64() ? (uint64_t(1) << 47) : uint64_t(0xFFFF0000u));
}

bool needs_detail(const cs_insn& insn, uint32_t rva, const CodeImage& image) {
    // These change or end the flow whatever their bytes hold. The scan below would miss many of
    // them, such as a two-byte short jump, which has no four-byte field.
    switch (insn.id) {
    case X86_INS_JMP: case X86_INS_LJMP: case X86_INS_CALL: case X86_INS_LCALL: case X86_INS_RET:
    case X86_INS_RETF: case X86_INS_RETFQ: case X86_INS_IRET: case X86_INS_IRETD: case X86_INS_IRETQ:
    case X86_INS_INT: case X86_INS_INT1: case X86_INS_INT3: case X86_INS_INTO: case X86_INS_UD2: case X86_INS_HLT:
    case X86_INS_LOOP: case X86_INS_LOOPE: case X86_INS_LOOPNE: case X86_INS_JCXZ: case X86_INS_JECXZ:
    case X86_INS_JRCXZ: case X86_INS_JAE: case X86_INS_JA: case X86_INS_JBE: case X86_INS_JB: case X86_INS_JE:
    case X86_INS_JGE: case X86_INS_JG: case X86_INS_JLE: case X86_INS_JL: case X86_INS_JNE: case X86_INS_JNO:
    case X86_INS_JNP: case X86_INS_JNS: case X86_INS_JO: case X86_INS_JP: case X86_INS_JS:
    case X86_INS_SYSCALL: case X86_INS_SYSENTER: case X86_INS_SYSEXIT: case X86_INS_SYSRET:
        return true;
    default: break;
    }
    const uint64_t next = image.base() + rva + insn.size;
    // The position of an immediate or displacement is unknown without detail, so each four-byte
    // window is tried; a 5-byte instruction has two, at offsets 0 and 1. A chance match only costs
    // a decode with detail, whereas a missed address would lose a reference.
    for (uint16_t i = 0; i + 4 <= insn.size; ++i) {
        uint32_t v;
        std::memcpy(&v, insn.bytes + i, 4);
        if (image.x64()) {
            // In 64-bit code the same four bytes may be a RIP-relative displacement, a
            // sign-extended absolute value or a zero-extended one, so all three readings are
            // tried.
            if (image.rva_of(next + uint64_t(int64_t(int32_t(v)))) || image.rva_of(uint64_t(int64_t(int32_t(v)))) ||
                image.rva_of(v))
                return true;
            // A mov to a 64-bit register can carry a full eight-byte address.
            if (i + 8 <= insn.size) {
                uint64_t wide;
                std::memcpy(&wide, insn.bytes + i, 8);
                if (image.rva_of(wide)) return true;
            }
        } else if (image.rva_of(v)) {
            return true;
        }
    }
    return false;
}

// Looks only at the bytes at `rva` itself, so a thunk that leads to another thunk gives false.
bool calls_non_returning_thunk(const CodeImage& image, uint32_t rva) {
    const CodeRegion* region = image.region_of(rva);
    if (!region) return false;
    uint32_t at = rva - region->rva;
    const auto* bytes = reinterpret_cast<const uint8_t*>(region->bytes.constData());
    const uint32_t size = uint32_t(region->bytes.size());
    if (image.x64() && at < size && bytes[at] == 0x48) ++at;
    // The size test comes first because size - 6 is unsigned and would wrap for a region under six
    // bytes. FF 25 is the jump through a 32-bit displacement.
    if (size < 6 || at > size - 6 || bytes[at] != 0xFF || bytes[at + 1] != 0x25) return false;
    int32_t disp;
    std::memcpy(&disp, bytes + at + 2, 4);
    // `at` is already past any prefix, so adding 6 gives the end of the jump. With no prefix, a
    // thunk at 0x140001000 with displacement 0x2000 reads the slot at 0x140003006.
    const uint64_t next = image.base() + region->rva + at + 6;
    const auto slot = image.x64() ? image.rva_of(next + uint64_t(int64_t(disp))) : image.rva_of(uint32_t(disp));
    if (!slot) return false;
    const ImportSlot* import = image.slot_at(*slot);
    return import && import->non_returning;
}

bool describe_direct_flow(const cs_insn& insn, const CodeImage& image, Instruction& out,
                          std::vector<OperandReference>& references) {
    // `out` and `references` are written only once a form has matched, so a false return leaves
    // them as they were for the caller to try another way.
    const uint8_t* b = insn.bytes;
    if (insn.size == 1 && (b[0] == 0xC3 || b[0] == 0xCC)) {  // ret, int3
        out.length = 1;
        out.flow = Flow::stop;
        out.target = 0;
        return true;
    }
    int32_t displacement;
    if (insn.size == 6 && b[0] == 0xFF && (b[1] == 0x15 || b[1] == 0x25)) {  // call/jmp [disp32], [rip + disp32]
        std::memcpy(&displacement, b + 2, 4);
        const bool is_call = b[1] == 0x15;
        const auto target = image.x64() ? image.rva_of(insn.address + 6 + uint64_t(int64_t(displacement)))
                                        : image.rva_of(uint32_t(displacement));
        out.length = 6;
        out.target = 0;
        // The indirect flow stands unless the address is an import slot. Memory elsewhere in the
        // image still gets its reference, but where control goes from there stays unknown.
        out.flow = is_call ? Flow::call_indirect : Flow::jump_indirect;
        if (target) {
            uint8_t place = 0;
            add(references, out.rva, *target, is_call ? ReferenceKind::call : ReferenceKind::jump, place);
            if (const ImportSlot* slot = image.slot_at(*target)) {
                if (is_call && slot->non_returning) out.flow = Flow::call_stop;
                if (!is_call) {
                    out.flow = Flow::jump_slot;
                    out.target = *target;
                }
            }
        }
        return true;
    }
    bool call = false, jump = false;
    if (insn.size == 5 && (b[0] == 0xE8 || b[0] == 0xE9)) {
        std::memcpy(&displacement, b + 1, 4);
        call = b[0] == 0xE8;
        jump = !call;
    } else if (insn.size == 6 && b[0] == 0x0F && (b[1] & 0xF0) == 0x80) {
        // 0F 80 to 0F 8F are the conditional jumps with a 32-bit displacement. Both `call` and
        // `jump` stay false, which is how the code below recognises a branch.
        std::memcpy(&displacement, b + 2, 4);
    } else if (insn.size == 2 && (b[0] == 0xEB || (b[0] & 0xF0) == 0x70)) {
        // The cast sign-extends the byte: EB FE holds -2, which added to the length of 2 makes a
        // jump to itself.
        displacement = int8_t(b[1]);
        jump = b[0] == 0xEB;
    } else {
        return false;
    }
    // As the decoder gives it: the address after the instruction plus the
    // displacement, cut to 32 bits outside 64-bit mode.
    uint64_t destination = insn.address + insn.size + uint64_t(int64_t(displacement));
    if (!image.x64()) destination &= 0xFFFFFFFFu;
    const auto target = image.rva_of(destination);
    out.length = uint8_t(insn.size);
    out.target = 0;
    uint8_t place = 0;
    if (call) {
        out.flow = target ? Flow::call : Flow::call_indirect;
    } else {
        // Without a target in the image, an unconditional jump ends the path, while a conditional
        // one is reduced to its fall-through.
        out.flow = target ? (jump ? Flow::jump : Flow::branch) : (jump ? Flow::stop : Flow::next);
    }
    if (target) {
        out.target = *target;
        add(references, out.rva, *target,
            call ? ReferenceKind::call : (jump ? ReferenceKind::jump : ReferenceKind::conditional_jump), place);
        // Has to follow the assignment of Flow::call, which it overrides. The target is kept, so
        // the walk still reports the thunk as called.
        if (call && calls_non_returning_thunk(image, *target)) out.flow = Flow::call_stop;
    }
    return true;
}

void describe_instruction(const cs_insn& insn, const CodeImage& image, Instruction& out,
                          std::vector<OperandReference>& references) {
    // These defaults describe an instruction that only falls through; the cases below change what
    // differs.
    out.length = uint8_t(insn.size);
    out.flow = Flow::next;
    out.target = 0;
    const cs_x86& x86 = insn.detail->x86;
    const uint32_t from = out.rva;
    uint8_t place = 0;

    const bool is_call = in_group(insn, X86_GRP_CALL);
    const bool is_jump = in_group(insn, X86_GRP_JUMP);
    if (in_group(insn, X86_GRP_RET) || in_group(insn, X86_GRP_IRET) || insn.id == X86_INS_UD2 ||
        insn.id == X86_INS_INT3 || insn.id == X86_INS_LJMP || insn.id == X86_INS_HLT) {
        out.flow = Flow::stop;
    } else if (insn.id == X86_INS_INT && x86.op_count == 1 && x86.operands[0].type == X86_OP_IMM &&
               x86.operands[0].imm == 0x29) {
        out.flow = Flow::stop;  // __fastfail
    }

    // Far jumps and calls are left to the operand loop at the end: ljmp keeps the stop set above
    // and lcall keeps the plain fall-through.
    if ((is_call || is_jump) && insn.id != X86_INS_LJMP && insn.id != X86_INS_LCALL && x86.op_count >= 1) {
        const cs_x86_op& op = x86.operands[0];
        const bool unconditional = is_call || insn.id == X86_INS_JMP;
        const ReferenceKind kind =
            is_call ? ReferenceKind::call : (unconditional ? ReferenceKind::jump : ReferenceKind::conditional_jump);
        if (op.type == X86_OP_IMM) {
            const auto target = image.rva_of(uint64_t(op.imm));
            if (is_call) {
                out.flow = target ? Flow::call : Flow::call_indirect;  // a call out of the image still returns
            } else {
                out.flow = unconditional ? Flow::jump : Flow::branch;
            }
            if (target) {
                out.target = *target;
                add(references, from, *target, kind, place);
                if (is_call && calls_non_returning_thunk(image, *target)) out.flow = Flow::call_stop;
            } else if (!is_call) {
                // A branch out of the image goes nowhere this analysis can follow.
                out.flow = unconditional ? Flow::stop : Flow::next;
            }
            // Returning here keeps the branch target from being recorded a second time as an
            // immediate whose address is taken.
            return;
        }
        if (!unconditional) return;
        // This is the final answer for a register operand: `call rax` goes on to the next
        // instruction, `jmp rax` does not, and neither leaves a reference.
        out.flow = is_call ? Flow::call_indirect : Flow::jump_indirect;
        if (op.type == X86_OP_MEM) {
            const auto target = memory_target(insn, op.mem, image);
            if (target) {
                add(references, from, *target, kind, place);
                if (const ImportSlot* slot = image.slot_at(*target)) {
                    if (is_call && slot->non_returning) out.flow = Flow::call_stop;
                    if (!is_call) {
                        out.flow = Flow::jump_slot;
                        // Here the target is the RVA of the slot, which is data, so it must not be
                        // followed as code.
                        out.target = *target;
                    }
                }
            } else if (op.mem.base == X86_REG_INVALID && op.mem.index != X86_REG_INVALID) {
                // `jmp [reg*4 + table]`: the table is read.
                if (const auto table = image.rva_of(image.x64() ? uint64_t(op.mem.disp) : uint64_t(uint32_t(op.mem.disp))))
                    add(references, from, *table, ReferenceKind::read, place);
            }
        }
        return;
    }

    for (uint8_t i = 0; i < x86.op_count; ++i) {
        const cs_x86_op& op = x86.operands[i];
        if (op.type == X86_OP_IMM) {
            // In 32-bit code an immediate operand narrower than four bytes cannot hold a whole
            // address, so it is passed over even if its value falls inside the image.
            if (const auto target = image.rva_of(image.x64() ? uint64_t(op.imm) : uint64_t(uint32_t(op.imm))))
                if (image.x64() || op.size >= 4) add(references, from, *target, ReferenceKind::address_taken, place);
        } else if (op.type == X86_OP_MEM) {
            std::optional<uint32_t> target = memory_target(insn, op.mem, image);
            ReferenceKind kind = ReferenceKind::read;
            // lea computes an address without touching the memory there, so it neither reads nor
            // writes.
            if (insn.id == X86_INS_LEA) {
                kind = ReferenceKind::address_taken;
            } else if (op.access & CS_AC_WRITE) {
                // An operand both read and written, as in `add [mem], eax`, counts as a write.
                kind = ReferenceKind::write;
            }
            // With a scaled index and no base, the displacement is taken as the start of a table.
            // lea is left out because it often uses that form for plain arithmetic, where the
            // displacement is just a number.
            if (!target && op.mem.base == X86_REG_INVALID && op.mem.index != X86_REG_INVALID && insn.id != X86_INS_LEA)
                target = image.rva_of(image.x64() ? uint64_t(op.mem.disp) : uint64_t(uint32_t(op.mem.disp)));
            if (target) add(references, from, *target, kind, place);
        }
    }
}

}  // namespace lumen::code
#endif
