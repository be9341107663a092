/*
 * Walks the bytes once, letting valid sequences gather into a run that is handed to Qt only when
 * an invalid byte or the end closes it. Validity is decided here first, so Qt is not left to
 * substitute replacement characters.
 */
#include "core/utf8_strings.h"

namespace lumen {

namespace {

// Length of the valid UTF-8 sequence starting at `i`, or 0 when none starts there.
size_t sequence_length(const unsigned char* p, size_t n, size_t i) {
    const unsigned char b = p[i];
    if (b < 0x80) return 1;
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
        return 0;
    }
    if (i + length > n) return 0;
    for (size_t k = 1; k < length; ++k) {
        const unsigned char c = p[i + k];
        // Only the second byte has a narrowed range: E0 80 fails because 80 lies below A0, ED A0
        // because A0 exceeds 9F.
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return 0;
    }
    return length;
}

}  // namespace

DecodedName decode_utf8_lenient(const std::string& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    DecodedName out;
    size_t valid_from = 0;  // start of the valid run not yet appended
    for (size_t i = 0; i < n;) {
        const size_t length = sequence_length(p, n, i);
        if (length) {
            i += length;
            continue;
        }
        out.text += QString::fromUtf8(bytes.data() + valid_from, qsizetype(i - valid_from));
        out.text += QStringLiteral("\\x") + QString::number(p[i], 16).toUpper().rightJustified(2, QLatin1Char('0'));
        if (out.first_invalid < 0) out.first_invalid = qsizetype(i);
        ++out.invalid_bytes;
        // Steps over one byte only, so the bytes after a broken start are tried afresh: E2 82 41
        // becomes \xE2\x82A.
        valid_from = ++i;
    }
    // Still zero only if no byte was escaped, since an escape leaves it at one or more.
    if (valid_from == 0) {
        out.text = QString::fromUtf8(bytes.data(), qsizetype(n));
    } else {
        out.text += QString::fromUtf8(bytes.data() + valid_from, qsizetype(n - valid_from));
    }
    return out;
}

}  // namespace lumen
