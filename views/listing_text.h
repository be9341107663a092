// The text area of the disassembly listing: a read-only plain-text box that
// draws a note beside each line (what the line's operands address), in a
// column of its own after the longest line on screen, so that the line texts
// themselves stay exactly as listed. A double-click on a line asks to follow
// it.
#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <functional>

namespace lumen {

class ListingText : public QPlainTextEdit {
    Q_OBJECT
public:
    // The note of a text line (by block number); empty for none.
    using Annotator = std::function<QString(int line)>;

    explicit ListingText(QWidget* parent = nullptr);

    // Notes come from `annotator` from now on (none when unset); repaints.
    void set_annotator(Annotator annotator);
    // The note drawn beside text line `line`.
    QString annotation(int line) const;

signals:
    // A line was double-clicked.
    void line_activated(int line);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    Annotator annotator_;
};

}  // namespace lumen
