// The one form of a request to stop long work early. Whoever may make the
// request holds a StopSource; the work is handed a StopToken and looks at it
// now and then (every string, block or few mebibytes). A default token never
// asks to stop: the work then runs to its end.
#pragma once

#include <atomic>
#include <memory>

namespace lumen {

class StopToken {
public:
    StopToken() = default;
    bool stop_requested() const { return flag_ && flag_->load(std::memory_order_relaxed); }
    // A token that asks to stop once `flag` is set (by a signal handler, say);
    // `flag` must outlive every copy of the token.
    static StopToken watching(const std::atomic<bool>& flag) {
        StopToken token;
        token.flag_ = std::shared_ptr<const std::atomic<bool>>(std::shared_ptr<void>(), &flag);
        return token;
    }

private:
    friend class StopSource;
    explicit StopToken(std::shared_ptr<const std::atomic<bool>> flag) : flag_(std::move(flag)) {}
    std::shared_ptr<const std::atomic<bool>> flag_;
};

class StopSource {
public:
    StopSource() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    void request_stop() const { flag_->store(true, std::memory_order_relaxed); }
    bool stop_requested() const { return flag_->load(std::memory_order_relaxed); }
    // Tokens share the flag: they stay valid after the source is gone.
    StopToken token() const { return StopToken(flag_); }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace lumen
