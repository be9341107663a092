// The Strings tab on real widgets: controls, row texts, the three filters in
// their order, the status text, export of the rows on display, in-place edits.
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <limits>

#include "tests/support/table_texts.h"
#include "model/pe_parser.h"
#include "model/strings_scan.h"
#include "tests/support/file_io.h"
#include "ui/fake_ui.h"
#include "views/strings_widget.h"

using namespace lumen;
using lumen::testing::column_texts;
using lumen::testing::header_texts;
using lumen::testing::row_texts;
using lumen::testing::column_on_screen;
using lumen::testing::shows_whole_text;
using lumen::testing::tooltip_of;

namespace {

using lumen::testing::read_file;

// Feeds lists of strings to a StringsWidget and reads back its table, status text and exported
// file. The lists are written by hand or come from the scanner, and enter through display_strings;
// the search box, the encoding and the length controls then decide which rows show, and
// export_strings writes those rows. A FakeUi, created before the widget, answers the save dialogs
// and records messages and copied text: a test queues the paths first and reads the records
// afterwards. Two tests use a huge string and millions of repeated ones, where the table shows
// less than is stored.
StringEntry string_of(const QString& value, uint64_t offset = 0, const QString& section = ".rdata",
                      const QString& encoding = "ascii") {
    return StringEntry{value, offset, section, encoding, {}};
}

// Ten characters in UTF-16LE, one of 16 or more, and strings of every case.
QList<StringEntry> sample_strings() {
    // The list is not in offset order (0x06 comes sixth, 0x4E last), so a table that sorted its
    // rows would fail the comparisons. Three entries are unicode and six ascii; lengths run from 6
    // to 39 characters, which puts entries on both sides of 8, 16 and 32.
    return {
        string_of("kernel32.dll", 0x10),
        string_of("Kernel mode", 0x20),
        string_of("KERNEL", 0x30, ".data"),
        string_of("GetProcAddress", 0x40),
        string_of("user32", 0x50),
        string_of("TenLetters", 0x06, ".rdata", "unicode"),
        string_of("SixteenCharacter", 0x60, ".rsrc", "unicode"),
        string_of("kernelbase", 0x80, ".rsrc", "unicode"),
        string_of("This program cannot be run in DOS mode.", 0x4E, ".text"),
    };
}

QStringList values_of(const QList<StringEntry>& strings) {
    QStringList values;
    for (const StringEntry& entry : strings) values.append(entry.value);
    return values;
}

QString status(const StringsWidget& widget) { return widget.status_label->text(); }

QStringList combo_items(const QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items.append(combo->itemText(i));
    return items;
}

}  // namespace

// Each test makes its own widget, so no filter setting or edit carries over to the next. A slot
// named with _data supplies the rows for the slot of the same name, which runs once per row.
class TestStringsWidget : public QObject {
    Q_OBJECT
private slots:
    void controls_at_start();
    void row_texts_data();
    void row_texts();
    void filters_data();
    void filters();
    void load_keeps_the_controls();
    void close_shows_zero_of_zero();
    void export_writes_the_rows_on_display();
    void export_with_every_row_hidden_writes_an_empty_file();
    void export_is_utf8_without_byte_order_mark();
    void export_cancelled_writes_nothing();
    void export_without_strings_warns();
    void export_failure_reports_error();
    void edited_cell_is_exported_until_rebuild();
    void real_fixture_exports_every_string();
    void string_column_gives_way_to_the_others_data();
    void string_column_gives_way_to_the_others();
    void huge_string_is_cut_in_its_cell_only();
    void typing_and_erasing_give_the_rows_of_a_fresh_search();
    void search_changes_lay_out_nothing();
    void rows_past_the_table_bound_are_counted_and_cut();
};

void TestStringsWidget::controls_at_start() {
    StringsWidget widget;
    QCOMPARE(combo_items(widget.encoding_filter), (QStringList{"All", "ASCII", "Unicode"}));
    QCOMPARE(widget.encoding_filter->currentText(), QString("All"));
    QVERIFY(!widget.encoding_filter->isEditable());
    QCOMPARE(combo_items(widget.min_length), (QStringList{"4", "8", "16", "32"}));
    QCOMPARE(widget.min_length->currentText(), QString("4"));
    QVERIFY(!widget.min_length->isEditable());
    QVERIFY(widget.search_box->text().isEmpty());

    QStringList labels;
    // findChildren returns hidden labels too, so the comparison also proves that the tab starts
    // with these four labels and no other.
    for (const QLabel* label : widget.findChildren<QLabel*>()) labels.append(label->text());
    QCOMPARE(labels, (QStringList{"Search:", "Encoding:", "Min Length:", "No strings loaded"}));
    QCOMPARE(status(widget), QString("No strings loaded"));
    auto* button = widget.findChild<QPushButton*>();
    QVERIFY(button);
    QCOMPARE(button->text(), QString("Export to File..."));

    // The four columns of the list, then where each string lies in the file.
    QCOMPARE(header_texts(widget.strings_table), (QStringList{"String", "Offset", "Section", "Encoding", "File Offset"}));
    QCOMPARE(widget.strings_table->columnWidth(0), 500);
    QVERIFY(widget.strings_table->horizontalHeader()->stretchLastSection());
    QVERIFY(!widget.strings_table->isSortingEnabled());
    QCOMPARE(widget.strings_table->model()->rowCount(), 0);
}

void TestStringsWidget::row_texts_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<qulonglong>("offset");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<qlonglong>("file_offset");  // -1: none
    QTest::addColumn<QStringList>("expected");
    // A file offset of -1 leaves the entry's field unset, and the last cell must then be empty,
    // not zero.
    QTest::newRow("ascii at 0x10") << "Hello" << 0x10ull << ".rdata" << "ascii" << -1ll
                                   << QStringList{"Hello", "0x00000010", ".rdata", "ascii", ""};
    QTest::newRow("offset 0") << "Start" << 0ull << ".text" << "unicode" << -1ll
                              << QStringList{"Start", "0x00000000", ".text", "unicode", ""};
    // Eight digits are a minimum: 0x1ABCDEF012 has ten and must not be cut or wrapped to 32 bits.
    QTest::newRow("offset wider than eight digits") << "Far away" << 0x1ABCDEF012ull << ".data" << "ascii" << -1ll
                                                     << QStringList{"Far away", "0x1ABCDEF012", ".data", "ascii", ""};
    // The two offsets differ by 0x1600, as for a section whose data begins there in the file, so
    // swapped cells would show.
    QTest::newRow("file offset beside the section's") << "In file" << 0x24ull << ".rdata" << "ascii" << 0x1624ll
                                                       << QStringList{"In file", "0x00000024", ".rdata", "ascii", "0x00001624"};
    QTest::newRow("overlay string") << "http://x.test/" << 0x10ull << "(overlay)" << "ascii" << 0x20010ll
                                    << QStringList{"http://x.test/", "0x00000010", "(overlay)", "ascii", "0x00020010"};
}

void TestStringsWidget::row_texts() {
    QFETCH(QString, value);
    QFETCH(qulonglong, offset);
    QFETCH(QString, section);
    QFETCH(QString, encoding);
    QFETCH(qlonglong, file_offset);
    QFETCH(QStringList, expected);
    StringsWidget widget;
    StringEntry entry = string_of(value, offset, section, encoding);
    // -1 is only the data table's mark for none; cast to uint64_t it would become a huge offset.
    if (file_offset >= 0) entry.file_offset = uint64_t(file_offset);
    widget.display_strings({entry});
    QCOMPARE(widget.strings_table->model()->rowCount(), 1);
    // The qualified name is needed because inside the class plain row_texts means the test slot,
    // which hides the helper of the using declaration.
    QCOMPARE(testing::row_texts(widget.strings_table, 0), expected);
    QCOMPARE(widget.strings_table->columnWidth(0), 500);  // a rebuild keeps the column widths
    QCOMPARE(widget.strings_table->model()->headerData(0, Qt::Vertical).toString(), QString("1"));
}

void TestStringsWidget::filters_data() {
    QTest::addColumn<QList<StringEntry>>("strings");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("minimum");
    QTest::addColumn<QStringList>("shown");

    const QList<StringEntry> sample = sample_strings();
    QTest::newRow("defaults show everything") << sample << "" << "All" << "4" << values_of(sample);
    QTest::newRow("unicode only") << sample << "" << "Unicode" << "4"
                                  << QStringList{"TenLetters", "SixteenCharacter", "kernelbase"};
    QTest::newRow("ascii only") << sample << "" << "ASCII" << "4"
        << QStringList{"kernel32.dll", "Kernel mode", "KERNEL", "GetProcAddress", "user32",
                       "This program cannot be run in DOS mode."};
    QTest::newRow("search ignores case") << sample << "KERNEL" << "All" << "4"
        << QStringList{"kernel32.dll", "Kernel mode", "KERNEL", "kernelbase"};
    // Kept as typed, the text matches only the value with a space after kernel; trimmed, it would
    // match four.
    QTest::newRow("trailing space counts") << sample << "kernel " << "All" << "4"
                                           << QStringList{"Kernel mode"};
    QTest::newRow("search inside words") << sample << "proc" << "All" << "4"
                                         << QStringList{"GetProcAddress"};
    QTest::newRow("ten UTF-16 characters pass 8") << sample << "" << "Unicode" << "8"
                                                   << QStringList{"TenLetters", "SixteenCharacter", "kernelbase"};
    // TenLetters takes 20 bytes in UTF-16, so a filter that counted bytes would let it pass 16.
    QTest::newRow("ten UTF-16 characters fail 16") << sample << "" << "Unicode" << "16"
                                                    << QStringList{"SixteenCharacter"};
    QTest::newRow("length 32") << sample << "" << "All" << "32"
                               << QStringList{"This program cannot be run in DOS mode."};
    // The search leaves four values, Unicode leaves kernelbase of these, and its 10 characters
    // pass 8.
    QTest::newRow("all three together") << sample << "KERNEL" << "Unicode" << "8"
                                        << QStringList{"kernelbase"};
    QTest::newRow("nothing matches") << sample << "zzz" << "All" << "4" << QStringList{};

    // Characters of the decoded text, not code units: eight emoji are sixteen
    // UTF-16 code units but eight characters.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x94\xA5").repeated(8);
    QTest::newRow("surrogate pairs count once, pass 8") << QList<StringEntry>{string_of(emoji)} << ""
                                                         << "All" << "8" << QStringList{emoji};
    QTest::newRow("surrogate pairs count once, fail 16") << QList<StringEntry>{string_of(emoji)} << ""
                                                          << "All" << "16" << QStringList{};

    // The search compares lower-cased texts: a Kelvin sign lower-cases to k.
    const QString kelvin = QString::fromUtf8("\xE2\x84\xAA" "ernel32");
    const QString cafe = QString::fromUtf8("CAF\xC3\x89 au lait");
    const QList<StringEntry> accented = {string_of(kelvin), string_of(cafe), string_of("cafe noir")};
    QTest::newRow("non-ASCII text lower-cases to the search") << accented << "kernel" << "All" << "4"
                                                               << QStringList{kelvin};
    QTest::newRow("non-ASCII search text") << accented << QString::fromUtf8("caf\xC3\xA9") << "All" << "4"
                                           << QStringList{cafe};
    // Lower-casing changes the case but not the accent, so only the entry written with a plain e
    // matches.
    QTest::newRow("ASCII search misses the accented letter") << accented << "cafe" << "All" << "4"
                                                              << QStringList{"cafe noir"};
}

void TestStringsWidget::filters() {
    QFETCH(QList<StringEntry>, strings);
    QFETCH(QString, search);
    QFETCH(QString, encoding);
    QFETCH(QString, minimum);
    QFETCH(QStringList, shown);

    StringsWidget widget;
    widget.display_strings(strings);
    widget.search_box->setText(search);
    widget.encoding_filter->setCurrentText(encoding);
    widget.min_length->setCurrentText(minimum);
    // A combo box that is not editable ignores setCurrentText for a text it does not list, so
    // these checks catch a data row that would otherwise run under the wrong filter.
    QCOMPARE(widget.encoding_filter->currentText(), encoding);
    QCOMPARE(widget.min_length->currentText(), minimum);

    QCOMPARE(column_texts(widget.strings_table, 0), shown);
    QCOMPARE(status(widget), QString("Displaying %1 of %2 strings").arg(shown.size()).arg(strings.size()));
    // Filtering picks rows and leaves the loaded strings complete, so a wider filter can bring
    // rows back.
    QCOMPARE(widget.strings.size(), strings.size());
}

void TestStringsWidget::load_keeps_the_controls() {
    StringsWidget widget;
    widget.display_strings(sample_strings());
    widget.min_length->setCurrentText("16");
    widget.search_box->setText("e");

    // The rejected values fail for different reasons: the first has an e but only 9 characters,
    // the second and fourth are long enough at 23 and 22 but have no e. The third, with 25,
    // matches through its capital E.
    const QList<StringEntry> second = {string_of("short one"), string_of("a string of sixty chars"),
                                       string_of("ANOTHER LONG ENOUGH VALUE"), string_of("xxxxxxxxxxxxxxxxxxxxxx")};
    widget.display_strings(second);
    QCOMPARE(widget.min_length->currentText(), QString("16"));
    QCOMPARE(widget.search_box->text(), QString("e"));
    QCOMPARE(column_texts(widget.strings_table, 0),
             (QStringList{"ANOTHER LONG ENOUGH VALUE"}));
    QCOMPARE(status(widget), QString("Displaying 1 of 4 strings"));
}

void TestStringsWidget::close_shows_zero_of_zero() {
    StringsWidget widget;
    widget.display_strings(sample_strings());
    widget.search_box->setText("kernel");
    widget.encoding_filter->setCurrentText("ASCII");
    widget.min_length->setCurrentText("8");
    // An empty list counts as a load too, so the status reads 0 of 0 and does not return to the
    // text shown at the start.
    widget.display_strings({});
    QCOMPARE(widget.strings_table->model()->rowCount(), 0);
    QCOMPARE(status(widget), QString("Displaying 0 of 0 strings"));
    QCOMPARE(widget.search_box->text(), QString("kernel"));
    QCOMPARE(widget.encoding_filter->currentText(), QString("ASCII"));
    QCOMPARE(widget.min_length->currentText(), QString("8"));
}

void TestStringsWidget::export_writes_the_rows_on_display() {
    ui::FakeUi fake;
    QTemporaryDir dir;
    const QString path = dir.filePath("out.txt");
    fake.save_answers = {path};

    StringsWidget widget;
    widget.display_strings(sample_strings());
    widget.search_box->setText("kernel");
    widget.export_strings();

    QCOMPARE(fake.file_dialogs.size(), 1);
    QCOMPARE(fake.file_dialogs[0].kind, QString("save"));
    QCOMPARE(fake.file_dialogs[0].caption, QString("Export Strings"));
    QCOMPARE(fake.file_dialogs[0].dir_or_name, QString("strings.txt"));
    QCOMPARE(fake.file_dialogs[0].filter, QString("Text Files (*.txt);;All Files (*.*)"));
    QCOMPARE(fake.file_dialogs[0].parent, &widget);

    // A line holds the offset in at least eight hex digits, section and encoding, then the value,
    // and ends with a bare line feed. The comparison is on raw bytes, so the file must not use
    // platform line ends.
    QCOMPARE(read_file(path), QByteArray("[0x00000010] (.rdata/ascii) kernel32.dll\n"
                                         "[0x00000020] (.rdata/ascii) Kernel mode\n"
                                         "[0x00000030] (.data/ascii) KERNEL\n"
                                         "[0x00000080] (.rsrc/unicode) kernelbase\n"));
    QCOMPARE(fake.messages.size(), 1);
    QCOMPARE(fake.last_message().kind, ui::MessageKind::Information);
    QCOMPARE(fake.last_message().title, QString("Success"));
    QCOMPARE(fake.last_message().text, "Strings exported to:\n" + path);
    QCOMPARE(fake.last_message().parent, &widget);
}

void TestStringsWidget::export_with_every_row_hidden_writes_an_empty_file() {
    ui::FakeUi fake;
    QTemporaryDir dir;
    const QString path = dir.filePath("empty.txt");
    // The file starts with old content, so an export that wrote nothing, or did not truncate,
    // would leave text behind.
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("previous content\n");
    old.close();
    fake.save_answers = {path};

    StringsWidget widget;
    widget.display_strings(sample_strings());
    widget.search_box->setText("no such string");
    QCOMPARE(widget.strings_table->model()->rowCount(), 0);
    widget.export_strings();

    QCOMPARE(fake.file_dialogs.size(), 1);
    QVERIFY(QFile::exists(path));
    QCOMPARE(read_file(path), QByteArray());
    QCOMPARE(fake.last_message().title, QString("Success"));
}

void TestStringsWidget::export_is_utf8_without_byte_order_mark() {
    ui::FakeUi fake;
    QTemporaryDir dir;
    const QString path = dir.filePath("utf8.txt");
    fake.save_answers = {path};

    StringsWidget widget;
    widget.display_strings({string_of(QString::fromUtf8("Gr\xC3\xBC\xC3\x9F Gott"), 0x1F, ".data", "unicode")});
    widget.export_strings();
    // The two non-ASCII letters take two bytes each, and the file begins with the bracket; a byte
    // order mark would put three bytes before it.
    QCOMPARE(read_file(path), QByteArray("[0x0000001F] (.data/unicode) Gr\xC3\xBC\xC3\x9F Gott\n"));
}

void TestStringsWidget::export_cancelled_writes_nothing() {
    ui::FakeUi fake;  // no answer: the dialog is cancelled
    StringsWidget widget;
    widget.display_strings(sample_strings());
    widget.export_strings();
    QCOMPARE(fake.file_dialogs.size(), 1);
    QVERIFY(fake.messages.isEmpty());
}

void TestStringsWidget::export_without_strings_warns() {
    ui::FakeUi fake;
    fake.save_answers = {"/tmp/never-written.txt"};
    StringsWidget widget;
    widget.export_strings();
    // The second warning comes after strings were loaded and replaced by an empty list, so the
    // check must look at the present list and not at whether a load ever happened.
    widget.display_strings(sample_strings());
    widget.display_strings({});
    widget.export_strings();

    QVERIFY(fake.file_dialogs.isEmpty());
    QCOMPARE(fake.messages.size(), 2);
    for (const auto& message : fake.messages) {
        QCOMPARE(message.kind, ui::MessageKind::Warning);
        QCOMPARE(message.title, QString("No Strings"));
        QCOMPARE(message.text, QString("No strings to export"));
        QCOMPARE(message.parent, &widget);
    }
}

void TestStringsWidget::export_failure_reports_error() {
    ui::FakeUi fake;
    QTemporaryDir dir;
    const QString path = dir.filePath("missing/dir/out.txt");
    fake.save_answers = {path};

    StringsWidget widget;
    widget.display_strings(sample_strings());
    widget.export_strings();

    QVERIFY(!QFile::exists(path));
    QCOMPARE(fake.messages.size(), 1);
    QCOMPARE(fake.last_message().kind, ui::MessageKind::Critical);
    QCOMPARE(fake.last_message().title, QString("Error"));
    QVERIFY2(fake.last_message().text.startsWith("Failed to export strings:\n"),
             qPrintable(fake.last_message().text));
    // Some reason must follow the heading line; its words may differ between systems, so only its
    // presence is checked.
    QVERIFY(fake.last_message().text.size() > QString("Failed to export strings:\n").size());
    QCOMPARE(widget.strings_table->model()->rowCount(), sample_strings().size());
}

void TestStringsWidget::edited_cell_is_exported_until_rebuild() {
    ui::FakeUi fake;
    QTemporaryDir dir;
    const QString edited_path = dir.filePath("edited.txt");
    const QString rebuilt_path = dir.filePath("rebuilt.txt");
    // Answers are used in order, the first export taking the first path.
    fake.save_answers = {edited_path, rebuilt_path};

    StringsWidget widget;
    widget.resize(1000, 600);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    widget.display_strings({string_of("first", 0x10), string_of("second", 0x20)});

    QVERIFY(testing::edit_cell(widget.strings_table, 1, 0, "changed"));
    QVERIFY(testing::edit_cell(widget.strings_table, 0, 2, ".patched"));
    QCOMPARE(testing::row_texts(widget.strings_table, 1), (QStringList{"changed", "0x00000020", ".rdata", "ascii", ""}));
    widget.export_strings();
    QCOMPARE(read_file(edited_path), QByteArray("[0x00000010] (.patched/ascii) first\n"
                                                "[0x00000020] (.rdata/ascii) changed\n"));
    // The edit lives in the table alone; the widget's own list keeps the loaded value, which is
    // what lets a rebuild undo it.
    QCOMPARE(widget.strings[1].value, QString("second"));

    // Two changes are needed, because choosing the value already selected signals nothing. At 8
    // both values (5 and 6 characters) are hidden, and back at 4 the rows are built anew from the
    // list.
    widget.min_length->setCurrentText("8");
    widget.min_length->setCurrentText("4");
    widget.export_strings();
    QCOMPARE(read_file(rebuilt_path), QByteArray("[0x00000010] (.rdata/ascii) first\n"
                                                 "[0x00000020] (.rdata/ascii) second\n"));
}

void TestStringsWidget::real_fixture_exports_every_string() {
    ui::FakeUi fake;
    QTemporaryDir dir;
    const QString path = dir.filePath("strings.txt");
    fake.save_answers = {path};

    PEParser parser(QStringLiteral(LUMEN_FIXTURES_DIR "/lumen32.exe"));
    // Without a string the loop below would check nothing and pass.
    QVERIFY(!parser.strings().isEmpty());
    StringsWidget widget;
    widget.display_strings(parser.strings());
    const int total = int(parser.strings().size());
    QCOMPARE(status(widget), QString("Displaying %1 of %1 strings").arg(total));
    widget.export_strings();

    const QList<QByteArray> lines = read_file(path).split('\n');
    // A value with a line feed inside would add a line, so the count also shows that no string
    // spreads over two.
    QCOMPARE(lines.size(), total + 1);  // every line ends with a line feed
    QVERIFY(lines.last().isEmpty());
    for (int i = 0; i < total; ++i) {
        const StringEntry& entry = parser.strings()[i];
        // Digits are raised to capitals before the 0x prefix is added, so the x stays small. The
        // expected text is built from the parser's entry and not from the table, so the export is
        // compared with the source itself.
        const QString offset = QString::number(entry.offset, 16).toUpper().rightJustified(8, QChar('0'));
        QCOMPARE(QString::fromUtf8(lines[i]),
                 "[0x" + offset + "] (" + entry.section + "/" + entry.encoding + ") " + entry.value);
    }
}

void TestStringsWidget::string_column_gives_way_to_the_others_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("room");
    QTest::newRow("narrow, as at 800x600") << 540 << false;
    QTest::newRow("wide") << 1100 << true;
}

// The String column is 500 pixels wide where the table has room for it and
// narrower where it has not, so that Offset, Section and Encoding stay on
// screen with their whole texts; a cut string shows whole as its tooltip.
void TestStringsWidget::string_column_gives_way_to_the_others() {
    QFETCH(int, width);
    QFETCH(bool, room);
    StringsWidget widget;
    widget.resize(width, 500);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QList<StringEntry> strings = sample_strings();
    const QString long_string = QString("A string longer than any column. ").repeated(8);
    // This row strains the other columns too: a ten-digit offset and a longer section name than
    // the samples use.
    strings.append(string_of(long_string, 0x1ABCDEF012ull, ".textbss", "unicode"));
    widget.display_strings(strings);

    QTableView* table = widget.strings_table;
    QCOMPARE(table->columnWidth(0) == 500, room);
    QVERIFY(table->columnWidth(0) <= 500);
    // Columns 1 to 3 are Offset, Section and Encoding; File Offset, column 4, is not checked for
    // staying on screen.
    for (int column = 1; column < 4; ++column) {
        QVERIFY(column_on_screen(table, column));
        for (int row = 0; row < table->model()->rowCount(); ++row) QVERIFY(shows_whole_text(table, row, column));
    }
    // The layout may settle only after some events, so the check is repeated until it holds or
    // times out.
    QTRY_VERIFY(tooltip_of(table, 0, 0).isEmpty());
    QCOMPARE(tooltip_of(table, table->model()->rowCount() - 1, 0), long_string);

    // The column follows the table's width.
    widget.resize(room ? 540 : 1100, 500);
    QTRY_COMPARE(table->columnWidth(0) == 500, !room);
}

namespace {

// Runs the real scanner over one buffer with a minimum length of 4. The buffer goes in by pointer,
// so it must live at least until the call returns.
StringTable scanned_section(const QByteArray& data, const QString& name) {
    return strings_scan::extract_table({{&data, name}}, 4);
}

}  // namespace

void TestStringsWidget::huge_string_is_cut_in_its_cell_only() {
    ui::FakeUi fake;
    QTemporaryDir dir;
    const QString path = dir.filePath("huge.txt");
    fake.save_answers = {path};

    const QByteArray huge = QByteArray("Ab").repeated(150000) + "TailWord";
    // The 0x01 bytes are not printable and end a string. The first string has 2 x 150000 + 8 =
    // 300008 characters, so the second begins at 300009, or 0x493E9. The scanned buffer is a
    // temporary that is gone after this statement, while the table is still used below.
    const StringTable table = scanned_section(huge + "\x01short one\x01", ".huge");
    StringsWidget widget;
    widget.resize(1000, 600);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    widget.display_strings(table);

    // The pointer is kept across the searches below, so the widget must refill this model and not
    // replace it.
    const QAbstractItemModel* model = widget.strings_table->model();
    QCOMPARE(model->rowCount(), 2);
    const QString shown = model->data(model->index(0, 0)).toString();
    // The display text is the first 256 characters and an ellipsis, 257 in all.
    QCOMPARE(shown, QString::fromLatin1(huge.left(256)) + QChar(0x2026));
    QVERIFY2(model->data(model->index(0, 0), Qt::ToolTipRole).toString().contains("300008 characters: AbAb"),
             qPrintable(model->data(model->index(0, 0), Qt::ToolTipRole).toString()));
    // An editor starts from the edit text, so it has to be whole; with the cut text, committing an
    // edit would lose the rest.
    QCOMPARE(model->data(model->index(0, 0), Qt::EditRole).toString(), QString::fromLatin1(huge));
    QCOMPARE(model->data(model->index(1, 0)).toString(), QString("short one"));
    QVERIFY(model->data(model->index(1, 0), Qt::ToolTipRole).isNull());

    // Copy takes the whole value, the export writes it whole.
    widget.strings_table->setFocus();
    widget.strings_table->setCurrentIndex(model->index(0, 0));
    QTest::keySequence(widget.strings_table, QKeySequence::Copy);
    QCOMPARE(fake.clipboard, QString::fromLatin1(huge));
    widget.export_strings();
    QCOMPARE(read_file(path), "[0x00000000] (.huge/ascii) " + huge + "\n[0x" +
                                  QByteArray::number(huge.size() + 1, 16).toUpper().rightJustified(8, '0') +
                                  "] (.huge/ascii) short one\n");

    // The search sees the whole value, past what the cell shows.
    widget.search_box->setText("tailword");
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->data(model->index(0, 0), Qt::EditRole).toString(), QString::fromLatin1(huge));
    // The value ends in AbTailWord, so this text would match but for its last space, which is not
    // trimmed.
    widget.search_box->setText("abtailword ");
    QCOMPARE(model->rowCount(), 0);
}

void TestStringsWidget::typing_and_erasing_give_the_rows_of_a_fresh_search() {
    QByteArray data;
    // A word goes in twice, as single bytes and then as UTF-16LE with a zero after each letter, so
    // the scan yields an ascii and a unicode string for it.
    for (const char* word : {"Kernel32.dll", "kernelbase", "KERNEL mode", "user32", "SetKernelHook", "ntdll"}) {
        data += word;
        data += QByteArray(2, '\0');
        for (const char* c = word; *c; ++c) data += QByteArray(1, *c) + '\0';
        data += "\0\0";
    }
    const StringTable table = scanned_section(data, ".rdata");
    StringsWidget typed;
    typed.display_strings(table);
    // The steps narrow, widen and jump. The text with a trailing space leaves only KERNEL mode, so
    // dropping the space must bring the other words back, and the empty text must bring back
    // everything; l32 then narrows 32.
    for (const char* text : {"k", "ke", "ker", "kern", "kernel ", "kernel", "ke", "", "32", "l32"}) {
        typed.search_box->setText(text);
        StringsWidget fresh;
        // The second widget gets its text before the load, so it searches all strings once and has
        // no earlier result to narrow from.
        fresh.search_box->setText(text);
        fresh.display_strings(table);
        QCOMPARE(column_texts(typed.strings_table, 0), column_texts(fresh.strings_table, 0));
        QCOMPARE(status(typed), status(fresh));
    }
    typed.search_box->setText("kernel");
    typed.encoding_filter->setCurrentText("Unicode");
    QCOMPARE(column_texts(typed.strings_table, 0), (QStringList{"Kernel32.dll", "kernelbase", "KERNEL mode", "SetKernelHook"}));
    QCOMPARE(column_texts(typed.strings_table, 3), QStringList(4, "unicode"));
    typed.encoding_filter->setCurrentText("All");
    // Four of the six words contain kernel, each in two encodings.
    QCOMPARE(typed.strings_table->model()->rowCount(), 8);
}

namespace {

// Counts the layout requests a widget receives. Returning false passes the event on, so watching
// does not change what the widget does.
class LayoutRequests : public QObject {
public:
    int seen = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) ++seen;
        return false;
    }
};

}  // namespace

// A search changes the rows and the status line. The line shows its whole
// text at any count without re-laying out the tab, which would repaint all of it.
void TestStringsWidget::search_changes_lay_out_nothing() {
    QByteArray data;
    for (int i = 0; i < 12000; ++i) data += "word" + QByteArray::number(i) + '\x01';
    StringsWidget widget;
    widget.resize(900, 600);
    widget.show();
    widget.display_strings(scanned_section(data, ".rdata"));
    // The layout requests of showing and loading must be handled before the filter goes in, or
    // they would be counted as the search's.
    QTest::qWait(100);
    LayoutRequests requests;
    widget.installEventFilter(&requests);
    // The counts are 3111, 1111, 111, 0 and twice 12000, so the status text changes its number of
    // digits, which could make a label ask for a new layout.
    for (const char* text : {"word1", "word11", "word119", "nothing", "", "word"}) {
        widget.search_box->setText(text);
        // Layout requests are posted events and reach the filter only when the queue is processed.
        QApplication::processEvents();
        QVERIFY(widget.status_label->width() >= widget.status_label->sizeHint().width());
    }
    QCOMPARE(status(widget), QString("Displaying 12000 of 12000 strings"));
    QCOMPARE(requests.seen, 0);
}

// A range that 60,000 section headers describe, with 1,000 strings: 60
// million rows from one stored copy. The table lists 262,144 of them (the
// least it lists, above twice the distinct strings), with a note that counts
// them all; a search counts the rows that pass from the distinct strings, and
// lists them whole, far rows included, once they are few enough.
void TestStringsWidget::rows_past_the_table_bound_are_counted_and_cut() {
    QByteArray range;
    // Even and odd numbers get different words, so the search for odd keeps 500 of the 1000
    // strings.
    for (int i = 0; i < 1000; ++i) range += (i % 2 ? "odd string " : "even string ") + QByteArray::number(i) + '\0';
    constexpr qsizetype kSections = 60000;
    std::vector<strings_scan::NamedBuffer> buffers;
    // The entries all point to the one range, which must therefore stay alive and unchanged
    // through the extraction; the check of stored_size proves that its strings are kept once and
    // not 60,000 times.
    for (qsizetype i = 0; i < kSections; ++i) buffers.push_back({&range, QStringLiteral(".all"), 0x400});
    StringsWidget widget;
    widget.display_strings(strings_scan::extract_table(buffers, 4));
    const qsizetype total = kSections * 1000;
    QCOMPARE(widget.strings.size(), total);
    QCOMPARE(widget.strings.stored_size(), qsizetype(1000));
    const qsizetype bound = qsizetype(1) << 18;
    QCOMPARE(qsizetype(widget.strings_model->rowCount()), bound);
    // The status counts the rows listed, 262144, and not the 60 million that pass; that number is
    // left to the note.
    QCOMPARE(status(widget), QStringLiteral("Displaying %1 of %2 strings").arg(bound).arg(total));
    QVERIFY(widget.cut_label && !widget.cut_label->isHidden());
    QCOMPARE(widget.cut_label->text(),
             QStringLiteral("%1 strings pass; the table lists the first %2 of them (the sections overlap and show the "
                            "same 1000 distinct strings over and over), and the export writes those.")
                 .arg(total)
                 .arg(bound));
    // The strings repeat after 1000 rows: the last listed row is 262143, which leaves 143, an odd
    // number.
    QCOMPARE(widget.strings_model->text(int(bound - 1), StringsWidget::kString),
             QStringLiteral("odd string %1").arg((bound - 1) % 1000));

    // Half the rows pass, still more than are listed.
    widget.search_box->setText(QStringLiteral("odd"));
    QCOMPARE(qsizetype(widget.strings_model->rowCount()), bound);
    QCOMPARE(status(widget), QStringLiteral("Displaying %1 of %2 strings").arg(bound).arg(total));
    QVERIFY(widget.cut_label->text().startsWith(QStringLiteral("%1 strings pass;").arg(total / 2)));
    const int last = int(bound - 1);  // row k: section k / 500, string 2 (k % 500) + 1
    // For row 262143: 262143 / 500 is 524 with 143 over, so it shows string 2 x 143 + 1 = 287 of
    // section 524.
    QCOMPARE(widget.strings_model->text(last, StringsWidget::kString),
             QStringLiteral("odd string %1").arg(2 * (last % 500) + 1));
    // The record is the position among all strings and not in the table: 524 x 1000 + 287 =
    // 524287.
    QCOMPARE(widget.strings_model->record(last), qsizetype(last / 500) * 1000 + 2 * (last % 500) + 1);
    // Narrowed from the rows that pass, not only those listed: one of every section.
    widget.search_box->setText(QStringLiteral("odd string 999"));
    // The rows listed before ended inside section 524, so narrowing from them alone would find 524
    // matches. The 60000 found here are fewer than the bound, so they are listed whole and the
    // note is hidden.
    QCOMPARE(qsizetype(widget.strings_model->rowCount()), kSections);
    QVERIFY(widget.cut_label->isHidden());
    QCOMPARE(widget.strings_model->record(1234), qsizetype(1234) * 1000 + 999);
    const int far = int(kSections - 1);
    QCOMPARE(widget.strings_model->text(far, StringsWidget::kString), QStringLiteral("odd string 999"));
    // Row 59999 gives 59999 x 1000 + 999 = 59999999, the last string of the last section.
    QCOMPARE(widget.strings_model->record(far), total - 1);
}

QTEST_MAIN(TestStringsWidget)
#include "test_strings_widget.moc"
