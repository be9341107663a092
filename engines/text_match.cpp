#include "engines/text_match.h"

namespace lumen {
namespace {

char16_t ascii_lower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

enum class AsciiSearch { Found, Absent, NotAscii };

// Searches an ASCII needle in `text` while the text is ASCII. Lower-casing
// works character by character, so a match found in an ASCII stretch is a
// match of the lower-cased text; past the first other character the text's
// lower-cased form can differ, and the search gives up.
AsciiSearch search_ascii(QStringView text, const QString& needle) {
    const char16_t* chars = reinterpret_cast<const char16_t*>(text.utf16());
    const char16_t* wanted = reinterpret_cast<const char16_t*>(needle.utf16());
    const qsizetype size = text.size();
    const qsizetype n = needle.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = chars[i];
        if (c >= 0x80) return AsciiSearch::NotAscii;
        if (ascii_lower(c) != wanted[0] || i + n > size) continue;
        qsizetype j = 1;
        while (j < n && ascii_lower(chars[i + j]) == wanted[j]) ++j;
        if (j == n) return AsciiSearch::Found;
    }
    return AsciiSearch::Absent;
}

}  // namespace

SearchText::SearchText(const QString& text) : lowered_(text.toLower()) {
    for (QChar c : lowered_) {
        if (c.unicode() >= 0x80) ascii_ = false;
    }
}

bool SearchText::found_in(QStringView text) const {
    if (lowered_.isEmpty()) return true;
    if (ascii_) {
        switch (search_ascii(text, lowered_)) {
            case AsciiSearch::Found: return true;
            case AsciiSearch::Absent: return false;
            case AsciiSearch::NotAscii: break;
        }
    }
    return text.toString().toLower().contains(lowered_);
}

}  // namespace lumen
