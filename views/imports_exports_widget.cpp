#include "views/imports_exports_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include "core/format.h"
#include "views/column_fit.h"
#include "views/record_table_model.h"
#include "engines/record_search.h"

namespace lumen {
namespace {

// Name columns grow to their longest text up to this many characters; longer
// names are cut and show whole in their tooltip.
constexpr int kNameCharacters = 56;

const QString kBannerStyle = QStringLiteral(
    "background-color: #1a3a1a; color: #00ff00; padding: 5px; border: 1px solid #00ff00;");

// One page: banner, "Search:" row, table.
QWidget* make_page(const QString& banner_text, QLineEdit* search, QTableView* table) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);

    auto* banner = new QLabel(banner_text);
    banner->setWordWrap(true);
    banner->setStyleSheet(kBannerStyle);
    layout->addWidget(banner);

    auto* search_row = new QHBoxLayout;
    search_row->addWidget(new QLabel(QStringLiteral("Search:")));
    search_row->addWidget(search);
    layout->addLayout(search_row);

    layout->addWidget(table);
    return page;
}

}  // namespace

ImportsExportsWidget::ImportsExportsWidget(QWidget* parent) : QWidget(parent) { setup_ui(); }

void ImportsExportsWidget::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    auto* tabs = new QTabWidget;
    layout->addWidget(tabs);

    imports_search = new QLineEdit;
    imports_model = new RecordTableModel(
        {QStringLiteral("DLL"), QStringLiteral("Function"), QStringLiteral("Address")},
        [this](qsizetype record, int column, qsizetype) { return import_cell(record, column); }, this);
    imports_table = make_record_table(imports_model);
    tabs->addTab(make_page(QStringLiteral("\u2139\uFE0F DLLs listed here are EXTERNAL dependencies "
                                          "(not embedded in the executable)"),
                           imports_search, imports_table),
                 QStringLiteral("Imports"));

    exports_search = new QLineEdit;
    exports_model = new RecordTableModel(
        {QStringLiteral("Function"), QStringLiteral("Ordinal"), QStringLiteral("Address"),
         QStringLiteral("Forwarder")},
        [this](qsizetype record, int column, qsizetype) { return export_cell(record, column); }, this);
    exports_table = make_record_table(exports_model);
    tabs->addTab(make_page(QStringLiteral("\u2139\uFE0F Functions that THIS file provides to other "
                                          "programs (typically DLLs)"),
                           exports_search, exports_table),
                 QStringLiteral("Exports"));

    connect(imports_search, &QLineEdit::textChanged, this, &ImportsExportsWidget::filter_imports);
    connect(exports_search, &QLineEdit::textChanged, this, &ImportsExportsWidget::filter_exports);
}

void ImportsExportsWidget::display_imports(const QList<ImportEntry>& new_imports) {
    imports = new_imports;
    imports_rows_.reset();
    filter_imports(QString());
    const int cap = character_cap(imports_table, kNameCharacters);
    for (int column : {0, 1})
        fit_column(imports_table, column, cap, imports.size(), [&](qsizetype i) { return import_cell(i, column); });
}

void ImportsExportsWidget::display_exports(const QList<ExportEntry>& new_exports) {
    exports = new_exports;
    exports_rows_.reset();
    filter_exports(QString());
    const int cap = character_cap(exports_table, kNameCharacters);
    for (int column : {0, 1, 2})
        fit_column(exports_table, column, cap, exports.size(), [&](qsizetype i) { return export_cell(i, column); });
}

void ImportsExportsWidget::filter_imports(const QString& search_text) {
    const auto& rows = imports_rows_.find(search_text, imports.size(), [this](qsizetype i, const SearchText& search) {
        const ImportEntry& entry = imports.at(i);
        return search.found_in(entry.dll) || search.found_in(entry.function);
    });
    imports_model->show_records(rows);
}

void ImportsExportsWidget::filter_exports(const QString& search_text) {
    const auto& rows = exports_rows_.find(search_text, exports.size(), [this](qsizetype i, const SearchText& search) {
        return search.found_in(exports.at(i).name);
    });
    exports_model->show_records(rows);
}

QString ImportsExportsWidget::import_cell(qsizetype record, int column) const {
    const ImportEntry& entry = imports[record];
    switch (column) {
        case 0: return entry.dll;
        case 1: return entry.function;
        default:
            return entry.address.value_or(0) != 0 ? hex_address(*entry.address)
                                                   : QStringLiteral("N/A");
    }
}

QString ImportsExportsWidget::export_cell(qsizetype record, int column) const {
    const ExportEntry& entry = exports[record];
    switch (column) {
        case 0: return entry.name;
        case 1: return QString::number(entry.ordinal);
        case 2: return hex_address(entry.address);
        default: return entry.forwarder.value_or(QString());
    }
}

}  // namespace lumen
