// Strict UTF-8 decoding of names read from a PE file.
#pragma once

#include <QString>
#include <stdexcept>
#include <string>

namespace lumen {

// Decodes `bytes` as UTF-8, rejecting invalid start bytes, bad continuation
// bytes, truncated sequences, overlong forms, surrogates and code points above
// U+10FFFF. Throws std::runtime_error "{what} is not valid UTF-8: {reason}",
// e.g. "section name #2 is not valid UTF-8: invalid byte 0xFF at position 3".
QString decode_utf8_strict(const std::string& bytes, const QString& what);

}  // namespace lumen
