// How many rules a compiled rule set holds, for the load line that says how
// many files gave how many rules.
#pragma once

#include <cstdint>

#include "engines/yara_engine.h"

namespace lumen::yara {

// 0 for an empty set and in a build without libyara.
uint32_t rule_count(const RuleSet& rules);

}  // namespace lumen::yara
