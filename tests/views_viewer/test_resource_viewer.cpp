// The resource and section viewer on records built in code: pages, buttons,
// hex dump, previews, extraction and the notices, through the scripted ui fake.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include "core/constants.h"
#include "tests/support/file_io.h"
#include "ui/fake_ui.h"
#include "viewer_test_data.h"
#include "views/hex_page.h"
#include "views/hex_view.h"
#include "views/resource_viewer.h"

using namespace lumen;
using namespace lumen::testing;
using lumen::ui::FakeUi;
using lumen::ui::MessageKind;

namespace {

using lumen::testing::read_file;

// The declared size follows the data length, and language 1033 and offset 0x4060 are fixed, so
// expected texts can spell them out: the offset reads "0x00004060" on the properties page. A test
// that needs the declared size to differ from the bytes held overwrites entry.size afterwards.
ResourceEntry resource(uint64_t type, uint64_t id, const QByteArray& data) {
    ResourceEntry entry;
    entry.resource_type = type;
    entry.resource_id = id;
    entry.language = 1033;
    entry.data = data;
    entry.size = uint64_t(data.size());
    entry.offset = 0x4060;
    return entry;
}

// The virtual size is kept 3 bytes above the raw size so that a page mixing up the two would fail
// its comparison: 0x50 bytes of data give "Virtual Size: 83 bytes" beside "Raw Data Size: 80
// bytes".
SectionEntry section(const QString& name, uint32_t characteristics, const QByteArray& data) {
    SectionEntry entry;
    entry.name = name;
    entry.virtual_address = 0x1000;
    entry.virtual_size = uint64_t(data.size()) + 3;
    entry.raw_data_offset = 0x400;
    entry.raw_data_size = uint64_t(data.size());
    entry.characteristics = characteristics;
    entry.data = data;
    return entry;
}

// A label showing text, or nothing at all, holds a null pixmap, so this tells an image preview
// from a text summary.
bool has_image(const QLabel* label) { return !label->pixmap().isNull(); }

// Expected enabled states, filled by position at the call sites: {true, false, false} means that
// only extraction is offered.
struct Buttons {
    bool extract, replace, remove;
};

// QCOMPARE returns from the function it stands in. A mismatch here marks the running test as
// failed, but the caller goes on with its next line.
void check_buttons(const ResourceViewer& viewer, Buttons expected) {
    QCOMPARE(viewer.extract_btn->isEnabled(), expected.extract);
    QCOMPARE(viewer.replace_btn->isEnabled(), expected.replace);
    QCOMPARE(viewer.delete_btn->isEnabled(), expected.remove);
}

}  // namespace

// Runs the viewer through Qt Test, which calls the private slots in the order of declaration. A
// slot named after another with the ending _data fills the table for it, and the test then runs
// once per row, reading its columns with QFETCH. Each test builds its own viewer and, where
// dialogs or messages matter, its own FakeUi, so no state passes from one test to the next. Most
// tests display a record first, then read the public widgets or the calls the fake recorded.
class TestResourceViewer : public QObject {
    Q_OBJECT

private slots:
    void starts_empty();
    void resource_properties();
    void section_pages_data();
    void section_pages();
    void hex_dump_data();
    void hex_dump();
    void icon_and_bitmap_previews_data();
    void icon_and_bitmap_previews();
    void summary_previews_data();
    void summary_previews();
    void switching_records_resets_pages();
    void extract_resource_data();
    void extract_resource();
    void extract_section_byte_for_byte();
    void cancelled_extraction_writes_nothing();
    void failed_extraction_changes_nothing_data();
    void failed_extraction_changes_nothing();
    void extract_without_record_does_nothing();
    void not_implemented_notices_data();
    void not_implemented_notices();
    void hostile_section_names();
};

void TestResourceViewer::starts_empty() {
    ResourceViewer viewer;
    // The order of the pages matters beyond their looks: switching_records_resets_pages selects
    // the hex page by its index, 2.
    QCOMPARE(viewer.tabs->count(), 3);
    QCOMPARE(viewer.tabs->tabText(0), QStringLiteral("Preview"));
    QCOMPARE(viewer.tabs->tabText(1), QStringLiteral("Properties"));
    QCOMPARE(viewer.tabs->tabText(2), QStringLiteral("Hex View"));
    QCOMPARE(viewer.preview_label->text(), QStringLiteral("No resource selected"));
    QVERIFY(viewer.props_text->toPlainText().isEmpty());
    QCOMPARE(viewer.hex_text->line_count(), 0);
    QVERIFY(viewer.props_text->isReadOnly());
    QCOMPARE(viewer.extract_btn->text(), QStringLiteral("Extract..."));
    QCOMPARE(viewer.replace_btn->text(), QStringLiteral("Replace..."));
    QCOMPARE(viewer.delete_btn->text(), QStringLiteral("Delete"));
    check_buttons(viewer, {false, false, false});

    // Looks of the pages, and the viewer's own layout without margins.
    QCOMPARE(viewer.layout()->contentsMargins(), QMargins(0, 0, 0, 0));
    QCOMPARE(viewer.preview_label->alignment(), Qt::AlignCenter);
    QCOMPARE(viewer.preview_label->minimumSize(), QSize(400, 400));
    QCOMPARE(viewer.preview_label->styleSheet(), QStringLiteral("background-color: #1a1a1a; border: 1px solid #444;"));
    QCOMPARE(viewer.props_text->styleSheet(),
             QStringLiteral("background-color: #1a1a1a; color: #fff; border: 1px solid #444;"));
    QCOMPARE(viewer.hex_text->styleSheet(),
             QStringLiteral("background-color: #1a1a1a; color: #0f0; border: 1px solid #444;"));
    QCOMPARE(viewer.hex_text->font().family(), QStringLiteral("Courier"));
    QCOMPARE(viewer.hex_text->font().pointSize(), 9);
    // QCOMPARE needs the same type on both sides, and widget() returns a plain QWidget pointer,
    // hence the casts. The first two pages are the label and the text box themselves.
    QCOMPARE(viewer.tabs->widget(0), static_cast<QWidget*>(viewer.preview_label));
    QCOMPARE(viewer.tabs->widget(1), static_cast<QWidget*>(viewer.props_text));
    QCOMPARE(viewer.tabs->widget(2), static_cast<QWidget*>(viewer.hex_page));
    // The third page is a wrapper around the hex view; hex_text must point to that same view,
    // since the tests read the dump through it.
    QCOMPARE(viewer.hex_page->view, viewer.hex_text);
}

void TestResourceViewer::resource_properties() {
    ResourceViewer viewer;
    ResourceEntry manifest = resource(RT_MANIFEST, 1, QByteArrayLiteral("<assembly/>"));
    manifest.size = 4096;  // the declared size is shown, not the length of the bytes held
    // Nine hex digits, one more than the padded width. The eight digits are a minimum, so a large
    // offset must come out whole and not be cut.
    manifest.offset = 0x123456789;
    viewer.display_resource(manifest);
    QCOMPARE(viewer.props_text->toPlainText(),
             QStringLiteral("Type: Manifest\nType ID: 24\nResource ID: 1\nLanguage: 1033\n"
                            "Size: 4096 bytes\nOffset: 0x123456789\n"));
    check_buttons(viewer, {true, true, true});
    // The viewer holds a resource or a section, not both. Displaying one kind of record leaves the
    // other optional empty.
    QVERIFY(viewer.current_resource.has_value());
    QVERIFY(!viewer.current_section.has_value());

    // A type number without a name of its own is shown as "Type " and the number. A resource ID of
    // 0 is still printed, not treated as absent.
    viewer.display_resource(resource(240, 0, QByteArrayLiteral("x")));
    QVERIFY(viewer.props_text->toPlainText().startsWith(
        QStringLiteral("Type: Type 240\nType ID: 240\nResource ID: 0\n")));
    QVERIFY(viewer.props_text->toPlainText().endsWith(QStringLiteral("Offset: 0x00004060\n")));

    // Name strings follow the specified lines, which keep their 0s.
    ResourceEntry named = resource(0, 0, QByteArrayLiteral("x"));
    // Both numbers are 0 here, as for a resource identified by strings. The two names get lines of
    // their own at the end of the text.
    named.type_string = QStringLiteral("WINE_REGISTRY");
    named.name_string = QStringLiteral("TYPELIB");
    viewer.display_resource(named);
    QCOMPARE(viewer.props_text->toPlainText(),
             QStringLiteral("Type: Type 0\nType ID: 0\nResource ID: 0\nLanguage: 1033\nSize: 1 bytes\n"
                            "Offset: 0x00004060\nType Name: WINE_REGISTRY\nResource Name: TYPELIB\n"));
    // The two name lines are independent: without a type string its line is left out entirely,
    // while the resource name still follows the offset.
    named.type_string.reset();
    viewer.display_resource(named);
    QVERIFY(viewer.props_text->toPlainText().endsWith(QStringLiteral("Offset: 0x00004060\nResource Name: TYPELIB\n")));
}

void TestResourceViewer::section_pages_data() {
    // The column type has to match the one given to QFETCH exactly, so the values carry the u
    // suffix to make them unsigned.
    QTest::addColumn<uint>("characteristics");
    QTest::addColumn<QString>("words");
    // 0x60000020 is 0x20000000 (execute) + 0x40000000 (read) + 0x20 (code). The words come in a
    // fixed order, access rights before contents, not in the order of the bits.
    QTest::newRow("code") << 0x60000020u << QStringLiteral("Executable, Readable, Contains Code");
    // Bits that have no word are ignored. When no known bit is left, the list reads "None" rather
    // than being empty.
    QTest::newRow("alignment bits only") << 0x00300000u << QStringLiteral("None");
    QTest::newRow("writable data") << 0xC0000040u << QStringLiteral("Readable, Writable, Contains Initialized Data");
    // 0xE0000000 sets execute, read and write, and 0xE0 sets code (0x20), initialized data (0x40)
    // and uninitialized data (0x80), which fixes the order of all six words.
    QTest::newRow("all six") << 0xE00000E0u
                             << QStringLiteral("Executable, Readable, Writable, Contains Code, "
                                               "Contains Initialized Data, Contains Uninitialized Data");
    QTest::newRow("bss") << 0x80000080u << QStringLiteral("Writable, Contains Uninitialized Data");
}

void TestResourceViewer::section_pages() {
    QFETCH(uint, characteristics);
    QFETCH(QString, words);
    ResourceViewer viewer;
    // An icon is shown first so that the section has an image, a resource and enabled buttons to
    // clear away. On a fresh viewer the checks below for the missing image and the missing
    // resource would prove nothing.
    viewer.display_resource(resource(RT_ICON, 1, png_image(4, 4, Qt::red)));
    viewer.display_section(section(QStringLiteral(".text"), characteristics, QByteArray(0x50, 'A')));
    // The two-argument arg() fills both places in one pass. The characteristics are padded to
    // eight upper-case digits, so 0x00300000, which number() turns into "300000", is expected as
    // "00300000".
    QCOMPARE(viewer.props_text->toPlainText(),
             QStringLiteral("Section Name: .text\nVirtual Address: 0x00001000\nVirtual Size: 83 bytes\n"
                            "Raw Data Offset: 0x00000400\nRaw Data Size: 80 bytes\nCharacteristics: 0x%1\n  %2\n")
                 .arg(QString::number(characteristics, 16).toUpper().rightJustified(8, QLatin1Char('0')), words));
    QCOMPARE(viewer.preview_label->text(), QStringLiteral("Section: .text\n\n%1\n\nSize: 80 bytes").arg(words));
    QVERIFY(!has_image(viewer.preview_label));
    QVERIFY(viewer.hex_text->line_text(0).startsWith(QStringLiteral("00000000  41 41 ")));
    // A section can only be extracted; replacing and deleting are offered for resources alone.
    check_buttons(viewer, {true, false, false});
    QVERIFY(viewer.current_section.has_value());
    QVERIFY(!viewer.current_resource.has_value());
}

void TestResourceViewer::hex_dump_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("first_line");
    QTest::addColumn<QString>("last_line");

    QByteArray counting;
    // Bytes 0x30 to 0x40, the characters '0' to '@': one full line of 16 and a second line with a
    // single byte.
    for (int i = 0; i < 17; ++i) counting.append(char(i + 0x30));
    QTest::newRow("empty") << QByteArray() << 0 << QString() << QString();
    // A line has 10 characters of offset and blanks, 48 for the hex bytes (three each), two
    // blanks, then the characters from column 60. One byte leaves "00000010  40" at 12 characters,
    // so 46 blanks fill it up to column 58.
    QTest::newRow("17 bytes") << counting << 2
                              << QStringLiteral("00000000  30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F   "
                                                "0123456789:;<=>?")
                              << QStringLiteral("00000010  40") + QString(46, QLatin1Char(' ')) + QStringLiteral("  @");
    // Only 0x20 to 0x7E are shown as characters. 1F, 7F, 80, FF and 00 just outside that range
    // become dots. Eight bytes end at column 33, so 25 blanks lead up to column 58.
    QTest::newRow("printable boundaries")
        << QByteArray::fromHex("1F207E7F80FF0041") << 1
        << QStringLiteral("00000000  1F 20 7E 7F 80 FF 00 41") + QString(25, QLatin1Char(' ')) +
               QStringLiteral("  . ~....A")
        << QString();
    // 8001 bytes are 500 full lines and one byte more, hence 501 lines. The last offset is 8000,
    // or 0x1F40, and its byte is 8000 & 0xFF = 0x40, shown as '@'.
    QByteArray big(8001, '\0');
    for (int i = 0; i < big.size(); ++i) big[i] = char(i & 0xFF);
    // Every byte is dumped: the line at 00001F30 is followed by the last one.
    QTest::newRow("8001 bytes, every line")
        << big << 501 << QString()
        << QStringLiteral("00001F40  40") + QString(46, QLatin1Char(' ')) + QStringLiteral("  @");
}

void TestResourceViewer::hex_dump() {
    QFETCH(QByteArray, data);
    QFETCH(int, lines);
    QFETCH(QString, first_line);
    QFETCH(QString, last_line);
    ResourceViewer viewer;
    viewer.display_resource(resource(RT_RCDATA, 1, data));
    const QString text = viewer.hex_text->lines_text(0, viewer.hex_text->line_count());
    QCOMPARE(viewer.hex_text->line_count(), qsizetype(lines));
    // Splitting an empty string yields one empty piece, not none, so the case without lines has to
    // leave before the split.
    if (lines == 0) {
        QVERIFY(text.isEmpty());
        return;
    }
    // Line breaks stand between lines only. A trailing one would add an empty last piece and spoil
    // the count and the column check below.
    QVERIFY(!text.endsWith(QLatin1Char('\n')));
    const QStringList all = text.split(QLatin1Char('\n'));
    QCOMPARE(all.size(), lines);
    // An empty expectation means that the row does not pin this line down, not that the line
    // should be empty.
    if (!first_line.isEmpty()) QCOMPARE(all.first(), first_line);
    if (!last_line.isEmpty()) QCOMPARE(all.last(), last_line);
    // The character column starts at the same place on every line.
    for (const QString& line : all) QCOMPARE(line.mid(58, 2), QStringLiteral("  "));
    // Only the first line of a longer dump is certain to be full: 60 columns before the characters
    // plus 16 characters make 76.
    if (lines > 1) QCOMPARE(all.first().size(), 76);
}

void TestResourceViewer::icon_and_bitmap_previews_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QSize>("shown");
    QTest::addColumn<QColor>("colour");
    // The plain string literals in the rows can fill QString columns because the row's << operator
    // turns a const char* into a QString.
    QTest::addColumn<QString>("info");
    // Images are shown at their own size; only one larger than 380x380 is reduced, never one enlarged.
    QTest::newRow("icon as bitmap 16x16") << RT_ICON << dib_icon(16, 16, Qt::red) << QSize(16, 16) << QColor(Qt::red)
                                          << "16 x 16 pixels, 32-bit";
    QTest::newRow("icon as bitmap 48x48") << RT_ICON << dib_icon(48, 48, Qt::blue) << QSize(48, 48)
                                          << QColor(Qt::blue) << "48 x 48 pixels, 32-bit";
    QTest::newRow("icon with 256 colours") << RT_ICON << paletted_icon(32, 32, 8, Qt::darkRed) << QSize(32, 32)
                                           << QColor(Qt::darkRed) << "32 x 32 pixels, 8-bit";
    QTest::newRow("icon with 16 colours") << RT_ICON << paletted_icon(16, 16, 4, Qt::darkBlue) << QSize(16, 16)
                                          << QColor(Qt::darkBlue) << "16 x 16 pixels, 4-bit";
    QTest::newRow("monochrome icon") << RT_ICON << paletted_icon(32, 32, 1, Qt::white) << QSize(32, 32)
                                     << QColor(Qt::white) << "32 x 32 pixels, 1-bit";
    QTest::newRow("icon as PNG 32x16") << RT_ICON << png_image(32, 16, Qt::green) << QSize(32, 16)
                                       << QColor(Qt::green) << "32 x 16 pixels, 32-bit";
    // The info line names the stored size as well as the reduced one. Only a reduced image gets
    // the "shown at" part, as the smaller rows show.
    QTest::newRow("icon as PNG 512x512") << RT_ICON << png_image(512, 512, Qt::yellow) << QSize(380, 380)
                                         << QColor(Qt::yellow) << "512 x 512 pixels, 32-bit, shown at 380 x 380";
    // The longer side decides the scale: 760 to 380 is one half, so 190 becomes 95 and the
    // proportions stay.
    QTest::newRow("icon as PNG 760x190") << RT_ICON << png_image(760, 190, Qt::yellow) << QSize(380, 95)
                                         << QColor(Qt::yellow) << "760 x 190 pixels, 32-bit, shown at 380 x 95";
    QTest::newRow("icon as a whole ICO file") << RT_ICON << encoded_image(24, 24, Qt::darkGreen, "ICO")
                                              << QSize(24, 24) << QColor(Qt::darkGreen) << "24 x 24 pixels, 32-bit";
    QTest::newRow("bitmap 20x10") << RT_BITMAP << dib_bitmap(20, 10, Qt::cyan) << QSize(20, 10)
                                  << QColor(Qt::cyan) << "20 x 10 pixels, 24-bit";
    // Bitmap rows are padded to a multiple of four bytes. Three 24-bit pixels take 9 bytes and are
    // padded to 12, while the 20 pixels of the row above fill 60 bytes exactly, so only this row
    // shows whether the padding is skipped.
    QTest::newRow("bitmap 3x7 padded rows") << RT_BITMAP << dib_bitmap(3, 7, Qt::magenta) << QSize(3, 7)
                                            << QColor(Qt::magenta) << "3 x 7 pixels, 24-bit";
}

void TestResourceViewer::icon_and_bitmap_previews() {
    QFETCH(int, type);
    QFETCH(QByteArray, data);
    QFETCH(QSize, shown);
    QFETCH(QColor, colour);
    QFETCH(QString, info);
    ResourceViewer viewer;
    {
        // The capture covers the display call only and ends with this block.
        StdoutCapture capture;
        viewer.display_resource(resource(uint64_t(type), 5, data));
        QCOMPARE(capture.text(), QString());  // a first attempt that fails is no failure
    }
    QVERIFY(has_image(viewer.preview_label));
    QVERIFY(viewer.preview_label->text().isEmpty());
    const QImage image = viewer.preview_label->pixmap().toImage();
    QCOMPARE(image.size(), shown);
    // QColor built from a pixel value ignores its alpha, so this compares red, green and blue and
    // says nothing about transparency.
    QCOMPARE(QColor(image.pixel(image.width() / 2, image.height() / 2)).rgb(), colour.rgb());
    QVERIFY(!viewer.preview_info->isHidden());
    QCOMPARE(viewer.preview_info->text(), info);
    QVERIFY(viewer.preview_text->isHidden());

    // A record without an image drops the line.
    viewer.display_resource(resource(RT_RCDATA, 6, QByteArrayLiteral("x")));
    QVERIFY(viewer.preview_info->isHidden());
}

void TestResourceViewer::summary_previews_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("diagnostic");  // empty: no line expected

    // Data that Qt would decode if it were asked to: a group is never an image.
    QTest::newRow("icon group") << RT_GROUP_ICON << png_image(16, 16, Qt::red) << QString();
    QTest::newRow("manifest") << RT_MANIFEST << QByteArrayLiteral("<?xml version='1.0'?><assembly/>") << QString();
    // The type alone decides whether decoding is tried. These bytes are a complete PNG, yet RC
    // data gets the text summary, and no diagnostic is printed because nothing failed.
    QTest::newRow("PNG in RC data") << RT_RCDATA << png_image(8, 8, Qt::red) << QString();
    const QString failed = QStringLiteral("Pixmap creation error: ");
    QTest::newRow("empty icon") << RT_ICON << QByteArray() << failed;
    QTest::newRow("one-byte icon") << RT_ICON << QByteArray(1, '\x28') << failed;
    // A bitmap info header has 40 bytes, so 39 is one too few. The height is twice the width
    // because an icon's header counts the colour rows and the mask rows together.
    QTest::newRow("icon header cut short") << RT_ICON << info_header(16, 32, 32).left(39) << failed;
    QTest::newRow("icon header without pixels") << RT_ICON << info_header(16, 32, 32) << failed;
    // The header is complete but claims a size that the 64 bytes after it cannot fill. This has to
    // end as an ordinary decoding failure.
    QTest::newRow("icon of huge size") << RT_ICON << info_header(0x7FFFFFFF, 0x7FFFFFFE, 32) + QByteArray(64, 'x')
                                       << failed;
    // A negative height can mean rows stored from the top down, but a negative width has no
    // meaning, so this is no image.
    QTest::newRow("icon of negative size") << RT_ICON << info_header(-16, -32, 32) + QByteArray(64, 'x') << failed;
    QTest::newRow("PNG signature only") << RT_ICON << QByteArray("\x89PNG\r\n\x1a\n", 8) << failed;
    // A PNG begins with an 8-byte signature and a 25-byte header chunk. 40 bytes therefore hold
    // the full dimensions but no complete pixel data, so reading the header succeeds and only the
    // decoding can fail.
    QTest::newRow("PNG cut in half") << RT_ICON << png_image(16, 16, Qt::red).left(40) << failed;
    // Only the PNG, BMP and ICO readers decode resources: data that other Qt
    // readers would take is no image.
    QTest::newRow("icon holding SVG")
        << RT_ICON
        << QByteArrayLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">"
                             "<rect width=\"16\" height=\"16\" fill=\"red\"/></svg>")
        << failed;
    QTest::newRow("icon holding XPM") << RT_ICON << encoded_image(16, 16, Qt::red, "XPM") << failed;
    QTest::newRow("icon holding PPM") << RT_ICON << encoded_image(16, 16, Qt::red, "PPM") << failed;
    QTest::newRow("garbage icon") << RT_ICON << QByteArray(300, '\xA5') << failed;
    QTest::newRow("empty bitmap") << RT_BITMAP << QByteArray() << failed;
    QTest::newRow("bitmap header cut short") << RT_BITMAP << info_header(16, 16, 24).left(20) << failed;
    QTest::newRow("bitmap of huge size") << RT_BITMAP << info_header(0x7FFFFFFF, 0x7FFFFFFF, 24) + QByteArray(64, 'x')
                                         << failed;
    // The size and the following bytes are plausible here; only the depth of 0 bits per pixel
    // makes it undecodable.
    QTest::newRow("bitmap of zero bits") << RT_BITMAP << info_header(16, 16, 0) + QByteArray(64, 'x') << failed;
}

void TestResourceViewer::summary_previews() {
    QFETCH(int, type);
    QFETCH(QByteArray, data);
    QFETCH(QString, diagnostic);
    ResourceViewer viewer;
    ResourceEntry entry = resource(uint64_t(type), 77, data);
    // Set apart from the length of the data, so the summary is seen to use the declared size, even
    // for rows whose data is empty.
    entry.size = 123456;
    QString printed;
    {
        // The printed text is copied out before the capture ends, so the checks below run with the
        // normal output restored and their own messages are not swallowed.
        StdoutCapture capture;
        viewer.display_resource(entry);
        printed = capture.text();
    }
    QVERIFY(!has_image(viewer.preview_label));
    QCOMPARE(viewer.preview_label->text(),
             QStringLiteral("%1\n\nID: 77\nSize: 123456 bytes").arg(entry.type_name()));
    if (diagnostic.isEmpty()) {
        QCOMPARE(printed, QString());
    } else {
        QVERIFY2(printed.startsWith(diagnostic), qPrintable(printed));
        // Exactly one line per failed record, even when more than one way of decoding was tried.
        QCOMPARE(printed.count(QLatin1Char('\n')), 1);
        // The extra 1 stands for the line break, which would otherwise count as an explanation.
        QVERIFY(printed.size() > diagnostic.size() + 1);  // the reader's own explanation follows
    }
}

void TestResourceViewer::switching_records_resets_pages() {
    ResourceViewer viewer;
    // The hex page is chosen before any record is shown and must still be the current one after
    // every switch in this test.
    viewer.tabs->setCurrentIndex(2);
    viewer.display_resource(resource(RT_ICON, 1, dib_icon(16, 16, Qt::red)));
    QVERIFY(has_image(viewer.preview_label));
    QCOMPARE(viewer.tabs->currentIndex(), 2);  // the viewer never switches pages itself

    viewer.display_section(section(QStringLiteral(".data"), 0xC0000040u, QByteArrayLiteral("abc")));
    QVERIFY(!has_image(viewer.preview_label));
    QVERIFY(viewer.preview_label->text().startsWith(QStringLiteral("Section: .data\n")));

    // The icon is displayed again because the section has just removed it; clearing the resource
    // needs an image to take away.
    viewer.display_resource(resource(RT_ICON, 1, dib_icon(16, 16, Qt::red)));
    viewer.display_resource(std::nullopt);
    QVERIFY(!has_image(viewer.preview_label));
    QCOMPARE(viewer.preview_label->text(), QStringLiteral("No resource selected"));
    QVERIFY(viewer.props_text->toPlainText().isEmpty());
    QCOMPARE(viewer.hex_text->line_count(), 0);
    check_buttons(viewer, {false, false, false});

    // Closing the document: no resource, then no section.
    viewer.display_section(section(QStringLiteral(".text"), 0x60000020u, QByteArrayLiteral("abc")));
    viewer.display_resource(std::nullopt);
    // The last call decides the placeholder, so the text ends as "No section selected" although
    // the resource was cleared too.
    viewer.display_section(std::nullopt);
    QCOMPARE(viewer.preview_label->text(), QStringLiteral("No section selected"));
    QVERIFY(!viewer.current_resource && !viewer.current_section);
    QVERIFY(viewer.props_text->toPlainText().isEmpty());
    QCOMPARE(viewer.hex_text->line_count(), 0);
    check_buttons(viewer, {false, false, false});
    QCOMPARE(viewer.tabs->currentIndex(), 2);
}

void TestResourceViewer::extract_resource_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QByteArray>("header");

    const QByteArray icon = dib_icon(16, 16, Qt::red);
    // The directory entry: width and height bytes (0 for 256), colour count, planes 1, bits.
    auto ico_header = [](uint8_t width, uint8_t height, uint8_t colours, uint16_t bits, uint32_t size) {
        // Six bytes of file header (reserved 0, type 1 for icons, count 1) and a directory entry
        // of 16 bytes, 22 in all. That is also the offset of the image data written at position
        // 18.
        QByteArray header = QByteArray::fromHex("000001000100") + QByteArray(16, '\0');
        header[6] = char(width);
        header[7] = char(height);
        header[8] = char(colours);
        // The template argument fixes the width. A bare 1 is an int and would write four bytes,
        // running over the bit depth at position 12.
        qToLittleEndian<uint16_t>(1, header.data() + 10);
        qToLittleEndian(bits, header.data() + 12);
        qToLittleEndian(size, header.data() + 14);
        qToLittleEndian<uint32_t>(22, header.data() + 18);
        return header;
    };
    auto bmp_header = [](uint32_t size) {
        QByteArray header = QByteArrayLiteral("BM") + QByteArray(12, '\0');
        // The size field counts the whole file, including this 14-byte header: data of 88 bytes
        // gives 102. The pixel offset 54 is 14 + 40, which holds for a bitmap without a palette.
        qToLittleEndian(size + 14, header.data() + 2);
        qToLittleEndian<uint32_t>(54, header.data() + 10);
        return header;
    };
    QTest::newRow("icon") << RT_ICON << icon << "resource_9.ico" << "All Files (*.ico)"
                          << ico_header(16, 16, 0, 32, icon.size());
    // The last argument limits the palette to 3 colours. The directory entry must give that number
    // and not the 16 that a depth of 4 bits allows.
    const QByteArray paletted = paletted_icon(48, 48, 4, Qt::red, 3);
    QTest::newRow("icon with 3 of 16 colours") << RT_ICON << paletted << "resource_9.ico" << "All Files (*.ico)"
                                               << ico_header(48, 48, 3, 4, paletted.size());
    // A width of 256 does not fit into one byte and is stored as 0, while the height of 40 stays
    // as it is. Both come from the PNG itself, which has no bitmap header.
    const QByteArray png = png_image(256, 40, Qt::red);
    QTest::newRow("icon holding PNG") << RT_ICON << png << "resource_9.ico" << "All Files (*.ico)"
                                      << ico_header(0, 40, 0, 32, png.size());
    // Nothing can be read from empty data, so width, height and size are 0 and the depth falls
    // back to 32. The extracted file is the 22-byte header alone.
    QTest::newRow("empty icon") << RT_ICON << QByteArray() << "resource_9.ico" << "All Files (*.ico)"
                                << ico_header(0, 0, 0, 32, 0);
    const QByteArray bitmap = dib_bitmap(5, 3, Qt::blue);
    QTest::newRow("bitmap") << RT_BITMAP << bitmap << "resource_9.bmp" << "All Files (*.bmp)"
                            << bmp_header(bitmap.size());
    // An empty header means that the file is expected to hold the resource's bytes and nothing
    // else.
    QTest::newRow("manifest") << RT_MANIFEST << QByteArrayLiteral("<assembly/>") << "resource_9.xml"
                              << "All Files (*.xml)" << QByteArray();
    // A group holds only a directory, not pixels, so it is written unchanged as .bin and not as
    // .ico.
    QTest::newRow("icon group") << RT_GROUP_ICON << QByteArray::fromHex("0000010001001010") << "resource_9.bin"
                                << "All Files (*.bin)" << QByteArray();
    QTest::newRow("named type") << 0 << QByteArray(3, '\0') << "resource_9.bin" << "All Files (*.bin)"
                                << QByteArray();
}

void TestResourceViewer::extract_resource() {
    QFETCH(int, type);
    QFETCH(QByteArray, data);
    QFETCH(QString, name);
    QFETCH(QString, filter);
    QFETCH(QByteArray, header);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.file"));
    QFile existing(path);  // an existing file is replaced whole
    QVERIFY(existing.open(QIODevice::WriteOnly));
    // The old contents are long, so a write that did not truncate the file would leave a tail of
    // 'z' bytes and fail the comparison with header + data.
    existing.write(QByteArray(10000, 'z'));
    existing.close();

    // The fake is never handed to the viewer; it takes effect by existing. It has to be alive,
    // with its answer queued, when the click opens the save dialog.
    FakeUi fake;
    fake.save_answers << path;
    ResourceViewer viewer;
    viewer.display_resource(resource(uint64_t(type), 9, data));
    // Clicking the button also covers its connection; the tests below call extract_data()
    // directly.
    viewer.extract_btn->click();

    QCOMPARE(fake.file_dialogs.size(), 1);
    QCOMPARE(fake.file_dialogs[0].kind, QStringLiteral("save"));
    QCOMPARE(fake.file_dialogs[0].caption, QStringLiteral("Extract Resource"));
    QCOMPARE(fake.file_dialogs[0].dir_or_name, name);
    QCOMPARE(fake.file_dialogs[0].filter, filter);
    QCOMPARE(fake.file_dialogs[0].parent, &viewer);
    // The viewer may put a header in front, but the resource's own bytes must follow unaltered.
    QCOMPARE(read_file(path), header + data);
    QCOMPARE(fake.messages.size(), 1);
    QCOMPARE(fake.last_message().kind, MessageKind::Information);
    QCOMPARE(fake.last_message().title, QStringLiteral("Success"));
    QCOMPARE(fake.last_message().text, QStringLiteral("Resource extracted to:\n") + path);
    QCOMPARE(fake.last_message().parent, &viewer);
}

void TestResourceViewer::extract_section_byte_for_byte() {
    // 70000 bytes go past 65536, where a 16-bit length would wrap. As 7 is odd, i * 7 runs through
    // all 256 byte values, including zeros and line breaks, so stopping at a zero or translating
    // line ends would show up.
    QByteArray data(70000, '\0');
    for (int i = 0; i < data.size(); ++i) data[i] = char((i * 7) & 0xFF);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("text.bin"));
    FakeUi fake;
    fake.save_answers << path;
    ResourceViewer viewer;
    viewer.display_section(section(QStringLiteral(".text"), 0x60000020u, data));
    viewer.extract_data();

    QCOMPARE(fake.file_dialogs.size(), 1);
    QCOMPARE(fake.file_dialogs[0].caption, QStringLiteral("Extract Section"));
    // The section's name is used as it is, with its leading dot, and ".bin" is added.
    QCOMPARE(fake.file_dialogs[0].dir_or_name, QStringLiteral(".text.bin"));
    QCOMPARE(fake.file_dialogs[0].filter, QStringLiteral("Binary Files (*.bin);;All Files (*.*)"));
    QCOMPARE(read_file(path), data);
    QCOMPARE(fake.last_message().kind, MessageKind::Information);
    QCOMPARE(fake.last_message().title, QStringLiteral("Success"));
    QCOMPARE(fake.last_message().text, QStringLiteral("Section extracted to:\n") + path);
    QCOMPARE(fake.last_message().parent, &viewer);
}

void TestResourceViewer::cancelled_extraction_writes_nothing() {
    QTemporaryDir dir;
    FakeUi fake;  // no scripted answer: the dialog is cancelled
    ResourceViewer viewer;
    viewer.display_resource(resource(RT_ICON, 1, dib_icon(4, 4, Qt::red)));
    viewer.extract_data();
    viewer.display_section(section(QStringLiteral(".text"), 0x60000020u, QByteArrayLiteral("abc")));
    viewer.extract_data();
    // Both calls must have reached the dialog; otherwise the missing messages and files would
    // prove nothing about cancelling.
    QCOMPARE(fake.file_dialogs.size(), 2);
    QVERIFY(fake.messages.isEmpty());
    QVERIFY(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

void TestResourceViewer::failed_extraction_changes_nothing_data() {
    QTest::addColumn<bool>("as_section");
    QTest::addColumn<bool>("into_directory");  // else: a path inside a missing directory
    QTest::addColumn<QString>("heading");
    QTest::newRow("resource, missing directory") << false << false << "Failed to extract resource:\n";
    QTest::newRow("resource, path is a directory") << false << true << "Failed to extract resource:\n";
    QTest::newRow("section, missing directory") << true << false << "Failed to extract section:\n";
    QTest::newRow("section, path is a directory") << true << true << "Failed to extract section:\n";
}

void TestResourceViewer::failed_extraction_changes_nothing() {
    QFETCH(bool, as_section);
    QFETCH(bool, into_directory);
    QFETCH(QString, heading);
    QTemporaryDir dir;
    // One directory serves both cases: "taken" exists and cannot be opened as a file, while
    // "missing" is never created, so a file inside it cannot be either.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("taken")));
    const QString path = into_directory ? dir.filePath(QStringLiteral("taken"))
                                        : dir.filePath(QStringLiteral("missing/out.bin"));
    FakeUi fake;
    fake.save_answers << path;
    ResourceViewer viewer;
    if (as_section) {
        viewer.display_section(section(QStringLiteral(".rdata"), 0x40000040u, QByteArrayLiteral("data")));
    } else {
        viewer.display_resource(resource(RT_BITMAP, 3, dib_bitmap(2, 2, Qt::red)));
    }
    // The pages are recorded before the attempt and compared afterwards. The bitmap row has an
    // image and an empty label text, the section row has text and no image, so all three values
    // are needed.
    const QString props = viewer.props_text->toPlainText();
    const QString preview = viewer.preview_label->text();
    const bool image = has_image(viewer.preview_label);
    viewer.extract_data();

    QCOMPARE(fake.messages.size(), 1);
    QCOMPARE(fake.last_message().kind, MessageKind::Critical);
    QCOMPARE(fake.last_message().title, QStringLiteral("Error"));
    QCOMPARE(fake.last_message().parent, &viewer);
    QVERIFY(fake.last_message().text.startsWith(heading));
    QVERIFY(fake.last_message().text.size() > heading.size());  // the file system's description follows
    // Nothing was written and the viewer still shows the same record.
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"taken"});
    QVERIFY(QDir(dir.filePath(QStringLiteral("taken"))).isEmpty());
    QCOMPARE(viewer.current_section.has_value(), as_section);
    QCOMPARE(viewer.current_resource.has_value(), !as_section);
    QCOMPARE(viewer.props_text->toPlainText(), props);
    QCOMPARE(viewer.preview_label->text(), preview);
    QCOMPARE(has_image(viewer.preview_label), image);
    // Extraction stays available, so the user can try again with another path.
    QVERIFY(viewer.extract_btn->isEnabled());
}

void TestResourceViewer::extract_without_record_does_nothing() {
    FakeUi fake;
    // An answer is queued although no dialog is expected. If one did open, it would be given a
    // path and the extraction would go ahead instead of looking like a cancelled one.
    fake.save_answers << QDir::temp().filePath(QStringLiteral("never_written.bin"));
    ResourceViewer viewer;
    // First a viewer that never had a record, then, below, one whose record was cleared. Both must
    // return before a dialog is opened.
    viewer.extract_data();
    viewer.display_section(section(QStringLiteral(".text"), 0x60000020u, QByteArrayLiteral("abc")));
    viewer.display_resource(std::nullopt);
    viewer.display_section(std::nullopt);
    viewer.extract_data();
    QVERIFY(fake.file_dialogs.isEmpty());
    QVERIFY(fake.messages.isEmpty());
}

void TestResourceViewer::not_implemented_notices_data() {
    QTest::addColumn<bool>("replace");
    QTest::addColumn<QString>("text");
    QTest::newRow("replace") << true
                             << "Resource replacement requires Windows API and will be implemented in the next version.";
    QTest::newRow("delete") << false
                            << "Resource deletion requires Windows API and will be implemented in the next version.";
}

void TestResourceViewer::not_implemented_notices() {
    QFETCH(bool, replace);
    QFETCH(QString, text);
    FakeUi fake;
    ResourceViewer viewer;
    // Kept in a variable so that the bytes still held by the viewer can be compared with it after
    // the click.
    const ResourceEntry entry = resource(RT_MANIFEST, 1, QByteArrayLiteral("<a/>"));
    viewer.display_resource(entry);
    (replace ? viewer.replace_btn : viewer.delete_btn)->click();
    QCOMPARE(fake.messages.size(), 1);
    QCOMPARE(fake.last_message().kind, MessageKind::Information);
    QCOMPARE(fake.last_message().title, QStringLiteral("Not Implemented"));
    QCOMPARE(fake.last_message().text, text);
    QCOMPARE(fake.last_message().parent, &viewer);
    // The notice comes in place of any work: no file is asked for, the record keeps its data and
    // the buttons stay enabled.
    QVERIFY(fake.file_dialogs.isEmpty());
    QCOMPARE(viewer.current_resource->data, entry.data);
    check_buttons(viewer, {true, true, true});
}

void TestResourceViewer::hostile_section_names() {
    ResourceViewer viewer;
    // The name consists of Qt's own placeholders. If a text were built by chained arg() calls, the
    // inserted %1 and %2 would be filled by the values that come after the name.
    viewer.display_section(section(QStringLiteral("%1%2"), 0x60000020u, QByteArrayLiteral("abc")));
    QVERIFY(viewer.props_text->toPlainText().startsWith(
        QStringLiteral("Section Name: %1%2\nVirtual Address: 0x00001000\n")));
    QCOMPARE(viewer.preview_label->text(),
             QStringLiteral("Section: %1%2\n\nExecutable, Readable, Contains Code\n\nSize: 3 bytes"));
    // A name that looks like markup is shown as the characters it is.
    viewer.display_section(section(QStringLiteral("<b>x</b>"), 0x60000020u, QByteArrayLiteral("abc")));
    // A label's default format guesses whether its text is markup and would show a bold x. Plain
    // text has to be set explicitly to prevent that.
    QCOMPARE(viewer.preview_label->textFormat(), Qt::PlainText);

    // Separators in a name would point the save dialog into another directory.
    FakeUi fake;
    // The slash, backslash, colon, tab and line break each become one underscore, while dots are
    // kept: "../a\b:" with the tab and line break turns into ".._a_b___", and ".bin" is added.
    viewer.display_section(section(QStringLiteral("../a\\b:\t\n"), 0x60000020u, QByteArrayLiteral("abc")));
    viewer.extract_data();
    QCOMPARE(fake.file_dialogs.size(), 1);
    QCOMPARE(fake.file_dialogs[0].dir_or_name, QStringLiteral(".._a_b___.bin"));
}

// Supplies main() with the application object that widgets need before they can be created. The
// .moc file is included after it because a Q_OBJECT class defined in a .cpp file needs its
// generated code in the same file.
QTEST_MAIN(TestResourceViewer)
#include "test_resource_viewer.moc"
