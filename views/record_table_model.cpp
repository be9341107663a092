#include "views/record_table_model.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QTableView>

#include "views/cut_text_tooltip.h"
#include "ui/ui_services.h"

namespace lumen {
namespace {

class RecordTableView : public QTableView {
public:
    using QTableView::QTableView;

protected:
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

RecordTableModel::RecordTableModel(const QStringList& headers, CellText cell_text, QObject* parent)
    : QAbstractTableModel(parent), headers_(headers), cell_text_(std::move(cell_text)) {}

void RecordTableModel::show_records(QList<qsizetype> records) { reset_rows(std::move(records), -1); }

void RecordTableModel::show_all_records(qsizetype count) { reset_rows({}, std::max<qsizetype>(count, 0)); }

void RecordTableModel::reset_rows(QList<qsizetype> records, qsizetype all_records) {
    beginResetModel();
    records_ = std::move(records);
    all_records_ = all_records;
    edits_.clear();
    endResetModel();
}

QString RecordTableModel::text(int row, int column) const { return text(row, column, -1); }

QString RecordTableModel::text(int row, int column, qsizetype max_characters) const {
    if (row < 0 || row >= row_count() || column < 0 || column >= headers_.size()) return {};
    if (!edits_.isEmpty()) {
        auto edit = edits_.constFind(key(row, column));
        if (edit != edits_.constEnd()) return *edit;
    }
    return cell_text_(record_at(row), column, max_characters);
}

QString RecordTableModel::shown_text(int row, int column) const {
    return shown_cell_text(text(row, column, kShownCharacters));
}

QString shown_cell_text(QString text) {
    if (text.size() <= RecordTableModel::kShownCharacters) return text;
    text.truncate(RecordTableModel::kShownCharacters);
    return text + QChar(0x2026);
}

QString cut_cell_tooltip(const QString& start, qsizetype length) {
    if (length <= RecordTableModel::kShownCharacters) return {};
    if (length <= CutTextToolTipDelegate::MAX_TOOLTIP_CHARACTERS) return CutTextToolTipDelegate::tooltip_text(start);
    return CutTextToolTipDelegate::tooltip_text(QStringLiteral("%1 characters: ").arg(length) + start);
}

int RecordTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(row_count());
}

int RecordTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(headers_.size());
}

QVariant RecordTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    switch (role) {
        case Qt::DisplayRole: return shown_text(index.row(), index.column());
        case Qt::EditRole: return text(index.row(), index.column());
        case Qt::ToolTipRole: {
            const QString start = text(index.row(), index.column(), CutTextToolTipDelegate::MAX_TOOLTIP_CHARACTERS);
            const qsizetype length = start.size() <= CutTextToolTipDelegate::MAX_TOOLTIP_CHARACTERS
                                         ? start.size()
                                         : text(index.row(), index.column()).size();
            const QString tooltip = cut_cell_tooltip(start, length);
            return tooltip.isEmpty() ? QVariant() : QVariant(tooltip);
        }
        default: return {};
    }
}

bool RecordTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole || index.row() >= row_count() ||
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
    auto* table = new RecordTableView(parent);
    table->setModel(model);
    table->setSortingEnabled(false);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->horizontalHeader()->setStretchLastSection(true);
    show_cut_text_as_tooltip(table);
    return table;
}

}  // namespace lumen
