// One list of records on screen, built the same way for every list of the
// workbench: a table view over a RecordTableModel whose columns are described
// once and sized by their width rules, the rows a filter picked, and a status
// line that counts them. The owner holds the records and lays out the table
// and the status line; the page holds no copy of any record.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringView>
#include <QTableView>
#include <algorithm>
#include <functional>
#include <optional>

#include "views/record_table_model.h"

namespace lumen {

class YieldingColumn;

// How a list looks and reacts, where lists differ.
struct ListLook {
    // Rows numbered from 1 in a header at the left.
    bool row_numbers = true;
    // Cells edited in place until the next rebuild.
    bool editable = true;
    // One whole row selected at a time, rather than any cells.
    bool single_row_selection = false;
    // Rows of one fixed height (cheap on long lists), or of a height the user may drag.
    bool fixed_row_height = true;
    // A cell too narrow for its text shows the text whole as its tooltip.
    bool cut_text_tooltips = true;
    // The status line, "%1" the rows shown and "%2" the records; empty for none.
    QString status;
    // The most rows the table shows (negative: no bound); a longer list is
    // cut there, and the status line counts the rows shown.
    qsizetype max_rows = -1;
};

// The rows that a list shows for a query, and the query they were found for.
// A query that only narrows the one on display (Query::narrows) tests only
// the rows on display; a query that every record passes keeps no list.
template <class Query>
class RecordFilter {
public:
    // Whether every record passes `query` without one being tested.
    using PassesAll = std::function<bool(const Query& query)>;
    // The records that pass `query`, in increasing order; with `within`
    // (increasing indices holding every record that passes), only those are tested.
    using Find = std::function<QList<qsizetype>(const Query& query, const QList<qsizetype>* within)>;

    RecordFilter(PassesAll passes_all, Find find) : passes_all_(std::move(passes_all)), find_(std::move(find)) {}

    // Forgets the rows: the next query tests every record.
    void reset() {
        query_.reset();
        rows_.reset();
    }

    // The rows for `query`; nullptr when every record passes.
    const QList<qsizetype>* apply(const Query& query) {
        if (passes_all_(query)) {
            rows_.reset();
        } else {
            const bool narrows = query_ && rows_ && query.narrows(*query_);
            rows_ = find_(query, narrows ? &*rows_ : nullptr);
        }
        query_ = query;
        return rows_ ? &*rows_ : nullptr;
    }

private:
    PassesAll passes_all_;
    Find find_;
    std::optional<Query> query_;
    std::optional<QList<qsizetype>> rows_;  // none while every record passes
};

// The search of a list's text box: the text, not trimmed, occurs in the
// text of a searched column, both lower-cased. An empty text is found everywhere.
struct TextQuery {
    QString text;
    QString lowered;

    explicit TextQuery(const QString& search = QString()) : text(search), lowered(search.toLower()) {}
    bool narrows(const TextQuery& wider) const { return lowered.contains(wider.lowered); }
};

class ListPage : public QObject {
    Q_OBJECT
public:
    // The table and the status line are made without a parent; the owner lays them out.
    ListPage(QList<RecordColumn> columns, const ListLook& look, QObject* owner);
    ~ListPage() override;

    QTableView* table() const { return table_; }
    RecordTableModel* model() const { return model_; }
    // nullptr for a list without a status line.
    QLabel* status_label() const { return status_label_; }

    // A new list of `count` records, every one shown: the rows found for the
    // last query are forgotten, the columns sized for the new records. The
    // status line keeps its text.
    void set_records(qsizetype count);
    qsizetype record_count() const { return count_; }
    // An empty list; the columns keep their widths.
    void clear();

    // Shows `rows` (increasing record indices), or every record for none,
    // and counts them in the status line. Drops every edit.
    void show_rows(const QList<qsizetype>* rows);
    // The same for `count` rows whose records `record_of` gives in increasing
    // order, a list the owner holds.
    void show_rows(qsizetype count, std::function<qsizetype(qsizetype row)> record_of);
    // How many of `count` rows the table shows.
    qsizetype listed(qsizetype count) const { return look_.max_rows >= 0 ? std::min(count, look_.max_rows) : count; }
    // Sets the most rows the table shows (see ListLook::max_rows), for the
    // next show_rows.
    void set_max_rows(qsizetype most) { look_.max_rows = most; }
    // Shows the records with `text` in a searched column, ignoring case.
    void search(const QString& text);

    // The page laid out as a searchable list: a "Search:" box whose text
    // filters the rows, the table and the status line, in a new widget for
    // the owner to place. The box is handed back through `search_box`.
    QWidget* searchable_list(QLineEdit** search_box = nullptr);

    // Gives the status line one size, wide enough for any count up to the
    // number of records: a change of count then neither lays out nor
    // repaints anything beside it.
    void fix_status_size();

private:
    QString status_text(const QString& shown, const QString& total) const;
    QList<qsizetype> find_text(const TextQuery& query, const QList<qsizetype>* within) const;
    void fit_columns();

    ListLook look_;
    RecordTableModel* model_ = nullptr;
    // Laid out by the owner, so they may go before the page.
    QPointer<QTableView> table_;
    QPointer<QLabel> status_label_;
    QList<YieldingColumn*> yielding_;
    QList<std::function<QStringView(qsizetype)>> searched_;
    qsizetype count_ = 0;
    RecordFilter<TextQuery> text_filter_;
};

}  // namespace lumen
