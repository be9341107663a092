/*
 * Turns a member name from an archive into one usable for a file, in a single pass over its UTF-16
 * units followed by a trim of both ends.
 */
#include "bundle/member_name.h"

namespace lumen {

namespace {

bool printable(char32_t code_point) {
    switch (QChar::category(code_point)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Other_PrivateUse:
        case QChar::Other_NotAssigned:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph: return false;
        case QChar::Separator_Space: return code_point == U' ';
        default: return true;
    }
}

bool dot_or_space(QChar c) { return c == QLatin1Char('.') || c == QLatin1Char(' '); }

}  // namespace

QString sanitized_member_name(const QString& name) {
    static const QString reserved = QStringLiteral("<>:\"|?*");
    QString cleaned;
    cleaned.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        // A lone half of a surrogate pair keeps its own value, falls into Other_Surrogate and is
        // dropped; a full pair is judged as one code point and skipped as two units.
        const bool pair = name[i].isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate();
        const char32_t code_point = pair ? QChar::surrogateToUcs4(name[i], name[i + 1]) : name[i].unicode();
        if (printable(code_point)) {
            if (!pair && reserved.contains(name[i])) cleaned += QLatin1Char('_');
            else cleaned += name.mid(i, pair ? 2 : 1);
        }
        if (pair) ++i;
    }
    // Trimming comes after the filter, since a dropped character can leave a dot or space at the
    // end: "a?." followed by a tab becomes "a_".
    qsizetype first = 0;
    qsizetype last = cleaned.size();
    while (first < last && dot_or_space(cleaned[first])) ++first;
    while (last > first && dot_or_space(cleaned[last - 1])) --last;
    cleaned = cleaned.mid(first, last - first);
    return cleaned.isEmpty() ? QStringLiteral("extracted_file") : cleaned;
}

}  // namespace lumen
