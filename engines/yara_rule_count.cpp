/*
 * Reads the count libyara stores with the compiled rules, so no rule is visited.
 */
#include "engines/yara_rule_count.h"

#ifdef LUMEN_HAVE_YARA
#include <yara.h>
#endif

namespace lumen::yara {

uint32_t rule_count(const RuleSet& rules) {
#ifdef LUMEN_HAVE_YARA
    return rules.get() ? rules.get()->num_rules : 0;
#else
    (void)rules;
    return 0;
#endif
}

}  // namespace lumen::yara
