// Work the user is not waiting for (digests and counts that fill a tab
// later) runs on threads below normal priority, so that it never slows the
// window it runs beside. Threads a lowered thread starts inherit its priority.
#pragma once

namespace lumen {

// Lowers the calling thread's scheduling priority; never raises it.
void lower_thread_priority();

}  // namespace lumen
