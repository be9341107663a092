#include "analysis/string_matchers.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumen::matchers {

namespace {

constexpr bool is_digit(char16_t c) { return c >= '0' && c <= '9'; }
constexpr bool is_upper(char16_t c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_lower(char16_t c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_alpha(char16_t c) { return is_upper(c) || is_lower(c); }
constexpr bool is_alnum(char16_t c) { return is_alpha(c) || is_digit(c); }
char16_t lower(char16_t c) { return is_upper(c) ? char16_t(c + 32) : c; }

// Whether `word` (lower-case ASCII) is at `at` of `t`, case-insensitively.
bool at_word(const QString& t, qsizetype at, const char* word) {
    for (qsizetype k = 0; word[k]; ++k)
        if (at + k >= t.size() || lower(t[at + k].unicode()) != char16_t(word[k])) return false;
    return true;
}
bool word_start(const QString& t, qsizetype at) { return at == 0 || !is_alnum(t[at - 1].unicode()); }

bool host_char(char16_t c) { return is_alnum(c) || c == '.' || c == '-' || c == '_' || c == '[' || c == ']' || c == ':'; }

}  // namespace

bool has_url(const QString& t) {
    static const char* const schemes[] = {"https://", "http://", "ftp://"};
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (t[i] != QLatin1Char('h') && t[i] != QLatin1Char('H') && t[i] != QLatin1Char('f') && t[i] != QLatin1Char('F'))
            continue;
        if (!word_start(t, i)) continue;
        for (const char* scheme : schemes) {
            if (!at_word(t, i, scheme)) continue;
            // A host: "localhost", a bracketed IPv6 address, or at least two
            // dot-separated labels.
            const qsizetype host = i + qsizetype(qstrlen(scheme));
            qsizetype end = host;
            while (end < t.size() && host_char(t[end].unicode()) && t[end] != QLatin1Char(':')) ++end;
            if (at_word(t, host, "localhost") || (host < t.size() && t[host] == QLatin1Char('['))) return true;
            const qsizetype dot = t.indexOf(QLatin1Char('.'), host);
            if (dot > host && dot + 1 < end && t[dot + 1] != QLatin1Char('.')) return true;
        }
    }
    return false;
}

namespace {

// Whether the word just before `at` (past spaces, ':', '.' and '#') names a
// version: "v 1.2.3.4", "ver. 1.2.3.4", "build: 1.2.3.4", "rev 1.2.3.4".
bool after_version_word(const QString& t, qsizetype at) {
    qsizetype end = at;
    while (end > 0 && (t[end - 1] == QLatin1Char(' ') || t[end - 1] == QLatin1Char(':') ||
                       t[end - 1] == QLatin1Char('.') || t[end - 1] == QLatin1Char('#')))
        --end;
    qsizetype start = end;
    while (start > 0 && is_alpha(t[start - 1].unicode())) --start;
    if (start == end || end - start > 7) return false;
    static const char* const words[] = {"v", "ver", "build", "rev", "release"};
    for (const char* word : words)
        if (qsizetype(qstrlen(word)) == end - start && at_word(t, start, word)) return true;
    return false;
}

}  // namespace

bool has_ipv4(const QString& t) {
    const qsizetype n = t.size();
    const qsizetype version = t.indexOf(QLatin1String("version"), 0, Qt::CaseInsensitive);
    for (qsizetype i = 0; i < n; ++i) {
        if (!is_digit(t[i].unicode())) continue;
        // Only at the start of a run of digits and dots.
        if (i > 0 && (is_digit(t[i - 1].unicode()) || t[i - 1] == QLatin1Char('.'))) continue;
        qsizetype p = i;
        int parts = 0;
        bool ok = true;
        int first = -1;
        while (true) {
            const qsizetype start = p;
            int value = 0;
            while (p < n && is_digit(t[p].unicode()) && p - start < 4) value = value * 10 + (t[p++].unicode() - '0');
            const qsizetype digits = p - start;
            if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && t[start] == QLatin1Char('0'))) ok = false;
            if (first < 0) first = value;
            ++parts;
            if (p < n && t[p] == QLatin1Char('.') && p + 1 < n && is_digit(t[p + 1].unicode())) {
                ++p;
                continue;
            }
            break;
        }
        // The whole dotted run must be exactly four parts: an OID or a
        // longer version is no address.
        if (p < n && (is_digit(t[p].unicode()) || t[p] == QLatin1Char('.') || is_alpha(t[p].unicode()))) {
            // "1.2.3.4." or "1.2.3.4a" end a sentence or a word; only a dot
            // ending the string's sentence is allowed.
            if (!(t[p] == QLatin1Char('.') && (p + 1 == n || !is_alnum(t[p + 1].unicode())))) ok = false;
        }
        if (i > 0 && is_alpha(t[i - 1].unicode())) ok = false;
        if (ok && parts == 4 && first != 0 && !(version >= 0 && version < i) && !after_version_word(t, i)) return true;
        i = p;
    }
    return false;
}

namespace {

bool local_char(char16_t c) {
    return is_alnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}
bool domain_char(char16_t c) { return is_alnum(c) || c == '-' || c == '.'; }

// Whether [from, to) of `t` is a domain of two or more labels with a
// top-level-domain shape last.
bool valid_domain(const QString& t, qsizetype from, qsizetype to) {
    int labels = 0;
    qsizetype label = from;
    for (qsizetype p = from; p <= to; ++p) {
        if (p < to && t[p] != QLatin1Char('.')) continue;
        const qsizetype length = p - label;
        if (length == 0 || length > 63 || t[label] == QLatin1Char('-') || t[p - 1] == QLatin1Char('-')) return false;
        ++labels;
        if (p == to) {
            // The last label: letters only (2-24), or punycode.
            if (at_word(t, label, "xn--") && length > 4) return labels >= 2;
            if (length < 2 || length > 24) return false;
            for (qsizetype k = label; k < p; ++k)
                if (!is_alpha(t[k].unicode())) return false;
        }
        label = p + 1;
    }
    return labels >= 2;
}

}  // namespace

bool has_email(const QString& t) {
    const qsizetype n = t.size();
    qsizetype scanned = 0;  // local parts are not scanned twice
    for (qsizetype at = t.indexOf(QLatin1Char('@')); at > 0; at = t.indexOf(QLatin1Char('@'), at + 1)) {
        qsizetype start = at;
        while (start > scanned && local_char(t[start - 1].unicode())) --start;
        scanned = at + 1;
        qsizetype end = at + 1;
        while (end < n && domain_char(t[end].unicode())) ++end;
        // A trailing dot ends a sentence, not the domain.
        while (end > at + 1 && t[end - 1] == QLatin1Char('.')) --end;
        if (start == at || t[start] == QLatin1Char('.') || t[at - 1] == QLatin1Char('.')) continue;
        if (end > at + 1 && valid_domain(t, at + 1, end)) return true;
    }
    return false;
}

namespace {

// A key name part at `at`: a character that may name a key.
bool key_part(const QString& t, qsizetype at) {
    return at < t.size() && t[at] != QLatin1Char('\\') && t[at].unicode() >= 0x20 && t[at] != QLatin1Char('"');
}

}  // namespace

bool has_registry_key(const QString& t) {
    static const char* const hives[] = {"hkey_local_machine\\", "hkey_current_user\\", "hkey_classes_root\\",
                                        "hkey_users\\", "hkey_current_config\\", "hkey_performance_data\\",
                                        "hkey_dyn_data\\", "hklm\\", "hkcu\\", "hkcr\\", "hku\\", "hkcc\\"};
    for (qsizetype i = 0; i < t.size(); ++i) {
        const char16_t c = lower(t[i].unicode());
        if ((c != 'h' && c != 's') || !word_start(t, i)) continue;
        if (c == 'h') {
            for (const char* hive : hives)
                if (at_word(t, i, hive) && key_part(t, i + qsizetype(qstrlen(hive)))) return true;
        } else if (at_word(t, i, "software\\") && key_part(t, i + 9)) {
            return true;
        } else if (at_word(t, i, "system\\currentcontrolset")) {
            return true;
        }
    }
    return false;
}

namespace {

bool path_char(char16_t c) {
    return c >= 0x20 && c != '<' && c != '>' && c != ':' && c != '"' && c != '|' && c != '?' && c != '*' && c != '/';
}

// Whether a name part follows `at`: path characters up to the next "\" or
// the path's end, two at least, one of them a letter (a drive letter and a
// lone digit is more often machine code than a path).
bool name_part_after(const QString& t, qsizetype at) {
    qsizetype p = at;
    bool letter = false;
    while (p < t.size() && path_char(t[p].unicode()) && t[p] != QLatin1Char('\\')) letter |= is_alpha(t[p++].unicode());
    return letter && p - at >= 2;
}

}  // namespace

bool has_windows_path(const QString& t) {
    const qsizetype n = t.size();
    for (qsizetype i = 0; i + 2 < n; ++i) {
        const char16_t c = t[i].unicode();
        if (is_alpha(c) && t[i + 1] == QLatin1Char(':') && t[i + 2] == QLatin1Char('\\') &&
            (i == 0 || !is_alnum(t[i - 1].unicode())) && name_part_after(t, i + 3))
            return true;
        if (c == '\\' && t[i + 1] == QLatin1Char('\\') && (i == 0 || t[i - 1] != QLatin1Char('\\'))) {
            // \\server\ : a server name, then a backslash, then a name part.
            qsizetype p = i + 2;
            while (p < n && (is_alnum(t[p].unicode()) || t[p] == QLatin1Char('.') || t[p] == QLatin1Char('-') ||
                             t[p] == QLatin1Char('_') || t[p] == QLatin1Char('$') || t[p] == QLatin1Char('?')))
                ++p;
            if (p > i + 2 && p < n && t[p] == QLatin1Char('\\') && name_part_after(t, p + 1)) return true;
        }
    }
    return false;
}

namespace {

constexpr bool base64_char(char16_t c) { return is_alnum(c) || c == '+' || c == '/'; }

// What a character is to has_base64(), looked up for the ASCII range.
constexpr uint8_t kBase64Char = 1, kUpper = 2, kLower = 4, kDigit = 8;
struct Base64Classes {
    uint8_t of[128];
    constexpr Base64Classes() : of() {
        for (char16_t c = 0; c < 128; ++c)
            of[c] = uint8_t((base64_char(c) ? kBase64Char : 0) | (is_upper(c) ? kUpper : 0) |
                            (is_lower(c) ? kLower : 0) | (is_digit(c) ? kDigit : 0));
    }
};
constexpr Base64Classes kBase64Classes;

inline uint8_t base64_class(char16_t c) { return c < 128 ? kBase64Classes.of[c] : 0; }

// Whether [from, to) of `t`, a run of Base64 characters, reads as encoded
// data rather than words: upper case, lower case and digits all occur, and
// its words (an upper-case run with the lower-case run after it, or a digit
// run) are short on average.
bool encoded_looking(const QString& t, qsizetype from, qsizetype to) {
    bool upper = false, lowercase = false, digit = false;
    qsizetype words = 0;
    for (qsizetype p = from; p < to;) {
        const char16_t c = t[p].unicode();
        if (is_digit(c)) {
            digit = true;
            while (p < to && is_digit(t[p].unicode())) ++p;
        } else if (is_alpha(c)) {
            while (p < to && is_upper(t[p].unicode())) upper = true, ++p;
            while (p < to && is_lower(t[p].unicode())) lowercase = true, ++p;
        } else {
            ++p;
        }
        ++words;
    }
    return upper && lowercase && digit && (to - from) < 4 * words;
}

}  // namespace

// Whether an upper-case ASCII letter is among text[0, n), eight at a time
// where SSE2 is at hand.
bool has_upper(const char16_t* text, qsizetype n) {
    qsizetype i = 0;
#if defined(__SSE2__)
    // Signed compares: units of 0x8000 and above are negative and fail "> '@'".
    const __m128i below = _mm_set1_epi16('A' - 1), above = _mm_set1_epi16('Z' + 1);
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        if (_mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi16(v, below), _mm_cmplt_epi16(v, above)))) return true;
    }
#endif
    for (; i < n; ++i)
        if (is_upper(text[i])) return true;
    return false;
}

bool has_base64(const QString& t) {
    const qsizetype n = t.size();
    const char16_t* text = reinterpret_cast<const char16_t*>(t.utf16());
    // A run must mix upper case with the rest: most strings have none.
    if (!has_upper(text, n)) return false;
    for (qsizetype i = 0; i < n;) {
        if (!(base64_class(text[i]) & kBase64Char)) {
            ++i;
            continue;
        }
        // The run and whether it mixes upper case, lower case and digits, as
        // encoded_looking() needs: most runs are words and stop here.
        qsizetype end = i;
        uint8_t seen = 0;
        for (uint8_t k; end < n && ((k = base64_class(text[end])) & kBase64Char); ++end) seen |= k;
        if (end - i < kMinBase64Length || seen != (kBase64Char | kUpper | kLower | kDigit)) {
            i = end;
            continue;
        }
        qsizetype padded = end;
        while (padded < n && padded - end < 2 && t[padded] == QLatin1Char('=')) ++padded;
        const qsizetype length = padded - i;
        const bool padding_ok = padded == end ? (end - i) % 4 != 1 : length % 4 == 0;
        // Encoded data stands apart; a run joined to an identifier by "_"
        // or "$" (a mangled C++ name, say) is part of that identifier.
        auto joins = [&](qsizetype at) { return t[at] == QLatin1Char('_') || t[at] == QLatin1Char('$'); };
        const bool alone = (i == 0 || !joins(i - 1)) && (padded == n || !joins(padded));
        if (padding_ok && alone && encoded_looking(t, i, end)) return true;
        i = end;
    }
    return false;
}

}  // namespace lumen::matchers
