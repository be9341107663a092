// Jump tables of the common compiler forms, found at an indirect jump by
// reading the instructions that fall through to it:
//   x86:  cmp idx, N; ja default; ...; jmp [idx*4 + table]
//   x64:  cmp idx, N; ja default; ...; lea base, [rip + X];
//         mov/movsxd reg, [base + idx*4 + disp]; add reg, base; jmp reg
// (MSVC's X is the image base and its entries RVAs; GCC's and Clang's X is
// the table and its entries offsets from it). The table holds as many
// entries as the compare allows, at most kMaxJumpTableEntries, up to the
// first that does not lead into executable code.
#pragma once

#include <cstdint>
#include <vector>

#include "code/code_image.h"
#include "code/instruction_walk.h"

namespace lumen::code {

constexpr uint32_t kMaxJumpTableEntries = 4096;

struct JumpTable {
    uint32_t jump = 0;   // the indirect jump
    uint32_t table = 0;  // the table's RVA
    std::vector<uint32_t> targets;
    bool cut = false;    // the compare allowed more than kMaxJumpTableEntries
};

// The table behind the indirect jump `instructions[index]` (its flow
// jump_indirect; `instructions` sorted by RVA), or an empty one.
JumpTable resolve_jump_table(const CodeImage& image, const std::vector<Instruction>& instructions, size_t index);

}  // namespace lumen::code
