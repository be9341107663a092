// An item delegate that shows a cell's whole text as its tooltip when the cell
// is too narrow for it and the text is drawn cut off.
#pragma once

#include <QStyledItemDelegate>

class QAbstractItemView;

namespace lumen {

class CutTextToolTipDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // The tooltip text for a cut cell: the text itself, shortened past
    // MAX_TOOLTIP_CHARACTERS, as rich text that wraps when it is long.
    static QString tooltip_text(const QString& text);

    static constexpr qsizetype MAX_TOOLTIP_CHARACTERS = 2000;
};

// Installs the delegate on `view` (it becomes the view's child).
void show_cut_text_as_tooltip(QAbstractItemView* view);

}  // namespace lumen
