// Paints a tree cell's own text, then, in a dimmer colour beside it, the text
// the item holds under kBesideTextRole: the name string of a resource type or
// entry identified by one, next to its specified label ("ID 0", "Type 0"),
// whose text stays exactly as it is.
#pragma once

#include <QStyledItemDelegate>

namespace lumen {

constexpr int kBesideTextRole = Qt::UserRole + 1;

class BesideTextDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace lumen
