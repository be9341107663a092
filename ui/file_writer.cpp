#include "ui/file_writer.h"

#include <QSaveFile>

namespace lumen::ui {
namespace {

std::optional<QString> write_whole(const QString& path, const QByteArray& bytes,
                                   QIODevice::OpenMode extra_mode) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | extra_mode)) return file.errorString();
    if (file.write(bytes) != bytes.size()) {
        QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit()) return file.errorString();
    return std::nullopt;
}

}  // namespace

std::optional<QString> write_binary_file(const QString& path, const QByteArray& bytes) {
    return write_whole(path, bytes, {});
}

std::optional<QString> write_text_file(const QString& path, const QString& text, bool utf8) {
    return write_whole(path, utf8 ? text.toUtf8() : text.toLocal8Bit(), QIODevice::Text);
}

}  // namespace lumen::ui
