// A request to stop long work early, shared with the code that may make it:
// null when the work must run to its end.
#pragma once

#include <atomic>

namespace lumen {

inline bool stop_requested(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }

}  // namespace lumen
