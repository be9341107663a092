// Reader of the PyInstaller archive (CArchive) appended to a bundle executable.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace lumen {

struct PyInstallerEntry {
    QString name;
};

class PyInstallerExtractor {
public:
    explicit PyInstallerExtractor(const QString& filepath);

    bool detect_pyinstaller();
    QList<PyInstallerEntry> extract_entries();
    std::optional<QByteArray> extract_file(const PyInstallerEntry& entry);

    QString filepath;
    QList<PyInstallerEntry> entries;
    QString python_version;
};

}  // namespace lumen
