/*
 * Writes whole files so that a failed write leaves the earlier file in place. The public functions
 * differ only in open mode and in how they produce bytes; both text forms end in the piecewise
 * one, and opening, cancelling and committing happen in one helper.
 */
#include "ui/file_writer.h"

#include <QSaveFile>

namespace lumen::ui {
namespace {

// Writes through a QSaveFile: `write` puts the content and says whether all
// of it went out; an earlier file of the name is replaced only then.
std::optional<QString> save(const QString& path, QIODevice::OpenMode mode,
                            const std::function<bool(QSaveFile& file)>& write) {
    QSaveFile file(path);
    if (!file.open(mode)) return file.errorString();
    if (!write(file)) {
        // Copied before cancelWriting, which puts its own message in the file's error string.
        QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit()) return file.errorString();
    return std::nullopt;
}

// A short count fails like -1 does, while an empty piece passes, as 0 equals 0.
bool write_all(QSaveFile& file, const QByteArray& bytes) { return file.write(bytes) == bytes.size(); }

}  // namespace

std::optional<QString> write_binary_file(const QString& path, const QByteArray& bytes) {
    return save(path, QIODevice::WriteOnly, [&](QSaveFile& file) { return write_all(file, bytes); });
}

std::optional<QString> write_text_file(const QString& path, const QString& text, bool utf8) {
    // The flag makes the second call report the end, so the text goes out once.
    bool written = false;
    return write_text_file(path, [&](QString& piece) {
        if (written) return false;
        piece = text;
        written = true;
        return true;
    }, utf8);
}

std::optional<QString> write_text_file(const QString& path, const std::function<bool(QString& piece)>& next, bool utf8) {
    return save(path, QIODevice::WriteOnly | QIODevice::Text, [&](QSaveFile& file) {
        QString piece;
        // Each piece is encoded by itself, so next must not split a surrogate pair between two
        // pieces.
        while (next(piece))
            if (!write_all(file, utf8 ? piece.toUtf8() : piece.toLocal8Bit())) return false;
        return true;
    });
}

}  // namespace lumen::ui
