#include "views/cut_text_tooltip.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QTextDocument>
#include <QToolTip>

namespace lumen {
namespace {

// Beyond this many characters the text is wrapped in the tooltip.
constexpr qsizetype kOneLineCharacters = 120;

}  // namespace

bool CutTextToolTipDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                       const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() != QEvent::ToolTip || !index.isValid() ||
        index.data(Qt::ToolTipRole).isValid()) {
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    const QString text = index.data(Qt::DisplayRole).toString();
    // A text longer than any cell can be wide is cut; shorter ones are measured
    // within the cell's width: wider when it cannot wrap, taller when it wraps.
    bool cut = !text.isEmpty() && text.size() > MAX_TOOLTIP_CHARACTERS;
    if (!cut && !text.isEmpty()) {
        const QSize needed = sizeHint(option, index);
        cut = needed.width() > option.rect.width() || needed.height() > option.rect.height();
    }
    if (!cut) {
        QToolTip::hideText();
        event->ignore();
        return false;
    }
    QToolTip::showText(event->globalPos(), tooltip_text(text), view->viewport(), option.rect);
    return true;
}

QString CutTextToolTipDelegate::tooltip_text(const QString& text) {
    QString shown = text.size() > MAX_TOOLTIP_CHARACTERS
                        ? text.left(MAX_TOOLTIP_CHARACTERS) + QChar(0x2026)
                        : text;
    if (shown.size() <= kOneLineCharacters && !Qt::mightBeRichText(shown)) return shown;
    // Rich text so that the tooltip wraps (and so that markup in the text stays literal).
    return QStringLiteral("<p style='white-space:pre-wrap'>") + shown.toHtmlEscaped() +
           QStringLiteral("</p>");
}

void show_cut_text_as_tooltip(QAbstractItemView* view) {
    view->setItemDelegate(new CutTextToolTipDelegate(view));
}

}  // namespace lumen
