// Tab 2: searchable tables of imported and exported functions.
#pragma once

#include <QList>
#include <QWidget>

#include "model/records.h"

class QLineEdit;
class QTabWidget;
class QTableView;

namespace lumen {

class ListPage;
class RecordTableModel;

class ImportsExportsWidget : public QWidget {
    Q_OBJECT
public:
    // The inner pages, in their order, and the columns of their tables.
    enum Page { kImportsPage, kExportsPage };
    enum ImportColumn { kImportDll, kImportFunction, kImportAddress, kImportColumnCount };
    enum ExportColumn { kExportFunction, kExportOrdinal, kExportAddress, kExportForwarder, kExportColumnCount };

    explicit ImportsExportsWidget(QWidget* parent = nullptr);

    void setup_ui();

    // Store the list and show all of it, whatever the search box holds.
    void display_imports(const QList<ImportEntry>& imports);
    void display_exports(const QList<ExportEntry>& exports);

    // Rebuild a table for a search text (case-insensitive substring).
    void filter_imports(const QString& search_text);
    void filter_exports(const QString& search_text);

    QList<ImportEntry> imports;
    QList<ExportEntry> exports;

    QLineEdit* imports_search = nullptr;
    QTableView* imports_table = nullptr;
    RecordTableModel* imports_model = nullptr;
    QLineEdit* exports_search = nullptr;
    QTableView* exports_table = nullptr;
    RecordTableModel* exports_model = nullptr;

private:
    ListPage* imports_page_ = nullptr;
    ListPage* exports_page_ = nullptr;
};

}  // namespace lumen
