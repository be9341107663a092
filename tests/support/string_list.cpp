/*
 * Scans the buffer as the scanner's only input, then copies the table's entries in iteration order
 * into a list reserved to size.
 */
#include "tests/support/string_list.h"

#include "model/strings_scan.h"

namespace lumen::testing {

QList<StringEntry> extract_strings(const QByteArray& data, int min_length) {
    const StringTable table = strings_scan::extract_table({{&data, QString()}}, min_length);
    QList<StringEntry> entries;
    entries.reserve(table.size());
    for (const StringEntry& entry : table) entries.append(entry);
    return entries;
}

}  // namespace lumen::testing
