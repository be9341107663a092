#include "views/column_fit.h"

#include <QEvent>
#include <QHeaderView>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <algorithm>

namespace lumen {

int text_column_width(QTableView* table, int column, const QString& longest, int cap) {
    table->ensurePolished();
    int width = table->horizontalHeader()->sectionSizeHint(column);
    // A text with more characters than the cap holds (at the narrowest
    // character) is wider than the cap; it is not measured.
    const int narrowest = std::max(1, table->fontMetrics().horizontalAdvance(QLatin1Char('i')));
    if (longest.size() > cap / narrowest) return cap;
    if (!longest.isEmpty()) {
        // What an item delegate asks of the style for a cell of plain text.
        QStyleOptionViewItem option;
        option.initFrom(table);
        option.font = table->font();
        option.fontMetrics = table->fontMetrics();
        option.widget = table;
        option.features |= QStyleOptionViewItem::HasDisplay;
        option.text = longest;
        const QSize size = table->style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), table);
        width = std::max(width, size.width() + table->showGrid());
    }
    return std::min(width, cap);
}

void fit_column(QTableView* table, int column, int cap, qsizetype count,
                const std::function<QString(qsizetype)>& text_of) {
    QString longest;
    for (qsizetype i = 0; i < count; ++i) {
        QString text = text_of(i);
        if (text.size() > longest.size()) longest = std::move(text);
    }
    table->setColumnWidth(column, text_column_width(table, column, longest, cap));
}

int character_cap(QTableView* table, int characters) {
    table->ensurePolished();
    return table->fontMetrics().averageCharWidth() * characters;
}

YieldingColumn::YieldingColumn(QTableView* table, int column, int preferred, int minimum)
    : QObject(table),
      table_(table),
      viewport_(table->viewport()),
      column_(column),
      preferred_(preferred),
      minimum_(minimum) {
    viewport_->installEventFilter(this);
    update();
}

void YieldingColumn::update() {
    // Off screen the table has no width of its own to share yet.
    if (!table_->isVisible()) {
        table_->setColumnWidth(column_, preferred_);
        return;
    }
    const int last = table_->model()->columnCount() - 1;
    QHeaderView* header = table_->horizontalHeader();
    // A stretched last section keeps at least the header's default size.
    int others = std::max(header->sectionSizeHint(last), header->defaultSectionSize());
    for (int column = 0; column < last; ++column) {
        if (column != column_) others += table_->columnWidth(column);
    }
    const int room = table_->viewport()->width() - others;
    table_->setColumnWidth(column_, std::clamp(room, minimum_, std::max(minimum_, preferred_)));
}

bool YieldingColumn::eventFilter(QObject* watched, QEvent* event) {
    // Compared with the viewport kept at construction: the filter also sees
    // the viewport's last events while the table is being destroyed, when
    // the table may no longer be called.
    if (event->type() == QEvent::Resize && watched == viewport_) update();
    return QObject::eventFilter(watched, event);
}

}  // namespace lumen
