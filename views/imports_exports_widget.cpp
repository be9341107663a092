/*
 * Builds two tabs of searchable tables, one for a program's imports and one for its exports. The
 * constructor builds both pages once. After that the column callbacks read the lists stored in the
 * widget by record index, so a new list is shown by replacing those members and then telling the
 * page how many records there are. Ordinary and delay-load imports share one table under a single
 * running index, and the demangled names sit in lists parallel to the records. Text typed in a
 * search box goes to the page behind that table.
 */
#include "views/imports_exports_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include "core/format.h"
#include "engines/symbol_demangler.h"
#include "views/list_page.h"
#include "views/where_used.h"

namespace lumen {
namespace {

// Name columns grow to their longest text up to this many characters; longer
// names are cut and show whole in their tooltip.
constexpr int kNameCharacters = 56;

const QString kBannerStyle = QStringLiteral(
    "background-color: #1a3a1a; color: #00ff00; padding: 5px; border: 1px solid #00ff00;");

// One page: banner, "Search:" row, table.
QWidget* make_page(const QString& banner_text, QLineEdit* search, QTableView* table) {
    // Created without a parent: the caller hands the page to the tab widget, which takes
    // ownership. Adding the search box and table to the layouts makes them children of this page,
    // so they are destroyed with it.
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);

    auto* banner = new QLabel(banner_text);
    // Without wrapping, the long banner sentence would set the minimum width of the whole page.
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
    // Both pages are built here in the same order: columns first, then the ListPage made from
    // them, then the table and model taken from that page. The where-used menus and the search
    // connections come last because they need the tables and search boxes to exist.
    auto* layout = new QVBoxLayout(this);
    auto* tabs = new QTabWidget;
    layout->addWidget(tabs);

    // Row i is imports[i], then delay_imports[i - imports.size()].
    QList<RecordColumn> import_columns(kImportColumnCount);
    import_columns[kImportDll] = {QStringLiteral("DLL"),
                                  [this](qsizetype i, qsizetype) {
                                      // With three ordinary and two delay-load imports, i = 4 is
                                      // past the first list and reads delay_imports.at(1). The
                                      // other import callbacks split the index the same way and
                                      // must stay in step with this one.
                                      return i < imports.size() ? imports.at(i).dll
                                                                : delay_imports.at(i - imports.size()).dll;
                                  },
                                  ColumnWidth::fit(kNameCharacters)};
    import_columns[kImportDll].searched = [this](qsizetype i) {
        // The view points into a string owned by the stored list, so it must not be kept across a
        // call to display_imports, which replaces the lists.
        return QStringView(i < imports.size() ? imports.at(i).dll : delay_imports.at(i - imports.size()).dll);
    };
    import_columns[kImportFunction] = {QStringLiteral("Function"),
                                       [this](qsizetype i, qsizetype) {
                                           return i < imports.size() ? imports.at(i).function
                                                                     : delay_imports.at(i - imports.size()).function;
                                       },
                                       ColumnWidth::fit(kNameCharacters)};
    import_columns[kImportFunction].searched = [this](qsizetype i) {
        return QStringView(i < imports.size() ? imports.at(i).function
                                              : delay_imports.at(i - imports.size()).function);
    };
    import_columns[kImportFunction].note = [this](qsizetype i) {
        // imports_demangled has one entry per record of both lists in the same running order, so i
        // needs no splitting here.
        const QString& demangled = imports_demangled.at(i);
        // An empty demangled form means the name is not a mangled one, and the cell then gets no
        // note.
        return demangled.isEmpty() ? QString() : QStringLiteral("Demangled: ") + demangled;
    };
    import_columns[kImportAddress] = {QStringLiteral("Address"), [this](qsizetype i, qsizetype) {
                                          // A missing address and a stored zero are treated alike:
                                          // both show as N/A.
                                          const std::optional<uint64_t> address =
                                              i < imports.size() ? imports.at(i).address
                                                                 : delay_imports.at(i - imports.size()).address;
                                          return address.value_or(0) != 0 ? hex_address(*address)
                                                                          : QStringLiteral("N/A");
                                      }};
    import_columns[kImportLoad] = {QStringLiteral("Load"), [this](qsizetype i, qsizetype) {
                                       return i < imports.size() ? QString() : QStringLiteral("delay-load");
                                   }};
    imports_page_ = new ListPage(import_columns, ListLook{}, this);
    imports_search = new QLineEdit;
    imports_table = imports_page_->table();
    imports_model = imports_page_->model();
    // The count cuts columns off at the end. As kImportLoad is the last column, using its index as
    // the count leaves the three before it. This works only while it stays last in the enum.
    imports_model->set_column_count(kImportLoad);
    // The page enum value is the tab position, so the imports page has to be inserted before the
    // exports page for both indexes to hold.
    tabs->insertTab(kImportsPage,
                    make_page(QStringLiteral("\u2139\uFE0F DLLs listed here are EXTERNAL dependencies "
                                             "(not embedded in the executable)"),
                              imports_search, imports_table),
                    QStringLiteral("Imports"));

    QList<RecordColumn> export_columns(kExportColumnCount);
    export_columns[kExportFunction] = field_column(QStringLiteral("Function"), exports, &ExportEntry::name,
                                                   ColumnWidth::fit(kNameCharacters), true);
    export_columns[kExportOrdinal] = {QStringLiteral("Ordinal"),
                                      [this](qsizetype i, qsizetype) { return QString::number(exports.at(i).ordinal); },
                                      ColumnWidth::fit(kNameCharacters)};
    export_columns[kExportAddress] = {QStringLiteral("Address"),
                                      [this](qsizetype i, qsizetype) { return hex_address(exports.at(i).address); },
                                      ColumnWidth::fit(kNameCharacters)};
    // This column lies between others, so it cannot be dropped by lowering the column count;
    // display_exports hides it in the table instead.
    export_columns[kExportForwarder] = {QStringLiteral("Forwarder"), [this](qsizetype i, qsizetype) {
                                            return exports.at(i).forwarder.value_or(QString());
                                        }};
    export_columns[kExportDemangled] = {QStringLiteral("Demangled"),
                                        [this](qsizetype i, qsizetype) { return exports_demangled.at(i); },
                                        ColumnWidth::fit(kNameCharacters)};
    exports_page_ = new ListPage(export_columns, ListLook{}, this);
    exports_search = new QLineEdit;
    exports_table = exports_page_->table();
    exports_model = exports_page_->model();
    // Starts without the Demangled column, the last one, until a list arrives that has something
    // to put in it.
    exports_model->set_column_count(kExportDemangled);
    tabs->insertTab(kExportsPage,
                    make_page(QStringLiteral("\u2139\uFE0F Functions that THIS file provides to other "
                                             "programs (typically DLLs)"),
                              exports_search, exports_table),
                    QStringLiteral("Exports"));

    // Turns a record index into the place whose uses are looked up, labelled like "dll!function".
    // The index is split between the two lists as in the columns.
    imports_uses = new WhereUsedMenu(imports_table, [this](qsizetype i) -> std::optional<UsesTarget> {
        const bool delayed = i >= imports.size();
        const QString& dll = delayed ? delay_imports.at(i - imports.size()).dll : imports.at(i).dll;
        const QString& function = delayed ? delay_imports.at(i - imports.size()).function : imports.at(i).function;
        // The two kinds of import carry different addresses: an ordinary one gives a virtual
        // address, a delay-load one the RVA of its IAT slot. The form passed below must match, or
        // the number would be read against the wrong base.
        const std::optional<uint64_t> address =
            delayed ? std::optional<uint64_t>(delay_imports.at(i - imports.size()).iat_rva) : imports.at(i).address;
        // Without an address there is nothing to look for, so the menu gets no target. This is the
        // same test that makes the Address column show N/A.
        if (address.value_or(0) == 0) return std::nullopt;
        return UsesTarget{dll + QLatin1Char('!') + function,
                          delayed ? UsesTarget::Form::rva : UsesTarget::Form::virtual_address, *address};
    });
    exports_uses = new WhereUsedMenu(exports_table, [this](qsizetype i) -> std::optional<UsesTarget> {
        const ExportEntry& entry = exports.at(i);
        // A forwarded export names a function in another DLL, so it has no code of its own here
        // whose uses could be found.
        if (entry.forwarder) return std::nullopt;
        return UsesTarget{entry.name, UsesTarget::Form::rva, entry.address};
    });

    connect(imports_search, &QLineEdit::textChanged, this, &ImportsExportsWidget::filter_imports);
    connect(exports_search, &QLineEdit::textChanged, this, &ImportsExportsWidget::filter_exports);
}

void ImportsExportsWidget::display_imports(const QList<ImportEntry>& new_imports,
                                           const QList<DelayImportEntry>& new_delay_imports) {
    // The lists and the demangled names are replaced before set_records, because the column
    // callbacks index all three with the new record count.
    imports = new_imports;
    delay_imports = new_delay_imports;
    imports_demangled.clear();
    imports_demangled.reserve(imports.size() + delay_imports.size());
    // Ordinary imports are appended first and delay-load ones second; this order is what lets the
    // tooltip use the running index directly.
    for (const ImportEntry& entry : imports) imports_demangled.append(demangled_name(entry.function));
    for (const DelayImportEntry& entry : delay_imports) imports_demangled.append(demangled_name(entry.function));
    imports_model->set_column_count(delay_imports.isEmpty() ? kImportLoad : kImportColumnCount);
    imports_page_->set_records(imports.size() + delay_imports.size());
}

void ImportsExportsWidget::display_exports(const QList<ExportEntry>& new_exports) {
    // Works like display_imports, but also scans the list once to decide which optional columns
    // are worth their room.
    exports = new_exports;
    exports_demangled.clear();
    exports_demangled.reserve(exports.size());
    bool any_demangled = false;
    bool any_forwarder = false;
    for (const ExportEntry& entry : exports) {
        exports_demangled.append(demangled_name(entry.name));
        // Looks at the entry appended on the line before, so the two lines must stay in this
        // order.
        any_demangled = any_demangled || !exports_demangled.last().isEmpty();
        // A forwarder that is present but empty would show nothing, so it does not count as a
        // reason to show the column.
        any_forwarder = any_forwarder || !entry.forwarder.value_or(QString()).isEmpty();
    }
    // Columns that would stay empty give their width to the names.
    exports_table->setColumnHidden(kExportForwarder, !any_forwarder);
    // Set on every call in both directions, so a list without mangled names removes the column
    // that an earlier list brought in.
    exports_model->set_column_count(any_demangled ? kExportColumnCount : kExportDemangled);
    exports_page_->set_records(exports.size());
}

void ImportsExportsWidget::filter_imports(const QString& search_text) { imports_page_->search(search_text); }

void ImportsExportsWidget::filter_exports(const QString& search_text) { exports_page_->search(search_text); }

}  // namespace lumen
