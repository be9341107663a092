// The functions of the analysis from the decoded instructions: each start
// owns what recursive descent reaches from it without entering another
// start, the starts taken in RVA order so that code two functions share
// counts for the first (and the result is the same however it was decoded,
// and on any number of workers).
#pragma once

#include <vector>

#include "code/code_analysis.h"
#include "code/code_image.h"
#include "code/instruction_walk.h"
#include "code/jump_tables.h"
#include "code/start_points.h"

namespace lumen::code {

// `starts` by RVA, distinct; `instructions` by RVA; `tables` by jump.
std::vector<Function> assign_functions(const std::vector<StartPoint>& starts, const StartPoints& structure,
                                       const std::vector<Instruction>& instructions,
                                       const std::vector<JumpTable>& tables, const CodeImage& image,
                                       unsigned workers);

}  // namespace lumen::code
