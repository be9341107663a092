/*
 * Draws an item in two layers: the base delegate paints the cell as usual, then the text held
 * under kBesideTextRole goes into the space left after the label. sizeHint adds the same gap and
 * the full width of that text to the base size.
 */
#include "views/resource_name_delegate.h"

#include <QApplication>
#include <QPainter>

namespace lumen {

namespace {
constexpr int kGap = 6;  // pixels between the label and the text beside it
}

void BesideTextDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyledItemDelegate::paint(painter, option, index);
    const QString beside = index.data(kBesideTextRole).toString();
    if (beside.isEmpty()) return;
    QStyleOptionViewItem opt = option;
    // Fills in the item's own text and font, which the measuring below relies on.
    initStyleOption(&opt, index);
    const QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
    const int left = text.left() + opt.fontMetrics.horizontalAdvance(opt.text) + kGap;
    // The label already fills the cell, so nothing is drawn beside it; in a narrower space the
    // text is elided.
    if (left >= text.right()) return;
    const QRect room(left, text.top(), text.right() - left, text.height());
    painter->save();
    painter->setFont(opt.font);
    painter->setPen(opt.palette.color(QPalette::PlaceholderText));
    painter->drawText(room, Qt::AlignLeft | Qt::AlignVCenter,
                      opt.fontMetrics.elidedText(beside, Qt::ElideRight, room.width()));
    painter->restore();
}

QSize BesideTextDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    const QString beside = index.data(kBesideTextRole).toString();
    if (!beside.isEmpty()) size.rwidth() += kGap + option.fontMetrics.horizontalAdvance(beside);
    return size;
}

}  // namespace lumen
