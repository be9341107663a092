/*
 * Cuts a manifest's text to a box's limit and counts the rest.
 */
#include "views/box_text.h"

namespace lumen {

QString box_text(const ManifestInfo& manifest) {
    QString text = manifest.text_start(kBoxTextCharacters);
    if (manifest.text_size <= kBoxTextCharacters) return text;
    if (text.back().isHighSurrogate()) text.chop(1);
    // Counted after the chop, so a dropped surrogate half is included.
    return text + QStringLiteral("\n... %1 more characters not shown").arg(manifest.text_size - text.size());
}

}  // namespace lumen
