// String extraction; the first input byte chooses the minimum length.
#include <QByteArray>

#include "model/strings_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int min_length = 1 + data[0] % 8;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const lumen::StringTable strings = lumen::strings_scan::extract_table({{&bytes, QString()}}, min_length);
    for (const lumen::StringEntry& s : strings)
        if (s.offset >= uint64_t(bytes.size()) || s.value.size() < min_length) __builtin_trap();
    return 0;
}
