/*
 * Fills one tab with a page for the chosen table and replaces that page whenever another table is
 * picked. set_tables() comes first and resets the state; show_table() then makes or reuses the
 * rows, builds one column per table column over them and swaps the new page into the layout. The
 * row objects are shared with the columns' cell functions, while the strings for searching live in
 * the widget and are built when a search first needs them. The layout ends in a stretch while no
 * page is shown, and both drop_page() and show_table() rely on that.
 */
#include "views/directories_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QVBoxLayout>

#include "views/list_page.h"

namespace lumen {

namespace {

const QString kEmptyText = QStringLiteral("Select a data directory in the structure tree to see its entries.");

}  // namespace

DirectoriesWidget::DirectoriesWidget(QWidget* parent) : QWidget(parent) {
    layout_ = new QVBoxLayout(this);
    title_ = new QLabel(kEmptyText);
    title_->setStyleSheet(QStringLiteral("font-weight: bold;"));
    title_->setWordWrap(true);
    layout_->addWidget(title_);
    notes_ = new QLabel;
    notes_->setWordWrap(true);
    notes_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    notes_->hide();
    layout_->addWidget(notes_);
    auto* search_row = new QHBoxLayout;
    search_row->addWidget(new QLabel(QStringLiteral("Search:")));
    search_ = new QLineEdit;
    search_->setEnabled(false);
    search_row->addWidget(search_);
    layout_->addLayout(search_row);
    layout_->addStretch(1);
    connect(search_, &QLineEdit::textChanged, this, &DirectoriesWidget::search);
}

// Deleting the widgets also takes them out of the layout, so no items need removing by hand. The
// page goes last because the table and the label are reached through it.
void DirectoriesWidget::drop_page() {
    if (!page_) return;
    delete page_->table();
    delete page_->status_label();
    delete page_;
    page_ = nullptr;
    layout_->addStretch(1);
}

void DirectoriesWidget::set_tables(QList<DirectoryTable> tables) {
    drop_page();
    tables_ = std::move(tables);
    rows_ = QList<std::shared_ptr<const DirectoryRows>>(tables_.size());
    searched_text_.clear();
    shown_ = -1;
    title_->setText(kEmptyText);
    notes_->hide();
    search_->blockSignals(true);
    search_->clear();
    search_->blockSignals(false);
    search_->setEnabled(false);
}

void DirectoriesWidget::show_table(int index) {
    // Picking the table that is already shown changes nothing, so its search text and page stay as
    // they are.
    if (index < 0 || index >= tables_.size() || index == shown_) return;
    const DirectoryTable& table = tables_.at(index);
    if (!rows_[index]) rows_[index] = std::make_shared<const DirectoryRows>(table.rows());
    std::shared_ptr<const DirectoryRows> rows = rows_[index];

    QList<RecordColumn> columns;
    for (int c = 0; c < table.columns.size(); ++c) {
        // The function holds its own reference to the rows, so they stay alive as long as the
        // column does.
        columns.append(RecordColumn(table.columns.at(c), [rows, c](qsizetype row, qsizetype) { return rows->cell(row, c); },
                                    ColumnWidth::contents()));
    }
    columns.first().searched = [this](qsizetype row) { return QStringView(searched_text_.at(row)); };
    ListLook look;
    look.editable = false;
    look.status = QStringLiteral("%1 of %2 entries");

    drop_page();
    searched_text_.clear();
    page_ = new ListPage(columns, look, this);
    // takeAt() hands the item over without freeing it, hence the delete. The stretch is last
    // because the constructor and drop_page() both append it at the end.
    delete layout_->takeAt(layout_->count() - 1);  // the stretch that stands in for a table
    layout_->addWidget(page_->table(), 1);
    layout_->addWidget(page_->status_label());
    shown_ = index;

    title_->setText(table.name);
    notes_->setText(rows->notes.join(QLatin1Char('\n')));
    notes_->setVisible(!rows->notes.isEmpty());
    // Clearing the box with signals on would run search() on the new page before it has its
    // records.
    search_->blockSignals(true);
    search_->clear();
    search_->blockSignals(false);
    search_->setEnabled(true);
    page_->set_records(rows->count);
    page_->show_rows(nullptr);
}

void DirectoriesWidget::search(const QString& text) {
    if (!page_ || shown_ < 0) return;
    const DirectoryRows& rows = *rows_[shown_];
    // An empty text needs no strings, so opening a table and clicking through it costs nothing
    // here. A table with no rows leaves the list empty and takes the branch below.
    if (searched_text_.isEmpty() && rows.count > 0 && !text.isEmpty()) {
        searched_text_.reserve(rows.count);
        const int columns = int(tables_.at(shown_).columns.size());
        for (qsizetype r = 0; r < rows.count; ++r) {
            QStringList cells;
            for (int c = 0; c < columns; ++c) cells.append(rows.cell(r, c));
            searched_text_.append(cells.join(QLatin1Char('\t')));
        }
    }
    if (searched_text_.isEmpty()) {
        page_->show_rows(nullptr);
        return;
    }
    page_->search(text);
}

}  // namespace lumen
