#include "views/listing_text.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>
#include <algorithm>
#include <utility>

namespace lumen {
namespace {

// The notes' colour: a comment beside the code, quieter than the code.
const QColor kNoteColour(0x6a, 0x99, 0x55);
// Spaces between the longest line on screen and the notes' column.
constexpr int kNoteGap = 3;

}  // namespace

ListingText::ListingText(QWidget* parent) : QPlainTextEdit(parent) {}

void ListingText::set_annotator(Annotator annotator) {
    annotator_ = std::move(annotator);
    viewport()->update();
}

QString ListingText::annotation(int line) const { return annotator_ ? annotator_(line) : QString(); }

void ListingText::paintEvent(QPaintEvent* event) {
    QPlainTextEdit::paintEvent(event);
    if (!annotator_) return;
    // The lines on screen, with their notes; the column starts after the
    // longest of them, so the notes line up and never cover code.
    struct Shown {
        QRectF box;
        QString note;
    };
    std::vector<Shown> shown;
    const QFontMetrics metrics(font());
    const QPointF offset = contentOffset();
    const int bottom = viewport()->rect().bottom();
    int widest = 0;
    for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
        const QRectF box = blockBoundingGeometry(block).translated(offset);
        if (box.top() > bottom) break;
        widest = std::max(widest, metrics.horizontalAdvance(block.text()));
        QString note = annotator_(block.blockNumber());
        if (!note.isEmpty()) shown.push_back({box, std::move(note)});
    }
    if (shown.empty()) return;
    QPainter painter(viewport());
    painter.setFont(font());
    painter.setPen(kNoteColour);
    const qreal left = offset.x() + document()->documentMargin() + widest + kNoteGap * metrics.horizontalAdvance(QLatin1Char(' '));
    for (const Shown& line : shown) {
        const QRectF cell(left, line.box.top(), viewport()->width() - left, metrics.height());
        painter.drawText(cell, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                         metrics.elidedText(QStringLiteral("; ") + line.note, Qt::ElideRight, int(cell.width())));
    }
}

void ListingText::mouseDoubleClickEvent(QMouseEvent* event) {
    QPlainTextEdit::mouseDoubleClickEvent(event);
    emit line_activated(cursorForPosition(event->position().toPoint()).blockNumber());
}

}  // namespace lumen
