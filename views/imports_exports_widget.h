// Tab 2: searchable tables of imported and exported functions.
#pragma once

#include <QList>
#include <QWidget>

#include "model/data_directories.h"
#include "model/records.h"

class QLineEdit;
class QTabWidget;
class QTableView;

namespace lumen {

class ListPage;
class RecordTableModel;
class WhereUsedMenu;

class ImportsExportsWidget : public QWidget {
    Q_OBJECT
public:
    // The inner pages, in their order, and the columns of their tables.
    enum Page { kImportsPage, kExportsPage };
    // kImportLoad is shown only while delay-load imports are listed.
    enum ImportColumn { kImportDll, kImportFunction, kImportAddress, kImportLoad, kImportColumnCount };
    // kExportForwarder is hidden while no export is forwarded, and the table
    // has kExportDemangled only while some export name is a mangled C++ name,
    // so the names get the room.
    enum ExportColumn {
        kExportFunction,
        kExportOrdinal,
        kExportAddress,
        kExportForwarder,
        kExportDemangled,
        kExportColumnCount
    };

    explicit ImportsExportsWidget(QWidget* parent = nullptr);

    void setup_ui();

    // Store the list and show all of it, whatever the search box holds.
    // Delay-load imports follow the others, marked "delay-load" in a last
    // column that the table has only when there are some.
    void display_imports(const QList<ImportEntry>& imports, const QList<DelayImportEntry>& delay_imports = {});
    void display_exports(const QList<ExportEntry>& exports);

    // Rebuild a table for a search text (case-insensitive substring).
    void filter_imports(const QString& search_text);
    void filter_exports(const QString& search_text);

    QList<ImportEntry> imports;
    QList<DelayImportEntry> delay_imports;
    QList<ExportEntry> exports;
    // The demangled form of each name (empty for a name that is none), made
    // once per list: for the exports' Demangled column and the tooltip of an
    // import's Function cell.
    QStringList exports_demangled;
    QStringList imports_demangled;

    QLineEdit* imports_search = nullptr;
    QTableView* imports_table = nullptr;
    RecordTableModel* imports_model = nullptr;
    QLineEdit* exports_search = nullptr;
    QTableView* exports_table = nullptr;
    RecordTableModel* exports_model = nullptr;
    // "Where is this used?" on an import (its IAT slot) and an export (its address).
    WhereUsedMenu* imports_uses = nullptr;
    WhereUsedMenu* exports_uses = nullptr;

private:
    ListPage* imports_page_ = nullptr;
    ListPage* exports_page_ = nullptr;
};

}  // namespace lumen
