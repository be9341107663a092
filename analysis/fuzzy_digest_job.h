// ssdeep and TLSH of a file image, computed by a job while the caller goes
// on, so the load returns and the values follow. The two digests run side
// by side on the pool, each over chunks of a large image on the threads
// that are free.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

#include "core/concurrency/job.h"

namespace lumen {

struct FuzzyDigests {
    QString ssdeep;
    QString tlsh;         // empty when the bytes are too few or too uniform for it
    uint64_t length = 0;  // bytes digested
};

// Both digests of `bytes`; with `stop`, returns early (digests empty) once
// it asks to. A digest that cannot be made (no memory for its state) stays
// empty.
FuzzyDigests fuzzy_digests(const QByteArray& bytes, const StopToken& stop = {});

class FuzzyDigestJob : public Job<FuzzyDigests> {
public:
    // Starts digesting `bytes` (shared, not copied; held by the job until
    // its digests are done). Dropping the job stops it between pieces.
    explicit FuzzyDigestJob(QByteArray bytes, JobPriority priority = JobPriority::normal);
};

}  // namespace lumen
