// The whole-file values beside the hashes: ssdeep, TLSH, the Authenticode
// image digest and the entropy of consecutive blocks. Each comes from its own
// consumer of the file's bytes, fed in order, so the four can run side by side
// on the pieces of one streamed read.
#pragma once

#include <QList>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "model/byte_view.h"

namespace lumen {

struct FileFingerprints {
    QString ssdeep;
    QString tlsh;  // empty when the file is too short or too uniform for it
    uint64_t length = 0;  // bytes fed
    QString authenticode_sha256;
    uint64_t block_size = 0;
    QList<double> block_entropy;
};

class FingerprintConsumers {
public:
    static constexpr int kCount = 4;

    // `file_size` picks the entropy block size; `authenticode_excluded` are
    // the ranges the image digest leaves out (authenticode_exclusions).
    FingerprintConsumers(uint64_t file_size, std::vector<ByteRange> authenticode_excluded);
    ~FingerprintConsumers();

    // Feeds the next piece of the file to consumer `k` (0 <= k < kCount).
    // Different consumers may be fed on different threads at once.
    void feed(int k, const uint8_t* data, size_t size);
    FileFingerprints finish();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace lumen

namespace pecoff {
class PEFile;
}

namespace lumen {

// Reads the file at `filepath` once and feeds all four consumers, side by
// side on worker threads. Throws std::runtime_error with the file system's
// message.
FileFingerprints fingerprint_file(const QString& filepath, const pecoff::PEFile& pe);

}  // namespace lumen
