#include "core/concurrency/worker_pool.h"

#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/concurrency/background_work.h"

namespace lumen {
namespace {

class WorkerPool {
public:
    explicit WorkerPool(bool background) : background_(background) {}

    void run(unsigned helpers, const std::function<void()>& body) {
        Call call{&body};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            start_threads(helpers);
            for (unsigned k = 0; k < helpers; ++k) queue_.push_back(&call);
        }
        work_ready_.notify_all();
        body();
        std::unique_lock<std::mutex> lock(mutex_);
        // Helpers not yet started are not needed any more: the work is taken.
        queue_.erase(std::remove(queue_.begin(), queue_.end(), &call), queue_.end());
        call_done_.wait(lock, [&] { return call.running == 0; });
    }

private:
    struct Call {
        const std::function<void()>* body;
        unsigned running = 0;
    };

    // Called with the mutex held. Starts threads until `wanted` are idle,
    // keeping at most one per core the process may use beside the caller;
    // fewer when they cannot be started.
    void start_threads(unsigned wanted) {
        const size_t most = size_t(std::max(1, QThread::idealThreadCount() - 1));
        while (idle_ < wanted && threads_.size() < most) {
            try {
                threads_.emplace_back([this] { serve(); });
            } catch (...) {
                break;
            }
            ++idle_;
        }
    }

    void serve() {
        if (background_) lower_thread_priority();
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            work_ready_.wait(lock, [this] { return !queue_.empty(); });
            Call* call = queue_.front();
            queue_.pop_front();
            ++call->running;
            --idle_;
            lock.unlock();
            (*call->body)();
            lock.lock();
            ++idle_;
            if (--call->running == 0) call_done_.notify_all();
        }
    }

    const bool background_;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable call_done_;
    std::deque<Call*> queue_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0;
};

// Never destroyed: its threads wait for work until the process ends, so no
// exit-time order can leave a caller without them.
WorkerPool& pool_for_this_thread() {
    static WorkerPool* normal = new WorkerPool(false);
    static WorkerPool* background = new WorkerPool(true);
    return is_background_thread() ? *background : *normal;
}

}  // namespace

void run_on_workers(unsigned helpers, const std::function<void()>& body) {
    if (helpers == 0) {
        body();
        return;
    }
    pool_for_this_thread().run(helpers, body);
}

}  // namespace lumen
