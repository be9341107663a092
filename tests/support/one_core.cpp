/*
 * Pins the caller to the lowest-numbered core of its current affinity mask, or changes nothing
 * when that mask cannot be read.
 */
#include "tests/support/one_core.h"

#include <sched.h>

namespace lumen::testing {

void run_on_one_core() {
    cpu_set_t current;
    CPU_ZERO(&current);
    if (sched_getaffinity(0, sizeof(current), &current) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &current)) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        // Threads already running keep their mask; those started later inherit this one.
        sched_setaffinity(0, sizeof(one), &one);
        return;
    }
}

}  // namespace lumen::testing
