#include "app/memory_policy.h"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace lumen {

void return_large_blocks_when_freed() {
#if defined(__GLIBC__)
    // glibc's own starting value; setting it turns the dynamic raise off.
    constexpr int kMapOwnBlockFrom = 128 * 1024;
    mallopt(M_MMAP_THRESHOLD, kMapOwnBlockFrom);
#endif
}

}  // namespace lumen
