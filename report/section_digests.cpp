/*
 * Decides in one serial pass which sections to hash, then computes their digests in parallel. The
 * result has one entry per section in the same order, and tasks find their entry by index.
 */
#include "report/section_digests.h"

#include <QHash>
#include <utility>

#include "core/concurrency/parallel_for.h"
#include "model/analytics.h"
#include "model/file_hash.h"

namespace lumen::report {

std::vector<SectionDigest> section_digests(const QList<SectionEntry>& sections, qsizetype image_size,
                                           const StopToken& stop) {
    std::vector<SectionDigest> out(size_t(sections.size()));
    // The key is address and length, not content: equal bytes elsewhere in the image are hashed
    // again.
    QHash<std::pair<const char*, qsizetype>, qsizetype> first_with;
    // An image of 10 MiB allows 40 + 64 = 104 MiB.
    const uint64_t budget = 4 * uint64_t(image_size) + (64u << 20);
    uint64_t hashed = 0;
    std::vector<qsizetype> to_hash;
    for (qsizetype i = 0; i < sections.size(); ++i) {
        const QByteArray& data = sections[i].data;
        const std::pair<const char*, qsizetype> range{data.constData(), data.size()};
        if (const auto earlier = first_with.constFind(range); earlier != first_with.constEnd()) {
            out[size_t(i)].same_as = *earlier;
        } else if (hashed + uint64_t(data.size()) <= budget) {
            hashed += uint64_t(data.size());
            // Only hashed sections are entered, so same_as leads straight to an entry chosen for
            // hashing, never to another reference.
            first_with.insert(range, i);
            out[size_t(i)].hashed = true;
            to_hash.push_back(i);
        }
    }
    // Three tasks per section: the largest sections' MD5 sets the time, the
    // other digests run beside it.
    constexpr size_t kParts = 3;
    // Task 7 is part 1 of to_hash[2], its SHA-256. Tasks write to separate fields of a vector
    // already at full size, so they need no lock.
    parallel_for(to_hash.size() * kParts, workers_for(hashed), [&](size_t task) {
        // After a stop the remaining tasks return at once, and `hashed` no longer means that the
        // digests are filled in.
        if (stop.stop_requested()) return;
        const qsizetype i = to_hash[task / kParts];
        const QByteArray& data = sections[i].data;
        SectionDigest& digest = out[size_t(i)];
        switch (task % kParts) {
            case 0: digest.md5 = digest_hex(DigestKind::md5, data); break;
            case 1: digest.sha256 = digest_hex(DigestKind::sha256, data); break;
            default: digest.entropy = calculate_entropy(data); break;
        }
    });
    return out;
}

Job<std::vector<SectionDigest>> start_section_digests(const QList<SectionEntry>& sections, qsizetype image_size) {
    return Job<std::vector<SectionDigest>>(
        [sections, image_size](const StopToken& stop) { return section_digests(sections, image_size, stop); });
}

}  // namespace lumen::report
