/*
 * Builds a table view over a RecordTableModel and controls which of the owner's records it shows.
 * The constructor turns the column descriptions into a model, widths and search functions;
 * set_records then announces a record count, drops the last search and fits the columns. A search
 * goes through text_filter_, which calls find_text to test records, and show_rows hands the
 * resulting indices to the model and counts them in the status line. Only indices and counts are
 * kept here, so the owner must call set_records whenever its records change.
 */
#include "views/list_page.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "engines/record_search.h"
#include "engines/text_match.h"
#include "ui/ui_services.h"
#include "views/column_fit.h"
#include "views/cut_text_tooltip.h"

namespace lumen {
namespace {

// Copy puts the current cell's whole text on the clipboard, not the part
// that the cell shows.
class RecordTableView : public QTableView {
public:
    using QTableView::QTableView;

protected:
    // Copy is handled here only when there is a current cell; with several cells selected, just
    // the current one is copied. Other keys go on to QTableView.
    void keyPressEvent(QKeyEvent* event) override {
        auto* records = qobject_cast<RecordTableModel*>(model());
        if (event == QKeySequence::Copy && records && currentIndex().isValid()) {
            ui::services().set_clipboard_text(records->text(currentIndex().row(), currentIndex().column()));
            event->accept();
            return;
        }
        QTableView::keyPressEvent(event);
    }
};

}  // namespace

ListPage::ListPage(QList<RecordColumn> columns, const ListLook& look, QObject* owner)
    : QObject(owner),
      look_(look),
      text_filter_([](const TextQuery& query) { return query.lowered.isEmpty(); },
                   [this](const TextQuery& query, const QList<qsizetype>* within) {
                       return find_text(query, within);
                   }) {
    // Collected before `columns` is moved into the model below. A column without a search function
    // is shown but never searched.
    for (int column = 0; column < columns.size(); ++column) {
        if (columns[column].searched) searched_.append(columns[column].searched);
    }
    table_ = new RecordTableView;
    model_ = new RecordTableModel(std::move(columns), table_);
    model_->set_editable(look.editable);
    table_->setModel(model_);
    table_->setSortingEnabled(false);
    table_->horizontalHeader()->setStretchLastSection(true);
    if (look.fixed_row_height) table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    if (!look.row_numbers) table_->verticalHeader()->setVisible(false);
    if (!look.editable) table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    if (look.single_row_selection) {
        table_->setSelectionBehavior(QAbstractItemView::SelectRows);
        table_->setSelectionMode(QAbstractItemView::SingleSelection);
    }
    if (look.cut_text_tooltips) show_cut_text_as_tooltip(table_);

    const QList<RecordColumn>& described = model_->columns();
    for (int column = 0; column < described.size(); ++column) {
        // Contents and Fit columns wait for fit_columns, which needs the records. A Pixels width
        // is set just this once, so later calls of set_records do not reset it.
        const ColumnWidth& width = described[column].width;
        if (width.rule == ColumnWidth::Rule::Pixels) table_->setColumnWidth(column, width.pixels);
        if (width.rule == ColumnWidth::Rule::Yield) {
            table_->setColumnWidth(column, width.pixels);
            yielding_.append(
                new YieldingColumn(table_, column, width.pixels, character_cap(table_, width.characters)));
        }
    }
    if (!look.status.isEmpty()) status_label_ = new QLabel;
}

ListPage::~ListPage() {
    // Parts that the owner never laid out are the page's own.
    if (table_ && !table_->parent()) delete table_;
    // Both members are QPointers: a table or label already deleted by its parent reads as null and
    // is not deleted twice.
    if (status_label_ && !status_label_->parent()) delete status_label_;
}

void ListPage::set_records(qsizetype count) {
    count_ = std::max<qsizetype>(count, 0);
    // The rows found index the old records; if kept, a query narrowing the last one would test
    // only those.
    text_filter_.reset();
    model_->show_all_records(listed(count_));
    fit_columns();
}

void ListPage::clear() {
    count_ = 0;
    text_filter_.reset();
    model_->show_all_records(0);
}

void ListPage::fit_columns() {
    const QList<RecordColumn>& columns = model_->columns();
    const bool all_by_contents = std::all_of(columns.begin(), columns.end(), [](const RecordColumn& column) {
        return column.width.rule == ColumnWidth::Rule::Contents;
    });
    if (all_by_contents) {
        table_->resizeColumnsToContents();
        return;
    }
    for (int column = 0; column < model_->columnCount(); ++column) {
        const ColumnWidth& width = columns[column].width;
        if (width.rule == ColumnWidth::Rule::Contents) table_->resizeColumnToContents(column);
        if (width.rule != ColumnWidth::Rule::Fit) continue;
        // Sized for every record, not only the ones on display, so that the
        // columns keep their widths while the search changes.
        const int cap = character_cap(table_, width.characters);
        // A column that can name its longest text has just that one measured; otherwise fit_column
        // is given all count_ records.
        if (width.longest) {
            table_->setColumnWidth(column, text_column_width(table_, column, width.longest(), cap));
        } else {
            const RecordColumn::Text& text = columns[column].text;
            fit_column(table_, column, cap, count_, [&](qsizetype record) { return text(record, -1); });
        }
    }
    for (YieldingColumn* column : yielding_) column->update();
}

void ListPage::show_rows(const QList<qsizetype>* rows) {
    // A null `rows` means every record, an empty list no row at all. With max_rows at 1000, 5000
    // rows found are cut to the first 1000, and the status line shows 1000.
    const qsizetype shown = listed(rows ? rows->size() : count_);
    if (rows) model_->show_records(shown < rows->size() ? rows->first(shown) : *rows);
    else model_->show_all_records(shown);
    if (status_label_) status_label_->setText(status_text(QString::number(shown), QString::number(count_)));
}

void ListPage::show_rows(qsizetype count, std::function<qsizetype(qsizetype row)> record_of) {
    const qsizetype shown = listed(count);
    model_->show_records(shown, std::move(record_of));
    if (status_label_) status_label_->setText(status_text(QString::number(shown), QString::number(count_)));
}

// Typing "ab", then "abc", tests only the rows found for "ab"; going back to "ab" tests every
// record again. The max_rows cut comes later, in show_rows, so the filter's own list stays
// complete.
void ListPage::search(const QString& text) { show_rows(text_filter_.apply(TextQuery(text))); }

QList<qsizetype> ListPage::find_text(const TextQuery& query, const QList<qsizetype>* within) const {
    const SearchText search(query.text);
    return find_records(count_, within, [&](qsizetype record) {
        // One matching column is enough; with no searched column, a non-empty query finds nothing.
        for (const auto& text_of : searched_) {
            if (search.found_in(text_of(record))) return true;
        }
        return false;
    });
}

QString ListPage::status_text(const QString& shown, const QString& total) const {
    return look_.status.arg(shown, total);
}

void ListPage::fix_status_size() {
    if (!status_label_) return;
    const QFontMetrics metrics = status_label_->fontMetrics();
    // Digits can differ in width, so the widest stands for all of them: 1234 records are measured
    // as four such digits, for both numbers.
    QChar widest_digit = QLatin1Char('0');
    for (char digit = '1'; digit <= '9'; ++digit)
        if (metrics.horizontalAdvance(QLatin1Char(digit)) > metrics.horizontalAdvance(widest_digit))
            widest_digit = QLatin1Char(digit);
    const QString count(QString::number(count_).size(), widest_digit);
    // A measuring text only: it stays on display until the next show_rows writes the real counts.
    status_label_->setText(status_text(count, count));
    status_label_->setFixedSize(status_label_->sizeHint());
}

// Laying out the table and status line makes them children of `widget`, so they are deleted with
// it, not by the page.
QWidget* ListPage::searchable_list(QLineEdit** search_box) {
    auto* box = new QLineEdit;
    auto* widget = new QWidget;
    auto* layout = new QVBoxLayout(widget);
    auto* search_row = new QHBoxLayout;
    search_row->addWidget(new QLabel(QStringLiteral("Search:")));
    search_row->addWidget(box);
    layout->addLayout(search_row);
    layout->addWidget(table_);
    if (status_label_) layout->addWidget(status_label_);
    connect(box, &QLineEdit::textChanged, this, [this](const QString& text) { search(text); });
    if (search_box) *search_box = box;
    return widget;
}

}  // namespace lumen
