/*
 * Draws a byte array as dump rows and lets a byte range be selected and copied. format_line builds
 * a row for painting and for line_text alike, so both agree on the columns. The selection lives in
 * anchor_ and cursor_, and changing it ends in selection_changed so that listeners can refresh.
 * Mouse positions become offsets through offset_at; they and the movement keys go through
 * move_cursor, which cuts the offset to the data and scrolls to it. The scroll bars hold the
 * view's position, so update_scroll_bars has to run when the data, the size or the font changes.
 */
#include "views/hex_view.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <climits>

#include "ui/ui_services.h"

namespace lumen {
namespace {

const char DIGITS[] = "0123456789ABCDEF";

bool printable(unsigned char value) { return value >= 0x20 && value <= 0x7E; }

// Row `line` of `data` into `out`, in the dump's line format.
void format_line(const QByteArray& data, qsizetype line, QString& out) {
    // The line must lie inside the data, or count turns negative; line_text checks this and
    // paintEvent stops at line_count().
    const qsizetype start = line * HexView::kBytesPerLine;
    const qsizetype count = std::min<qsizetype>(HexView::kBytesPerLine, data.size() - start);
    // Filling with spaces first leaves the gaps and the missing pairs of a short row blank: a last
    // row of 3 bytes is 63 characters long, with its text still at column 60. The pointer is taken
    // after this because fill may reallocate.
    out.fill(QLatin1Char(' '), HexView::kTextColumn + count);
    QChar* chars = out.data();
    for (int digit = 7; digit >= 0; --digit) chars[7 - digit] = QLatin1Char(DIGITS[(start >> (digit * 4)) & 0xF]);
    for (qsizetype i = 0; i < count; ++i) {
        const auto value = static_cast<unsigned char>(data[start + i]);
        // Each pair takes three columns with its space: byte 2 with value 0x4A puts "4A" in
        // columns 16 and 17.
        chars[HexView::kHexColumn + i * 3] = QLatin1Char(DIGITS[value >> 4]);
        chars[HexView::kHexColumn + i * 3 + 1] = QLatin1Char(DIGITS[value & 0xF]);
        chars[HexView::kTextColumn + i] = printable(value) ? QLatin1Char(char(value)) : QLatin1Char('.');
    }
}

}  // namespace

HexView::HexView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setSingleStep(1);
    // Scrolling only schedules a repaint; paintEvent reads both scroll bar values afresh.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
    update_scroll_bars();
}

void HexView::set_data(const QByteArray& data) {
    data_ = data;
    // Old positions could lie past the end of the new data, so the selection is dropped along with
    // the old bytes.
    anchor_ = cursor_ = -1;
    update_scroll_bars();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
    // Sent even when nothing was selected before, since listeners such as HexPage also show the
    // data's size.
    emit selection_changed();
}

// Rounds up so that a partly filled last row counts: 33 bytes give 3 rows, 0 bytes give none.
qsizetype HexView::line_count() const { return (data_.size() + kBytesPerLine - 1) / kBytesPerLine; }

QString HexView::line_text(qsizetype line) const {
    if (line < 0 || line >= line_count()) return QString();
    QString text;
    format_line(data_, line, text);
    return text;
}

QString HexView::lines_text(qsizetype first, qsizetype count) const {
    first = std::max<qsizetype>(first, 0);
    // A negative count is taken as 0, and a range past the end yields an empty text.
    const qsizetype last = std::min(line_count(), first + std::max<qsizetype>(count, 0));
    QString text;
    for (qsizetype line = first; line < last; ++line) {
        if (line > first) text += QLatin1Char('\n');
        text += line_text(line);
    }
    return text;
}

qsizetype HexView::top_line() const { return verticalScrollBar()->value(); }

// At least 1, because offset_at divides by this; the same holds for line_height().
int HexView::char_width() const { return std::max(1, fontMetrics().horizontalAdvance(QLatin1Char('0'))); }

int HexView::line_height() const { return std::max(1, fontMetrics().lineSpacing()); }

// Counts whole rows only: 104 pixels with 16-pixel rows give (104 - 4) / 16 = 6. The minimum of 1
// keeps paging moving in a tiny window.
int HexView::visible_lines() const { return std::max(1, (viewport()->height() - kMargin) / line_height()); }

void HexView::update_scroll_bars() {
    // The highest top row is the one that leaves the last row at the bottom: 100 rows with 30
    // visible give a range of 0-70. When the range shrinks, Qt pulls the current value back into
    // it.
    const qsizetype lines = line_count();
    // A scroll bar counts in int: beyond 2^31 rows (32 GiB) the last rows are out of reach.
    const qsizetype top_max = std::max<qsizetype>(0, lines - visible_lines());
    verticalScrollBar()->setRange(0, int(std::min<qsizetype>(top_max, INT_MAX)));
    verticalScrollBar()->setPageStep(visible_lines());
    const int content_width = kMargin * 2 + kLineColumns * char_width();
    horizontalScrollBar()->setRange(0, std::max(0, content_width - viewport()->width()));
    horizontalScrollBar()->setPageStep(std::max(1, viewport()->width()));
}

void HexView::scroll_to_line(qsizetype line) {
    const qsizetype top = top_line();
    const int rows = visible_lines();
    if (line < top) {
        verticalScrollBar()->setValue(int(std::min<qsizetype>(line, INT_MAX)));
    } else if (line >= top + rows) {
        verticalScrollBar()->setValue(int(std::min<qsizetype>(line - rows + 1, INT_MAX)));
    }
}

bool HexView::go_to_offset(qsizetype offset) {
    if (offset < 0 || offset >= data_.size()) return false;
    const qsizetype line = offset / kBytesPerLine;
    // The row goes to the top, or as near it as the end of the data allows.
    verticalScrollBar()->setValue(int(std::min<qsizetype>(line, INT_MAX)));
    // Anchor and cursor on the same byte make a selection of exactly one byte.
    anchor_ = cursor_ = offset;
    viewport()->update();
    emit selection_changed();
    return true;
}

void HexView::set_selection(qsizetype start, qsizetype end) {
    start = std::clamp<qsizetype>(start, 0, data_.size());
    end = std::clamp<qsizetype>(end, 0, data_.size());
    // An empty or reversed range clears the selection; the ends are not swapped.
    if (end <= start) {
        anchor_ = cursor_ = -1;
    } else {
        anchor_ = start;
        // The end passed in is exclusive but the cursor is inclusive: [16, 32) is stored as 16 and
        // 31.
        cursor_ = end - 1;
    }
    viewport()->update();
    emit selection_changed();
}

// The cursor lies before the anchor after a backward drag, so both ends are worked out by
// comparing: anchor 20 and cursor 5 give [5, 21). With no anchor both ends are 0, which callers
// see as a count of 0.
qsizetype HexView::selection_start() const {
    if (anchor_ < 0) return 0;
    return std::min(anchor_, cursor_);
}

qsizetype HexView::selection_end() const {
    if (anchor_ < 0) return 0;
    return std::max(anchor_, cursor_) + 1;
}

QString HexView::selection_hex() const {
    const qsizetype start = selection_start();
    const qsizetype count = selection_end() - start;
    QString text;
    if (count <= 0) return text;
    // Three characters a byte less the last space: 3 bytes need 8. The spaces are already in
    // place, so the loop writes only digits. An empty selection has to return earlier, as the
    // length would be -1.
    text.fill(QLatin1Char(' '), count * 3 - 1);
    QChar* chars = text.data();
    for (qsizetype i = 0; i < count; ++i) {
        const auto value = static_cast<unsigned char>(data_[start + i]);
        chars[i * 3] = QLatin1Char(DIGITS[value >> 4]);
        chars[i * 3 + 1] = QLatin1Char(DIGITS[value & 0xF]);
    }
    return text;
}

QString HexView::selection_text() const {
    const qsizetype start = selection_start();
    const qsizetype count = selection_end() - start;
    QString text;
    if (count <= 0) return text;
    text.resize(count);
    QChar* chars = text.data();
    for (qsizetype i = 0; i < count; ++i) {
        const auto value = static_cast<unsigned char>(data_[start + i]);
        // One character per byte, so positions match the selection, but bytes shown as "." cannot
        // be recovered from the copied text.
        chars[i] = printable(value) ? QLatin1Char(char(value)) : QLatin1Char('.');
    }
    return text;
}

// Checked before any text is built, since hex takes three characters a byte: a selection exactly
// at the limit still passes and becomes 50,331,647 characters.
bool HexView::copy_allowed() {
    const qsizetype count = selection_end() - selection_start();
    if (count <= 0) return false;
    if (count <= kCopyLimit) return true;
    ui::information(this, QStringLiteral("Copy"),
                    QStringLiteral("The selection holds %1 bytes; at most %2 bytes are copied at a time.")
                        .arg(QString::number(count), QString::number(kCopyLimit)));
    return false;
}

void HexView::copy_hex() {
    if (copy_allowed()) ui::services().set_clipboard_text(selection_hex());
}

void HexView::copy_text() {
    if (copy_allowed()) ui::services().set_clipboard_text(selection_text());
}

qsizetype HexView::offset_at(const QPoint& point) const {
    if (data_.isEmpty()) return -1;
    // A point above the rows counts as the top row. One below the viewport gives a later row, so
    // dragging past the bottom edge makes move_cursor scroll down.
    const qsizetype line = top_line() + std::max(0, point.y() - kMargin) / line_height();
    const int column = (point.x() + horizontalScrollBar()->value() - kMargin) / char_width();
    int index = 0;
    if (column >= kTextColumn) {
        index = column - kTextColumn;
    } else if (column >= kHexColumn) {
        // The space after a pair belongs to that pair: columns 16, 17 and 18 all give byte 2. A
        // point in the offset column keeps index 0.
        index = (column - kHexColumn) / 3;
    }
    // The gap before the characters would give 16, as (58 - 10) / 3 does, and points right of the
    // row even more; both become the row's last byte.
    index = std::clamp(index, 0, kBytesPerLine - 1);
    // Clicks beyond a short last row land on the last byte: with 20 bytes, row 1 at index 10 is
    // offset 26, cut to 19.
    return std::clamp<qsizetype>(line * kBytesPerLine + index, 0, data_.size() - 1);
}

void HexView::move_cursor(qsizetype offset, bool extend) {
    if (data_.isEmpty()) return;
    // Callers pass offsets unchecked and rely on this cut: Up from byte 5 asks for -11 and lands
    // on byte 0.
    offset = std::clamp<qsizetype>(offset, 0, data_.size() - 1);
    // A plain move restarts the selection at the new byte. Extending keeps the anchor, or sets it
    // here when there is none.
    if (!extend || anchor_ < 0) anchor_ = offset;
    cursor_ = offset;
    scroll_to_line(offset / kBytesPerLine);
    viewport()->update();
    emit selection_changed();
}

void HexView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setFont(font());
    const int cw = char_width();
    const int lh = line_height();
    const int ascent = fontMetrics().ascent();
    const int x0 = kMargin - horizontalScrollBar()->value();
    const qsizetype first = top_line();
    // One row more than fits whole, so that a row cut off by the bottom edge is drawn too.
    const qsizetype last = std::min(line_count(), first + visible_lines() + 1);
    const qsizetype sel_start = selection_start();
    const qsizetype sel_end = selection_end();
    const QColor highlight = palette().color(QPalette::Highlight);
    painter.setPen(palette().color(QPalette::Text));
    QString text;
    text.reserve(kLineColumns);
    for (qsizetype line = first; line < last; ++line) {
        const int y = kMargin + int(line - first) * lh;
        const qsizetype row_start = line * kBytesPerLine;
        // The part of the selection that falls in this row: [20, 35) on the row starting at 16
        // gives 20 to 32, so a is 4 and n is 12. Rows outside the selection get from >= to and no
        // highlight.
        const qsizetype from = std::max(sel_start, row_start);
        const qsizetype to = std::min(sel_end, row_start + kBytesPerLine);
        if (from < to) {
            const int a = int(from - row_start);
            const int n = int(to - from);
            // Painted before the text, which would otherwise be covered. The width leaves out the
            // space after the last pair: 12 bytes span 35 columns.
            painter.fillRect(x0 + (kHexColumn + a * 3) * cw, y, (n * 3 - 1) * cw, lh, highlight);
            painter.fillRect(x0 + (kTextColumn + a) * cw, y, n * cw, lh, highlight);
        }
        format_line(data_, line, text);
        painter.drawText(x0, y + ascent, text);
    }
}

void HexView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // The viewport's size decides how many rows fit and how far the row can scroll sideways.
    update_scroll_bars();
}

void HexView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    // Both can change the character width and row height from which the scroll ranges are
    // computed.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) update_scroll_bars();
}

void HexView::mousePressEvent(QMouseEvent* event) {
    // Other buttons leave the selection alone, so a right click can open the menu on the bytes
    // already selected.
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
    const qsizetype offset = offset_at(event->position().toPoint());
    if (offset >= 0) move_cursor(offset, event->modifiers() & Qt::ShiftModifier);
}

void HexView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return QAbstractScrollArea::mouseMoveEvent(event);
    const qsizetype offset = offset_at(event->position().toPoint());
    // A drag extends from the anchor that the press set.
    if (offset >= 0) move_cursor(offset, true);
}

void HexView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copy_hex();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        set_selection(0, data_.size());
        return;
    }
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    // Without a cursor, movement counts from byte 0.
    const qsizetype at = cursor_ < 0 ? 0 : cursor_;
    // A page is counted in bytes, so the column is kept: 30 visible rows move by 480.
    const qsizetype page = qsizetype(visible_lines()) * kBytesPerLine;
    switch (event->key()) {
    case Qt::Key_Left: move_cursor(at - 1, extend); return;
    case Qt::Key_Right: move_cursor(at + 1, extend); return;
    case Qt::Key_Up: move_cursor(at - kBytesPerLine, extend); return;
    case Qt::Key_Down: move_cursor(at + kBytesPerLine, extend); return;
    case Qt::Key_PageUp: move_cursor(at - page, extend); return;
    case Qt::Key_PageDown: move_cursor(at + page, extend); return;
    case Qt::Key_Home:
        // Home goes to the start of the row, End to its last byte: from 37 they ask for 32 and 47.
        // With Ctrl they go to the first and last byte of the data. move_cursor cuts End on a
        // short last row.
        move_cursor(event->modifiers() & Qt::ControlModifier ? 0 : at - at % kBytesPerLine, extend);
        return;
    case Qt::Key_End:
        move_cursor(event->modifiers() & Qt::ControlModifier ? data_.size() - 1
                                                              : at - at % kBytesPerLine + kBytesPerLine - 1,
                    extend);
        return;
    default: QAbstractScrollArea::keyPressEvent(event);
    }
}

void HexView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* hex = menu.addAction(QStringLiteral("Copy as Hex"));
    QAction* text = menu.addAction(QStringLiteral("Copy as Text"));
    const bool any = selection_end() > selection_start();
    hex->setEnabled(any);
    text->setEnabled(any);
    QAction* chosen = ui::services().exec_menu(menu, event->globalPos());
    // Both actions are non-null, so a null result matches neither and copies nothing.
    if (chosen == hex) copy_hex();
    else if (chosen == text) copy_text();
}

}  // namespace lumen
