#include "views/growing_text_box.h"

#include <QAbstractTextDocumentLayout>
#include <QHeaderView>
#include <QScrollBar>
#include <QSignalBlocker>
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
    // Each block laid out reports a new document size, and the text edit
    // answers each report with work over the whole text: quadratic in the
    // lines (tens of thousands of suspicious strings). The reports are held
    // back while the blocks are laid out, and one is made for them all.
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    int lines = 0;
    bool laid_out = false;
    {
        const QSignalBlocker hold(layout);
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
            laid_out |= !block.layout() || block.layout()->lineCount() == 0;
            layout->blockBoundingRect(block);
            lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
        }
    }
    if (laid_out) emit layout->documentSizeChanged(layout->documentSize());
    lines = std::max(lines, minimum_lines_);
    const QMargins margins = contentsMargins();
    return lines * fontMetrics().lineSpacing() + 2 * int(document()->documentMargin()) + margins.top() +
           margins.bottom() + 2;
}

QSize GrowingTextBox::minimumSizeHint() const {
    return QSize(fontMetrics().horizontalAdvance(QString(8, QLatin1Char('0'))), content_height());
}

void GrowingTextBox::fit() {
    // The one size report content_height() makes comes back here.
    if (fitting_) return;
    fitting_ = true;
    const int height = content_height();
    fitting_ = false;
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
