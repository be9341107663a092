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
    // Asking for a block's rectangle lays it out at the box's width, also
    // the blocks not on screen, which the box itself leaves for later.
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        layout->blockBoundingRect(block);
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    }
    lines = std::max(lines, minimum_lines_);
    const QMargins margins = contentsMargins();
    return lines * fontMetrics().lineSpacing() + 2 * int(document()->documentMargin()) + margins.top() +
           margins.bottom() + 2;
}

QSize GrowingTextBox::minimumSizeHint() const {
    return QSize(fontMetrics().horizontalAdvance(QString(8, QLatin1Char('0'))), content_height());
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
    if (!table->property("fits_rows").toBool()) {
        // Rows that change height later (fitted to their text), and a scroll bar that comes or goes, fit it again.
        table->setProperty("fits_rows", true);
        const auto refit = [table] { fit_table_height(table); };
        QObject::connect(table->verticalHeader(), &QHeaderView::sectionResized, table, refit);
        QObject::connect(table->horizontalScrollBar(), &QScrollBar::rangeChanged, table, refit);
        table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        table->setSizeAdjustPolicy(QAbstractScrollArea::AdjustIgnored);
    }
    int height = 2 * table->frameWidth() + table->verticalHeader()->length();
    if (!table->horizontalHeader()->isHidden()) height += table->horizontalHeader()->sizeHint().height();
    if (table->horizontalScrollBar()->maximum() > 0) height += table->horizontalScrollBar()->sizeHint().height();
    if (table->height() != height || table->minimumHeight() != height) table->setFixedHeight(height);
}

}  // namespace lumen
