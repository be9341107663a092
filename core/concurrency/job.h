// Background work has one form: a job. A job runs a callable that takes a
// StopToken on the shared worker pools and keeps its value (or what it threw)
// until it is asked for.
//
// Lifetimes are the same for every job:
//  - The job owns its callable and whatever the callable captured; it never
//    points into a caller's frame or document. Capture what the work reads
//    by value (shared image slices, string tables, shared_ptrs).
//  - Destroying the Job object asks the work to stop and returns at once; it
//    never waits. The callable and its captures are destroyed on the pool's
//    thread as soon as the callable returns (a job dropped before it started
//    still runs, with its stop already requested). Work that borrows something its owner
//    frees must be waited for with wait() before the owner frees it.
//  - The application object waits for every job still running when it is
//    destroyed, so that nothing a job uses is torn down under it at exit.
//
// Priority, a property of the job fixed when it starts:
//  - JobPriority::normal is for work someone waits for, now or soon: a report,
//    a load's digests, compute_insights. A caller that will wait starts its
//    jobs at normal priority.
//  - JobPriority::background is only for work nobody waits for (what the
//    window fills its tabs with after a load). It runs on threads below normal
//    priority, and the parallel work it hands out stays below it.
//  - A job someone waits for (wait(), result()) that has not started yet runs
//    on the waiting thread, at that thread's priority: a waiter is never
//    queued behind a thread below normal priority. A background job already
//    running keeps its lowered thread (the system does not let a thread raise
//    its priority again), which is why a waiter must not start its jobs in the
//    background.
//
// Threads: a job started from a thread outside the pools (the GUI thread,
// main(), a test) gets a pooled thread at once. A job started from a pooled
// thread gets one while fewer jobs than usable_cores() are running in its
// pool, else it waits for one, or runs on the thread that waits for it first;
// so nested jobs never oversubscribe the cores and never wait on each other.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/concurrency/stop_request.h"

namespace lumen {

enum class JobPriority { normal, background };

namespace detail {

// The part of a job the pools know: its state, its stop source and its
// callable, type-erased.
class JobCore {
public:
    virtual ~JobCore() = default;

    // Runs the callable on this thread unless another thread has taken it;
    // false when it was taken.
    bool claim_and_run();
    // Runs the job here when it has not started, else waits until it is done.
    void wait();
    bool wait_for(std::chrono::milliseconds timeout);
    bool finished() const;
    bool ended_by_stop() const;
    std::exception_ptr failure() const;

    StopSource stop;

protected:
    // Runs the callable and keeps its value; called once.
    virtual void run(const StopToken& token) = 0;
    // Destroys the callable and what it captured.
    virtual void drop_body() = 0;

private:
    enum class Stage { queued, running, finished };
    mutable std::mutex mutex_;
    std::condition_variable done_;
    Stage stage_ = Stage::queued;
    bool ended_by_stop_ = false;
    std::exception_ptr failure_;
};

// Hands `core` to the pool of `priority`.
void start_job(const std::shared_ptr<JobCore>& core, JobPriority priority);

template <class T>
struct JobValue {
    template <class F>
    void set(F& body, const StopToken& token) {
        value.emplace(body(token));
    }
    std::optional<T> value;
};

template <>
struct JobValue<void> {
    template <class F>
    void set(F& body, const StopToken& token) {
        body(token);
    }
};

template <class T, class F>
class TypedJobCore final : public JobCore, public JobValue<T> {
public:
    explicit TypedJobCore(F body) : body_(std::in_place, std::move(body)) {}

protected:
    void run(const StopToken& token) override { this->set(*body_, token); }
    void drop_body() override { body_.reset(); }

private:
    std::optional<F> body_;
};

}  // namespace detail

// What can be seen of a job after its Job object is gone: whether it has
// finished and whether it ended because it was asked to stop.
class JobWatch {
public:
    JobWatch() = default;
    bool finished() const { return core_ && core_->finished(); }
    // True once the job has finished with a request to stop made before its
    // callable returned (or before it started).
    bool ended_by_stop() const { return core_ && core_->ended_by_stop(); }

private:
    template <class T>
    friend class Job;
    explicit JobWatch(std::shared_ptr<const detail::JobCore> core) : core_(std::move(core)) {}
    std::shared_ptr<const detail::JobCore> core_;
};

template <class T>
class Job {
public:
    // Starts `body(const StopToken&)` on the pool of `priority`; the
    // callable's return value is the job's value.
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Job>>>
    explicit Job(F&& body, JobPriority priority = JobPriority::normal) {
        auto core = std::make_shared<detail::TypedJobCore<T, std::decay_t<F>>>(std::forward<F>(body));
        value_ = core.get();
        core_ = std::move(core);
        detail::start_job(core_, priority);
    }
    // Asks the work to stop; does not wait for it.
    ~Job() {
        if (core_) core_->stop.request_stop();
    }
    Job(Job&&) = default;
    Job& operator=(Job&& other) {
        if (core_) core_->stop.request_stop();
        core_ = std::move(other.core_);
        value_ = other.value_;
        return *this;
    }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    bool ready() const { return core_->finished(); }
    // Waits until the job is done (running it here if it has not started) and
    // rethrows what its callable threw.
    void wait() const {
        core_->wait();
        if (auto failure = core_->failure()) std::rethrow_exception(failure);
    }
    // Waits at most `timeout`, never running the job here; true when done.
    bool wait_for(std::chrono::milliseconds timeout) const { return core_->wait_for(timeout); }
    // Waits as wait() does; the value stays valid while the Job lives.
    template <class U = T, class = std::enable_if_t<!std::is_void_v<U>>>
    const U& result() const {
        wait();
        return *value_->value;
    }
    // Asks the work to stop without dropping the job.
    void request_stop() const { core_->stop.request_stop(); }
    JobWatch watch() const { return JobWatch(core_); }

private:
    std::shared_ptr<detail::JobCore> core_;
    detail::JobValue<T>* value_ = nullptr;
};

}  // namespace lumen
