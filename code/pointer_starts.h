// Function starts found once the structures and the calls are followed to
// their end: code that is reached only through a pointer or not at all.
//  - a code address an instruction takes (lea, push, mov of an immediate),
//    or that a relocated pointer outside the executable sections holds
//    (function pointer tables, vtables, the C runtime's initialiser lists;
//    in an image without relocations, any aligned word of those sections
//    that holds such an address);
//  - an import thunk (`jmp [slot]`) by its bytes, though nothing calls it.
// Only addresses no decoded instruction starts at are kept, so a jump
// table's case that was followed is never made a function.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "code/code_analysis.h"
#include "code/code_image.h"
#include "code/instruction_walk.h"

namespace lumen {
class PEContents;
}

namespace lumen::code {

struct PointerStart {
    uint32_t rva = 0;
    FunctionOrigin origin = FunctionOrigin::code_pointer;
};

// Starts not yet decoded by `walk`, by RVA, distinct. `references`: those
// the decoded code made so far; `inside_code`: whether an RVA lies inside a
// decoded instruction (such an address is neither a start nor a pointer).
std::vector<PointerStart> pointer_starts(const PEContents& document, const CodeImage& image,
                                         const InstructionWalk& walk, const std::vector<OperandReference>& references,
                                         const std::function<bool(uint32_t)>& inside_code);

}  // namespace lumen::code
