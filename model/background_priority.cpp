#include "model/background_priority.h"

#if defined(__linux__)
#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace lumen {
namespace {

thread_local bool background = false;

}  // namespace

bool is_background_thread() { return background; }

void lower_thread_priority() {
    background = true;
#if defined(__linux__)
    // On Linux the nice value belongs to the thread: PRIO_PROCESS with a thread id.
    constexpr int kBackgroundNice = 10;
    const auto thread = id_t(syscall(SYS_gettid));
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, thread);
    if (errno == 0 && now < kBackgroundNice) setpriority(PRIO_PROCESS, thread, kBackgroundNice);
#elif defined(_WIN32)
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#endif
}

}  // namespace lumen
