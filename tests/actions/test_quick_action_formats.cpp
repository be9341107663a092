// The quick actions' text renderings, checked against worked examples and the
// row/chunk/cap limits of each format.
#include <QCryptographicHash>
#include <QtTest>

#include "actions/quick_action_formats.h"

using lumen::QuickActionFormats;
using lumen::StringEntry;

namespace {

// Counts up from `start` and wraps after 0xFF, so ramp(17, 0xF0) is F0 to FF followed by 00.
// Neighbouring bytes differ, which makes a dropped, repeated or swapped byte show up in the
// rendered text.
QByteArray ramp(int n, int start = 0) {
    QByteArray bytes;
    for (int i = 0; i < n; ++i) bytes.append(static_cast<char>((start + i) & 0xFF));
    return bytes;
}

// toHex() gives lower-case digits, so comparisons against this helper also fix the letter case the
// reports must use.
QString digest(QCryptographicHash::Algorithm algorithm, const QByteArray& data) {
    return QString::fromLatin1(QCryptographicHash::hash(data, algorithm).toHex());
}

}  // namespace

// QtTest runs each private slot as a test, except that a slot named with the suffix _data fills
// the table for the slot of the same name without it, which then runs once per row. Renaming one
// of a pair without the other breaks that link.
class TestQuickActionFormats : public QObject {
    Q_OBJECT
private slots:
    void yara_rule_layout();
    void yara_rule_values_data();
    void yara_rule_values();
    void yara_rule_date_is_the_given_day();
    void hash_report_data();
    void hash_report();
    void c_array_data();
    void c_array();
    void byte_literal_chunk_data();
    void byte_literal_chunk();
    void byte_literal_chunks_data();
    void byte_literal_chunks();
    void hex_string_data();
    void hex_string();
    void nasm_data();
    void nasm();
    void shellcode_formats_are_capped_and_ordered();
    void shellcode_file_content_data();
    void shellcode_file_content();
    void strings_report_line_data();
    void strings_report_line();
    void save_dialogs();
    void save_dialog_names_data();
    void save_dialog_names();
};

// Compares one rule in full, character for character. yara_rule_values relies on this layout when
// it picks out single lines by index.
void TestQuickActionFormats::yara_rule_layout() {
    const QByteArray data = QByteArray::fromHex("4D5A90");
    const QString rule = QuickActionFormats::_yara_rule_text(QStringLiteral(".text"), data,
                                                             QDate(2024, 3, 5));
    // The dot of ".text" becomes an underscore in the rule name but stays in the description. The
    // two lines that look blank carry eight spaces, which are part of the expected text.
    const QString expected =
        "rule Detected__text\n"
        "{\n"
        "    meta:\n"
        "        description = \"Auto-generated from .text section\"\n"
        "        author = \"LUMEN of EMBERS\"\n"
        "        date = \"2024-03-05\"\n"
        "        section_sha256 = \"" + digest(QCryptographicHash::Sha256, data) + "\"\n"
        "        \n"
        "    strings:\n"
        "        $hex_sequence = { 4D 5A 90 }\n"
        "        \n"
        "    condition:\n"
        "        $hex_sequence\n"
        "}\n";
    QCOMPARE(rule, expected);
}

void TestQuickActionFormats::yara_rule_values_data() {
    // The column types must match what the rows stream in. Plain string literals are accepted for
    // a QString column because QtTest converts them.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("rule_line");
    QTest::addColumn<QString>("description_line");
    QTest::addColumn<QString>("hex_line");

    // With no data the braces still hold their two padding spaces, one from each side of an empty
    // byte list.
    QTest::newRow("empty section") << "CODE" << QByteArray() << "rule Detected_CODE"
                                   << "        description = \"Auto-generated from CODE section\""
                                   << "        $hex_sequence = {  }";
    // The name is placed between "from " and " section", so an empty one leaves two spaces in a
    // row.
    QTest::newRow("empty name") << "" << QByteArray("\x01", 1) << "rule Detected_"
                                << "        description = \"Auto-generated from  section\""
                                << "        $hex_sequence = { 01 }";
    QTest::newRow("dots") << "my.sec.x" << QByteArray::fromHex("ab") << "rule Detected_my_sec_x"
                          << "        description = \"Auto-generated from my.sec.x section\""
                          << "        $hex_sequence = { AB }";
    QTest::newRow("separators kept in the rule")
        << "/4" << QByteArray::fromHex("90") << "rule Detected_/4"
        << "        description = \"Auto-generated from /4 section\""
        << "        $hex_sequence = { 90 }";
    QTest::newRow("quote and backslash unescaped")
        << "a\"b\\c" << QByteArray::fromHex("ff") << "rule Detected_a\"b\\c"
        << "        description = \"Auto-generated from a\"b\\c section\""
        << "        $hex_sequence = { FF }";

    // One length below, one at and one above the 32-byte limit of the listing. At 33 the ramp's
    // last byte is 0xE0 + 32, wrapped to 00, and the expected list must end at FF without it.
    // Starting at 0xE0 also keeps every expected value at two digits, so no zero padding is needed
    // here.
    for (int n : {31, 32, 33}) {
        QStringList hex;
        for (int i = 0; i < qMin(n, 32); ++i) {
            hex.append(QString::number(0xE0 + i, 16).toUpper());
        }
        QTest::addRow("%d bytes", n) << ".text" << ramp(n, 0xE0) << "rule Detected__text"
                                     << "        description = \"Auto-generated from .text section\""
                                     << "        $hex_sequence = { " + hex.join(' ') + " }";
    }
}

void TestQuickActionFormats::yara_rule_values() {
    QFETCH(QString, name);
    QFETCH(QByteArray, data);
    const QStringList lines =
        QuickActionFormats::_yara_rule_text(name, data, QDate(2031, 12, 31)).split('\n');
    // Has to come before the indexing below: a failing QCOMPARE leaves the test function, so a
    // shorter rule is reported here instead of being read past its end.
    QCOMPARE(lines.size(), 15);  // fourteen lines, each ended by a line feed
    QCOMPARE(lines.last(), QString());
    QTEST(lines[0], "rule_line");
    QTEST(lines[3], "description_line");
    QTEST(lines[9], "hex_line");
    // The digest covers every byte, not only the 32 listed.
    QCOMPARE(lines[6], "        section_sha256 = \"" + digest(QCryptographicHash::Sha256, data) + "\"");
}

// The day is an argument, so the result does not depend on the clock. The 9th and the 10th show
// that month and day are padded to two digits: "2025-01-09", then "2025-01-10".
void TestQuickActionFormats::yara_rule_date_is_the_given_day() {
    const QByteArray data("x");
    const QString before = QuickActionFormats::_yara_rule_text("s", data, QDate(2025, 1, 9));
    const QString after = QuickActionFormats::_yara_rule_text("s", data, QDate(2025, 1, 10));
    QCOMPARE(before.split('\n')[5], QStringLiteral("        date = \"2025-01-09\""));
    QCOMPARE(after.split('\n')[5], QStringLiteral("        date = \"2025-01-10\""));
}

void TestQuickActionFormats::hash_report_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("three bytes") << QByteArray::fromHex("00275c");
    // One byte more than the 1024 the shellcode formats keep, which shows that the hash report
    // applies no such cap: both its size and its digests cover all 1025 bytes.
    QTest::newRow("1025 bytes") << ramp(1025);
}

void TestQuickActionFormats::hash_report() {
    QFETCH(QByteArray, data);
    const QString report = QuickActionFormats::_hash_report_text(QStringLiteral(".rdata"), data);
    // arg() binds to the first literal alone, so the size is filled in before the digest lines are
    // appended.
    const QString expected = QStringLiteral("Section: .rdata\nSize: %1 bytes\n\n").arg(data.size()) +
                             "MD5:    " + digest(QCryptographicHash::Md5, data) + "\n" +
                             "SHA1:   " + digest(QCryptographicHash::Sha1, data) + "\n" +
                             "SHA256: " + digest(QCryptographicHash::Sha256, data) + "\n";
    QCOMPARE(report, expected);
    // The expected text above gets its digests from Qt. For empty input the well-known MD5 and
    // SHA-256 values are written out as well, so this row does not rest on the helper alone.
    if (data.isEmpty()) {
        QVERIFY(report.contains("MD5:    d41d8cd98f00b204e9800998ecf8427e\n"));
        QVERIFY(report.contains("SHA256: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"));
    }
}

void TestQuickActionFormats::c_array_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("middle");  // the lines between the first and "};"

    // Empty input still gives one line between the braces, holding just the four-space indent.
    QTest::newRow("empty") << QByteArray() << QStringList{"    "};
    QTest::newRow("worked example") << QByteArray::fromHex("00275c")
                                    << QStringList{"    0x00, 0x27, 0x5c"};
    // Exactly one full row of 12, from 0xf4 to 0xff, with no comma after the last value. The
    // 13-byte row below shows the other side: the full row ends in a comma because another
    // follows, and the single byte left over has none.
    QTest::newRow("12 bytes, one row")
        << ramp(12, 0xf4)
        << QStringList{"    0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff"};
    QTest::newRow("13 bytes, two rows")
        << ramp(13)
        << QStringList{"    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b,",
                       "    0x0c"};
}

void TestQuickActionFormats::c_array() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, middle);
    const QString text = QuickActionFormats::_c_array_text(bytes);
    // The text ends at "};" with no line feed; the line feed is added when the content is made for
    // a file, as shellcode_file_content checks.
    QCOMPARE(text, "unsigned char shellcode[] = {\n" + middle.join('\n') + "\n};");
}

// The literals follow Python's own way of printing bytes: single quotes by default, double quotes
// when the data holds a single quote and no double quote.
void TestQuickActionFormats::byte_literal_chunk_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("literal");
    QTest::newRow("abc") << QByteArray("abc") << "b'abc'";
    // Bytes 00 27 5c: the quote in the data makes the delimiter a double quote, so it needs no
    // escape itself, while 00 becomes \x00 and the backslash is doubled.
    QTest::newRow("single quote picks double") << QByteArray::fromHex("00275c") << "b\"\\x00'\\\\\"";
    // With both kinds of quote present the delimiter goes back to a single quote, and just the
    // single quote in the data is escaped.
    QTest::newRow("both quotes") << QByteArray::fromHex("2722") << "b'\\'\"'";
    QTest::newRow("double quote only") << QByteArray::fromHex("22") << "b'\"'";
    QTest::newRow("named escapes and high bytes") << QByteArray::fromHex("090a0d7f80")
                                                  << "b'\\t\\n\\r\\x7f\\x80'";
    // Both ends of the printable range: 0x20 and 0x7e appear as themselves, while 0x1f just below
    // and 0xff above become \x escapes.
    QTest::newRow("printable edges") << QByteArray::fromHex("1f207eff") << "b'\\x1f ~\\xff'";
}

void TestQuickActionFormats::byte_literal_chunk() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, literal);
    QCOMPARE(QuickActionFormats::_byte_literal_text(bytes),
             "shellcode = (\n    " + literal + "\n)");
}

void TestQuickActionFormats::byte_literal_chunks_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("middle");

    const QByteArray forty(40, 'A');
    QTest::newRow("empty") << QByteArray() << QStringList{"    "};
    QTest::newRow("40 bytes, one chunk") << forty << QStringList{"    b'" + QString(40, 'A') + "'"};
    // A chunk holds 40 bytes. The 41st starts a new literal, and " +" follows each literal but the
    // last so that Python joins them inside the parentheses.
    QTest::newRow("41 bytes, two chunks")
        << forty + "B" << QStringList{"    b'" + QString(40, 'A') + "' +", "    b'B'"};
    // A quote at index 7 lies in the first chunk alone. That chunk must switch to double quotes
    // while the second keeps single ones; choosing one delimiter for the whole input would fail
    // this row.
    QByteArray quoted = forty;
    quoted[7] = '\'';
    QString first_chunk = QString(40, 'A');
    first_chunk[7] = '\'';
    QTest::newRow("delimiter chosen per chunk")
        << quoted + QByteArray(40, 'C')
        << QStringList{"    b\"" + first_chunk + "\" +", "    b'" + QString(40, 'C') + "'"};
}

void TestQuickActionFormats::byte_literal_chunks() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, middle);
    QCOMPARE(QuickActionFormats::_byte_literal_text(bytes),
             "shellcode = (\n" + middle.join('\n') + "\n)");
}

void TestQuickActionFormats::hex_string_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    // Empty input keeps the pair of quotes, unlike the NASM form, which gives no text at all.
    QTest::newRow("empty") << QByteArray() << "\"\"";
    QTest::newRow("worked example") << QByteArray::fromHex("00275c") << "\"\\x00\\x27\\x5c\"";
    QTest::newRow("high byte") << QByteArray::fromHex("ab") << "\"\\xab\"";
}

void TestQuickActionFormats::hex_string() {
    QFETCH(QByteArray, bytes);
    QTEST(QuickActionFormats::_hex_string_text(bytes), "text");
}

void TestQuickActionFormats::nasm_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("worked example") << QByteArray::fromHex("00275c") << "db 0x00, 0x27, 0x5C";
    // Sixteen bytes fill a line, so the seventeenth, wrapped to 00, gets its own "db". No comma
    // joins the lines, since each is a complete directive. Digits are upper-case here, lower-case
    // in the C form.
    QTest::newRow("17 bytes")
        << ramp(17, 0xF0)
        << "db 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, "
           "0xFE, 0xFF\ndb 0x00";
}

void TestQuickActionFormats::nasm() {
    QFETCH(QByteArray, bytes);
    QTEST(QuickActionFormats::_nasm_text(bytes), "text");
}

// Works on 1025 bytes so that exactly one lies beyond the 1024-byte cap. Equal results for the
// full and the shortened input show that this last byte reaches none of the formats.
void TestQuickActionFormats::shellcode_formats_are_capped_and_ordered() {
    const QByteArray section = ramp(1025, 7);
    const auto formats = QuickActionFormats::_shellcode_formats(section);
    const auto capped = QuickActionFormats::_shellcode_formats(section.left(1024));
    QCOMPARE(formats, capped);

    QStringList names;
    for (const auto& pair : formats) names.append(pair.first);
    // The extra parentheses keep the preprocessor from splitting the braced list into separate
    // macro arguments at its commas. The order checked here is what the indices 0 to 3 below
    // depend on.
    QCOMPARE(names, (QStringList{"C Array", "Python", "Hex String", "Assembly (NASM)"}));

    const QByteArray cap = section.left(1024);
    QCOMPARE(formats[0].second, QuickActionFormats::_c_array_text(cap));
    QCOMPARE(formats[1].second, QuickActionFormats::_byte_literal_text(cap));
    QCOMPARE(formats[2].second, QuickActionFormats::_hex_string_text(cap));
    QCOMPARE(formats[3].second, QuickActionFormats::_nasm_text(cap));

    // At the cap: 86 C rows (85 of 12 and one of 4), 26 chunks (25 of 40 and
    // one of 24), 64 NASM lines of 16.
    const QStringList c_lines = formats[0].second.split('\n');
    // The 2 stands for the opening line and the closing "};". The opening line is index 0, so row
    // n sits at index n: row 85 is the last full one (85 * 12 = 1020) and row 86 holds the
    // remaining 4 bytes without a trailing comma.
    QCOMPARE(c_lines.size(), 86 + 2);
    QCOMPARE(c_lines[85].count("0x"), 12);
    QVERIFY(c_lines[85].endsWith(','));
    QCOMPARE(c_lines[86].count("0x"), 4);
    QVERIFY(!c_lines[86].endsWith(','));

    const QStringList py_lines = formats[1].second.split('\n');
    // Framed like the C text, so chunk n is at index n. Chunk 25 ends at byte 1000 and is still
    // followed by a " +"; chunk 26 holds the last 24 bytes and is not.
    QCOMPARE(py_lines.size(), 26 + 2);
    QVERIFY(py_lines[25].endsWith(" +"));
    QVERIFY(!py_lines[26].endsWith(" +"));

    const QStringList nasm_lines = formats[3].second.split('\n');
    // No framing lines here, and 1024 / 16 leaves no remainder, so every line must be full.
    QCOMPARE(nasm_lines.size(), 64);
    for (const QString& line : nasm_lines) QCOMPARE(line.count("0x"), 16);
    // One escape per byte: printable bytes are escaped too, otherwise the count would fall below
    // 1024.
    QCOMPARE(formats[2].second.count("\\x"), 1024);
}

// The ending of the chosen file name decides the form. It is matched with its case, so "a.H" and
// "a.PY" get raw bytes, and just the final ending counts, so "a.h.bin" is raw as well.
void TestQuickActionFormats::shellcode_file_content_data() {
    QTest::addColumn<QString>("file_name");
    QTest::addColumn<bool>("is_text");
    QTest::newRow("a.h") << "/tmp/a.h" << true;
    QTest::newRow("a.py") << "/tmp/a.py" << true;
    QTest::newRow("a.H") << "/tmp/a.H" << false;
    QTest::newRow("a.PY") << "/tmp/a.PY" << false;
    QTest::newRow("a.bin") << "/tmp/a.bin" << false;
    QTest::newRow("no ending") << "/tmp/a" << false;
    QTest::newRow("a.h.bin") << "/tmp/a.h.bin" << false;
}

void TestQuickActionFormats::shellcode_file_content() {
    QFETCH(QString, file_name);
    QFETCH(bool, is_text);
    const QByteArray section = ramp(1025, 0x20);
    const QByteArray cap = section.left(1024);
    const auto content = QuickActionFormats::_shellcode_file_content(section, file_name);
    QCOMPARE(content.is_text, is_text);
    if (!is_text) {
        // Raw output is cut to the first 1024 bytes just like the text forms.
        QCOMPARE(content.bytes, cap);
    } else if (file_name.endsWith(".h")) {
        QCOMPARE(content.text, QuickActionFormats::_c_array_text(cap) + "\n");
        QVERIFY(content.text.endsWith("};\n"));
    } else {
        // Reached by the ".py" row alone. A script starts with an interpreter line and a blank
        // line, then the same literal text as the Python format, closed by a line feed.
        QCOMPARE(content.text, "#!/usr/bin/env python3\n\n" +
                                   QuickActionFormats::_byte_literal_text(cap) + "\n");
    }
}

void TestQuickActionFormats::strings_report_line_data() {
    QTest::addColumn<quint64>("offset");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("line");
    // The quint64 casts are needed because a row value must have exactly the type its column was
    // declared with.
    QTest::newRow("worked example") << quint64(0x40) << "ascii" << "Hello"
                                    << "[0x00000040] (ascii) Hello\n";
    // Eight digits is a minimum width, so this nine-digit offset is printed whole. The "%1" in the
    // value must come through as it is; filling the value in before a later arg() call would let
    // that call replace it.
    QTest::newRow("wide offset, unicode") << quint64(0x123456789) << "unicode" << "\u00e9t\u00e9 %1"
                                          << "[0x123456789] (unicode) \u00e9t\u00e9 %1\n";
}

void TestQuickActionFormats::strings_report_line() {
    QFETCH(quint64, offset);
    QFETCH(QString, encoding);
    QFETCH(QString, value);
    StringEntry entry;
    entry.value = value;
    entry.offset = offset;
    entry.encoding = encoding;
    // Set although the expected line has no place for it: the section must not appear in the
    // report line.
    entry.section = ".text";
    QTEST(QuickActionFormats::_strings_report_line(entry), "line");
}

void TestQuickActionFormats::save_dialogs() {
    const auto rule = QuickActionFormats::_rule_save_dialog(".text");
    QCOMPARE(rule.title, "Save YARA Rule");
    // The rule's proposed name turns the leading dot into an underscore, whereas the shellcode and
    // strings names below keep it.
    QCOMPARE(rule.proposed_name, "_text.yar");
    QCOMPARE(rule.filter, "YARA Rules (*.yar);;All Files (*.*)");

    const auto shellcode = QuickActionFormats::_shellcode_save_dialog(".text");
    QCOMPARE(shellcode.title, "Save Shellcode");
    QCOMPARE(shellcode.proposed_name, ".text_shellcode.bin");
    QCOMPARE(shellcode.filter, "Binary (*.bin);;C Header (*.h);;Python (*.py);;All Files (*.*)");

    const auto strings = QuickActionFormats::_strings_save_dialog(".text");
    QCOMPARE(strings.title, "Export Strings");
    QCOMPARE(strings.proposed_name, ".text_strings.txt");
    QCOMPARE(strings.filter, "Text Files (*.txt);;All Files (*.*)");
}

void TestQuickActionFormats::save_dialog_names_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("shellcode");
    QTest::addColumn<QString>("strings");
    QTest::newRow(".text") << ".text" << "_text.yar" << ".text_shellcode.bin" << ".text_strings.txt";
    QTest::newRow("empty") << "" << ".yar" << "_shellcode.bin" << "_strings.txt";
    // Names from the file never reach the dialog as a directory.
    QTest::newRow("long-name reference") << "/4" << "_4.yar" << "_4_shellcode.bin"
                                         << "_4_strings.txt";
    // Two different mappings. In all three names slash, backslash and colon become underscores;
    // the rule name replaces dots too. So "../a\b:c" turns into "___a_b_c" for the rule and
    // ".._a_b_c" for the other two.
    QTest::newRow("parent, backslash, drive") << "../a\\b:c" << "___a_b_c.yar"
                                              << ".._a_b_c_shellcode.bin" << ".._a_b_c_strings.txt";
    // The \x01 stands last in its literal because a hexadecimal escape would take in any hex
    // digits that followed it.
    QTest::newRow("control characters") << "a\tb\x01" << "a_b_.yar" << "a_b__shellcode.bin"
                                        << "a_b__strings.txt";
}

void TestQuickActionFormats::save_dialog_names() {
    QFETCH(QString, name);
    QTEST(QuickActionFormats::_rule_save_dialog(name).proposed_name, "rule");
    QTEST(QuickActionFormats::_shellcode_save_dialog(name).proposed_name, "shellcode");
    QTEST(QuickActionFormats::_strings_save_dialog(name).proposed_name, "strings");
}

// Runs on a QCoreApplication, so no display is needed. The .moc include below supplies the
// meta-object code for a Q_OBJECT class defined in a .cpp file; without it the program does not
// link.
QTEST_GUILESS_MAIN(TestQuickActionFormats)
#include "test_quick_action_formats.moc"
