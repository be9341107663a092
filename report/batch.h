// Reports a list of files on pooled threads, writing each file's object as
// soon as it is done, in the order the files finish. Each object is written
// whole with one write under a lock, so lines never interleave.
#pragma once

#include <QStringList>
#include <cstdint>
#include <cstdio>

#include "core/concurrency/stop_request.h"
#include "report/file_report.h"

namespace lumen::report {

struct BatchOutcome {
    uint64_t reported = 0;
    uint64_t failed = 0;  // reported with an error object
    bool interrupted = false;
};

// Reports `files` with up to `jobs` files in flight, each worker a job on
// the pool at normal priority taking whole files, the largest first; the
// fuzzy hashes of a large file run over chunks on whichever pooled threads
// are idle, so workers left without files help the ones still busy. Stops starting files once `stop` asks to (a
// signal handler sets its flag) and returns without waiting for files in
// flight; objects already written stay whole. `progress` draws the progress
// line on standard error.
BatchOutcome run_batch(const QStringList& files, const ReportOptions& options, unsigned jobs, std::FILE* output,
                       bool progress, const StopToken& stop);

}  // namespace lumen::report
