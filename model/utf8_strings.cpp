#include "model/utf8_strings.h"

namespace lumen {

namespace {

// Position of the first byte that starts no valid sequence, or -1 when valid;
// `truncated` tells a sequence cut off by the end of the input.
qsizetype first_invalid(const std::string& s, bool& truncated) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    truncated = false;
    for (size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t length;
        unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            if (b == 0xE0) low = 0xA0;        // overlong
            else if (b == 0xED) high = 0x9F;  // surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0) low = 0x90;        // overlong
            else if (b == 0xF4) high = 0x8F;  // above U+10FFFF
        } else {
            return qsizetype(i);
        }
        for (size_t k = 1; k < length; ++k) {
            if (i + k >= n) {
                truncated = true;
                return qsizetype(i);
            }
            const unsigned char c = p[i + k];
            const unsigned char lo = k == 1 ? low : 0x80;
            const unsigned char hi = k == 1 ? high : 0xBF;
            if (c < lo || c > hi) return qsizetype(i);  // the sequence starting here is broken
        }
        i += length;
    }
    return -1;
}

}  // namespace

QString decode_utf8_strict(const std::string& bytes, const QString& what) {
    bool truncated = false;
    const qsizetype at = first_invalid(bytes, truncated);
    if (at < 0) return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    const unsigned value = static_cast<unsigned char>(bytes[size_t(at)]);
    const QString hex = QString::number(value, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    const QString reason =
        truncated ? QStringLiteral("incomplete sequence starting with byte 0x%1 at position %2")
                  : QStringLiteral("invalid byte 0x%1 at position %2");
    throw std::runtime_error(
        (what + QStringLiteral(" is not valid UTF-8: ") + reason.arg(hex).arg(at)).toStdString());
}

}  // namespace lumen
