// ssdeep and TLSH of a file image, computed by a job while the caller goes
// on, so the load returns and the values follow. The two digests run side
// by side on the pool, each over chunks of a large image on the threads
// that are free.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <future>

#include "analysis/tlsh_digest.h"
#include "core/concurrency/job.h"
#include "model/file_stream.h"

namespace lumen {

struct FuzzyDigests {
    QString ssdeep;
    QString tlsh;         // empty when the bytes are too few or too uniform for it
    uint64_t length = 0;  // bytes digested
};

// TLSH's checksum chain run by the load's pass over the file (a consumer
// beside the file's digests), so that it is done by the time the load is:
// it is the one part of the fuzzy digests that runs in order.
class TlshChecksumReader : public ChunkConsumer {
public:
    void consume(const uint8_t* data, size_t size) override { chain_.update(data, size); }
    // The checksum, once finish() is called; a reader dropped before that
    // leaves it broken (the digest then stays empty).
    std::shared_future<uint8_t> checksum() const { return checksum_; }
    // After the pass: the chain has seen every byte read.
    void finish() { promise_.set_value(chain_.value()); }

private:
    TlshChecksum chain_;
    std::promise<uint8_t> promise_;
    std::shared_future<uint8_t> checksum_ = promise_.get_future().share();
};

// Both digests of `bytes`; with `stop`, returns early (digests empty) once
// it asks to. A digest that cannot be made (no memory for its state) stays
// empty. With a valid `tlsh_checksum`, TLSH's checksum chain over the
// same bytes is taken from it, waiting for it once the buckets are counted.
FuzzyDigests fuzzy_digests(const QByteArray& bytes, const StopToken& stop = {},
                           std::shared_future<uint8_t> tlsh_checksum = {});

class FuzzyDigestJob : public Job<FuzzyDigests> {
public:
    // Starts digesting `bytes` (shared, not copied; held by the job until
    // its digests are done). Dropping the job stops it between pieces.
    explicit FuzzyDigestJob(QByteArray bytes, JobPriority priority = JobPriority::normal,
                            std::shared_future<uint8_t> tlsh_checksum = {});
};

}  // namespace lumen
