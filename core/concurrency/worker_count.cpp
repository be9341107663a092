#include "core/concurrency/worker_count.h"

#include <algorithm>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#include <cerrno>
#endif

namespace lumen {

unsigned usable_cores() {
#if defined(__linux__)
    // The mask may hold more CPUs than CPU_SETSIZE on a big machine: grow it until it fits.
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set) break;
        const size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        const bool known = sched_getaffinity(0, size, set) == 0;
        const int count = known ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (known) {
            if (count > 0) return unsigned(count);
            break;
        }
        if (errno != EINVAL) break;
    }
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace lumen
