// Tab 2: searchable tables of imported and exported functions.
#pragma once

#include <QList>
#include <QWidget>

#include "engines/record_search.h"
#include "model/records.h"

class QLineEdit;
class QTableView;

namespace lumen {

class RecordTableModel;

class ImportsExportsWidget : public QWidget {
    Q_OBJECT
public:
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
    // The rows on display and the search they were found for.
    RecordSearch imports_rows_;
    RecordSearch exports_rows_;

    QString import_cell(qsizetype record, int column) const;
    QString export_cell(qsizetype record, int column) const;
};

}  // namespace lumen
