#include "views/record_table_model.h"

#include <QHeaderView>
#include <QTableView>

#include "views/cut_text_tooltip.h"

namespace lumen {

RecordTableModel::RecordTableModel(const QStringList& headers, CellText cell_text, QObject* parent)
    : QAbstractTableModel(parent), headers_(headers), cell_text_(std::move(cell_text)) {}

void RecordTableModel::show_records(QList<qsizetype> records) {
    beginResetModel();
    records_ = std::move(records);
    edits_.clear();
    endResetModel();
}

QString RecordTableModel::text(int row, int column) const {
    if (row < 0 || row >= records_.size() || column < 0 || column >= headers_.size()) return {};
    if (!edits_.isEmpty()) {
        auto edit = edits_.constFind(key(row, column));
        if (edit != edits_.constEnd()) return *edit;
    }
    return cell_text_(records_[row], column);
}

int RecordTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(records_.size());
}

int RecordTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(headers_.size());
}

QVariant RecordTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
    return text(index.row(), index.column());
}

bool RecordTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole || index.row() >= records_.size() ||
        index.column() >= headers_.size())
        return false;
    edits_.insert(key(index.row(), index.column()), value.toString());
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

Qt::ItemFlags RecordTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable;
}

QVariant RecordTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Vertical) return section + 1;
    return section >= 0 && section < headers_.size() ? QVariant(headers_[section]) : QVariant();
}

QTableView* make_record_table(RecordTableModel* model, QWidget* parent) {
    auto* table = new QTableView(parent);
    table->setModel(model);
    table->setSortingEnabled(false);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->horizontalHeader()->setStretchLastSection(true);
    show_cut_text_as_tooltip(table);
    return table;
}

}  // namespace lumen
