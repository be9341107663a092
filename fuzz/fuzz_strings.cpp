// String extraction: the first byte chooses the minimum length, the next
// eight place four sections over the rest of the input. Each section alone
// keeps every string inside its bytes; the table of all four, which scans
// their union once where they overlap, lists for each exactly what the
// section's own scan lists.
#include <QByteArray>
#include <QList>

#include "core/shared_bytes.h"
#include "model/strings_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHead = 9;
    if (size < kHead) return 0;
    const int min_length = 1 + data[0] % 8;
    const QByteArray bytes(reinterpret_cast<const char*>(data + kHead), qsizetype(size - kHead));
    const uint64_t n = uint64_t(bytes.size());
    QList<QByteArray> sections;
    std::vector<lumen::strings_scan::NamedBuffer> buffers;
    for (int i = 0; i < 4; ++i) {
        const uint64_t at = n ? data[1 + 2 * i] * n / 256 : 0;
        sections.append(lumen::shared_slice(bytes, at, data[2 + 2 * i] * n / 128 + 1));
    }
    QList<lumen::StringEntry> alone;
    for (int i = 0; i < 4; ++i) {
        const QString name = QString::number(i);
        buffers.push_back({&sections[i], name});
        for (lumen::StringEntry s : lumen::strings_scan::extract_table({{&sections[i], name}}, min_length)) {
            if (s.offset >= uint64_t(sections[i].size()) || s.value.size() < min_length) __builtin_trap();
            alone.append(s);
        }
    }
    const lumen::StringTable together = lumen::strings_scan::extract_table(buffers, min_length);
    if (together.size() != alone.size()) __builtin_trap();
    for (qsizetype i = 0; i < alone.size(); ++i) {
        const lumen::StringEntry s = together.at(i);
        if (s.value != alone[i].value || s.offset != alone[i].offset || s.section != alone[i].section ||
            s.encoding != alone[i].encoding)
            __builtin_trap();
    }
    return 0;
}
