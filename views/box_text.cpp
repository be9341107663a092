#include "views/box_text.h"

namespace lumen {

QString box_text(const QString& text) {
    if (text.size() <= kBoxTextCharacters) return text;
    qsizetype shown = kBoxTextCharacters;
    if (text.at(shown - 1).isHighSurrogate()) --shown;
    return text.left(shown) + QStringLiteral("\n... %1 more characters not shown").arg(text.size() - shown);
}

}  // namespace lumen
