// A hex dump of a whole byte array, painted a screen of rows at a time: no
// text is built for rows that are not on screen, so a 256 MiB section costs
// what a small one does. Each row reads as the viewer's dump line: the offset
// as 8 upper-case hex digits, two spaces, up to sixteen hex pairs padded to
// 48 characters, two spaces, the bytes as characters ("." for any byte
// outside 0x20-0x7E). A byte range can be selected with the mouse (Shift
// extends it) or the keyboard and copied as hex pairs or as text.
#pragma once

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QString>

namespace lumen {

class HexView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kBytesPerLine = 16;
    // Columns of a row: where the hex pairs and the characters start, and its full width.
    static constexpr int kHexColumn = 10;
    static constexpr int kTextColumn = 60;
    static constexpr int kLineColumns = 76;
    // The largest selection copied in one go; beyond it the copy is refused
    // with a message, since its text would take gigabytes.
    static constexpr qsizetype kCopyLimit = qsizetype(16) * 1024 * 1024;
    // Space around the rows, in pixels.
    static constexpr int kMargin = 4;

    explicit HexView(QWidget* parent = nullptr);

    // Shows `data` (shared, not copied) from its first row, with nothing selected.
    void set_data(const QByteArray& data);
    void clear() { set_data(QByteArray()); }
    const QByteArray& data() const { return data_; }

    qsizetype line_count() const;
    // One row of the dump; empty past the last row.
    QString line_text(qsizetype line) const;
    // Rows [first, first + count) joined by line breaks, none after the last.
    QString lines_text(qsizetype first, qsizetype count) const;
    // The first row on screen.
    qsizetype top_line() const;
    // How many rows fit on screen.
    int visible_lines() const;

    // Scrolls so that the row holding `offset` is on screen and selects that
    // byte. False (and nothing moves) for an offset outside the data.
    bool go_to_offset(qsizetype offset);
    // Selects bytes [start, end); the range is cut to the data.
    void set_selection(qsizetype start, qsizetype end);
    qsizetype selection_start() const;
    qsizetype selection_end() const;  // one past the last selected byte
    // The selection (or nothing) as "41 42 43", and as the character column shows it.
    QString selection_hex() const;
    QString selection_text() const;
    // Put the selection on the clipboard through ui/; nothing selected copies nothing.
    void copy_hex();
    void copy_text();

    // The offset of the byte under a viewport point, or -1 for none.
    qsizetype offset_at(const QPoint& point) const;

signals:
    void selection_changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void update_scroll_bars();
    void scroll_to_line(qsizetype line);
    // Moves the cursor to `offset`, extending the selection from the anchor when `extend`.
    void move_cursor(qsizetype offset, bool extend);
    bool copy_allowed();
    int char_width() const;
    int line_height() const;

    QByteArray data_;
    qsizetype anchor_ = -1;  // where the selection began; -1 for none
    qsizetype cursor_ = -1;  // the byte the selection reaches to (inclusive)
};

}  // namespace lumen
