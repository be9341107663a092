// Runs independent tasks on worker threads and returns when all are done.
#pragma once

#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace lumen {

// Calls f(0) .. f(n-1) on up to `workers` threads, the caller's included.
// The first failure stops handing out tasks and is rethrown after all
// threads have finished. Fewer threads are used when they cannot be started.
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
    std::vector<std::thread> threads;
    const size_t wanted = std::min<size_t>(n, workers);
    for (size_t k = 1; k < wanted; ++k) {
        try {
            threads.emplace_back(work);
        } catch (...) {
            break;
        }
    }
    work();
    for (auto& t : threads) t.join();
    if (failure) std::rethrow_exception(failure);
}

// Threads worth using for `bytes` of work: one below a mebibyte, else one per
// core this process may run on.
inline unsigned workers_for(uint64_t bytes) {
    return bytes < (uint64_t(1) << 20) ? 1u : unsigned(std::max(1, QThread::idealThreadCount()));
}

}  // namespace lumen
