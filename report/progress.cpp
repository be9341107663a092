/*
 * Counts finished files in atomics and redraws a status line about five times a second from a job
 * of its own. One mutex covers the writes to standard error, so a printed line and a redraw cannot
 * mix. finish() stops the job, waits for it and draws the final counts; the destructor calls it
 * too, and a second call returns at once.
 */
#include "report/progress.h"

#include <cstdio>

namespace lumen::report {

Progress::Progress(uint64_t total, bool draw) : total_(total), draw_(draw) {
    // Started in the constructor's body, when the members that run() uses are all initialised.
    if (draw_) redraw_.emplace([this](const StopToken& stop) { run(stop); });
}

Progress::~Progress() { finish(); }

void Progress::file_done(bool loaded) {
    // The failure is counted first and draw_locked() reads done_ first, so a file shown as done
    // already has its failure counted.
    if (!loaded) failed_.fetch_add(1);
    done_.fetch_add(1);
}

void Progress::run(const StopToken& stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop.stop_requested()) {
        draw_locked();
        // The wait releases the mutex, which lets print_line() write between redraws; a stop ends
        // it early.
        wake_.wait_for(lock, std::chrono::milliseconds(200), [&] { return stop.stop_requested(); });
    }
}

void Progress::draw_locked() {
    constexpr int kWidth = 30;
    const uint64_t done = done_.load();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // With 2 of 8 files done, 30 * 2 / 8 gives 7 marks and 23 dots. A total of zero shows a full
    // bar.
    const int filled = total_ > 0 ? int(kWidth * done / total_) : kWidth;
    const QString bar = QString(filled, QLatin1Char('#')) + QString(kWidth - filled, QLatin1Char('.'));
    const QString line = QStringLiteral("\r\033[K[%1] %2/%3 files, %4 files/s, %5 failed")
                             .arg(bar)
                             .arg(done)
                             .arg(total_)
                             .arg(seconds > 0 ? done / seconds : 0.0, 0, 'f', 1)
                             .arg(failed_.load());
    const QByteArray text = line.toUtf8();
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
}

void Progress::print_line(const QString& line) {
    const QByteArray text = line.toUtf8() + '\n';
    std::lock_guard<std::mutex> lock(mutex_);
    if (draw_ && !finished_) std::fputs("\r\033[K", stderr);
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
}

void Progress::finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (finished_) return;
        finished_ = true;
        // Under the lock, so that the redraw cannot miss it between its look and its wait.
        if (redraw_) redraw_->request_stop();
    }
    wake_.notify_all();
    if (!draw_) return;
    // Waited for without the mutex: run() must take it again to leave its wait, so holding it here
    // would deadlock.
    redraw_->wait();
    std::lock_guard<std::mutex> lock(mutex_);
    draw_locked();
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace lumen::report
