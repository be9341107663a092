#include "app/resource_paths.h"

#include <QCoreApplication>
#include <QDir>

// LUMEN_DATA_DIR_FROM_BIN comes from the build: the install data directory
// relative to the install program directory.

namespace lumen {

QStringList resource_directories() {
    const QDir executable_dir(QCoreApplication::applicationDirPath());
    return {QDir::cleanPath(executable_dir.filePath(QStringLiteral(LUMEN_DATA_DIR_FROM_BIN))),
            executable_dir.absolutePath()};
}

QStringList resource_candidates(const QString& file_name) {
    QStringList paths;
    for (const QString& dir : resource_directories()) paths.append(QDir(dir).filePath(file_name));
    return paths;
}

}  // namespace lumen
