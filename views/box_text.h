// The text a box shows of a manifest, which can be any length (a hostile
// file's may be 64 MiB on one line): a text box lays out every character it
// holds and keeps the layout, some 40 bytes a character, so a long text
// shows its first kBoxTextCharacters and a line that counts the rest, and
// only they are decoded from the manifest's bytes.
#pragma once

#include <QString>

#include "model/manifest.h"

namespace lumen {

constexpr qsizetype kBoxTextCharacters = 64 * 1024;

// The text whole when it is no longer than kBoxTextCharacters; otherwise its
// start, never half of a surrogate pair, and on a line of its own
// "... {n} more characters not shown", n the characters left out.
QString box_text(const ManifestInfo& manifest);

}  // namespace lumen
