// Little-endian writes into a byte array that grows (zero-filled) to hold
// them, for tests that lay out structures at chosen offsets.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <cstring>

namespace lumen::testing {

inline void put(QByteArray& b, uint32_t at, uint64_t v, int width) {
    if (b.size() < qsizetype(at + width)) b.resize(at + width, '\0');
    for (int i = 0; i < width; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}
inline void put16(QByteArray& b, uint32_t at, uint16_t v) { put(b, at, v, 2); }
inline void put32(QByteArray& b, uint32_t at, uint32_t v) { put(b, at, v, 4); }
inline void put64(QByteArray& b, uint32_t at, uint64_t v) { put(b, at, v, 8); }
// `text` and its terminating NUL.
inline void put_text(QByteArray& b, uint32_t at, const QByteArray& text) {
    if (b.size() < qsizetype(at + text.size() + 1)) b.resize(at + text.size() + 1, '\0');
    std::memcpy(b.data() + at, text.constData(), size_t(text.size()));
    b[at + text.size()] = '\0';
}

}  // namespace lumen::testing
