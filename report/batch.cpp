#include "report/batch.h"

#include <QFileInfo>
#include <algorithm>
#include <numeric>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "core/concurrency/job.h"
#include "core/concurrency/task_workers.h"
#include "core/diagnostic.h"
#include "report/progress.h"

namespace lumen::report {
namespace {

// What the workers share. It lives on the heap and each worker holds it, so
// workers still loading a file after an interruption touch nothing freed.
struct Shared {
    Shared(const QStringList& batch_files, const ReportOptions& batch_options, std::FILE* out, bool draw)
        : files(batch_files), options(batch_options), output(out), progress(uint64_t(batch_files.size()), draw) {}

    const QStringList files;
    std::vector<qsizetype> order;  // indices into `files`, the largest file first
    const ReportOptions options;
    std::FILE* const output;
    Progress progress;
    std::atomic<qsizetype> next{0};
    std::mutex mutex;  // guards the output and the fields below
    std::condition_variable finished;
    unsigned running = 0;
    bool output_closed = false;
};

// The batch's progress line, the target of diagnostic lines while it runs.
std::atomic<Progress*> active_progress{nullptr};
// The file a worker thread reports, named before its diagnostic lines.
thread_local QString current_file;

void diagnostic_to_stderr(const QString& line) {
    const QString text = current_file.isEmpty() ? line : current_file + QStringLiteral(": ") + line;
    if (Progress* progress = active_progress.load()) progress->print_line(text);
}

void work(const std::shared_ptr<Shared>& shared, const StopToken& stop) {
    for (qsizetype taken; !stop.stop_requested() && (taken = shared->next.fetch_add(1)) < shared->files.size();) {
        const qsizetype i = shared->order[size_t(taken)];
        current_file = shared->files[i];
        const FileReport report = [&] {
            const TaskWorkerScope busy;
            return report_file(shared->files[i], shared->options);
        }();
        current_file.clear();
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (shared->output_closed) break;
            std::fwrite(report.json.constData(), 1, size_t(report.json.size()), shared->output);
            std::fflush(shared->output);
        }
        shared->progress.file_done(report.loaded);
    }
    std::lock_guard<std::mutex> lock(shared->mutex);
    --shared->running;
    shared->finished.notify_all();
}

}  // namespace

BatchOutcome run_batch(const QStringList& files, const ReportOptions& options, unsigned jobs, std::FILE* output,
                       bool progress, const StopToken& stop) {
    auto shared = std::make_shared<Shared>(files, options, output, progress);
    // The largest files go first, so that the last one to finish is a small
    // one rather than a big file running alone at the end.
    std::vector<qsizetype> sizes(size_t(files.size()));
    for (qsizetype i = 0; i < files.size(); ++i) sizes[size_t(i)] = QFileInfo(files[i]).size();
    shared->order.resize(size_t(files.size()));
    std::iota(shared->order.begin(), shared->order.end(), qsizetype(0));
    std::stable_sort(shared->order.begin(), shared->order.end(),
                     [&](qsizetype a, qsizetype b) { return sizes[size_t(a)] > sizes[size_t(b)]; });
    active_progress = &shared->progress;
    set_diagnostic_sink(diagnostic_to_stderr);

    const auto workers = unsigned(std::clamp<qsizetype>(files.size(), 1, std::max(1u, jobs)));
    shared->running = workers;
    // Started from this thread, so each worker has a pooled thread of its own
    // at once. Each holds what it shares and the token, nothing of this frame.
    std::vector<Job<void>> jobs_running;
    for (unsigned k = 0; k < workers; ++k)
        jobs_running.emplace_back([shared, stop](const StopToken&) { work(shared, stop); });

    BatchOutcome outcome;
    {
        std::unique_lock<std::mutex> lock(shared->mutex);
        while (shared->running > 0 && !stop.stop_requested())
            shared->finished.wait_for(lock, std::chrono::milliseconds(100));
        // Interrupted: what is written stays whole; files still in flight are dropped.
        if (shared->running > 0) shared->output_closed = true;
    }
    if (!shared->output_closed)
        for (const Job<void>& job : jobs_running) job.wait();
    // Interrupted, the jobs are dropped unfinished: the caller exits without them.
    shared->progress.finish();
    if (!shared->output_closed) {
        set_diagnostic_sink(nullptr);
        active_progress = nullptr;
    }
    outcome.reported = shared->progress.done();
    outcome.failed = shared->progress.failed();
    outcome.interrupted = outcome.reported < uint64_t(files.size());
    return outcome;
}

}  // namespace lumen::report
