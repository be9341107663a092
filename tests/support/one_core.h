// Keeps this process, and the programs it starts, on one core of those it
// may use, so that the processor time a suite measures is the work done and
// not how many workers joined in (the worker count follows the affinity).
#pragma once

namespace lumen::testing {

void run_on_one_core();

}  // namespace lumen::testing
