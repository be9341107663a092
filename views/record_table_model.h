// A table over a list of records held by its owner, described by its columns
// (title, text, width rule). The rows are a chosen sequence of record
// indices; each cell's text is computed on demand, so a rebuild costs one
// pass over the list to pick the rows, never one item per cell. Cells are
// editable unless the owner says not: an edit replaces the cell's text until
// the next rebuild. A cell shows at most kShownCharacters of its text, then an
// ellipsis, with the full length in its tooltip; text(), the editor and
// copying keep the whole text.
#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>
#include <QVariant>
#include <functional>

namespace lumen {

// How a list sizes one of its columns.
struct ColumnWidth {
    enum class Rule {
        Default,   // the toolkit's default width
        Pixels,    // `pixels` wide
        Fit,       // as wide as its header and its longest text, at most `characters` characters
        Yield,     // `pixels` wide while the viewport has room, narrower (to `characters` characters) when not
        Contents,  // sized by the view from the texts on display, after each new list
    };
    Rule rule = Rule::Default;
    int pixels = 0;
    int characters = 0;
    // Fit: the longest text of the column, when there is a quicker way to it
    // than reading the text of every record.
    std::function<QString()> longest;

    static ColumnWidth fixed(int pixels) { return {Rule::Pixels, pixels, 0, {}}; }
    static ColumnWidth fit(int cap_characters, std::function<QString()> longest = {}) {
        return {Rule::Fit, 0, cap_characters, std::move(longest)};
    }
    static ColumnWidth yielding(int preferred_pixels, int minimum_characters) {
        return {Rule::Yield, preferred_pixels, minimum_characters, {}};
    }
    static ColumnWidth contents() { return {Rule::Contents, 0, 0, {}}; }
};

struct RecordColumn {
    // Text of the column for the record at `record` in the owner's list. With
    // `max_characters` >= 0 the text may end after max_characters + 1
    // characters: enough for the cell to know that it is cut.
    using Text = std::function<QString(qsizetype record, qsizetype max_characters)>;

    RecordColumn() = default;
    RecordColumn(QString column_title, Text column_text, ColumnWidth column_width = {})
        : title(std::move(column_title)), text(std::move(column_text)), width(std::move(column_width)) {}

    QString title;
    Text text;
    ColumnWidth width;
    // The text of the record that the list's text search looks in, held by
    // the record; unset for a column that is not searched.
    std::function<QStringView(qsizetype record)> searched;
    // What the column's cells give under Qt::UserRole (the record, for
    // those who act on a row); nothing when unset.
    std::function<QVariant(qsizetype record)> value;
    // More about the record than its cell says (such as a demangled name),
    // shown in the cell's tooltip, before the cell's text when that is cut;
    // unset or empty for nothing more.
    std::function<QString(qsizetype record)> note;
};

// A column that shows a text field of the records in `records` (a list
// that outlives the column), and when `searched` is the list's search looks in.
template <class Record>
RecordColumn field_column(const QString& title, const QList<Record>& records, QString Record::*field,
                          ColumnWidth width = {}, bool searched = false) {
    RecordColumn column(title, [&records, field](qsizetype i, qsizetype) { return records.at(i).*field; },
                        std::move(width));
    if (searched) column.searched = [&records, field](qsizetype i) { return QStringView(records.at(i).*field); };
    return column;
}

class RecordTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr qsizetype kShownCharacters = 256;

    explicit RecordTableModel(QList<RecordColumn> columns, QObject* parent = nullptr);

    const QList<RecordColumn>& columns() const { return columns_; }

    // Replaces all rows: row i shows the record at records[i]. Drops every edit.
    void show_records(QList<qsizetype> records);
    // The same for records 0 .. count - 1, with no list of them held.
    void show_all_records(qsizetype count);
    // The same for `count` rows whose records `record_of` gives, held by its
    // owner (a list too long to copy row by row).
    void show_records(qsizetype count, std::function<qsizetype(qsizetype row)> record_of);
    // Shows only the first `count` described columns (all of them for a
    // negative count), for a list whose last columns apply to some records
    // only. Drops every edit.
    void set_column_count(int count);
    // Cells can be edited in place (the default) or not.
    void set_editable(bool editable) { editable_ = editable; }

    // Current text of a cell: the user's edit if there is one, else the record's text.
    QString text(int row, int column) const;
    // The index in the owner's list of the record that row `row` shows.
    qsizetype record(int row) const { return record_at(row); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The record shown in `row` (one of the rows shown).
    qsizetype record_at(int row) const {
        return all_records_ >= 0 ? row : record_of_ ? record_of_(row) : records_[row];
    }

private:
    void reset_rows(QList<qsizetype> records, qsizetype all_records,
                    std::function<qsizetype(qsizetype)> record_of = {}, qsizetype count = 0);
    QString shown_text(int row, int column) const;
    QString text(int row, int column, qsizetype max_characters) const;
    qint64 key(int row, int column) const { return qint64(row) * columns_.size() + column; }
    qsizetype row_count() const { return all_records_ >= 0 ? all_records_ : record_of_ ? record_count_ : records_.size(); }
    qsizetype column_count() const { return shown_columns_ >= 0 ? shown_columns_ : columns_.size(); }

    QList<RecordColumn> columns_;
    QList<qsizetype> records_;
    qsizetype all_records_ = -1;  // >= 0: every record up to it is shown, records_ is empty
    std::function<qsizetype(qsizetype)> record_of_;  // set: it gives the record of each of record_count_ rows
    qsizetype record_count_ = 0;
    QHash<qint64, QString> edits_;
    bool editable_ = true;
    qsizetype shown_columns_ = -1;  // >= 0: only the first this many columns are shown
};

}  // namespace lumen
