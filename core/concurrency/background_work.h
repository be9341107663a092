// Work the user is not waiting for (digests and counts that fill a tab
// later) runs on threads below normal priority, so that it never slows the
// window it runs beside. Threads a lowered thread starts inherit its priority,
// and parallel work it hands out runs on threads below normal priority too.
#pragma once

#include <functional>

namespace lumen {

// Runs `task` on a pooled thread below normal priority and returns at once.
// The application object waits for every task when it is destroyed, before
// anything a task may use is torn down at exit; without one, tasks still
// running at exit are cut off. A task that may run long must stop soon when
// its result is no longer wanted.
void run_in_background(std::function<void()> task);

// Lowers the calling thread's scheduling priority; never raises it.
void lower_thread_priority();

// Whether lower_thread_priority() was called on this thread.
bool is_background_thread();

}  // namespace lumen
