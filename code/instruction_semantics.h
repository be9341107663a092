// What one decoded x86/x64 instruction means to the analysis: how it passes
// control on, and the addresses its operands refer to (branch targets,
// import slots, absolute and RIP-relative memory, immediates that fall
// inside the mapped image).
#pragma once

#ifdef LUMEN_HAVE_CAPSTONE
#include <capstone/capstone.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "code/code_image.h"
#include "code/instruction_walk.h"

namespace lumen::code {

// Fills `out` (its rva already set) from `insn`, decoded with detail at the
// image base plus that RVA, and appends its references.
void describe_instruction(const cs_insn& insn, const CodeImage& image, Instruction& out,
                          std::vector<OperandReference>& references);

// The address a memory operand names when it needs no register but RIP:
// absolute (a VA) or RIP-relative; as an RVA inside the image.
std::optional<uint32_t> memory_target(const cs_insn& insn, const x86_op_mem& mem, const CodeImage& image);

// The general-purpose register `reg` is a part of (0-15: rax..r15), or -1.
int register_family(unsigned reg);

// Whether `insn`, decoded without detail at image base + `rva`, needs its
// detail for describe_instruction: a branch, call, return, interrupt or
// stop, or bytes that may hold an address inside the image (an immediate or
// a displacement, absolute or RIP-relative). False means it just falls
// through and refers to nothing, exactly as describe_instruction would say.
// `exact_filter`: whether the image's range is one where that holds (no
// short immediate can be an address in it); else every one needs detail.
bool needs_detail(const cs_insn& insn, uint32_t rva, const CodeImage& image);
bool detail_filter_exact(const CodeImage& image);

// Describes `insn`, decoded with or without detail at image base plus
// `out.rva`, from its bytes alone when it is one of the forms compiled code
// is full of and that need no operand detail: `ret`, `int3`, a direct call,
// jump or conditional jump with a 32- or 8-bit displacement, and a call or
// jump through [disp32] ([rip + disp32] in 64-bit code), each without a
// prefix. Gives exactly what describe_instruction would; false for any
// other instruction (nothing is changed then).
bool describe_direct_flow(const cs_insn& insn, const CodeImage& image, Instruction& out,
                          std::vector<OperandReference>& references);

// A call to `rva` never returns when it is an import thunk (`jmp [slot]`,
// optionally REX.W-prefixed) whose slot is a non-returning import.
bool calls_non_returning_thunk(const CodeImage& image, uint32_t rva);

}  // namespace lumen::code
#endif
