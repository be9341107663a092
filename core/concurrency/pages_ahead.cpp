#include "core/concurrency/pages_ahead.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <thread>

#include "core/concurrency/task_workers.h"
#include "core/concurrency/worker_pool.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace lumen {

#if defined(__linux__) && defined(MADV_POPULATE_WRITE)

namespace {

constexpr uint64_t kStep = 1 << 20;
// Below this the writer faults its few pages faster than helpers start.
constexpr uint64_t kMinSize = 4 << 20;

// More helpers than three contend for the process's page tables and make it
// slower; on few cores they would take the cores the digests run on. Counted
// on the cores that other task workers leave (a batch filling every core
// with files gets none: each populate would wait on the page-table lock
// that all the other workers' reads and allocations take too).
unsigned helpers_for(uint64_t size) {
    if (size < kMinSize) return 0;
    return unsigned(std::clamp((int(cores_for_one_task()) - 1) / 4, 0, 3));
}

}  // namespace

void fill_with_pages_ahead(uint8_t* buffer, uint64_t size,
                           const std::function<void(std::atomic<uint64_t>& written)>& write) {
    std::atomic<uint64_t> written{0};
    const unsigned helpers = helpers_for(size);
    if (helpers == 0) {
        write(written);
        return;
    }
    // Only pages wholly inside the buffer are populated.
    const auto page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t base = reinterpret_cast<uintptr_t>(buffer);
    const uintptr_t low = (base + page - 1) / page * page;
    const uintptr_t high = (base + size) / page * page;
    auto page_below = [&](uint64_t offset) { return std::clamp((base + offset) / page * page, low, high); };

    std::atomic<uint64_t> next{kStep};  // the first step is the writer's own
    std::atomic<bool> stop{false};
    std::exception_ptr failure;
    const std::thread::id writer = std::this_thread::get_id();
    run_on_workers(helpers, [&] {
        if (std::this_thread::get_id() == writer) {
            try {
                write(written);
            } catch (...) {
                failure = std::current_exception();
            }
            stop.store(true);
            return;
        }
        while (!stop.load(std::memory_order_relaxed)) {
            const uint64_t at = next.fetch_add(kStep);
            if (at >= size) return;
            if (at + kStep <= written.load(std::memory_order_relaxed)) continue;  // written already
            const uintptr_t from = page_below(at);
            const uintptr_t to = page_below(std::min(size, at + kStep));
            // Kernels before 5.14 refuse the request; the writer then faults alone.
            if (to > from && madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0 &&
                errno != EINTR) {
                stop.store(true);
            }
        }
    });
    if (failure) std::rethrow_exception(failure);
}

#else

void fill_with_pages_ahead(uint8_t*, uint64_t, const std::function<void(std::atomic<uint64_t>& written)>& write) {
    std::atomic<uint64_t> written{0};
    write(written);
}

#endif

}  // namespace lumen
