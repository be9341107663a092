#include "views/growing_text_box.h"

#include <QAbstractTextDocumentLayout>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>

namespace lumen {

GrowingTextBox::GrowingTextBox(int minimum_lines, QWidget* parent)
    : QPlainTextEdit(parent), minimum_lines_(std::max(1, minimum_lines)) {
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &GrowingTextBox::fit);
    fit();
}

int GrowingTextBox::content_height() const {
    // Laid out whole at the viewport's width in a document of its own: the
    // box's own layout lays out only the lines on screen.
    QTextDocument measure;
    measure.setDefaultFont(font());
    measure.setDocumentMargin(0);
    QTextOption option;
    option.setWrapMode(wordWrapMode());
    measure.setDefaultTextOption(option);
    measure.setPlainText(toPlainText());
    measure.setTextWidth(std::max(1.0, viewport()->width() - 2 * document()->documentMargin()));
    measure.documentLayout()->documentSize();  // lays every block out
    int lines = 0;
    for (QTextBlock block = measure.begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        lines += (layout && layout->lineCount() > 0) ? layout->lineCount() : 1;
    }
    lines = std::max(lines, minimum_lines_);
    const QMargins margins = contentsMargins();
    return lines * fontMetrics().lineSpacing() + 2 * int(document()->documentMargin()) + margins.top() +
           margins.bottom() + 2;
}

void GrowingTextBox::fit() {
    const int height = content_height();
    if (height != this->height() || minimumHeight() != height) setFixedHeight(height);
}

void GrowingTextBox::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    fit();
}

void fit_table_height(QAbstractItemView* view) {
    auto* table = qobject_cast<QTableView*>(view);
    if (!table) return;
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setSizeAdjustPolicy(QAbstractScrollArea::AdjustIgnored);
    int height = 2 * table->frameWidth() + table->verticalHeader()->length();
    if (!table->horizontalHeader()->isHidden()) height += table->horizontalHeader()->sizeHint().height();
    if (table->horizontalScrollBar()->isVisible()) height += table->horizontalScrollBar()->sizeHint().height();
    table->setFixedHeight(height);
}

}  // namespace lumen
