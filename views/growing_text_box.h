// A read-only text box as tall as its text: lines wrap at the box's width
// (long words such as digests anywhere), and the box grows or shrinks with
// its text and its width instead of scrolling inside a page that scrolls.
#pragma once

#include <QPlainTextEdit>

class QAbstractItemView;

namespace lumen {

class GrowingTextBox : public QPlainTextEdit {
    Q_OBJECT
public:
    // `minimum_lines`: the height it keeps when its text is shorter.
    explicit GrowingTextBox(int minimum_lines = 1, QWidget* parent = nullptr);

    // The height that shows every line of the text at the current width.
    int content_height() const;
    // Narrow: the text wraps rather than widening the page.
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();
    int minimum_lines_;
    bool fitting_ = false;  // fit() is measuring the text
};

// Makes a table as tall as its rows, without a vertical scroll bar; called
// again whenever its rows change.
void fit_table_height(QAbstractItemView* table);

}  // namespace lumen
