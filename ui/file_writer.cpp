#include "ui/file_writer.h"

#include <QSaveFile>

namespace lumen::ui {
namespace {

std::optional<QString> write_whole(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    if (file.write(bytes) != bytes.size()) {
        QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit()) return file.errorString();
    return std::nullopt;
}

}  // namespace

std::optional<QString> write_text_file(const QString& path, const std::function<bool(QString& piece)>& next, bool utf8);

std::optional<QString> write_binary_file(const QString& path, const QByteArray& bytes) {
    return write_whole(path, bytes);
}

std::optional<QString> write_text_file(const QString& path, const QString& text, bool utf8) {
    bool written = false;
    return write_text_file(path, [&](QString& piece) {
        if (written) return false;
        piece = text;
        written = true;
        return true;
    }, utf8);
}

std::optional<QString> write_text_file(const QString& path, const std::function<bool(QString& piece)>& next, bool utf8) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return file.errorString();
    QString piece;
    while (next(piece)) {
        const QByteArray bytes = utf8 ? piece.toUtf8() : piece.toLocal8Bit();
        if (file.write(bytes) != bytes.size()) {
            QString error = file.errorString();
            file.cancelWriting();
            return error;
        }
    }
    if (!file.commit()) return file.errorString();
    return std::nullopt;
}

}  // namespace lumen::ui
