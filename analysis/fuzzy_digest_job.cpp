#include "analysis/fuzzy_digest_job.h"

#include <stdexcept>

#include "analysis/fuzzy_hashes.h"
#include "core/concurrency/parallel_for.h"

namespace lumen {
namespace {

// One digest over the bytes; empty when told to stop or when its state
// cannot be made.
template <class F>
QString digest(F make) {
    try {
        return make();
    } catch (const std::exception&) {
        return QString();
    }
}

}  // namespace

FuzzyDigests fuzzy_digests(const QByteArray& bytes, const StopToken& stop, std::shared_future<uint8_t> tlsh_checksum) {
    FuzzyDigests out;
    out.length = uint64_t(bytes.size());
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    const auto size = size_t(bytes.size());
    // Side by side, and each over chunks of a large image on the threads
    // that are free: TLSH's checksum chain is the one part that runs in
    // order, and it runs beside the rest. A small image is digested here,
    // one after the other: handing it to another thread costs more.
    const unsigned threads = workers_for(out.length);
    parallel_for(2, threads > 1 ? 2 : 1, [&](size_t which) {
        if (which == 0) {
            std::function<uint8_t()> checksum;
            if (tlsh_checksum.valid()) checksum = [&tlsh_checksum] { return tlsh_checksum.get(); };
            out.tlsh = digest([&] { return tlsh_of_buffer(data, size, threads, stop, checksum); });
        }
        else out.ssdeep = digest([&] { return ssdeep_of_buffer(data, size, threads, stop); });
    });
    return out;
}

FuzzyDigestJob::FuzzyDigestJob(QByteArray bytes, JobPriority priority, std::shared_future<uint8_t> tlsh_checksum)
    : Job<FuzzyDigests>([bytes = std::move(bytes), tlsh_checksum = std::move(tlsh_checksum)](
                            const StopToken& stop) { return fuzzy_digests(bytes, stop, tlsh_checksum); },
                        priority) {}

}  // namespace lumen
