// A table over a list of records held by its owner. The rows are a chosen
// sequence of record indices; each cell's text is computed on demand, so a
// rebuild costs one pass over the list to pick the rows, never one item per
// cell. Cells are editable: an edit replaces the cell's text until the next
// rebuild. A cell shows at most kShownCharacters of its text, then an
// ellipsis, with the full length in its tooltip; text(), the editor and
// copying keep the whole text.
#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QStringList>
#include <functional>

class QTableView;
class QWidget;

namespace lumen {

class RecordTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Text of `column` for the record at `record` in the owner's list. With
    // `max_characters` >= 0 the text may end after max_characters + 1
    // characters: enough for the cell to know that it is cut.
    using CellText = std::function<QString(qsizetype record, int column, qsizetype max_characters)>;

    static constexpr qsizetype kShownCharacters = 256;

    RecordTableModel(const QStringList& headers, CellText cell_text, QObject* parent = nullptr);

    // Replaces all rows: row i shows the record at records[i]. Drops every edit.
    void show_records(QList<qsizetype> records);
    // The same for records 0 .. count - 1, with no list of them held.
    void show_all_records(qsizetype count);

    // Current text of a cell: the user's edit if there is one, else the record's text.
    QString text(int row, int column) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    void reset_rows(QList<qsizetype> records, qsizetype all_records);
    QString shown_text(int row, int column) const;
    QString text(int row, int column, qsizetype max_characters) const;
    qint64 key(int row, int column) const { return qint64(row) * headers_.size() + column; }
    qsizetype row_count() const { return all_records_ >= 0 ? all_records_ : records_.size(); }
    qsizetype record_at(int row) const { return all_records_ >= 0 ? row : records_[row]; }

    QStringList headers_;
    CellText cell_text_;
    QList<qsizetype> records_;
    qsizetype all_records_ = -1;  // >= 0: every record up to it is shown, records_ is empty
    QHash<qint64, QString> edits_;
};

// What a cell shows of `text`: at most RecordTableModel::kShownCharacters,
// then an ellipsis.
QString shown_cell_text(QString text);

// The tooltip of a cell that shown_cell_text() cut, from the start of its
// text (a tooltip's worth or more, or all of it) and its length: the text whole, or when
// it is longer than a tooltip holds, its length and its start. Empty for a
// text that is not cut.
QString cut_cell_tooltip(const QString& start, qsizetype length);

// A table view for a RecordTableModel that stays cheap on large lists: rows of
// one fixed height, no sorting, no sizing from contents; numbered rows and the
// last column stretched to the table's width; a cell whose text is cut shows
// it whole as its tooltip. Copy puts the current cell's whole text on the
// clipboard.
QTableView* make_record_table(RecordTableModel* model, QWidget* parent = nullptr);

}  // namespace lumen
