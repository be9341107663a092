// Lenient UTF-8 decoding of names read from a PE file.
#pragma once

#include <QString>
#include <string>

namespace lumen {

struct DecodedName {
    QString text;
    qsizetype invalid_bytes = 0;   // bytes written as \xNN
    qsizetype first_invalid = -1;  // position of the first of them, or -1
};

// Decodes `bytes` as UTF-8. Windows does not care what bytes a name holds, so
// nothing is rejected: each byte that does not belong to a valid sequence
// (an invalid start byte, a bad continuation, a sequence cut short, an
// overlong form, a surrogate, a code point above U+10FFFF) becomes the four
// characters \xNN with NN in upper-case hexadecimal, so the name stays
// unambiguous and searchable.
DecodedName decode_utf8_lenient(const std::string& bytes);

}  // namespace lumen
