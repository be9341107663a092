// The text a box shows of a text that can be any length (a manifest of a
// hostile file may be 64 MiB on one line): a text box lays out every
// character it holds and keeps the layout, some 40 bytes a character, so a
// long text shows its first kBoxTextCharacters and a line that counts the rest.
#pragma once

#include <QString>

namespace lumen {

constexpr qsizetype kBoxTextCharacters = 64 * 1024;

// `text` whole when it is no longer than kBoxTextCharacters; otherwise its
// start, never half of a surrogate pair, and on a line of its own
// "... {n} more characters not shown", n the characters left out.
QString box_text(const QString& text);

}  // namespace lumen
