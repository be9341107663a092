// Column widths of record tables sized from their contents without measuring
// every row: one pass finds the text with the most characters (the window's
// font is monospaced, so that is the widest one) and only it is measured.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QTableView;
class QWidget;

namespace lumen {

// Width that shows the header of `column` and the cell text `longest`, at
// most `cap` pixels.
int text_column_width(QTableView* table, int column, const QString& longest, int cap);

// Sets `column` to show its header and the longest of `count` cell texts,
// text_of(0) .. text_of(count - 1), at most `cap` pixels. The texts are read
// from the records, not through the model's cells.
void fit_column(QTableView* table, int column, int cap, qsizetype count,
                const std::function<QString(qsizetype)>& text_of);

// A cap for name columns: room for `characters` characters of the table's font.
int character_cap(QTableView* table, int characters);

// Keeps one column of a table at its preferred width while the table's
// viewport has room for it beside the other columns (the stretching last one
// at the width of its header, or the header's default section size); narrower, down to a minimum, when it has not,
// so that the other columns stay on screen. Follows every resize of the
// viewport; call update() after changing the other columns.
class YieldingColumn : public QObject {
public:
    YieldingColumn(QTableView* table, int column, int preferred, int minimum);
    void update();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTableView* table_;
    QWidget* viewport_;
    int column_;
    int preferred_;
    int minimum_;
};

}  // namespace lumen
