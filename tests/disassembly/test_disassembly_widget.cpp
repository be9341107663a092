// The disassembly tab: line texts, the 1,000-instruction window and its
// markers, the jump control with its warnings and caret, and the notice form.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>

#include "core/constants.h"
#include "model/pe_parser.h"
#include "tests/support/pe_builder.h"
#include "ui/fake_ui.h"
#include "views/disassembly_widget.h"

using lumen::DisassemblyWidget;
using lumen::SectionEntry;
using lumen::ui::FakeUi;
using lumen::ui::MessageKind;

namespace {

// Many expected texts below spell this address out as 0x00001000, so changing it means changing
// them too. Tests that pair builder_section with mixed_address also need the builder's first
// section to start here.
constexpr uint64_t BASE = 0x1000;

// Alternates "nop" (1 byte) and "xor eax, eax" (2 bytes), so addresses are
// not a multiple of the index.
QByteArray mixed_code(int instructions) {
    // The result holds `instructions` instructions, not bytes. Four of them take 1 + 2 + 1 + 2 = 6
    // bytes, which is where the range end 0x00001006 in the jump warnings comes from.
    QByteArray code;
    for (int i = 0; i < instructions; ++i) {
        code += (i % 2 == 0) ? QByteArray("\x90", 1) : QByteArray("\x31\xC0", 2);
    }
    return code;
}

// Each nop and xor pair takes 3 bytes, and an odd index adds the nop's single byte. Index 1200
// gives 0x1000 + 600 * 3 = 0x1708; index 49 gives 0x1000 + 24 * 3 + 1 = 0x1049.
uint64_t mixed_address(int index) { return BASE + static_cast<uint64_t>(index / 2) * 3 + index % 2; }

// Builds the expected line without calling the widget's own formatting. The mnemonic is padded to
// eight characters and followed by one space, so a nop line ends in six spaces that must not be
// trimmed.
QString mixed_line(int index) {
    const QString address =
        "0x" + QString::number(mixed_address(index), 16).toUpper().rightJustified(8, QLatin1Char('0'));
    return index % 2 == 0 ? address + ":  nop      " : address + ":  xor      eax, eax";
}

// Builds a section in memory with no file behind it, and both sizes equal the data length. Tests
// use it to choose the address or name freely; builder_section goes through a real image instead.
SectionEntry code_section(const QByteArray& data, uint64_t virtual_address = BASE,
                          const QString& name = QStringLiteral(".text")) {
    SectionEntry section;
    section.name = name;
    section.virtual_address = virtual_address;
    section.virtual_size = static_cast<uint64_t>(data.size());
    section.raw_data_size = static_cast<uint64_t>(data.size());
    section.characteristics = 0x60000020;
    section.data = data;
    return section;
}

// The first section of a builder-made image holding `code`, read back by the loader.
SectionEntry builder_section(const QByteArray& code) {
    // The directory and its file vanish when this function returns. The parser is declared later,
    // so it is destroyed before the directory is removed.
    QTemporaryDir dir;
    const QString path = dir.filePath("code.exe");
    // A failed write gives a section without data, which the callers notice because their expected
    // listing does not appear.
    if (!lumen::testing::PEBuilder().add_section(".text", code).write(path)) return {};
    lumen::PEParser parser(path);
    return parser.sections().value(0);
}

// Splitting keeps empty parts, so the blank line beside a marker counts as a line. An empty text
// area yields one empty string, not an empty list.
QStringList text_lines(const DisassemblyWidget& widget) {
    return widget.disasm_text->toPlainText().split(QLatin1Char('\n'));
}

// Goes through the input field and the Return key as a user would, so the field's connection to
// the jump is tested as well. Tests that call it keep a FakeUi alive and read the warnings from
// its messages.
void jump(DisassemblyWidget& widget, const QString& input) {
    widget.address_input->setText(input);
    QTest::keyClick(widget.address_input, Qt::Key_Return);
}

}  // namespace

// Each test builds its own widget, so no window position, caret or label style carries over from
// one test to the next. Functions ending in _data supply the rows for the test of the same name.
class TestDisassemblyWidget : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void notice_form_without_capstone();
    void mode_from_architecture_data();
    void mode_from_architecture();
    void line_texts_data();
    void line_texts();
    void fixture_text_section_data();
    void fixture_text_section();
    void first_window_of_2500();
    void jump_moves_window_and_caret();
    void jump_button_and_style_timer();
    void jump_centres_and_highlights_its_line_data();
    void jump_centres_and_highlights_its_line();
    void jump_targets_data();
    void jump_targets();
    void jump_warnings_data();
    void jump_warnings();
    void jump_before_any_disassembly();
    void undecodable_bytes_end_the_listing();
    void small_listing_range_is_not_bounded();
};

void TestDisassemblyWidget::initTestCase() {
    // A skip in initTestCase skips every test in the class. The expected lines are Capstone's
    // output, so they cannot be produced without it.
    if (!lumen::HAS_CAPSTONE) QSKIP("built without Capstone");
}

void TestDisassemblyWidget::notice_form_without_capstone() {
    // The second argument selects the form, so the notice can be tested in a build that has
    // Capstone.
    DisassemblyWidget widget(nullptr, false);
    QVERIFY(widget.notice_label);
    QCOMPARE(widget.notice_label->text(),
             "Capstone library not installed.\n\nInstall with: sudo apt-get install libcapstone-dev");
    QCOMPARE(widget.notice_label->alignment(), Qt::AlignCenter);
    QVERIFY(widget.findChildren<QLineEdit*>().isEmpty());
    QVERIFY(widget.findChildren<QPlainTextEdit*>().isEmpty());
    QVERIFY(widget.findChildren<QPushButton*>().isEmpty());
    // The notice is the only label, so the info label that the other tests read is not among the
    // children in this form.
    QCOMPARE(widget.findChildren<QLabel*>().size(), 1);
    // Asking for a listing in this form must do nothing: there is no text area to fill, and the
    // stored listing stays empty.
    widget.disassemble_section(code_section(mixed_code(10)), "x86");
    QVERIFY(widget.full_disasm.empty());
}

void TestDisassemblyWidget::mode_from_architecture_data() {
    QTest::addColumn<QString>("architecture");
    QTest::addColumn<QString>("first_line");
    // 48 89 C8: "mov rax, rcx" in 64-bit mode, "dec eax; mov eax, ecx" in 32-bit mode.
    QTest::newRow("x64") << "x64 (64-bit)" << "0x00001000:  mov      rax, rcx";
    QTest::newRow("64-bit alone") << "64-bit" << "0x00001000:  mov      rax, rcx";
    QTest::newRow("x86") << "x86 (32-bit)" << "0x00001000:  dec      eax";
    // This name and the two 0x64 rows below contain the digits 64 without meaning 64-bit x86.
    // Looking for "64" alone would choose the wrong mode for them.
    QTest::newRow("ARM64 decodes as x86") << "ARM64" << "0x00001000:  dec      eax";
    QTest::newRow("ARM") << "ARM" << "0x00001000:  dec      eax";
    QTest::newRow("unknown") << "Unknown (0x1234)" << "0x00001000:  dec      eax";
    QTest::newRow("unknown 0x64") << "Unknown (0x64)" << "0x00001000:  dec      eax";
    QTest::newRow("unknown 0x64ab") << "Unknown (0x64ab)" << "0x00001000:  dec      eax";
    QTest::newRow("fallback") << "x86" << "0x00001000:  dec      eax";
}

void TestDisassemblyWidget::mode_from_architecture() {
    QFETCH(QString, architecture);
    DisassemblyWidget widget(nullptr, true);
    widget.disassemble_section(code_section(QByteArray::fromHex("4889c8")), architecture);
    // Only the first line is compared, because the same three bytes make one instruction in 64-bit
    // mode and two in 32-bit mode.
    QTEST(text_lines(widget).first(), "first_line");
}

void TestDisassemblyWidget::line_texts_data() {
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<quint64>("virtual_address");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("no operands keep the padding")
        << QByteArray::fromHex("9031c0") << quint64(0x2000)
        << QStringList{"0x00002000:  nop      ", "0x00002001:  xor      eax, eax"};
    // The mnemonic has nine letters, one more than the padded column, so the operands move right
    // and a single space still separates them.
    QTest::newRow("long mnemonic is not cut")
        << QByteArray::fromHex("f20f2cc0") << quint64(0x10)
        << QStringList{"0x00000010:  cvttsd2si eax, xmm0"};
    // Eight digits is a minimum width: a nine-digit address is printed whole instead of being cut
    // or wrapped.
    QTest::newRow("address wider than eight digits")
        << QByteArray::fromHex("90") << quint64(0x123456789)
        << QStringList{"0x123456789:  nop      "};
}

void TestDisassemblyWidget::line_texts() {
    QFETCH(QByteArray, code);
    QFETCH(quint64, virtual_address);
    DisassemblyWidget widget(nullptr, true);
    widget.disassemble_section(code_section(code, virtual_address), "x86 (32-bit)");
    QTEST(text_lines(widget), "lines");
}

void TestDisassemblyWidget::fixture_text_section_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("x64");
    QTest::newRow("PE32") << "lumen32.exe" << false;
    QTest::newRow("PE32+") << "lumen64.exe" << true;
}

void TestDisassemblyWidget::fixture_text_section() {
    QFETCH(QString, file);
    QFETCH(bool, x64);
    FakeUi fake;
    lumen::PEParser parser(QStringLiteral(LUMEN_FIXTURES_DIR "/") + file);
    QVERIFY(parser.pe_info());
    const QString architecture = parser.pe_info()->architecture;
    // Checks the choice of mode on the architecture text the loader really produces, before any
    // listing depends on it.
    QCOMPARE(DisassemblyWidget::_is_64_bit(architecture), x64);
    // Stays empty when the image has no .text section, and the size check after the loop then
    // fails the test.
    SectionEntry text;
    for (const SectionEntry& section : parser.sections()) {
        if (section.name == ".text") text = section;
    }
    QVERIFY(text.data.size() > 0);

    DisassemblyWidget widget(nullptr, true);
    widget.disassemble_section(text, architecture);
    const int n = widget.full_disasm.size();
    QVERIFY(n > 0);
    QCOMPARE(widget.info_label->text(),
             QStringLiteral("Disassembled %1 instructions | Section: .text").arg(n));
    const QStringList lines = text_lines(widget);
    // Above 1000 instructions the listing shows the first 1000, a blank line and the marker for
    // what is hidden below, 1002 lines in all. Otherwise it has one line per instruction and no
    // marker.
    QCOMPARE(lines.size(), n > 1000 ? 1002 : n);
    const QString first = "0x" + QString::number(text.virtual_address, 16).toUpper().rightJustified(8, '0');
    QVERIFY2(lines[0].startsWith(first + ":  "), qPrintable(lines[0]));

    // The section's own address (an RVA) finds its first instruction.
    jump(widget, QString::number(text.virtual_address, 16));
    QVERIFY(fake.messages.isEmpty());
    QCOMPARE(widget.disasm_text->textCursor().blockNumber(), 0);

    // The other mode reads the same bytes differently.
    DisassemblyWidget other(nullptr, true);
    other.disassemble_section(text, x64 ? "x86 (32-bit)" : "x64 (64-bit)");
    // Guards against a mode that is accepted but ignored: if both modes gave the same lines, the
    // checks above could pass with the wrong one.
    QVERIFY(text_lines(other) != lines);
}

void TestDisassemblyWidget::first_window_of_2500() {
    DisassemblyWidget widget(nullptr, true);
    widget.disassemble_section(builder_section(mixed_code(2500)), "x86 (32-bit)");
    QCOMPARE(widget.full_disasm.size(), 2500);
    QCOMPARE(widget.info_label->text(), "Disassembled 2500 instructions | Section: .text");
    QCOMPARE(widget.info_label->styleSheet(), "color: #888;");

    const QStringList lines = text_lines(widget);
    QCOMPARE(lines.size(), 1002);
    QCOMPARE(lines[0], mixed_line(0));
    QCOMPARE(lines[999], mixed_line(999));
    QCOMPARE(lines[1000], QString());
    QCOMPARE(lines[1001], "... (1500 instructions hidden below) ...");
    QCOMPARE(widget.disasm_text->textCursor().position(), 0);
}

void TestDisassemblyWidget::jump_moves_window_and_caret() {
    FakeUi fake;
    DisassemblyWidget widget(nullptr, true);
    widget.disassemble_section(builder_section(mixed_code(2500)), "x86 (32-bit)");
    // The window opens 100 entries before the target, at 1200 - 100 = 1100, and runs to entry
    // 2099, which leaves 2500 - 2100 = 400 hidden below.
    const uint64_t target = mixed_address(1200);
    jump(widget, QString::number(target, 16));
    QVERIFY(fake.messages.isEmpty());

    const QStringList lines = text_lines(widget);
    QCOMPARE(lines.size(), 2 + 1000 + 2);
    QCOMPARE(lines[0], "... (1100 instructions hidden above) ...");
    QCOMPARE(lines[1], QString());
    QCOMPARE(lines[2], mixed_line(1100));
    QCOMPARE(lines[102], mixed_line(1200));
    QCOMPARE(lines[1001], mixed_line(2099));
    QCOMPARE(lines[1002], QString());
    QCOMPARE(lines[1003], "... (400 instructions hidden below) ...");

    const QTextCursor caret = widget.disasm_text->textCursor();
    QCOMPARE(caret.blockNumber(), 102);
    QCOMPARE(caret.positionInBlock(), 0);
    // The end of the range in the label is exclusive: 2100 is shown although the last listed entry
    // is 2099.
    QCOMPARE(widget.info_label->text(),
             QStringLiteral("Jumped to 0x%1 | Showing instructions 1100-2100")
                 .arg(QString::number(target, 16).toUpper().rightJustified(8, '0')));
}

void TestDisassemblyWidget::jump_centres_and_highlights_its_line_data() {
    QTest::addColumn<int>("entry");
    QTest::newRow("inside the listing") << 1200;
    // The window starts at 2499 - 100 = 2399, so the target is the last line of the text. It can
    // reach the middle only if the view may scroll past the end of the document.
    QTest::newRow("the last instruction") << 2499;
}

// The line a jump lands on stands near the middle of the text area with the
// caret at its start and a highlight in the theme's selection colours; the
// next window drops the highlight.
void TestDisassemblyWidget::jump_centres_and_highlights_its_line() {
    QFETCH(int, entry);
    FakeUi fake;
    DisassemblyWidget widget(nullptr, true);
    // A fixed size and an exposed window are needed before the jump, because the viewport height
    // and the caret rectangle measured below depend on real layout.
    widget.resize(900, 600);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    widget.disassemble_section(builder_section(mixed_code(2500)), "x86 (32-bit)");
    jump(widget, QString::number(mixed_address(entry), 16));
    QVERIFY(fake.messages.isEmpty());

    const QTextCursor caret = widget.disasm_text->textCursor();
    QCOMPARE(caret.blockNumber(), 102);
    QCOMPARE(caret.positionInBlock(), 0);
    QCOMPARE(caret.block().text(), mixed_line(entry));
    const int height = widget.disasm_text->viewport()->height();
    const int middle = widget.disasm_text->cursorRect().center().y();
    // Accepts the middle third rather than an exact centre, since line height depends on the font.
    // With a viewport 480 pixels high, the line's centre must lie between 160 and 320.
    QVERIFY2(middle > height / 3 && middle < 2 * height / 3,
             qPrintable(QStringLiteral("line at %1 of %2").arg(middle).arg(height)));

    const QList<QTextEdit::ExtraSelection> highlights = widget.disasm_text->extraSelections();
    QCOMPARE(highlights.size(), 1);
    QCOMPARE(highlights[0].cursor.blockNumber(), 102);
    QCOMPARE(highlights[0].format.background().color(), QColor(0x00, 0x33, 0x00));
    QCOMPARE(highlights[0].format.foreground().color(), QColor(0x00, 0xff, 0x00));
    // With this property the highlight covers the whole width of the line, not just its
    // characters.
    QVERIFY(highlights[0].format.boolProperty(QTextFormat::FullWidthSelection));

    // A new listing must clear the highlight, which would otherwise mark a line that has nothing
    // to do with the last jump.
    widget.disassemble_section(builder_section(mixed_code(20)), "x86 (32-bit)");
    QVERIFY(widget.disasm_text->extraSelections().isEmpty());
}

void TestDisassemblyWidget::jump_button_and_style_timer() {
    FakeUi fake;
    DisassemblyWidget widget(nullptr, true);
    widget.disassemble_section(code_section(mixed_code(300)), "x86 (32-bit)");
    widget.address_input->setText("0x1003");
    QPushButton* button = nullptr;
    for (QPushButton* candidate : widget.findChildren<QPushButton*>()) {
        // The button is found by its caption, so renaming it breaks this test at the check after
        // the loop.
        if (candidate->text() == "Jump") button = candidate;
    }
    QVERIFY(button);
    button->click();
    QCOMPARE(widget.disasm_text->textCursor().blockNumber(), 2);  // entry 2 at 0x1003
    QCOMPARE(widget.info_label->styleSheet(), "color: #0f0; font-weight: bold;");
    // The two checks bracket the timer: the jump style must still be there after 1.5 seconds and
    // be gone within 2 more. Only the style reverts; the text stays.
    QTest::qWait(1500);
    QCOMPARE(widget.info_label->styleSheet(), "color: #0f0; font-weight: bold;");
    QTRY_COMPARE_WITH_TIMEOUT(widget.info_label->styleSheet(), QStringLiteral("color: #888;"), 2000);
    QCOMPARE(widget.info_label->text(), "Jumped to 0x00001003 | Showing instructions 0-1000");
}

void TestDisassemblyWidget::jump_targets_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("caret_line");
    QTest::addColumn<QString>("info");
    // A section of 400 mixed instructions at 0x401000: entry i lies at 0x401000 + (i/2)*3 + i%2.
    QTest::newRow("bare digits") << "401000" << 0 << "Jumped to 0x00401000 | Showing instructions 0-1000";
    QTest::newRow("0x prefix") << "0x401000" << 0 << "Jumped to 0x00401000 | Showing instructions 0-1000";
    QTest::newRow("0X prefix, spaces") << " 0X401000 " << 0
                                       << "Jumped to 0x00401000 | Showing instructions 0-1000";
    // Entry 7 lies at 0x401000 + 3 * 3 + 1 = 0x40100A. The label prints the digits in upper case
    // whatever the input used.
    QTest::newRow("mixed-case digits") << "0x40100a" << 7 << "Jumped to 0x0040100A | Showing instructions 0-1000";
    // An address between two starts goes to the next instruction, here entry 2 at 0x401003, not
    // back to the one that contains it. The label still shows the address as typed.
    QTest::newRow("inside an instruction") << "401002" << 2  // inside entry 1 (0x401001, 2 bytes)
                                           << "Jumped to 0x00401002 | Showing instructions 0-1000";
    // The same rule sends any address below the section to its first instruction instead of
    // raising a warning.
    QTest::newRow("below the section") << "0x10" << 0 << "Jumped to 0x00000010 | Showing instructions 0-1000";
    QTest::newRow("leading zeros") << "0x0000000000401003" << 2
                                   << "Jumped to 0x00401003 | Showing instructions 0-1000";
    // Entry 150 (0x4010E1): window starts at 50, the entry stands on line 102.
    QTest::newRow("past the first hundred") << "4010e1" << 102
                                            << "Jumped to 0x004010E1 | Showing instructions 50-1050";
}

void TestDisassemblyWidget::jump_targets() {
    QFETCH(QString, input);
    FakeUi fake;
    DisassemblyWidget widget(nullptr, true);
    widget.disassemble_section(code_section(mixed_code(400), 0x401000), "x86 (32-bit)");
    jump(widget, input);
    // Any warning fails the row, and its text is printed to show why the jump was refused.
    QVERIFY2(fake.messages.isEmpty(), qPrintable(fake.last_message().text));
    QTEST(widget.disasm_text->textCursor().blockNumber(), "caret_line");
    QTEST(widget.info_label->text(), "info");
}

void TestDisassemblyWidget::jump_warnings_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    // The upper end of the range is the section's start plus its size, 0x1000 + 6, so it is one
    // past the last byte.
    const QString not_found =
        "Address %1 not found in disassembly.\n\nSection range: 0x00001000 - 0x00001006";
    const QString invalid = "'%1' is not a valid hexadecimal address.\n\nExamples: 0x00401000, 401000";
    QTest::newRow("empty") << "" << "Invalid Input" << "Please enter an address (e.g., 0x00401000)";
    QTest::newRow("spaces") << "   " << "Invalid Input" << "Please enter an address (e.g., 0x00401000)";
    QTest::newRow("zz") << "zz" << "Invalid Address" << invalid.arg("zz");
    // Spaces are trimmed before the input is quoted back, so the message shows 0x without them. A
    // prefix with no digits is invalid, not zero.
    QTest::newRow("prefix only") << " 0x " << "Invalid Address" << invalid.arg("0x");
    QTest::newRow("sign") << "-1000" << "Invalid Address" << invalid.arg("-1000");
    // 0x1005 is inside the section, but the last instruction starts at 0x1004, so none starts at
    // or after it.
    QTest::newRow("after the last instruction") << "1005" << "Address Not Found"
                                                << not_found.arg("0x00001005");
    // The listing uses addresses relative to the image base. An address with a base of 0x400000
    // added lies far beyond the section and is not found.
    QTest::newRow("image base included") << "0x00401000" << "Address Not Found"
                                         << not_found.arg("0x00401000");
    // Input too large for 64 bits is still valid hexadecimal, so it counts as not found, and the
    // message repeats every digit instead of a wrapped value.
    QTest::newRow("wider than 64 bits") << "1fffffffffffffffff" << "Address Not Found"
                                        << not_found.arg("0x1FFFFFFFFFFFFFFFFF");
}

void TestDisassemblyWidget::jump_warnings() {
    QFETCH(QString, input);
    FakeUi fake;
    DisassemblyWidget widget(nullptr, true);
    // Four instructions: 0x1000, 0x1001 (2 bytes), 0x1003, 0x1004 (2 bytes).
    widget.disassemble_section(code_section(mixed_code(4)), "x86 (32-bit)");
    // Kept to show that a refused jump leaves both the listing and the label as they were.
    const QString before = widget.disasm_text->toPlainText();
    const QString info_before = widget.info_label->text();
    jump(widget, input);
    // QCOMPARE leaves the test on a mismatch, so the indexing below is reached only when exactly
    // one message was recorded.
    QCOMPARE(fake.messages.size(), 1);
    QCOMPARE(fake.messages[0].kind, MessageKind::Warning);
    QCOMPARE(fake.messages[0].parent, static_cast<QWidget*>(&widget));
    QTEST(fake.messages[0].title, "title");
    QTEST(fake.messages[0].text, "text");
    QCOMPARE(widget.disasm_text->toPlainText(), before);
    QCOMPARE(widget.info_label->text(), info_before);
}

void TestDisassemblyWidget::jump_before_any_disassembly() {
    FakeUi fake;
    DisassemblyWidget widget(nullptr, true);
    QVERIFY(widget.disasm_text->toPlainText().isEmpty());
    QVERIFY(widget.info_label->text().isEmpty());
    // The input is a valid address, so the warning can only be about the missing listing.
    jump(widget, "1000");
    QCOMPARE(fake.messages.size(), 1);
    QCOMPARE(fake.messages[0].title, "No Disassembly");
    QCOMPARE(fake.messages[0].text, "Please disassemble a section first.");
}

void TestDisassemblyWidget::undecodable_bytes_end_the_listing() {
    FakeUi fake;
    DisassemblyWidget widget(nullptr, true);
    // FF FF does not decode: nothing after it is listed.
    widget.disassemble_section(code_section(QByteArray::fromHex("9090ffff90")), "x86 (32-bit)");
    QCOMPARE(text_lines(widget),
             (QStringList{"0x00001000:  nop      ", "0x00001001:  nop      "}));
    QCOMPARE(widget.info_label->text(), "Disassembled 2 instructions | Section: .text");

    // A name that looks like markup is shown as the characters it is.
    widget.disassemble_section(code_section(QByteArray::fromHex("ffff90"), BASE, "<b>x</b>"), "x86");
    // The first bytes do not decode, so the result is empty and must replace the two lines of the
    // earlier listing.
    QCOMPARE(widget.full_disasm.size(), 0);
    QCOMPARE(widget.info_label->text(), "Disassembled 0 instructions | Section: <b>x</b>");
    // A QLabel left on its automatic format would take the tags in the name for rich text and hide
    // them.
    QCOMPARE(widget.info_label->textFormat(), Qt::PlainText);
    QVERIFY(widget.disasm_text->toPlainText().isEmpty());
    jump(widget, "1000");
    // A section that yielded no instructions is treated like no disassembly at all, so the user is
    // not told that the address is missing.
    QCOMPARE(fake.last_message().title, "No Disassembly");
}

void TestDisassemblyWidget::small_listing_range_is_not_bounded() {
    FakeUi fake;
    DisassemblyWidget widget(nullptr, true);
    widget.disassemble_section(code_section(mixed_code(50)), "x86 (32-bit)");
    jump(widget, QString::number(mixed_address(49), 16));
    // Entry 49 has fewer than 100 entries before it, so the window start is held at 0. The label
    // adds 1000 to that start without limiting it to the 50 entries that exist.
    QCOMPARE(widget.info_label->text(), "Jumped to 0x00001049 | Showing instructions 0-1000");
    QCOMPARE(widget.disasm_text->textCursor().blockNumber(), 49);
    // Every instruction fits in the window, so neither marker nor blank line is added and line
    // numbers equal entry numbers.
    QCOMPARE(text_lines(widget).size(), 50);
}

// Widgets need a QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(TestDisassemblyWidget)
#include "test_disassembly_widget.moc"
