// Tab 2: searchable tables of imported and exported functions.
#pragma once

#include <QList>
#include <QWidget>

#include "model/records.h"

namespace lumen {

class ImportsExportsWidget : public QWidget {
    Q_OBJECT
public:
    explicit ImportsExportsWidget(QWidget* parent = nullptr);

    void display_imports(const QList<ImportEntry>& imports);
    void display_exports(const QList<ExportEntry>& exports);
};

}  // namespace lumen
