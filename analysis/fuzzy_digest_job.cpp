#include "analysis/fuzzy_digest_job.h"

#include <algorithm>
#include <stdexcept>

#include "analysis/fuzzy_hashes.h"
#include "core/concurrency/parallel_for.h"

namespace lumen {
namespace {

constexpr qsizetype kPiece = 64 << 10;  // how often a digest looks for a stop

// One digest over the bytes, fed piece by piece; empty when told to stop or
// when its state cannot be made.
template <class Hasher>
QString digest(const QByteArray& bytes, const StopToken& stop) {
    try {
        Hasher hasher;
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
        for (qsizetype at = 0; at < bytes.size(); at += kPiece) {
            if (stop.stop_requested()) return QString();
            hasher.update(data + at, size_t(std::min(kPiece, bytes.size() - at)));
        }
        return hasher.finish();
    } catch (const std::exception&) {
        return QString();
    }
}

}  // namespace

FuzzyDigests fuzzy_digests(const QByteArray& bytes, const StopToken& stop) {
    FuzzyDigests out;
    out.length = uint64_t(bytes.size());
    parallel_for(2, 2, [&](size_t which) {
        if (which == 0) out.ssdeep = digest<SsdeepHasher>(bytes, stop);
        else out.tlsh = digest<TlshHasher>(bytes, stop);
    });
    return out;
}

FuzzyDigestJob::FuzzyDigestJob(QByteArray bytes, JobPriority priority)
    : Job<FuzzyDigests>([bytes = std::move(bytes)](const StopToken& stop) { return fuzzy_digests(bytes, stop); },
                        priority) {}

}  // namespace lumen
