// Runs independent tasks on worker threads and returns when all are done.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>

#include "core/concurrency/task_workers.h"
#include "core/concurrency/worker_count.h"
#include "core/concurrency/worker_pool.h"

namespace lumen {

// Calls f(0) .. f(n-1) on up to `workers` threads, the caller's included
// (the others from the worker pool). The first failure stops handing out
// tasks and is rethrown after all threads have finished. Fewer threads are
// used when they cannot be started or are busy.
template <class F>
void parallel_for(size_t n, unsigned workers, F f) {
    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_mutex;
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < n;) {
            try {
                f(i);
            } catch (...) {
                std::lock_guard<std::mutex> lock(failure_mutex);
                if (!failure) failure = std::current_exception();
                next.store(n);
            }
        }
    };
    const size_t wanted = std::min<size_t>(n, workers);
    if (wanted <= 1) work();
    else run_on_workers(unsigned(wanted - 1), work);
    if (failure) std::rethrow_exception(failure);
}

// Threads worth using for `bytes` of work: one below a mebibyte, else one per
// core this process may run on that other task workers leave free
// (core/concurrency/task_workers.h).
inline unsigned workers_for(uint64_t bytes) {
    return bytes < (uint64_t(1) << 20) ? 1u : cores_for_one_task();
}

}  // namespace lumen
