#include "model/analytics.h"

#include "model/file_hash.h"
#include "model/strings_scan.h"

namespace lumen {

QList<StringEntry> extract_strings(const QByteArray& data, int min_length) {
    const StringTable table = strings_scan::extract_table({{&data, QString()}}, min_length);
    QList<StringEntry> entries;
    entries.reserve(table.size());
    for (const StringEntry& entry : table) entries.append(entry);
    return entries;
}

double calculate_entropy(const QByteArray& data) {
    ByteCounts counts{};
    count_bytes(reinterpret_cast<const uint8_t*>(data.constData()), uint64_t(data.size()), counts);
    return entropy_from_counts(counts, uint64_t(data.size()));
}

FileHashes calculate_hashes(const QString& filepath) {
    return digest_file(filepath, false).hashes;
}

}  // namespace lumen
