/*
 * Keeps one process-wide count of live scopes, from which a task's share of the cores is worked
 * out.
 */
#include "core/concurrency/task_workers.h"

#include <algorithm>
#include <atomic>

#include "core/concurrency/worker_count.h"

namespace lumen {
namespace {

std::atomic<unsigned> busy{0};

}  // namespace

TaskWorkerScope::TaskWorkerScope() { busy.fetch_add(1, std::memory_order_relaxed); }

TaskWorkerScope::~TaskWorkerScope() { busy.fetch_sub(1, std::memory_order_relaxed); }

unsigned task_workers_busy() { return busy.load(std::memory_order_relaxed); }

unsigned cores_for_one_task() {
    const unsigned cores = usable_cores();
    // One busy worker is taken as the caller; max stops 0 - 1 wrapping. With 8 cores and 3 busy,
    // others is 2, giving 6.
    const unsigned others = std::max(task_workers_busy(), 1u) - 1;
    return others >= cores ? 1u : cores - others;
}

}  // namespace lumen
