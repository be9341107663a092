// The Advanced Analysis tab: overlay, packer and signature boxes, and saving
// the overlay, on builder-made files and the committed fixtures.
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtEndian>
#include <QtTest>

#include "tests/support/file_io.h"
#include "tests/support/pe_builder.h"
#include "ui/fake_ui.h"
#include "views/advanced_analysis_widget.h"

using lumen::AdvancedAnalysisWidget;
using lumen::testing::PEBuilder;

namespace {

using lumen::testing::read_file;
using lumen::testing::write_file;

// The widget's style sheets are compared as whole strings, so a changed space or order of
// properties fails a test as a changed colour does.
const QString GREEN = QStringLiteral("color: #00ff00;");
const QString ORANGE = QStringLiteral("color: #ff6600;");
const QString ORANGE_BOLD = QStringLiteral("color: #ff6600; font-weight: bold;");
const QString UNSIGNED_TEXT = QStringLiteral(
    "Digital Signature Information:\n\n✗ File is NOT digitally signed\n\nUnsigned files are more likely to be:\n"
    "• Malware\n• Modified/tampered files\n• Unofficial software");
const QString SAVE_FILTER = QStringLiteral("Binary Files (*.bin);;All Files (*.*)");

// Returns null after a warning when the file does not parse. The analyze() helper then leaves the
// widget as it was, and the test fails on its own comparisons.
std::unique_ptr<pecoff::PEFile> open_pe(const QString& path) {
    std::string error;
    auto pe = pecoff::PEFile::open(path.toStdString(), error);
    if (!pe) qWarning("cannot open %s: %s", qPrintable(path), error.c_str());
    return pe;
}

// A distinct byte pattern, so a shifted or truncated copy shows.
QByteArray pattern(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    // i * 7 alone repeats after 256 bytes. Adding i / 251 breaks that period: byte 0 is 0, while
    // byte 256 is (1792 + 1) & 0xFF = 1, so a copy shifted by 256 differs too.
    for (qsizetype i = 0; i < size; ++i) bytes[i] = char((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// A file whose single section ends at `section_end`, followed by `overlay`.
QByteArray image_with_overlay(uint32_t section_end, const QByteArray& overlay) {
    // A throwaway one-byte section tells where the builder puts the first section's raw data. The
    // real section is then filled up to `section_end`: with raw data at 0x400, an end of 0x1000
    // takes 0xC00 bytes. `section_end` must lie above that offset, because the subtraction is
    // unsigned and would wrap to a huge size.
    const uint32_t raw = PEBuilder().add_section(".text", "x").layout().section_raw_offsets[0];
    PEBuilder b;
    b.add_section(".text", QByteArray(qsizetype(section_end - raw), '\x90'));
    if (!overlay.isEmpty()) b.set_overlay(overlay);
    return b.build();
}

// COFF symbol records and a string table holding `names`, as a linker that
// keeps symbols writes them after the sections.
QByteArray symbol_tables(int records, const QByteArray& names) {
    // A COFF symbol record is 18 bytes. The string table that follows begins with a little-endian
    // length that counts its own four bytes. Ten records and 26 bytes of names give 180 + 4 + 26 =
    // 210 bytes, with 30 in the length field.
    QByteArray bytes(records * 18, '\x11');
    QByteArray size(4, '\0');
    qToLittleEndian<quint32>(quint32(4 + names.size()), size.data());
    return bytes + size + names;
}

// Points the COFF header's PointerToSymbolTable and NumberOfSymbols at `offset` and `records`.
QByteArray with_symbol_pointer(QByteArray image, const lumen::testing::BuilderLayout& layout, uint32_t offset,
                               uint32_t records) {
    // The two fields lie 8 and 12 bytes into the COFF file header, so `coff_offset` has to be that
    // header's own offset, past the PE signature. `image` is taken by value, which leaves the
    // caller's bytes unpatched.
    qToLittleEndian<quint32>(offset, image.data() + layout.coff_offset + 8);
    qToLittleEndian<quint32>(records, image.data() + layout.coff_offset + 12);
    return image;
}

// Eight upper-case hexadecimal digits, as the overlay box writes offsets after "0x".
QString hex8(uint32_t value) { return QString::number(value, 16).toUpper().rightJustified(8, QLatin1Char('0')); }

// The three places are filled by one arg() call with three strings: offset with its "0x", size
// with thousands separators, and kilobytes with two decimals.
const QString OVERLAY_WARNING = QStringLiteral(
    "✓ Overlay detected!\nOffset: %1\nSize: %2 bytes (%3 KB)\n\nThis data exists after the last PE section.\n"
    "Could be: installer data, resources, or malicious payload.");

}  // namespace

// Drives the widget through files written to one temporary directory, which lasts for the whole
// run and is shared by the tests. A test makes a FakeUi and then the widget, analyses an image
// with analyze(), and checks the labels, boxes and stored overlay. The fake is never handed to the
// widget, yet it records the widget's dialogs and messages and answers its save dialog from
// `save_answers`. As it is declared first, it outlives the widget. Cases that save rely on the
// source file staying on disk after the analysis.
class TestAdvancedAnalysisWidget : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // Analyses `image` written to `name`; the parsed file is released afterwards,
    // as when the document is closed.
    QString analyze(AdvancedAnalysisWidget& widget, const QByteArray& image, double entropy = 5.0,
                    const QString& name = QStringLiteral("sample.exe")) {
        // The default name is reused, so a later analysis overwrites the earlier sample. Tests
        // that change or remove the source afterwards use the returned path.
        const QString path = dir.filePath(name);
        if (!write_file(path, image)) qWarning("cannot write %s", qPrintable(path));
        const auto pe = open_pe(path);
        if (pe) widget.analyze(*pe, path, entropy);
        return path;
    }

private slots:
    // Qt Test runs these slots in order of declaration and calls a slot named with "_data" first
    // to make the rows for its test. A data slot that is renamed alone no longer feeds its test.
    void starts_empty();
    void overlay_label_data();
    void overlay_label();
    void file_without_overlay_disables_the_button();
    void known_tables_are_named_not_warned_about_data();
    void known_tables_are_named_not_warned_about();
    void packer_box_data();
    void packer_box();
    void signature_box_data();
    void signature_box();
    void extract_writes_the_bytes_still_there_data();
    void extract_writes_the_bytes_still_there();
    void extract_cancelled_or_without_overlay();
    void extract_failures_data();
    void extract_failures();
};

void TestAdvancedAnalysisWidget::starts_empty() {
    lumen::ui::FakeUi fake;
    AdvancedAnalysisWidget widget;
    QCOMPARE(widget.overlay_label->text(), QStringLiteral("No overlay detected"));
    QVERIFY(widget.overlay_label->wordWrap());
    QVERIFY(!widget.extract_overlay_btn->isEnabled());
    QCOMPARE(widget.extract_overlay_btn->text(), QStringLiteral("Extract Overlay..."));
    QVERIFY(widget.packer_list->isReadOnly() && widget.cert_text->isReadOnly());
    QCOMPARE(widget.packer_list->maximumHeight(), 150);
    QCOMPARE(widget.cert_text->maximumHeight(), 150);
    // Before an analysis there is neither an overlay nor a path. extract_overlay() must cope with
    // this state, as extract_cancelled_or_without_overlay() checks.
    QVERIFY(!widget.overlay_data.has_value());
    QVERIFY(widget.filepath.isEmpty());
    QStringList titles;
    // findChildren() returns the boxes in the order of the object tree, so this comparison fixes
    // their order as well as their titles.
    for (const QGroupBox* box : widget.findChildren<QGroupBox*>()) titles.append(box->title());
    QCOMPARE(titles, (QStringList{"Overlay Detection", "Packer/Protector Detection", "Digital Signature"}));
}

void TestAdvancedAnalysisWidget::overlay_label_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("size_text");
    QTest::addColumn<QString>("kilobytes");

    // The byte count has thousands separators and the kilobytes have none: 1048576 bytes read
    // "1,048,576" but "1024.00".
    QTest::newRow("1536 bytes") << 1536 << "1,536" << "1.50";
    QTest::newRow("one megabyte, no separator in KB") << 1048576 << "1,048,576" << "1024.00";
    // 128 / 1024 is exactly 0.125, which binary floating point holds without error, so this is a
    // true tie. Rounding to the even digit gives 0.12, where rounding half up would give 0.13.
    // Likewise 0.625 becomes 0.62, and 1.375 becomes 1.38 because 8 is even.
    QTest::newRow("0.125 ties to even, down") << 128 << "128" << "0.12";
    QTest::newRow("0.625 ties to even, down") << 640 << "640" << "0.62";
    QTest::newRow("1.375 ties to even, up") << 1408 << "1,408" << "1.38";
    // 6 / 1024 is 0.00586 and rounds up to 0.01; 5 / 1024 is 0.00488 and rounds down to 0.00. The
    // two rows enclose the step at 0.005.
    QTest::newRow("above a tie rounds up") << 6 << "6" << "0.01";
    QTest::newRow("a few bytes") << 5 << "5" << "0.00";
    QTest::newRow("no tie") << 1000000 << "1,000,000" << "976.56";
}

void TestAdvancedAnalysisWidget::overlay_label() {
    QFETCH(int, size);
    QFETCH(QString, size_text);
    QFETCH(QString, kilobytes);

    lumen::ui::FakeUi fake;
    AdvancedAnalysisWidget widget;
    // The section is filled to end at 0x12000, so the overlay starts there and the label shows the
    // offset padded to eight digits, 0x00012000.
    const QString path = analyze(widget, image_with_overlay(0x12000, pattern(size)));
    QCOMPARE(widget.overlay_label->text(),
             QStringLiteral("✓ Overlay detected!\nOffset: 0x00012000\nSize: %1 bytes (%2 KB)\n\n"
                            "This data exists after the last PE section.\n"
                            "Could be: installer data, resources, or malicious payload.")
                 .arg(size_text, kilobytes));
    QCOMPARE(widget.overlay_label->styleSheet(), ORANGE_BOLD);
    QVERIFY(widget.extract_overlay_btn->isEnabled());
    QCOMPARE(widget.filepath, path);
    // Must come before the two reads below, since dereferencing an empty optional is undefined.
    // QVERIFY leaves the test at once when it fails.
    QVERIFY(widget.overlay_data);
    QCOMPARE(widget.overlay_data->offset, uint64_t(0x12000));
    QCOMPARE(widget.overlay_data->size, uint64_t(size));
}

void TestAdvancedAnalysisWidget::file_without_overlay_disables_the_button() {
    lumen::ui::FakeUi fake;
    AdvancedAnalysisWidget widget;
    analyze(widget, image_with_overlay(0x1000, pattern(64)), 5.0, QStringLiteral("with.exe"));
    QVERIFY(widget.extract_overlay_btn->isEnabled());
    // The same widget gets a second file, so the overlay, style and button state left by the first
    // must all be reset.
    analyze(widget, image_with_overlay(0x1000, QByteArray()), 5.0, QStringLiteral("without.exe"));
    QCOMPARE(widget.overlay_label->text(), QStringLiteral("✓ No overlay detected - file ends at last section"));
    QCOMPARE(widget.overlay_label->styleSheet(), GREEN);
    QVERIFY(!widget.extract_overlay_btn->isEnabled());
    QVERIFY(!widget.overlay_data.has_value());
    // A direct call goes round the disabled button: the method itself has to return before it
    // opens a dialog.
    widget.extract_overlay();
    QVERIFY(fake.file_dialogs.isEmpty());
}

void TestAdvancedAnalysisWidget::known_tables_are_named_not_warned_about_data() {
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("style");
    QTest::addColumn<qint64>("overlay_offset");  // -1: no overlay to save
    QTest::addColumn<qint64>("overlay_size");

    // A WIN_CERTIFICATE header takes 8 bytes before the 6000 of content, hence the 6,008 bytes in
    // the texts below. That is a multiple of 8, so the table needs no padding at its end.
    const QByteArray certificate = PEBuilder::win_certificate(QByteArray(6000, 'S'));
    {
        PEBuilder b;
        b.add_section(".text", QByteArray(0x1001, '\x90'));  // ends off the 8-byte grid: padding before the table
        b.set_certificate_table(certificate);
        const auto layout = b.layout();
        // Makes sure that the row really has padding between the section and the table. Without
        // that gap it would not show that padding alone is not reported as an overlay.
        QVERIFY(*layout.certificate_offset > layout.image_end);
        QTest::newRow("signed file, nothing else")
            << b.build()
            << QStringLiteral("✓ No overlay detected - the data after the last section is:\n"
                              "• the certificate table (signature) at 0x%1, 6,008 bytes")
                   .arg(hex8(*layout.certificate_offset))
            << GREEN << qint64(-1) << qint64(0);
    }
    {
        PEBuilder b;
        b.add_section(".text", QByteArray(0x1000, '\x90'));
        b.set_certificate_table(certificate);
        b.set_overlay(pattern(1536));
        // The layout is taken once the section, certificate and overlay are all set, because the
        // offsets depend on what comes before them.
        const auto layout = b.layout();
        QTest::newRow("signed file with data appended after the table")
            << b.build()
            << OVERLAY_WARNING.arg("0x" + hex8(*layout.overlay_offset),
                                   "1,536", "1.50") +
                   QStringLiteral("\n\nAlso after the last section, not part of the overlay:\n"
                                  "• the certificate table (signature) at 0x%1, 6,008 bytes")
                       .arg(hex8(*layout.certificate_offset))
            << ORANGE_BOLD << qint64(*layout.overlay_offset) << qint64(1536);
    }
    // The explicit length of 26 keeps the terminating NUL, which a QByteArray made from the bare
    // literal would drop. The tables then come to 210 bytes.
    const QByteArray symbols = symbol_tables(10, QByteArray("a_rather_long_symbol_name\0", 26));
    {
        PEBuilder b;
        b.add_section(".text", QByteArray(0x1000, '\x90'));
        // The builder places the tables as an overlay, and the patched header pointer is what
        // makes them known. The same bytes without a valid pointer are an overlay, as a later row
        // shows.
        b.set_overlay(symbols);
        const auto layout = b.layout();
        QTest::newRow("unstripped MinGW-style image")
            << with_symbol_pointer(b.build(), layout, *layout.overlay_offset, 10)
            << QStringLiteral("✓ No overlay detected - the data after the last section is:\n"
                              "• the COFF symbol and string table at 0x%1, %2 bytes")
                   .arg(hex8(*layout.overlay_offset))
                   .arg(symbols.size())
            << GREEN << qint64(-1) << qint64(0);
    }
    {
        PEBuilder b;
        b.add_section(".text", QByteArray(0x1000, '\x90'));
        b.set_overlay(symbols + pattern(100));
        const auto layout = b.layout();
        // The overlay proper starts where the string table ends, 210 (0xD2) bytes on: tables at
        // 0x1400 would put it at 0x14D2. Its 100 bytes are 0.0977 KB, shown as 0.10.
        const uint32_t beyond = *layout.overlay_offset + uint32_t(symbols.size());
        QTest::newRow("payload after the symbol tables")
            << with_symbol_pointer(b.build(), layout, *layout.overlay_offset, 10)
            << OVERLAY_WARNING.arg(QStringLiteral("0x") + hex8(beyond),
                                   "100", "0.10") +
                   QStringLiteral("\n\nAlso after the last section, not part of the overlay:\n"
                                  "• the COFF symbol and string table at 0x%1, %2 bytes")
                       .arg(hex8(*layout.overlay_offset))
                       .arg(symbols.size())
            << ORANGE_BOLD << qint64(beyond) << qint64(100);
    }
    {
        PEBuilder b;
        b.add_section(".text", QByteArray(0x1000, '\x90'));
        b.set_overlay(symbols);
        // A million records would need 18,000,000 bytes, far more than the file has. The tables
        // are therefore not recognised, and their 210 bytes (0.205 KB, shown as 0.21) are reported
        // as overlay.
        const auto layout = b.layout();
        // A symbol count that runs past the end of the file names nothing.
        QTest::newRow("symbol pointer claiming more than the file holds")
            << with_symbol_pointer(b.build(), layout, *layout.overlay_offset, 1000000)
            << OVERLAY_WARNING.arg(QStringLiteral("0x") +
                                       hex8(*layout.overlay_offset),
                                   "210", "0.21")
            << ORANGE_BOLD << qint64(*layout.overlay_offset) << qint64(symbols.size());
    }
    QTest::newRow("no sections: the headers are not overlay")
        << PEBuilder().build() << QStringLiteral("✓ No overlay detected - file ends at last section") << GREEN
        << qint64(-1) << qint64(0);
    {
        PEBuilder b;
        b.set_overlay(pattern(64));
        const auto layout = b.layout();
        // With no section to end the image, the headers must count as its end. An offset of zero
        // would make the whole file overlay.
        QVERIFY(*layout.overlay_offset > 0);
        QTest::newRow("no sections: what follows the headers is")
            << b.build()
            << OVERLAY_WARNING.arg(QStringLiteral("0x") +
                                       hex8(*layout.overlay_offset),
                                   "64", "0.06")
            << ORANGE_BOLD << qint64(*layout.overlay_offset) << qint64(64);
    }
}

void TestAdvancedAnalysisWidget::known_tables_are_named_not_warned_about() {
    QFETCH(QByteArray, image);
    QFETCH(QString, text);
    QFETCH(QString, style);
    QFETCH(qint64, overlay_offset);
    QFETCH(qint64, overlay_size);

    lumen::ui::FakeUi fake;
    AdvancedAnalysisWidget widget;
    analyze(widget, image);
    QCOMPARE(widget.overlay_label->text(), text);
    QCOMPARE(widget.overlay_label->styleSheet(), style);
    QCOMPARE(widget.extract_overlay_btn->isEnabled(), overlay_offset >= 0);
    QCOMPARE(widget.overlay_data.has_value(), overlay_offset >= 0);
    // Rows with -1 end here, as there is no overlay to read or save.
    if (overlay_offset < 0) return;
    QCOMPARE(qint64(widget.overlay_data->offset), overlay_offset);
    QCOMPARE(qint64(widget.overlay_data->size), overlay_size);

    // What is saved is the overlay proper, not the tables before it.
    fake.save_answers = {dir.filePath(QStringLiteral("saved-overlay.bin"))};
    widget.extract_overlay();
    // The expected bytes are cut from the input image and not from the widget's own figures, so an
    // offset that is wrong in both label and file still shows.
    QCOMPARE(read_file(dir.filePath(QStringLiteral("saved-overlay.bin")), "<unreadable>"),
             image.mid(overlay_offset, overlay_size));
}

void TestAdvancedAnalysisWidget::packer_box_data() {
    QTest::addColumn<QList<QByteArray>>("sections");
    QTest::addColumn<int>("dll_count");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("style");

    QTest::newRow("UPX and few imports")
        << QList<QByteArray>{"UPX0", ".text"} << 0
        << QStringLiteral("Detected Packers/Protectors:\n\n• UPX\n• Few Imports (Suspicious)\n\n"
                          "⚠ File may be packed or protected")
        << ORANGE;
    // Two DLLs still count as few imports and the three of the next row do not, so these rows fix
    // the limit. They use the same sections, which leaves the import count as the only difference.
    QTest::newRow("only few imports is still a warning")
        << QList<QByteArray>{".text", ".data"} << 2
        << QStringLiteral("Detected Packers/Protectors:\n\n• Few Imports (Suspicious)\n\n"
                          "⚠ File may be packed or protected")
        << ORANGE;
    QTest::newRow("nothing found")
        << QList<QByteArray>{".text", ".data"} << 3
        << QStringLiteral("Detected Packers/Protectors:\n\n• No Packer Detected\n\n✓ File appears to be unpacked")
        << GREEN;
}

void TestAdvancedAnalysisWidget::packer_box() {
    QFETCH(QList<QByteArray>, sections);
    QFETCH(int, dll_count);
    QFETCH(QString, text);
    QFETCH(QString, style);

    PEBuilder b;
    for (const QByteArray& name : sections) b.add_section(name, QByteArray(32, 'A'));
    // One function for each DLL, so the number of DLLs and the number of imported functions are
    // both `dll_count`.
    for (int i = 0; i < dll_count; ++i) b.add_import("lib" + QByteArray::number(i) + ".dll", {{"F", std::nullopt}});
    lumen::ui::FakeUi fake;
    AdvancedAnalysisWidget widget;
    // The entropy of 6.0 is the same for the three rows and adds no finding of its own, as the
    // "nothing found" row shows.
    analyze(widget, b.build(), 6.0);
    QCOMPARE(widget.packer_list->toPlainText(), text);
    QCOMPARE(widget.packer_list->styleSheet(), style);
}

void TestAdvancedAnalysisWidget::signature_box_data() {
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("style");

    const auto signed_text = [](const QString& signer) {
        return QStringLiteral("Digital Signature Information:\n\n✓ File is digitally signed\nSigner: ") + signer +
               QStringLiteral("\n\nNote: Full certificate validation requires Windows API\n"
                              "Use sigcheck.exe or Windows properties for full details");
    };

    const QByteArray signed_fixture =
        read_file(QStringLiteral(LUMEN_FIXTURES_DIR "/signed/lumen32_signed.exe"), "<unreadable>");
    // Finds the security directory entry of a 32-bit image. The dword at 0x3C gives the PE header;
    // 24 bytes pass the signature and COFF header, 96 the fixed part of a PE32 optional header,
    // and 4 * 8 the four directory entries before this one. A PE32+ fixture would need 112 in
    // place of 96.
    const quint32 table = qFromLittleEndian<quint32>(signed_fixture.constData() + 0x3C) + 24 + 96 + 4 * 8;
    // Unlike other directories, this entry holds a file offset and not an RVA, so it can index the
    // bytes directly. The first dword of the table found there is its length, which keeps the
    // expected text in step with the fixture.
    const quint32 length =
        qFromLittleEndian<quint32>(signed_fixture.constData() + qFromLittleEndian<quint32>(signed_fixture.constData() + table));
    QTest::newRow("signed with osslsigncode")
        << signed_fixture << signed_text(QStringLiteral("Signed (%1 bytes)").arg(length)) << GREEN;
    QTest::newRow("unsigned fixture") << read_file(QStringLiteral(LUMEN_FIXTURES_DIR "/lumen32.exe"), "<unreadable>")
                                      << UNSIGNED_TEXT << ORANGE;
    PEBuilder b;
    b.add_section(".text", QByteArray(64, 'A'));
    // The content is filler and no real signature, yet the box is expected to say "signed": it
    // reports that a table is present and how long it is. This box writes 6008 without the
    // separator that the overlay box uses.
    b.set_certificate_table(PEBuilder::win_certificate(QByteArray(6000, 'S')));
    QTest::newRow("builder certificate") << b.build() << signed_text(QStringLiteral("Signed (6008 bytes)")) << GREEN;
}

void TestAdvancedAnalysisWidget::signature_box() {
    QFETCH(QByteArray, image);
    QFETCH(QString, text);
    QFETCH(QString, style);

    lumen::ui::FakeUi fake;
    AdvancedAnalysisWidget widget;
    analyze(widget, image);
    QCOMPARE(widget.cert_text->toPlainText(), text);
    QCOMPARE(widget.cert_text->styleSheet(), style);
}

void TestAdvancedAnalysisWidget::extract_writes_the_bytes_still_there_data() {
    QTest::addColumn<qint64>("cut");  // bytes removed from the end after the analysis
    QTest::addColumn<qsizetype>("kept");

    // The overlay ends the file, so a cut takes from it first: 1536 - 1436 leaves 100 bytes. A cut
    // of 1600 removes the overlay and 64 bytes of the section, so the stored offset lies beyond
    // the end of the file.
    QTest::newRow("unchanged file") << qint64(0) << qsizetype(1536);
    QTest::newRow("shrunk into the overlay") << qint64(1436) << qsizetype(100);
    QTest::newRow("shrunk to the overlay's start") << qint64(1536) << qsizetype(0);
    QTest::newRow("shrunk before the overlay's start") << qint64(1600) << qsizetype(0);
}

void TestAdvancedAnalysisWidget::extract_writes_the_bytes_still_there() {
    QFETCH(qint64, cut);
    QFETCH(qsizetype, kept);

    const QByteArray overlay = pattern(1536);
    lumen::ui::FakeUi fake;
    AdvancedAnalysisWidget widget;
    const QString source = analyze(widget, image_with_overlay(0x12000, overlay));
    // Shrinks the file after the analysis, so the widget still holds the old offset and size of
    // 1536 while the disk has less.
    QVERIFY(QFile::resize(source, QFileInfo(source).size() - cut));
    const QString target = dir.filePath(QStringLiteral("saved.bin"));
    // At 5000 bytes the old target is longer than any overlay saved here, so a write that did not
    // truncate it would leave 'Z' bytes behind.
    QVERIFY(write_file(target, QByteArray(5000, 'Z')));  // replaced whole
    fake.save_answers = {target};

    // Goes through the button to cover its connection to the extraction. click() does nothing on a
    // disabled button, so this also needs the analysis to have enabled it.
    widget.extract_overlay_btn->click();

    QCOMPARE(fake.file_dialogs.size(), 1);
    const auto& call = fake.file_dialogs.first();
    QCOMPARE(call.kind, QStringLiteral("save"));
    QCOMPARE(call.caption, QStringLiteral("Save Overlay Data"));
    QCOMPARE(call.dir_or_name, QStringLiteral("overlay.bin"));
    QCOMPARE(call.filter, SAVE_FILTER);
    QCOMPARE(call.parent, &widget);
    // When nothing is left to copy, the result is an empty file and still a success, not an error.
    QCOMPARE(read_file(target, "<unreadable>"), overlay.left(kept));
    QCOMPARE(fake.messages.size(), 1);
    QCOMPARE(fake.last_message().kind, lumen::ui::MessageKind::Information);
    QCOMPARE(fake.last_message().title, QStringLiteral("Success"));
    QCOMPARE(fake.last_message().parent, &widget);
    // The size in the message is the one found by the analysis, 1,536 in all four rows, and not
    // the number of bytes written.
    QCOMPARE(fake.last_message().text,
             QStringLiteral("Overlay extracted to:\n%1\n\nSize: 1,536 bytes\n\nAnalyze with:\n"
                            "• Hex editor (HxD, 010 Editor)\n• binwalk (find embedded files)\n"
                            "• strings command\n• file command (identify type)")
                 .arg(target));
}

void TestAdvancedAnalysisWidget::extract_cancelled_or_without_overlay() {
    lumen::ui::FakeUi fake;
    AdvancedAnalysisWidget widget;
    widget.extract_overlay();  // nothing analysed yet
    QVERIFY(fake.file_dialogs.isEmpty());
    analyze(widget, image_with_overlay(0x1000, pattern(10)));
    // Listed after analyze(), which writes the sample itself. Comparing before and after also
    // allows for files that other tests left in the shared directory.
    const QStringList files_before = QDir(dir.path()).entryList(QDir::Files);
    widget.extract_overlay();  // no answer queued: cancelled
    QCOMPARE(fake.file_dialogs.size(), 1);
    QVERIFY(fake.messages.isEmpty());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), files_before);
}

void TestAdvancedAnalysisWidget::extract_failures_data() {
    QTest::addColumn<bool>("remove_source");
    QTest::addColumn<QString>("target_name");

    // One row fails on reading the source and the other on opening the target, and both must end
    // in the same kind of message.
    QTest::newRow("analysed file gone") << true << QStringLiteral("out.bin");
    QTest::newRow("target directory missing") << false << QStringLiteral("no/such/dir/out.bin");
}

void TestAdvancedAnalysisWidget::extract_failures() {
    QFETCH(bool, remove_source);
    QFETCH(QString, target_name);

    lumen::ui::FakeUi fake;
    AdvancedAnalysisWidget widget;
    const QString source = analyze(widget, image_with_overlay(0x1000, pattern(300)));
    // Removed only after the analysis, so the widget still offers the overlay and the failure
    // comes from the extraction.
    if (remove_source) QVERIFY(QFile::remove(source));
    const QString target = dir.filePath(target_name);
    fake.save_answers = {target};
    const QString label_before = widget.overlay_label->text();

    widget.extract_overlay();

    QCOMPARE(fake.messages.size(), 1);
    QCOMPARE(fake.last_message().kind, lumen::ui::MessageKind::Critical);
    QCOMPARE(fake.last_message().title, QStringLiteral("Error"));
    const QString prefix = QStringLiteral("Failed to extract overlay:\n");
    QVERIFY2(fake.last_message().text.startsWith(prefix), qPrintable(fake.last_message().text));
    // Some reason must follow the prefix. Its wording is left open, because it can differ between
    // systems.
    QVERIFY(fake.last_message().text.size() > prefix.size());
    // A failed read must not leave an empty or partial target behind. No other test here writes
    // "out.bin", so a leftover file cannot cause a false failure.
    QVERIFY(!QFile::exists(target));
    // A failure leaves the analysis in place, with the button enabled, so the user can try again
    // with another target.
    QCOMPARE(widget.overlay_label->text(), label_before);
    QVERIFY(widget.extract_overlay_btn->isEnabled());
}

// Creates the QApplication that widgets need before any test runs; a main without a GUI would not
// do here.
QTEST_MAIN(TestAdvancedAnalysisWidget)
#include "test_advanced_analysis_widget.moc"
