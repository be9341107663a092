#include "core/concurrency/background_work.h"

#include <QCoreApplication>
#include <QThreadPool>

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

void wait_for_background_tasks();

// Never destroyed, so that no exit-time order can destroy it under a task.
QThreadPool* background_pool() {
    static QThreadPool* pool = [] {
        qAddPostRoutine(wait_for_background_tasks);
        return new QThreadPool;
    }();
    return pool;
}

void wait_for_background_tasks() { background_pool()->waitForDone(); }

}  // namespace

bool is_background_thread() { return background; }

void run_in_background(std::function<void()> task) {
    background_pool()->start([task = std::move(task)] {
        lower_thread_priority();
        task();
    });
}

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
