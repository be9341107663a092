/*
 * Moves files whole through a QFile local to the call, which closes on return.
 */
#include "tests/support/file_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace lumen::testing {

QByteArray read_file(const QString& path, const QByteArray& if_unreadable) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : if_unreadable;
}

bool write_file(const QString& path, const QByteArray& bytes) {
    // The result of mkpath() is not checked; without the directory, the open below fails.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

}  // namespace lumen::testing
