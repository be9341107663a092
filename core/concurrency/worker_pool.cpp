#include "core/concurrency/worker_pool.h"

#include <QCoreApplication>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "core/concurrency/background_work.h"
#include "core/concurrency/job.h"
#include "core/concurrency/worker_count.h"

#if defined(__linux__)
#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace lumen {
namespace {

thread_local bool thread_is_background = false;
thread_local bool pooled = false;

// Threads that serve two kinds of work: helpers of run_on_workers calls,
// whose caller works beside them, and jobs, which run alone. Helpers go
// first: someone is waiting on them.
class WorkerPool {
public:
    explicit WorkerPool(bool background) : background_(background) {}

    void run(unsigned helpers, const std::function<void()>& body) {
        Call call{&body, 0, nullptr};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            start_helper_threads(helpers);
            for (unsigned k = 0; k < helpers; ++k) calls_.push_back(&call);
        }
        // One idle thread per helper wanted: waking every idle thread for a
        // few helpers would have the rest contend for the mutex only to wait again.
        for (unsigned k = 0; k < helpers; ++k) work_ready_.notify_one();
        std::exception_ptr failure;
        try {
            body();
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Helpers not yet started are not needed any more: the work is
            // taken. Those running still use `call`, so wait for them whatever
            // happened here.
            calls_.erase(std::remove(calls_.begin(), calls_.end(), &call), calls_.end());
            call_done_.wait(lock, [&] { return call.running == 0; });
            if (!failure) failure = call.failure;
        }
        if (failure) std::rethrow_exception(failure);
    }

    void post(std::shared_ptr<detail::JobCore> core, bool capped) {
        bool runnable = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const size_t waiting = calls_.size() + jobs_.size();
            jobs_.push_back(Queued{std::move(core), capped});
            ++jobs_pending_;
            jobs_cap_ = usable_cores();
            runnable = !capped || jobs_running_ < jobs_cap_;
            if (idle_ <= waiting && (!capped || jobs_running_ + jobs_.size() <= jobs_cap_)) start_thread();
        }
        // One idle thread is enough; a capped job with no room waits for a job to end.
        if (runnable) work_ready_.notify_one();
    }

    // Waits until no job is queued or running; queued ones run here.
    void wait_for_jobs() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!jobs_.empty()) {
            std::shared_ptr<detail::JobCore> core = std::move(jobs_.front().core);
            jobs_.pop_front();
            lock.unlock();
            core->claim_and_run();
            core.reset();
            lock.lock();
            --jobs_pending_;
        }
        jobs_done_.wait(lock, [this] { return jobs_pending_ == 0; });
    }

private:
    struct Call {
        const std::function<void()>* body;
        unsigned running = 0;
        std::exception_ptr failure;  // the first a helper caught
    };
    struct Queued {
        std::shared_ptr<detail::JobCore> core;
        bool capped;  // started from a pooled thread: waits while the pool's jobs fill the cores
    };

    // Called with the mutex held. Starts threads until `wanted` are idle,
    // keeping at most one per usable core beside the caller for helpers;
    // fewer when they cannot be started.
    void start_helper_threads(unsigned wanted) {
        if (idle_ >= wanted) return;
        const size_t most = size_t(std::max(1u, usable_cores() - 1));
        while (idle_ < wanted && threads_.size() - jobs_running_ < most) {
            if (!start_thread()) break;
        }
    }

    // Called with the mutex held.
    bool start_thread() {
        try {
            threads_.emplace_back([this] { serve(); });
        } catch (...) {
            return false;  // the work waits for a thread, or runs on its waiter
        }
        ++idle_;
        return true;
    }

    // Called with the mutex held: the first job that may start now.
    std::deque<Queued>::iterator runnable_job() {
        const bool room = jobs_running_ < jobs_cap_;
        return std::find_if(jobs_.begin(), jobs_.end(), [&](const Queued& q) { return !q.capped || room; });
    }

    void serve() {
        pooled = true;
        if (background_) lower_thread_priority();
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            work_ready_.wait(lock, [this] { return !calls_.empty() || runnable_job() != jobs_.end(); });
            --idle_;
            if (!calls_.empty()) {
                Call* call = calls_.front();
                calls_.pop_front();
                ++call->running;
                lock.unlock();
                try {
                    (*call->body)();
                } catch (...) {
                    lock.lock();
                    if (!call->failure) call->failure = std::current_exception();
                    lock.unlock();
                }
                lock.lock();
                if (--call->running == 0) call_done_.notify_all();
            } else {
                auto it = runnable_job();
                std::shared_ptr<detail::JobCore> core = std::move(it->core);
                jobs_.erase(it);
                ++jobs_running_;
                lock.unlock();
                core->claim_and_run();  // false when its waiter took it: nothing to do
                core.reset();
                lock.lock();
                --jobs_running_;
                if (--jobs_pending_ == 0) jobs_done_.notify_all();
                // A capped job may start now that one has ended; this thread
                // takes it itself unless a helper call comes first.
            }
            ++idle_;
        }
    }

    const bool background_;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable call_done_;
    std::condition_variable jobs_done_;
    std::deque<Call*> calls_;
    std::deque<Queued> jobs_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0;
    size_t jobs_running_ = 0;
    size_t jobs_pending_ = 0;  // queued or running
    size_t jobs_cap_ = 1;      // usable cores when the last job was posted
};

void wait_for_all_jobs();

// Never destroyed: their threads wait for work until the process ends, so no
// exit-time order can leave a caller without them.
WorkerPool& pool(bool in_background) {
    static WorkerPool* normal = [] {
        qAddPostRoutine(wait_for_all_jobs);
        return new WorkerPool(false);
    }();
    static WorkerPool* lowered = new WorkerPool(true);
    return in_background ? *lowered : *normal;
}

// Jobs may start jobs in the other pool, hence the second round.
void wait_for_all_jobs() {
    for (int round = 0; round < 2; ++round) {
        pool(true).wait_for_jobs();
        pool(false).wait_for_jobs();
    }
}

}  // namespace

void run_on_workers(unsigned helpers, const std::function<void()>& body) {
    if (helpers == 0) {
        body();
        return;
    }
    pool(is_background_thread()).run(helpers, body);
}

namespace detail {

void start_job(const std::shared_ptr<JobCore>& core, JobPriority priority) {
    pool(priority == JobPriority::background).post(core, pooled);
}

}  // namespace detail

void run_in_background(std::function<void()> task) {
    // A job nobody holds: nobody asks it to stop.
    struct Task {
        std::function<void()> task;
        void operator()(const StopToken&) { task(); }
    };
    auto core = std::make_shared<detail::TypedJobCore<void, Task>>(Task{std::move(task)});
    detail::start_job(core, JobPriority::background);
}

bool is_background_thread() { return thread_is_background; }

void lower_thread_priority() {
    thread_is_background = true;
#if defined(__linux__)
    // On Linux the nice value belongs to the thread: PRIO_PROCESS with a thread id.
    constexpr int kBackgroundNice = 10;
    const auto thread = id_t(syscall(SYS_gettid));
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, thread);
    if (errno == 0 && now < kBackgroundNice) setpriority(PRIO_PROCESS, thread, kBackgroundNice);
#elif defined(_WIN32)
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#endif
}

}  // namespace lumen
