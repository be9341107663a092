// The PE information tab: the three texts from a file summary built in code
// (sizes, hex widths, local time, verdicts) and from loaded files.
// Local times are those of America/New_York, the zone the suites run in.
#include <QCryptographicHash>
#include <QFile>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QtTest>

#include "model/pe_parser.h"
#include "tests/support/pe_builder.h"
#include "views/pe_info_widget.h"

using namespace lumen;

namespace {

// Checks the exact wording and number formats that PEInfoWidget writes into its three read-only
// boxes. Most tests take the complete record built here, change the fields under test, pass it to
// display_info and compare a line, a beginning or an end of the resulting text. The remaining
// display tests send files through PEParser first, so parser and widget are checked together.
// Expected times are written out for one time zone, and a run in another zone fails on them.
PEInfo sample_info() {
    PEInfo info;
    // The %1 in the path would be taken for a placeholder if the text were built by chained
    // QString::arg calls with the path filled in early, so it shows whether the path is inserted
    // literally.
    info.filepath = QStringLiteral("/samples/%1 tool.exe");
    info.filesize = 1234567;
    info.md5 = QStringLiteral("d41d8cd98f00b204e9800998ecf8427e");
    info.sha1 = QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709");
    info.sha256 = QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // The stamp is 23:31:30 UTC on 13 February 2009, which is 18:31:30 in New York's winter time,
    // five hours behind.
    info.compile_time = QDateTime::fromSecsSinceEpoch(1234567890, Qt::UTC).toLocalTime();
    info.architecture = QStringLiteral("x86");
    info.subsystem = QStringLiteral("Windows GUI");
    info.entry_point = 0x1A2B;
    info.image_base = 0x400000;
    info.checksum = 0;
    info.entropy = 6.123;
    info.is_packed = false;
    info.is_signed = true;
    return info;
}

// Gives the first line that starts with the label, so a test can check one field without fixing
// the rest of the box. With no such line the result is a null string, and the caller's comparison
// with a filled line fails.
QString line_of(const QPlainTextEdit* box, const QString& label) {
    for (const QString& line : box->toPlainText().split(QLatin1Char('\n'))) {
        if (line.startsWith(label)) return line;
    }
    return QString();
}

}  // namespace

class TestPEInfoWidget : public QObject {
    Q_OBJECT

private slots:
    void boxes();
    void full_texts();
    void file_sizes_data();
    void file_sizes();
    void compile_times_data();
    void compile_times();
    void header_numbers_data();
    void header_numbers();
    void verdicts_and_entropy_data();
    void verdicts_and_entropy();
    void no_record_clears();
    void loaded_fixtures_data();
    void loaded_fixtures();
    void loaded_builder_image();
};

void TestPEInfoWidget::boxes() {
    PEInfoWidget widget;
    const QList<QGroupBox*> groups = widget.findChildren<QGroupBox*>();
    // The indexed checks below need three groups, so a missing one has to stop the test here.
    // Their order follows the order in which the widget's children were added.
    QCOMPARE(groups.size(), 3);
    QCOMPARE(groups[0]->title(), QStringLiteral("File Information"));
    QCOMPARE(groups[1]->title(), QStringLiteral("File Hashes"));
    QCOMPARE(groups[2]->title(), QStringLiteral("PE Header Information"));
    QVERIFY(groups[0]->isAncestorOf(widget.file_info_text));
    QVERIFY(groups[1]->isAncestorOf(widget.hash_text));
    QVERIFY(groups[2]->isAncestorOf(widget.header_text));
    for (const QPlainTextEdit* box : {widget.file_info_text, widget.hash_text, widget.header_text}) {
        QVERIFY(box->isReadOnly());
        QVERIFY(box->toPlainText().isEmpty());
    }
    QCOMPARE(widget.file_info_text->maximumHeight(), 200);
    QCOMPARE(widget.hash_text->maximumHeight(), 150);
    // QFont::family() returns the family that was asked for, not the one the system substitutes,
    // so this holds on machines without Courier installed.
    QCOMPARE(widget.hash_text->font().family(), QStringLiteral("Courier"));
    QCOMPARE(widget.hash_text->font().pointSize(), 9);
    // The window theme alone gives the boxes their look.
    QVERIFY(widget.styleSheet().isEmpty());
    // Goes through the nested children too, since a style sheet set on an inner box would override
    // the theme just as one on the widget would. A failure prints the class of the child
    // concerned.
    for (const QWidget* child : widget.findChildren<QWidget*>())
        QVERIFY2(child->styleSheet().isEmpty(), qPrintable(child->metaObject()->className()));
}

void TestPEInfoWidget::full_texts() {
    PEInfoWidget widget;
    // The size line shows 1234567 / 1048576 = 1.177, rounded to 1.18, and the entropy of 6.123 is
    // cut to 6.12 by the same two-decimal format.
    widget.display_info(sample_info());
    // The path's "%1" stays as it is.
    QCOMPARE(widget.file_info_text->toPlainText(),
             QStringLiteral("Filepath: /samples/%1 tool.exe\nFile Size: 1,234,567 bytes (1.18 MB)\n"
                            "Compile Time: 2009-02-13 18:31:30\nArchitecture: x86\nSubsystem: Windows GUI\n"));
    QCOMPARE(widget.hash_text->toPlainText(),
             QStringLiteral("MD5:    d41d8cd98f00b204e9800998ecf8427e\n"
                            "SHA1:   da39a3ee5e6b4b0d3255bfef95601890afd80709\n"
                            "SHA256: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"));
    QCOMPARE(widget.header_text->toPlainText(),
             QStringLiteral("Entry Point: 0x00001A2B\nImage Base: 0x00400000\nChecksum: 0x00000000\n"
                            "Entropy: 6.12 bits/byte\nLikely Packed: NO\nDigitally Signed: YES\n"));
}

void TestPEInfoWidget::file_sizes_data() {
    QTest::addColumn<qulonglong>("size");
    QTest::addColumn<QString>("line");
    QTest::newRow("empty") << 0ull << "File Size: 0 bytes (0.00 MB)";
    QTest::newRow("512") << 512ull << "File Size: 512 bytes (0.00 MB)";
    QTest::newRow("999") << 999ull << "File Size: 999 bytes (0.00 MB)";
    QTest::newRow("1000") << 1000ull << "File Size: 1,000 bytes (0.00 MB)";
    // The MB figure divides by 1,048,576 and rounds to two decimals. 5242 bytes give 0.004999 and
    // so 0.00, while 5243 give 0.0050001 and so 0.01: the two rows sit on either side of the
    // rounding step.
    QTest::newRow("5 KiB rounds down") << 5242ull << "File Size: 5,242 bytes (0.00 MB)";
    QTest::newRow("rounds up to 0.01") << 5243ull << "File Size: 5,243 bytes (0.01 MB)";
    // One byte short of a MiB is 0.999999, which already rounds to 1.00. The exact byte count in
    // front is what tells this row and the next two apart.
    QTest::newRow("one byte short of 1 MiB") << 1048575ull << "File Size: 1,048,575 bytes (1.00 MB)";
    QTest::newRow("1 MiB") << 1048576ull << "File Size: 1,048,576 bytes (1.00 MB)";
    QTest::newRow("1 MiB and a byte") << 1048577ull << "File Size: 1,048,577 bytes (1.00 MB)";
    QTest::newRow("1,234,567") << 1234567ull << "File Size: 1,234,567 bytes (1.18 MB)";
    // The size is above the 32-bit range, so a narrowed value would show here. It also fixes that
    // the byte count gets thousands separators and the MB figure does not.
    QTest::newRow("5 GiB") << 5368709120ull << "File Size: 5,368,709,120 bytes (5120.00 MB)";
}

void TestPEInfoWidget::file_sizes() {
    QFETCH(qulonglong, size);
    QFETCH(QString, line);
    PEInfo info = sample_info();
    // Changes the size alone, leaving the rest of the sample record valid for display.
    info.filesize = size;
    PEInfoWidget widget;
    widget.display_info(info);
    QCOMPARE(line_of(widget.file_info_text, QStringLiteral("File Size:")), line);
}

void TestPEInfoWidget::compile_times_data() {
    QTest::addColumn<qlonglong>("seconds");
    QTest::addColumn<QString>("line");
    // Second 0 is midnight UTC on 1 January 1970, which five hours behind falls on the last
    // evening of 1969.
    QTest::newRow("epoch, previous local day") << 0ll << "Compile Time: 1969-12-31 19:00:00";
    QTest::newRow("winter, 24-hour clock") << 1700000000ll << "Compile Time: 2023-11-14 17:13:20";
    // July is four hours behind UTC, not five: 04:26:40 UTC becomes 00:26:40. A fixed winter
    // offset would give 23:26:40 on the day before.
    QTest::newRow("summer time, padded fields") << 1690000000ll << "Compile Time: 2023-07-22 00:26:40";
    // This is the highest unsigned 32-bit value, 2^32 - 1. Taken as signed it would be -1 and show
    // a time in 1969.
    QTest::newRow("largest stamp") << 4294967295ll << "Compile Time: 2106-02-07 01:28:15";
}

void TestPEInfoWidget::compile_times() {
    QFETCH(qlonglong, seconds);
    QFETCH(QString, line);
    PEInfo info = sample_info();
    info.compile_time = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toLocalTime();
    PEInfoWidget widget;
    widget.display_info(info);
    QCOMPARE(line_of(widget.file_info_text, QStringLiteral("Compile Time:")), line);
    // The same moment held in UTC is still shown in local time.
    info.compile_time = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    // The widget is used again with the same moment in another time specification, so the
    // conversion to local time has to happen in display_info and cannot be left to whoever fills
    // the record.
    widget.display_info(info);
    QCOMPARE(line_of(widget.file_info_text, QStringLiteral("Compile Time:")), line);
}

void TestPEInfoWidget::header_numbers_data() {
    QTest::addColumn<qulonglong>("entry_point");
    QTest::addColumn<qulonglong>("image_base");
    QTest::addColumn<qulonglong>("checksum");
    QTest::addColumn<QString>("text");
    // Eight digits are a minimum width, not a limit. 0x2F1A9 is padded to 0002F1A9, while
    // 0x140000000 has nine digits and must keep them.
    QTest::newRow("64-bit base wider than eight digits")
        << 0x1000ull << 0x140000000ull << 0x2F1A9ull
        << "Entry Point: 0x00001000\nImage Base: 0x140000000\nChecksum: 0x0002F1A9\n";
    QTest::newRow("addresses 0") << 0ull << 0ull << 0ull
                                 << "Entry Point: 0x00000000\nImage Base: 0x00000000\nChecksum: 0x00000000\n";
    // Sixteen digits come out in full when the base uses its whole 64 bits. A signed or 32-bit
    // step on the way would change this row.
    QTest::newRow("widest values") << 0xFFFFFFFFull << 0xFFFFFFFFFFFFFFFFull << 0xABCDEF01ull
                                   << "Entry Point: 0xFFFFFFFF\nImage Base: 0xFFFFFFFFFFFFFFFF\nChecksum: 0xABCDEF01\n";
}

void TestPEInfoWidget::header_numbers() {
    QFETCH(qulonglong, entry_point);
    QFETCH(qulonglong, image_base);
    QFETCH(qulonglong, checksum);
    QFETCH(QString, text);
    PEInfo info = sample_info();
    info.entry_point = entry_point;
    info.image_base = image_base;
    info.checksum = checksum;
    PEInfoWidget widget;
    widget.display_info(info);
    // Compares the beginning only, because the entropy and verdict lines that follow come from the
    // unchanged sample record. The whole text is printed on failure.
    QVERIFY2(widget.header_text->toPlainText().startsWith(text), qPrintable(widget.header_text->toPlainText()));
}

void TestPEInfoWidget::verdicts_and_entropy_data() {
    QTest::addColumn<double>("entropy");
    QTest::addColumn<bool>("packed");
    QTest::addColumn<bool>("is_signed");
    QTest::addColumn<QString>("tail");
    // 7.996 shows that entropy is rounded and not cut off, which would give 7.99. The packed
    // verdict carries its reason in brackets, and the plain NO has none.
    QTest::newRow("packed, unsigned, rounds up to 8.00")
        << 7.996 << true << false << "Entropy: 8.00 bits/byte\nLikely Packed: YES (High Entropy)\nDigitally Signed: NO\n";
    QTest::newRow("plain, signed") << 4.5 << false << true
                                   << "Entropy: 4.50 bits/byte\nLikely Packed: NO\nDigitally Signed: YES\n";
    QTest::newRow("zero") << 0.0 << false << false
                          << "Entropy: 0.00 bits/byte\nLikely Packed: NO\nDigitally Signed: NO\n";
    QTest::newRow("exactly 7") << 7.0 << false << false
                               << "Entropy: 7.00 bits/byte\nLikely Packed: NO\nDigitally Signed: NO\n";
}

void TestPEInfoWidget::verdicts_and_entropy() {
    QFETCH(double, entropy);
    QFETCH(bool, packed);
    QFETCH(bool, is_signed);
    QFETCH(QString, tail);
    PEInfo info = sample_info();
    info.entropy = entropy;
    // The verdict is set in the record directly, so each row states entropy and flag together and
    // no parser decides between them.
    info.is_packed = packed;
    info.is_signed = is_signed;
    PEInfoWidget widget;
    widget.display_info(info);
    // Compares the end of the text, which includes the final line break, so a line added after the
    // signature verdict would fail the test.
    QVERIFY2(widget.header_text->toPlainText().endsWith(tail), qPrintable(widget.header_text->toPlainText()));
}

void TestPEInfoWidget::no_record_clears() {
    PEInfoWidget widget;
    widget.display_info(sample_info());
    PEInfo other = sample_info();
    other.filepath = QStringLiteral("/b.dll");
    widget.display_info(other);  // each load replaces the texts
    // A count of one shows that the second record replaced the first. Appending would leave two
    // path lines.
    QCOMPARE(widget.file_info_text->toPlainText().count(QStringLiteral("Filepath:")), 1);
    QVERIFY(widget.file_info_text->toPlainText().startsWith(QStringLiteral("Filepath: /b.dll\n")));
    // The argument is optional, and an empty one has to clear all three boxes instead of leaving
    // the previous file's values on screen.
    widget.display_info(std::nullopt);
    QVERIFY(widget.file_info_text->toPlainText().isEmpty());
    QVERIFY(widget.hash_text->toPlainText().isEmpty());
    QVERIFY(widget.header_text->toPlainText().isEmpty());
}

void TestPEInfoWidget::loaded_fixtures_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("file_info");  // after the Filepath line
    QTest::addColumn<QString>("header");     // up to the entropy line
    // The expected header part stops after the checksum's 0x, so the digits are not fixed here.
    // The entry point is left out as well, which is why the test searches within the text and does
    // not compare its beginning.
    QTest::newRow("32-bit") << "lumen32.exe"
                            << "File Size: 22,528 bytes (0.02 MB)\nCompile Time: 1969-12-31 19:00:00\n"
                               "Architecture: x86 (32-bit)\nSubsystem: Windows GUI\n"
                            << "Image Base: 0x00400000\nChecksum: 0x";
    QTest::newRow("64-bit") << "lumen64.exe"
                            << "File Size: 23,552 bytes (0.02 MB)\nCompile Time: 1969-12-31 19:00:00\n"
                               "Architecture: x64 (64-bit)\nSubsystem: Windows GUI\n"
                            << "Image Base: 0x140000000\nChecksum: 0x";
}

void TestPEInfoWidget::loaded_fixtures() {
    QFETCH(QString, file);
    QFETCH(QString, file_info);
    QFETCH(QString, header);
    // The directory macro has to expand to a string literal, because it is joined with the slash
    // at compile time.
    const QString path = QStringLiteral(LUMEN_FIXTURES_DIR "/") + file;
    PEParser parser(path);
    PEInfoWidget widget;
    widget.display_info(parser.pe_info());
    // Linked with a zero time stamp: the epoch in local time.
    QCOMPARE(widget.file_info_text->toPlainText(), QStringLiteral("Filepath: ") + path + QLatin1Char('\n') + file_info);
    QVERIFY2(widget.header_text->toPlainText().contains(header), qPrintable(widget.header_text->toPlainText()));
    QVERIFY(widget.header_text->toPlainText().endsWith(QStringLiteral("\nLikely Packed: NO\nDigitally Signed: NO\n")));

    QFile bytes(path);
    QVERIFY(bytes.open(QIODevice::ReadOnly));
    // The digests are computed again from the raw bytes on disk, so the expected values do not
    // depend on the parser and need no update when a fixture is rebuilt.
    const QByteArray content = bytes.readAll();
    QCOMPARE(widget.hash_text->toPlainText(),
             QStringLiteral("MD5:    %1\nSHA1:   %2\nSHA256: %3\n")
                 .arg(QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex()),
                      QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex()),
                      QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex())));
}

void TestPEInfoWidget::loaded_builder_image() {
    testing::PEBuilder builder;
    // An image base of 0x180000000 does not fit in 32 bits, so the builder is switched to PE32+,
    // whose base field has 64.
    builder.set_pe32_plus(true)
        .set_image_base(0x180000000ull)
        .set_entry_point(0)
        .set_checksum(0xBEEF)
        .set_timestamp(1690000000)
        .set_subsystem(3)
        .add_section(".text", QByteArray(0x300, '\x90'));
    // An overlay that brings the file to exactly 1 MiB.
    builder.set_overlay(QByteArray(int(1048576 - builder.build().size()), '\0'));
    // Declared before the parser so that it is destroyed after it, and the directory with the file
    // is removed once nothing in the test uses them.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("wide.exe"));
    QVERIFY(builder.write(path));
    PEParser parser(path);
    PEInfoWidget widget;
    widget.display_info(parser.pe_info());
    QCOMPARE(widget.file_info_text->toPlainText(),
             QStringLiteral("Filepath: %1\nFile Size: 1,048,576 bytes (1.00 MB)\nCompile Time: 2023-07-22 00:26:40\n"
                            "Architecture: x64 (64-bit)\nSubsystem: Windows Console\n")
                 .arg(path));
    // Nearly the whole file is zero bytes, so the entropy is close to 0. The expected text ends at
    // 0.0 and leaves the second decimal open, as it depends on the few header and section bytes.
    QVERIFY2(widget.header_text->toPlainText().startsWith(
                 QStringLiteral("Entry Point: 0x00000000\nImage Base: 0x180000000\nChecksum: 0x0000BEEF\n"
                                "Entropy: 0.0")),
             qPrintable(widget.header_text->toPlainText()));
}

QTEST_MAIN(TestPEInfoWidget)
#include "test_pe_info_widget.moc"
