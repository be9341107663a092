// Reads what a table view shows, for the suites of the workbench's lists.
#pragma once

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QStyle>
#include <QToolTip>
#include <QLineEdit>
#include <QStringList>
#include <QTableView>
#include <QTextDocument>
#include <QTest>

namespace lumen::testing {

// Text of one cell, as the table shows it.
inline QString cell_text(const QTableView* table, int row, int column) {
    return table->model()->index(row, column).data().toString();
}

// Texts of one row, left to right.
inline QStringList row_texts(const QTableView* table, int row) {
    QStringList texts;
    const QAbstractItemModel* model = table->model();
    for (int column = 0; column < model->columnCount(); ++column)
        texts.append(model->data(model->index(row, column)).toString());
    return texts;
}

// Texts of one column, top to bottom.
inline QStringList column_texts(const QTableView* table, int column) {
    QStringList texts;
    const QAbstractItemModel* model = table->model();
    for (int row = 0; row < model->rowCount(); ++row)
        texts.append(model->data(model->index(row, column)).toString());
    return texts;
}

inline QStringList header_texts(const QTableView* table) {
    QStringList texts;
    const QAbstractItemModel* model = table->model();
    for (int column = 0; column < model->columnCount(); ++column)
        texts.append(model->headerData(column, Qt::Horizontal).toString());
    return texts;
}

// Edits a cell the way a user does: opens the in-place editor, types the new
// text and presses Enter. Returns false when no editor opened.
inline bool edit_cell(QTableView* table, int row, int column, const QString& text) {
    const QModelIndex index = table->model()->index(row, column);
    table->setCurrentIndex(index);
    table->edit(index);
    auto* editor = qobject_cast<QLineEdit*>(table->indexWidget(index));
    if (!editor) return false;
    editor->selectAll();
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();  // the delegate commits through a queued call
    return true;
}

// Whether a cell is wide enough for its whole text, with the style's text
// margins on both sides.
inline bool shows_whole_text(QTableView* table, int row, int column) {
    const QString text = table->model()->index(row, column).data().toString();
    const int margin = table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1;
    return table->fontMetrics().horizontalAdvance(text) + 2 * margin <= table->columnWidth(column);
}

// Whether the whole column lies inside the table's viewport.
inline bool column_on_screen(const QTableView* table, int column) {
    return table->columnViewportPosition(column) >= 0 &&
           table->columnViewportPosition(column) + table->columnWidth(column) <=
               table->viewport()->width();
}

// The text of the tooltip shown when the pointer rests on a cell; empty when
// none shows.
inline QString tooltip_of(QTableView* table, int row, int column) {
    const QPoint at = table->visualRect(table->model()->index(row, column)).center();
    QHelpEvent event(QEvent::ToolTip, at, table->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(table->viewport(), &event);
    if (!QToolTip::isVisible()) return {};
    QTextDocument shown;
    if (Qt::mightBeRichText(QToolTip::text())) shown.setHtml(QToolTip::text());
    else shown.setPlainText(QToolTip::text());
    return shown.toPlainText();
}

}  // namespace lumen::testing
