/*
 * Serves table cells on demand from records that the model does not own. A row number is turned
 * into a record index in one of three ways (the row itself, a function, or a stored list), and the
 * column's text function then reads that record. Edits are an overlay keyed by cell that text()
 * consults first, so display, editor and tooltip agree. Any change of rows or columns goes through
 * a model reset and empties the overlay.
 */
#include "views/record_table_model.h"

#include <algorithm>
#include <limits>

#include "views/cut_text_tooltip.h"

namespace lumen {
namespace {

// What a cell shows of `text`: at most kShownCharacters, then an ellipsis.
QString shown_cell_text(QString text) {
    // A text of 256 characters passes whole; one of 257 becomes its first 256 and the ellipsis.
    if (text.size() <= RecordTableModel::kShownCharacters) return text;
    text.truncate(RecordTableModel::kShownCharacters);
    return text + QChar(0x2026);
}

// The tooltip of a cell that shown_cell_text() cut, from the start of its
// text (a tooltip's worth or more, or all of it) and its length: the text
// whole, or when it is longer than a tooltip holds, its length and its
// start. Empty for a text that is not cut.
QString cut_cell_tooltip(const QString& start, qsizetype length) {
    if (length <= RecordTableModel::kShownCharacters) return {};
    if (length <= CutTextToolTipDelegate::MAX_TOOLTIP_CHARACTERS) return CutTextToolTipDelegate::tooltip_text(start);
    return CutTextToolTipDelegate::tooltip_text(QStringLiteral("%1 characters: ").arg(length) + start);
}

}  // namespace

RecordTableModel::RecordTableModel(QList<RecordColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::move(columns)) {}

void RecordTableModel::show_records(QList<qsizetype> records) { reset_rows(std::move(records), -1); }

// A negative count is raised to 0, because a negative all_records_ means that the rows come from
// another source.
void RecordTableModel::show_all_records(qsizetype count) { reset_rows({}, std::max<qsizetype>(count, 0)); }

void RecordTableModel::show_records(qsizetype count, std::function<qsizetype(qsizetype row)> record_of) {
    reset_rows({}, -1, std::move(record_of), std::max<qsizetype>(count, 0));
}

// Sets every row source at once, so that a leftover from the previous mode cannot be picked by
// record_at(). Edits are dropped because they are keyed by row, and the same row may now show
// another record.
void RecordTableModel::reset_rows(QList<qsizetype> records, qsizetype all_records,
                                  std::function<qsizetype(qsizetype)> record_of, qsizetype count) {
    beginResetModel();
    records_ = std::move(records);
    all_records_ = all_records;
    record_of_ = std::move(record_of);
    record_count_ = count;
    edits_.clear();
    endResetModel();
}

void RecordTableModel::set_column_count(int count) {
    beginResetModel();
    // A count beyond the described columns is capped to them, and -1 stands for all.
    shown_columns_ = count < 0 ? -1 : std::min<qsizetype>(count, columns_.size());
    edits_.clear();
    endResetModel();
}

QString RecordTableModel::text(int row, int column) const { return text(row, column, -1); }

// A cell outside the shown rows and columns gives an empty text. An edit is returned whole
// whatever `max_characters` says, so callers must still cut the result themselves.
QString RecordTableModel::text(int row, int column, qsizetype max_characters) const {
    if (row < 0 || row >= row_count() || column < 0 || column >= column_count()) return {};
    if (!edits_.isEmpty()) {
        auto edit = edits_.constFind(key(row, column));
        if (edit != edits_.constEnd()) return *edit;
    }
    return columns_[column].text(record_at(row), max_characters);
}

QString RecordTableModel::shown_text(int row, int column) const {
    // The column may stop at 257 characters here, which is just enough for shown_cell_text() to
    // see that the text is too long.
    return shown_cell_text(text(row, column, kShownCharacters));
}

// Valid parents have no children, since this is a flat table. Qt counts rows in int, so a longer
// list is capped there.
int RecordTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(std::min<qsizetype>(row_count(), std::numeric_limits<int>::max()));
}

int RecordTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(column_count());
}

QVariant RecordTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    switch (role) {
        case Qt::DisplayRole: return shown_text(index.row(), index.column());
        case Qt::EditRole: return text(index.row(), index.column());
        case Qt::ToolTipRole: {
            const QString start = text(index.row(), index.column(), CutTextToolTipDelegate::MAX_TOOLTIP_CHARACTERS);
            // A start within the limit is the whole text, so its size is the length. Only a longer
            // one costs a second read of the complete text to count it.
            const qsizetype length = start.size() <= CutTextToolTipDelegate::MAX_TOOLTIP_CHARACTERS
                                         ? start.size()
                                         : text(index.row(), index.column()).size();
            const QString tooltip = cut_cell_tooltip(start, length);
            const auto& note = columns_[index.column()].note;
            const QString more = note ? note(record_at(index.row())) : QString();
            // With a note, the tooltip is the note alone, or the note, a blank line and the start
            // of the cell's text when the cell is cut. The length prefix is left out in that case.
            if (!more.isEmpty()) {
                const QString cut_text = start.left(CutTextToolTipDelegate::MAX_TOOLTIP_CHARACTERS);
                return CutTextToolTipDelegate::tooltip_text(tooltip.isEmpty() ? more
                                                                              : more + QStringLiteral("\n\n") + cut_text);
            }
            return tooltip.isEmpty() ? QVariant() : QVariant(tooltip);
        }
        case Qt::UserRole: {
            const auto& value = columns_[index.column()].value;
            return value ? value(record_at(index.row())) : QVariant();
        }
        default: return {};
    }
}

bool RecordTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || !editable_ || role != Qt::EditRole || index.row() >= row_count() ||
        index.column() >= column_count())
        return false;
    // The edit stays in the model and the owner's record is unchanged. The key numbers cells row
    // by row over all described columns: with 5 columns, row 2 and column 3 give 13. Hiding
    // columns therefore does not shift it.
    edits_.insert(key(index.row(), index.column()), value.toString());
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

Qt::ItemFlags RecordTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    const Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    return editable_ ? flags | Qt::ItemIsEditable : flags;
}

QVariant RecordTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    // Rows are numbered from 1 in display order, not by record index.
    if (orientation == Qt::Vertical) return section + 1;
    return section >= 0 && section < column_count() ? QVariant(columns_[section].title) : QVariant();
}

}  // namespace lumen
