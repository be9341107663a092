// Work the user is not waiting for (digests and counts that fill a tab
// later) runs on threads below normal priority, so that it never slows the
// window it runs beside. Threads a lowered thread starts inherit its priority,
// and parallel work it hands out runs on threads below normal priority too.
#pragma once

namespace lumen {

// Lowers the calling thread's scheduling priority; never raises it.
void lower_thread_priority();

// Whether lower_thread_priority() was called on this thread.
bool is_background_thread();

}  // namespace lumen
