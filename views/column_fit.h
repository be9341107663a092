// Column widths of record tables sized from their contents without measuring
// every row: one pass finds the text with the most characters (the window's
// font is monospaced, so that is the widest one) and only it is measured.
#pragma once

#include <QObject>
#include <initializer_list>

class QTableView;
class QWidget;

namespace lumen {

// Width that shows the header of `column` and its longest cell text, at most
// `cap` pixels. Looks at every row, or at `max_rows` rows spread evenly over
// the table when it has more.
int fitted_column_width(QTableView* table, int column, int cap, int max_rows = 1 << 30);

// Width that shows the header of `column` and the cell text `longest`, at
// most `cap` pixels: for a column whose widest text is known without looking
// at its rows.
int text_column_width(QTableView* table, int column, const QString& longest, int cap);

// Sets each listed column to its fitted width.
void fit_columns(QTableView* table, std::initializer_list<int> columns, int cap,
                 int max_rows = 1 << 30);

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
