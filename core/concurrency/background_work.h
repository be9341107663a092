// Work the user is not waiting for (digests and counts that fill a tab
// later) runs on threads below normal priority, so that it never slows the
// window it runs beside. Parallel work a lowered thread hands out runs on
// threads below normal priority too. Jobs (core/concurrency/job.h) are the
// form of such work that has a value; run_in_background is for a task that
// has none and that nobody waits for.
#pragma once

#include <functional>

namespace lumen {

// Runs `task` on a pooled thread below normal priority and returns at once.
// The application object waits for every task when it is destroyed, before
// anything a task may use is torn down at exit; without one, tasks still
// running at exit are cut off.
void run_in_background(std::function<void()> task);

// Lowers the calling thread's scheduling priority; never raises it.
void lower_thread_priority();

// Whether lower_thread_priority() was called on this thread.
bool is_background_thread();

}  // namespace lumen
