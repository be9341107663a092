// The virtual hex view of the viewer's "Hex View" page, on real widgets:
// the dump's lines for the whole data (a 16 MiB section to its last line),
// go-to-offset, selection by mouse and keyboard, copying as hex or text.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QtTest>

#include "ui/fake_ui.h"
#include "views/hex_page.h"
#include "views/hex_view.h"
#include "views/resource_viewer.h"

using namespace lumen;
using lumen::ui::FakeUi;

namespace {

// Drives a real ResourceViewer window through its hex page and checks what the hex view reports
// back: line texts, top line, selection bounds and copied strings. Each test builds a Shown, which
// puts one byte array into the viewer as a section, and most then wait for the window to be
// exposed before relying on its layout. Mouse tests turn a row and byte index into a pixel with
// cell_centre, so they depend on the view's own column constants and font. Tests that copy also
// create a FakeUi first, whose clipboard and message list are then read instead of the desktop's.
constexpr qsizetype kSixteenMiB = qsizetype(16) * 1024 * 1024;

// Raw and virtual size both equal the data's length, so the record describes no padding or missing
// bytes and line counts follow from data.size() alone.
SectionEntry section_of(const QByteArray& data) {
    SectionEntry entry;
    entry.name = QStringLiteral(".data");
    entry.characteristics = 0xC0000040u;
    entry.raw_data_size = uint64_t(data.size());
    entry.virtual_size = uint64_t(data.size());
    entry.data = data;
    return entry;
}

// 16 MiB: "MZ" and counting bytes at the start, 'Z' in between, a text in the last 16 bytes.
QByteArray big_section() {
    QByteArray data(kSixteenMiB, 'Z');
    // The product passes 255 from i = 29 on and keeps just its low byte: 29 * 9 = 261 becomes 05
    // and 31 * 9 = 279 becomes 17. These bytes give the second dump row its FC 05 0E 17 ending.
    for (int i = 0; i < 32; ++i) data[i] = char(i * 9);
    data[0] = 'M';
    data[1] = 'Z';
    // The text is exactly 16 characters, so replacing 16 bytes keeps the total size and fills the
    // last dump row alone.
    data.replace(kSixteenMiB - 16, 16, "END OF SECTION!!");
    return data;
}

// The centre of byte `index` of row `row` on screen, in the hex column or in the character column.
QPoint cell_centre(const HexView& view, int row, int index, bool text_column) {
    // The metrics must come from the view's own font, since a different cell width would drift
    // further off target with every column.
    const QFontMetrics metrics(view.font());
    const int cw = metrics.horizontalAdvance(QLatin1Char('0'));
    // A byte takes three columns in the hex part, two digits and a gap, but one in the character
    // part. Byte 5 therefore starts 15 columns into the hex part and 5 into the text part.
    const int column = text_column ? HexView::kTextColumn + index : HexView::kHexColumn + index * 3;
    // The horizontal scroll value is subtracted as pixels, so the point stays right after
    // scrolling sideways. There is no such correction vertically: row counts from the top of the
    // viewport, and equals the data row just while the top line is 0.
    return QPoint(HexView::kMargin + column * cw + cw / 2 - view.horizontalScrollBar()->value(),
                  HexView::kMargin + row * metrics.lineSpacing() + metrics.lineSpacing() / 2);
}

// Owns the viewer for one test. The hex page is made current and the window shown before the
// section is displayed, so the record arrives in a view that is already on the visible tab.
struct Shown {
    ResourceViewer viewer;
    Shown(const QByteArray& data, QSize size = QSize(900, 600)) {
        viewer.resize(size);
        viewer.tabs->setCurrentWidget(viewer.hex_page);
        viewer.show();
        viewer.display_section(section_of(data));
    }
    HexView& view() { return *viewer.hex_text; }
    HexPage& page() { return *viewer.hex_page; }
};

}  // namespace

class TestHexView : public QObject {
    Q_OBJECT

private slots:
    void whole_sixteen_mib_section();
    // Qt Test runs a slot ending in _data as the source of rows for the slot of the same name
    // without the suffix, so the two names must change together.
    void go_to_offset_data();
    void go_to_offset();
    void mouse_selection_copies_data();
    void mouse_selection_copies();
    void keyboard_selection();
    void huge_selection_is_not_copied();
    void long_line_scrolls_sideways();
    void new_record_starts_at_the_top();
};

void TestHexView::whole_sixteen_mib_section() {
    Shown shown(big_section());
    QVERIFY(QTest::qWaitForWindowExposed(&shown.viewer));
    HexView& view = shown.view();
    // 16 MiB at 16 bytes a line gives 1,048,576 lines.
    QCOMPARE(view.line_count(), kSixteenMiB / 16);
    // The first lines as the dump has always shown them.
    QCOMPARE(view.lines_text(0, 3),
             QStringLiteral("00000000  4D 5A 12 1B 24 2D 36 3F 48 51 5A 63 6C 75 7E 87   MZ..$-6?HQZclu~.\n"
                            "00000010  90 99 A2 AB B4 BD C6 CF D8 E1 EA F3 FC 05 0E 17   ................\n"
                            "00000020  5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A   ZZZZZZZZZZZZZZZZ"));
    // Well past the 8,000 bytes the dump once stopped at, to the very last line.
    QCOMPARE(view.line_text(0x1F4),
             QStringLiteral("00001F40  5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A   ZZZZZZZZZZZZZZZZ"));
    // The offset is that of the line's first byte: 0x1000000 - 0x10 = 0xFFFFF0, padded to eight
    // digits.
    const QString last = QStringLiteral("00FFFFF0  45 4E 44 20 4F 46 20 53 45 43 54 49 4F 4E 21 21   END OF SECTION!!");
    QCOMPARE(view.line_text(view.line_count() - 1), last);
    // Line numbers run from 0 to line_count() - 1, and one past that yields an empty string.
    QVERIFY(view.line_text(view.line_count()).isEmpty());

    // Scrolling to the end brings the last line on screen.
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    QVERIFY(view.top_line() <= view.line_count() - 1);
    QVERIFY(view.top_line() + view.visible_lines() >= view.line_count());
    // At the scroll bar's maximum the last page is exactly full, with no blank rows below the last
    // line.
    QCOMPARE(view.top_line(), view.line_count() - view.visible_lines());
    const QImage painted = view.viewport()->grab().toImage();
    QVERIFY(!painted.isNull());
    // Something was drawn in the text colour on the last page.
    const QRgb text_colour = view.palette().color(QPalette::Text).rgb();
    bool drawn = false;
    // Both loops stop at the first matching pixel, because one is enough to show that text was
    // painted.
    for (int y = 0; y < painted.height() && !drawn; ++y)
        for (int x = 0; x < painted.width() && !drawn; ++x) drawn = painted.pixel(x, y) == text_colour;
    QVERIFY(drawn);
}

void TestHexView::go_to_offset_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<qsizetype>("selected");  // -1: refused
    QTest::addColumn<QString>("status");
    QTest::newRow("hex") << "1F30" << qsizetype(0x1F30) << "";
    QTest::newRow("with prefix") << "0x10" << qsizetype(0x10) << "";
    QTest::newRow("lower case, spaces") << "  0xabcde " << qsizetype(0xABCDE) << "";
    QTest::newRow("last byte") << "FFFFF" << qsizetype(0xFFFFF) << "";
    // The data is 0x100000 bytes long, so its size is itself the first offset refused.
    QTest::newRow("one past the end") << "100000" << qsizetype(-1) << "Not an offset in 0-FFFFF";
    QTest::newRow("not hex") << "12G" << qsizetype(-1) << "Not an offset in 0-FFFFF";
    QTest::newRow("empty") << "" << qsizetype(-1) << "Not an offset in 0-FFFFF";
    // Eighteen hex digits need 72 bits, more than a 64-bit integer holds, so this covers a failed
    // conversion and not just a range check.
    QTest::newRow("huge") << "FFFFFFFFFFFFFFFFFF" << qsizetype(-1) << "Not an offset in 0-FFFFF";
}

void TestHexView::go_to_offset() {
    QFETCH(QString, typed);
    QFETCH(qsizetype, selected);
    QFETCH(QString, status);
    Shown shown(QByteArray(0x100000, '\x11'));
    QVERIFY(QTest::qWaitForWindowExposed(&shown.viewer));
    HexPage& page = shown.page();
    shown.view().verticalScrollBar()->setValue(7);
    QTest::keyClicks(page.offset_edit, typed);
    QTest::mouseClick(page.go_button, Qt::LeftButton);
    if (selected < 0) {
        QCOMPARE(page.status_label->text(), status);
        QCOMPARE(shown.view().top_line(), qsizetype(7));
        // Equal bounds mean an empty selection, since the end is exclusive.
        QCOMPARE(shown.view().selection_end(), shown.view().selection_start());
        return;
    }
    QCOMPARE(shown.view().selection_start(), selected);
    QCOMPARE(shown.view().selection_end(), selected + 1);
    // The row holding it is at the top, or as near as the end of the data lets it be.
    const qsizetype row = selected / 16;
    // For the last byte, row 0xFFFF cannot be on top of a full page, so the top line is 0x10000
    // less the visible lines. For offset 0x1F30 the row itself, 0x1F3, is expected.
    QCOMPARE(shown.view().top_line(), std::min(row, shown.view().line_count() - shown.view().visible_lines()));
    QVERIFY(shown.view().top_line() <= row && row < shown.view().top_line() + shown.view().visible_lines());
    QVERIFY(page.status_label->text().contains(QStringLiteral("selected 1 at %1").arg(QString::number(selected, 16).toUpper())));
}

void TestHexView::mouse_selection_copies_data() {
    QTest::addColumn<int>("from_row");
    QTest::addColumn<int>("from_index");
    QTest::addColumn<bool>("from_text");
    QTest::addColumn<int>("to_row");
    QTest::addColumn<int>("to_index");
    QTest::addColumn<bool>("to_text");
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QString>("text");
    QTest::newRow("hex column, forwards") << 0 << 2 << false << 0 << 5 << false << "43 44 00 7F" << "CD..";
    QTest::newRow("character column, backwards") << 0 << 5 << true << 0 << 2 << true << "43 44 00 7F" << "CD..";
    // Byte 15 closes the first row and bytes 16 and 17 open the second, so the range runs on
    // through the row break and may end in the other column.
    QTest::newRow("across rows") << 0 << 15 << false << 1 << 1 << true << "50 41 42" << "PAB";
    QTest::newRow("one byte") << 1 << 0 << true << 1 << 0 << false << "41" << "A";
}

void TestHexView::mouse_selection_copies() {
    QFETCH(int, from_row);
    QFETCH(int, from_index);
    QFETCH(bool, from_text);
    QFETCH(int, to_row);
    QFETCH(int, to_index);
    QFETCH(bool, to_text);
    QFETCH(QString, hex);
    QFETCH(QString, text);
    FakeUi fake;
    // The literal macro keeps the embedded zero byte, where a plain C string would end at it. Six
    // bytes and nine x's put P at offset 15 and AB at 16 and 17.
    QByteArray data = QByteArrayLiteral("ABCD\x00\x7F") + QByteArray(9, 'x') + "P" + "AB";
    Shown shown(data);
    QVERIFY(QTest::qWaitForWindowExposed(&shown.viewer));
    HexView& view = shown.view();
    QVERIFY(!shown.page().copy_hex_button->isEnabled());
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, cell_centre(view, from_row, from_index, from_text));
    // A plain click sets the anchor and a click with Shift extends to the second byte, both ends
    // included, whichever of them comes first.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ShiftModifier, cell_centre(view, to_row, to_index, to_text));
    QCOMPARE(view.selection_hex(), hex);
    QCOMPARE(view.selection_text(), text);
    QVERIFY(shown.page().copy_hex_button->isEnabled());
    QTest::mouseClick(shown.page().copy_hex_button, Qt::LeftButton);
    QCOMPARE(fake.clipboard, hex);
    QTest::mouseClick(shown.page().copy_text_button, Qt::LeftButton);
    QCOMPARE(fake.clipboard, text);
    // Ctrl+C in the view copies the hex pairs.
    fake.clipboard.clear();
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(fake.clipboard, hex);
}

void TestHexView::keyboard_selection() {
    FakeUi fake;
    QByteArray data;
    for (int i = 0; i < 64; ++i) data.append(char('0' + i));
    Shown shown(data);
    QVERIFY(QTest::qWaitForWindowExposed(&shown.viewer));
    HexView& view = shown.view();
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_Right);  // the cursor starts at byte 0 and moves to 1
    // Down moves one row, from byte 1 to 17, and the next Right to 18. With both ends included
    // that is 18 bytes, and the exclusive end is 19.
    QTest::keyClick(&view, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(view.selection_start(), qsizetype(1));
    QCOMPARE(view.selection_end(), qsizetype(19));
    QCOMPARE(view.selection_text(), QString::fromLatin1(data.mid(1, 18)));
    QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(view.selection_end(), qsizetype(64));
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(view.selection_start(), qsizetype(0));
    QCOMPARE(view.selection_end(), qsizetype(64));
    // Past either end the cursor stays on the data.
    QTest::keyClick(&view, Qt::Key_PageDown);
    QCOMPARE(view.selection_start(), qsizetype(63));
    QTest::keyClick(&view, Qt::Key_PageUp);
    QTest::keyClick(&view, Qt::Key_Left);
    // The cursor without Shift counts as a one-byte selection, hence 0 to 1 instead of an empty
    // range.
    QCOMPARE(view.selection_start(), qsizetype(0));
    QCOMPARE(view.selection_end(), qsizetype(1));
}

void TestHexView::huge_selection_is_not_copied() {
    FakeUi fake;
    Shown shown(QByteArray(HexView::kCopyLimit + 1, 'a'));
    HexView& view = shown.view();
    // The end is exclusive, so this selects one byte more than the limit. The copy must then leave
    // the clipboard empty and report the byte count in one message.
    view.set_selection(0, HexView::kCopyLimit + 1);
    view.copy_hex();
    QCOMPARE(fake.clipboard, QString());
    QCOMPARE(fake.messages.size(), 1);
    QVERIFY(fake.last_message().text.contains(QString::number(HexView::kCopyLimit + 1)));
    // At the limit the copy goes through.
    view.set_selection(1, HexView::kCopyLimit + 1);
    view.copy_text();
    // Text copying gives one character per byte, so the length equals the limit. Starting the
    // selection at 1 keeps it within the limit while it still ends at the last byte.
    QCOMPARE(fake.clipboard.size(), HexView::kCopyLimit);
    QCOMPARE(fake.messages.size(), 1);
}

// A line never wraps: a view narrower than a line scrolls sideways to the character column.
void TestHexView::long_line_scrolls_sideways() {
    Shown shown(QByteArrayLiteral("0123456789abcdefXY"), QSize(300, 300));
    QVERIFY(QTest::qWaitForWindowExposed(&shown.viewer));
    HexView& view = shown.view();
    QScrollBar* bar = view.horizontalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QVERIFY(view.viewport()->width() < HexView::kLineColumns * view.fontMetrics().horizontalAdvance('0'));
    bar->setValue(bar->maximum());
    // Row 1, index 1 is byte 16 + 1 = 17. The hit succeeds just when offset_at adds back the
    // scroll distance that cell_centre took off.
    const qsizetype hit = view.offset_at(cell_centre(view, 1, 1, true));
    QCOMPARE(hit, qsizetype(17));
    // Rows stay one per line.
    QCOMPARE(view.line_count(), qsizetype(2));
}

void TestHexView::new_record_starts_at_the_top() {
    Shown shown(QByteArray(0x10000, 'q'));
    QVERIFY(QTest::qWaitForWindowExposed(&shown.viewer));
    // Leaves a scrolled view and a selection behind, so the checks after the second record show
    // that both are reset.
    shown.view().go_to_offset(0x8000);
    shown.view().horizontalScrollBar()->setValue(20);
    shown.viewer.display_section(section_of(QByteArray(0x20000, 'r')));
    QCOMPARE(shown.view().top_line(), qsizetype(0));
    QCOMPARE(shown.view().horizontalScrollBar()->value(), 0);
    QCOMPARE(shown.view().selection_end(), shown.view().selection_start());
    QCOMPARE(shown.view().line_count(), qsizetype(0x2000));
}

// Supplies main() with an application object for the widgets. The moc output is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestHexView)
#include "test_hex_view.moc"
