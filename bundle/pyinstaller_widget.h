// Tab 5: members of a PyInstaller bundle, with filter and Extract All.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <memory>

#include "bundle/pyinstaller_extractor.h"

namespace lumen {

class PyInstallerWidget : public QWidget {
    Q_OBJECT
public:
    explicit PyInstallerWidget(QWidget* parent = nullptr);

    void analyze_file(const QString& filepath);

    std::unique_ptr<PyInstallerExtractor> extractor;
    QList<PyInstallerEntry> entries;
};

}  // namespace lumen
