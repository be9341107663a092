/*
 * Thin entry points over model/file_hash.h: entropy comes from a tally of byte values, hashes from
 * the digests digest_file returns.
 */
#include "model/analytics.h"

#include "model/file_hash.h"

namespace lumen {

double calculate_entropy(const QByteArray& data) {
    ByteCounts counts{};
    count_bytes(reinterpret_cast<const uint8_t*>(data.constData()), uint64_t(data.size()), counts);
    return entropy_from_counts(counts, uint64_t(data.size()));
}

FileHashes calculate_hashes(const QString& filepath) {
    return digest_file(filepath, false).hashes;
}

}  // namespace lumen
