#include "core/concurrency/job.h"

namespace lumen::detail {

bool JobCore::claim_and_run() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stage_ != Stage::queued) return false;
        stage_ = Stage::running;
    }
    std::exception_ptr failure;
    // A job dropped before it started still runs, with its stop requested
    // already: it returns at its first look at the token.
    try {
        run(stop.token());
    } catch (...) {
        failure = std::current_exception();
    }
    // The inputs go now, not when the last handle or watch goes.
    try {
        drop_body();
    } catch (...) {
    }
    const bool stopped = stop.stop_requested();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        failure_ = failure;
        ended_by_stop_ = stopped;
        stage_ = Stage::finished;
    }
    done_.notify_all();
    return true;
}

void JobCore::wait() {
    if (claim_and_run()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return stage_ == Stage::finished; });
}

bool JobCore::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return done_.wait_for(lock, timeout, [this] { return stage_ == Stage::finished; });
}

bool JobCore::finished() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stage_ == Stage::finished;
}

bool JobCore::ended_by_stop() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stage_ == Stage::finished && ended_by_stop_;
}

std::exception_ptr JobCore::failure() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

}  // namespace lumen::detail
