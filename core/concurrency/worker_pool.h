// The threads parallel_for and jobs run on: started once and kept, because starting
// and ending threads for every call costs more than many calls' work (each
// ending thread hands its stack back, which flushes every core's TLB).
#pragma once

#include <functional>

namespace lumen {

// Runs `body` on the calling thread and on up to `helpers` pooled threads at
// once, and returns when every run has returned. `body` must be safe to run
// concurrently and must return at once when there is nothing left to do:
// helpers that only start after the caller's run has finished are called
// off. Calls may nest; a caller never waits for a helper that has not
// started. A thread below normal priority is helped by a pool of its own
// threads, also below normal priority. What `body` throws, on the caller or
// on a helper, is rethrown here once every run has returned (the caller's
// first, else the first a helper threw).
void run_on_workers(unsigned helpers, const std::function<void()>& body);

}  // namespace lumen
