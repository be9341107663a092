// Whole-file writes used by every save and export flow. Each returns nothing on
// success and the file system's description of the failure otherwise.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace lumen::ui {

// Byte for byte; replaces an existing file.
std::optional<QString> write_binary_file(const QString& path, const QByteArray& bytes);

// Text: each line feed becomes the platform's line ending. UTF-8 when `utf8`,
// otherwise the system's default text encoding.
std::optional<QString> write_text_file(const QString& path, const QString& text, bool utf8);

// The same for a text made piece by piece, so that it is never held whole:
// `next` sets its argument to the next piece and returns false when none is left.
std::optional<QString> write_text_file(const QString& path, const std::function<bool(QString& piece)>& next, bool utf8);

}  // namespace lumen::ui
