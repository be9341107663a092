// The header fields read from any bytes: every field lies inside the bytes,
// each group's fields follow one another, and at most sixteen directories.
#include <QByteArray>

#include "analysis/header_fields.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const lumen::HeaderFields headers = lumen::read_header_fields(bytes);
    for (const lumen::HeaderGroup& group : headers.groups) {
        uint64_t previous_end = 0;
        for (const lumen::HeaderField& field : group.fields) {
            if (field.offset + uint64_t(field.size) > size) __builtin_trap();
            if (field.offset < previous_end) __builtin_trap();
            previous_end = field.offset + uint64_t(field.size);
            if (field.raw_text().size() != 2 + field.size * 2) __builtin_trap();
        }
    }
    if (headers.directories.size() > 16) __builtin_trap();
    for (const lumen::HeaderDirectory& entry : headers.directories) {
        if (entry.offset + 8 > size) __builtin_trap();
    }
    return 0;
}
