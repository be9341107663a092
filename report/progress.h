// The progress line on standard error (files done, files per second,
// failures), redrawn in place while a batch runs. It is drawn only when
// standard error is a terminal. Diagnostic lines of the loader go through it
// so that they never land inside the progress line.
#pragma once

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/concurrency/job.h"
#include <optional>

namespace lumen::report {

class Progress {
public:
    Progress(uint64_t total, bool draw);
    ~Progress();  // stops the redrawing and ends the line
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void file_done(bool loaded);
    uint64_t done() const { return done_.load(); }
    uint64_t failed() const { return failed_.load(); }

    // Writes one whole line to standard error, above the progress line.
    void print_line(const QString& line);
    // Draws the line once more and leaves the cursor below it.
    void finish();

private:
    void draw_locked();
    void run(const StopToken& stop);

    const uint64_t total_;
    const bool draw_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::atomic<uint64_t> done_{0};
    std::atomic<uint64_t> failed_{0};
    std::mutex mutex_;  // guards standard error and the fields below
    std::condition_variable wake_;
    bool finished_ = false;
    std::optional<Job<void>> redraw_;  // borrows this object: waited for in finish()
};

}  // namespace lumen::report
