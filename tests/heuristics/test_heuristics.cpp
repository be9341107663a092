// Overlay, packer and signature heuristics on builder-made files and on a
// really signed executable.
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include "analysis/heuristics.h"
#include "tests/support/pe_builder.h"

using lumen::OverlayInfo;
using lumen::testing::BuilderSection;
using lumen::testing::PEBuilder;
using MaybeOverlay = std::optional<OverlayInfo>;

// Makes the optional usable as the type of a QtTest column, which the overlay rows need. The macro
// specialises a Qt template, so it has to stand outside the namespaces.
Q_DECLARE_METATYPE(MaybeOverlay)

namespace {

// Null after a warning when the file can't be opened or parsed, so each caller checks the pointer
// with QVERIFY before it dereferences it.
std::unique_ptr<pecoff::PEFile> open_pe(const QString& path) {
    std::string error;
    auto pe = pecoff::PEFile::open(path.toStdString(), error);
    if (!pe) qWarning("cannot open %s: %s", qPrintable(path), error.c_str());
    return pe;
}

// One import per DLL; an empty list leaves the file without an import directory.
void add_dlls(PEBuilder& builder, const QList<QByteArray>& dlls) {
    for (const QByteArray& dll : dlls) builder.add_import(dll, {{"Function", std::nullopt}});
}

// Three names keep the "Few Imports" label away: the rows with this list never expect it, while
// those with two DLLs or none do.
const QList<QByteArray> THREE_PLAIN_DLLS{"KERNEL32.dll", "USER32.dll", "msvcrt.dll"};

}  // namespace

class TestHeuristics : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // A failed or short write just warns, and the path is returned all the same. The QFile closes
    // on return, so buffered bytes are on disk before a caller opens the path.
    QString write(const QByteArray& image, const QString& name = QStringLiteral("sample.exe")) {
        const QString path = dir.filePath(name);
        QFile file(path);
        // Rows share one file name, so Truncate matters: the tail of a longer earlier image would
        // otherwise count as overlay in the next row.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(image) != image.size())
            qWarning("cannot write %s", qPrintable(path));
        return path;
    }

private slots:
    // QtTest pairs these slots by name: the one ending in _data fills the table, and its partner
    // runs once for each row. Slots without such a partner run once.
    void packer_labels_data();
    void packer_labels();
    void overlay_data();
    void overlay();
    void overlay_is_measured_at_the_call();
    void certificate_from_builder_table_data();
    void certificate_from_builder_table();
    void certificate_of_really_signed_file();
};

// Entropy is a column of its own and goes straight to identify_packer, so a row can claim 7.5 for
// a file whose sections hold plain filler.
void TestHeuristics::packer_labels_data() {
    QTest::addColumn<QList<QByteArray>>("sections");
    QTest::addColumn<QList<QByteArray>>("dlls");
    QTest::addColumn<double>("entropy");
    QTest::addColumn<QStringList>("expected");

    const QList<QByteArray> two_plain{".text", ".data"};
    QTest::newRow("upx in lower case and .UPX1 give UPX once")
        << QList<QByteArray>{"upx0", ".UPX1"} << THREE_PLAIN_DLLS << 6.0 << QStringList{"UPX"};
    // The header has .vmp0 before UPX1, yet UPX is expected first: the order of labels doesn't
    // depend on the order of sections.
    QTest::newRow("table order, not header order")
        << QList<QByteArray>{".vmp0", "UPX1"} << THREE_PLAIN_DLLS << 6.0 << QStringList{"UPX", "VMProtect"};
    QTest::newRow("several packers in table order")
        << QList<QByteArray>{".nsp0", "MEW", ".aspack"} << THREE_PLAIN_DLLS << 6.0
        << QStringList{"ASPack", "MEW", "NsPack"};
    // Section and DLL both point to the same packer, but just the section's label is expected,
    // with no "Themida/WinLicense" after it.
    QTest::newRow("themida section blocks the DLL label")
        << QList<QByteArray>{".text", ".themida"} << QList<QByteArray>{"THEMIDA.DLL", "KERNEL32.dll", "USER32.dll"}
        << 6.0 << QStringList{"Themida"};
    // Two of the three DLLs match, so the label comes twice, unlike the VMProtect rows below. Case
    // is ignored, and the match may lie inside the name, as in my_WINLICENSE64.dll.
    QTest::newRow("every winlicense DLL adds its label")
        << two_plain << QList<QByteArray>{"WinLicense.dll", "KERNEL32.dll", "my_WINLICENSE64.dll"} << 6.0
        << QStringList{"Themida/WinLicense", "Themida/WinLicense"};
    QTest::newRow("vmprotect section and DLL give one label")
        << QList<QByteArray>{".text", ".vmp1"} << QList<QByteArray>{"VMProtectSDK32.dll", "KERNEL32.dll", "USER32.dll"}
        << 6.0 << QStringList{"VMProtect"};
    QTest::newRow("two vmprotect DLLs give one label")
        << two_plain << QList<QByteArray>{"vmprotect_a.dll", "VMPROTECT_B.DLL", "KERNEL32.dll"} << 6.0
        << QStringList{"VMProtect"};
    // This row and the next pin a strict comparison: 7.2 itself stays below the label and 7.2001
    // gets it.
    QTest::newRow("entropy exactly 7.2 adds nothing")
        << two_plain << THREE_PLAIN_DLLS << 7.2 << QStringList{"No Packer Detected"};
    QTest::newRow("entropy just above 7.2")
        << two_plain << THREE_PLAIN_DLLS << 7.2001 << QStringList{"High Entropy (Likely Packed/Encrypted)"};
    // No user section: the generated import section is the only one.
    QTest::newRow("single section, few imports, high entropy")
        << QList<QByteArray>{} << QList<QByteArray>{"KERNEL32.dll", "USER32.dll"} << 7.5
        << QStringList{"High Entropy (Likely Packed/Encrypted)", "Single Section (Possible Packing)",
                       "Few Imports (Suspicious)"};
    QTest::newRow("plain file") << QList<QByteArray>{".text", ".rdata", ".data"} << THREE_PLAIN_DLLS << 6.0
                                << QStringList{"No Packer Detected"};
    QTest::newRow("no import directory")
        << two_plain << QList<QByteArray>{} << 1.0 << QStringList{"Few Imports (Suspicious)"};
    // The length 7 is passed because a plain literal would end at its leading NUL. Without both
    // NULs and the 0xFF the name reads UPX0.
    QTest::newRow("NULs at both ends and invalid UTF-8 are dropped")
        << QList<QByteArray>{QByteArray("\0UP\xFFX0\0", 7), ".text"} << THREE_PLAIN_DLLS << 6.0
        << QStringList{"UPX"};
    // 0xE2 opens a three-byte sequence and 0x82 continues it, then M breaks it. The two bytes go
    // and M stays, which leaves MEW; swallowing M as well would lose the match.
    QTest::newRow("a broken sequence keeps the byte that broke it")
        << QList<QByteArray>{QByteArray("\xE2\x82MEW"), ".text"} << THREE_PLAIN_DLLS << 6.0 << QStringList{"MEW"};
    QTest::newRow("inner spaces are kept")
        << QList<QByteArray>{".ex est", ".text"} << THREE_PLAIN_DLLS << 6.0 << QStringList{"ExeStealth"};
    // Unlike NULs at the ends, this one stays between UP and X0, so the name never becomes UPX0
    // and no label is found.
    QTest::newRow("a NUL inside the name is kept")
        << QList<QByteArray>{QByteArray("UP\0X0", 5), ".text"} << THREE_PLAIN_DLLS << 6.0
        << QStringList{"No Packer Detected"};
    QTest::newRow("invalid bytes in a DLL name are dropped")
        << two_plain << QList<QByteArray>{"win\xC0license.dll", "KERNEL32.dll", "USER32.dll"} << 6.0
        << QStringList{"Themida/WinLicense"};
}

// The whole list is compared, so a missing, extra, repeated or reordered label fails the row.
void TestHeuristics::packer_labels() {
    QFETCH(QList<QByteArray>, sections);
    QFETCH(QList<QByteArray>, dlls);
    QFETCH(double, entropy);
    QFETCH(QStringList, expected);

    PEBuilder builder;
    for (const QByteArray& name : sections) builder.add_section(name, QByteArray(64, '\x90'));
    add_dlls(builder, dlls);
    const auto pe = open_pe(write(builder.build()));
    QVERIFY(pe);
    QCOMPARE(lumen::identify_packer(*pe, entropy), expected);
    // No state: a second call gives the same labels.
    QCOMPARE(lumen::identify_packer(*pe, entropy), expected);
}

void TestHeuristics::overlay_data() {
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<MaybeOverlay>("expected");

    {
        // Nothing follows the section's raw data, and zero bytes past the end must give no overlay
        // rather than one of size 0.
        PEBuilder b;
        b.add_section(".text", QByteArray(0x300, 'A'));
        QTest::newRow("last raw data ends at the end of the file") << b.build() << MaybeOverlay();
    }
    {
        PEBuilder b;
        BuilderSection text;
        text.name = ".text";
        text.data = QByteArray(0x300, 'A');
        text.size_of_raw_data = 0x10000;  // claims more than the file holds
        b.add_section(text);
        // These bytes do follow the stored data, but the claimed 0x10000 reaches past the end of
        // the file, so nothing is left over to report.
        b.set_overlay(QByteArray(0x100, 'O'));
        QTest::newRow("raw data claimed past the end") << b.build() << MaybeOverlay();
    }
    {
        const QByteArray image = PEBuilder().build();
        // With no section to end anywhere, the greatest end stays 0 and even the headers count as
        // overlay.
        QTest::newRow("no sections: the whole file") << image << MaybeOverlay(OverlayInfo{0, uint64_t(image.size())});
    }
    {
        PEBuilder b;
        b.add_section(".text", QByteArray(0x300, 'A'));
        b.set_overlay(QByteArray(1536, 'O'));
        QTest::newRow("appended data") << b.build() << MaybeOverlay(OverlayInfo{b.layout().image_end, 1536});
    }
    {
        // The last row's raw data lies inside the first row's, which ends last.
        PEBuilder b;
        b.add_section(".text", QByteArray(0x800, 'A'));
        BuilderSection inner;
        inner.name = ".data";
        inner.data = QByteArray(0x20, 'B');
        // Places .data 0x100 bytes into .text, so it ends at 0x120 from the start of .text, well
        // before the 0x800 where .text ends. Taking the last row's end would make the overlay
        // 0x6E0 bytes too long.
        inner.pointer_to_raw_data = b.layout().section_raw_offsets[0] + 0x100;
        b.add_section(inner);
        b.set_overlay(QByteArray(0x40, 'O'));
        const QByteArray image = b.build();
        const uint64_t greatest_end = b.layout().section_raw_offsets[0] + 0x800;
        QTest::newRow("greatest end, not the last row's")
            << image << MaybeOverlay(OverlayInfo{greatest_end, uint64_t(image.size()) - greatest_end});
    }
    {
        PEBuilder b;
        b.add_section(".text", QByteArray(0x2F3, 'A'));
        b.set_certificate_table(PEBuilder::win_certificate(QByteArray(600, 'C')));
        const auto layout = b.layout();
        const QByteArray image = b.build();
        // Guards the row's premise that the table lies at or behind the end of the sections. The
        // expected overlay starts at image_end, so any gap before the table belongs to it too.
        QVERIFY(layout.certificate_offset && *layout.certificate_offset >= layout.image_end);
        QTest::newRow("certificate table after the last section")
            << image << MaybeOverlay(OverlayInfo{layout.image_end, uint64_t(image.size()) - layout.image_end});
    }
}

void TestHeuristics::overlay() {
    QFETCH(QByteArray, image);
    QFETCH(MaybeOverlay, expected);

    const QString path = write(image, QStringLiteral("overlay.exe"));
    const auto pe = open_pe(path);
    QVERIFY(pe);
    const MaybeOverlay found = lumen::detect_overlay(*pe, path);
    // Compared first because QCOMPARE leaves the function on a mismatch: below, a set expected
    // value then means that found is set as well.
    QCOMPARE(found.has_value(), expected.has_value());
    if (expected) {
        QCOMPARE(found->offset, expected->offset);
        QCOMPARE(found->size, expected->size);
    }
}

// One open PEFile serves all the calls while the path or the file's length changes, so a size
// remembered from opening would fail here.
void TestHeuristics::overlay_is_measured_at_the_call() {
    PEBuilder b;
    b.add_section(".text", QByteArray(0x100, 'A'));
    b.set_overlay(QByteArray(0x100, 'O'));
    const QString path = write(b.build(), QStringLiteral("measured.exe"));
    const auto pe = open_pe(path);
    QVERIFY(pe);
    QVERIFY(lumen::detect_overlay(*pe, path).has_value());
    // A missing file and, next, a directory give no overlay, though the parsed file itself has
    // one.
    QVERIFY(!lumen::detect_overlay(*pe, dir.filePath(QStringLiteral("missing.exe"))).has_value());
    QVERIFY(!lumen::detect_overlay(*pe, dir.path()).has_value());
    // Cuts off exactly the overlay, so the same path that had one a moment ago now ends with its
    // section.
    QVERIFY(QFile::resize(path, b.layout().image_end));
    QVERIFY(!lumen::detect_overlay(*pe, path).has_value());
}

void TestHeuristics::certificate_from_builder_table_data() {
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<bool>("is_signed");
    QTest::addColumn<QString>("signer");

    QTest::newRow("unsigned") << QByteArray() << false << QStringLiteral("Not signed");
    // The size in the text is the entry's declared length, its 8-byte header included: 6000 + 8 =
    // 6008.
    QTest::newRow("one entry of 6008 bytes")
        << PEBuilder::win_certificate(QByteArray(6000, 'S')) << true << QStringLiteral("Signed (6008 bytes)");
    // 100 + 8 = 108 is the first entry alone, neither rounded up to 112, the next multiple of
    // eight, nor added to the second.
    QTest::newRow("the first of two entries")
        << PEBuilder::win_certificate(QByteArray(100, 'S')) + PEBuilder::win_certificate(QByteArray(40, 'T')) << true
        << QStringLiteral("Signed (108 bytes)");
}

void TestHeuristics::certificate_from_builder_table() {
    QFETCH(QByteArray, table);
    QFETCH(bool, is_signed);
    QFETCH(QString, signer);

    PEBuilder b;
    b.add_section(".text", QByteArray(0x100, 'A'));
    // The unsigned row skips the call, so the builder is never given a table, not even an empty
    // one.
    if (!table.isEmpty()) b.set_certificate_table(table);
    const auto pe = open_pe(write(b.build()));
    QVERIFY(pe);
    const lumen::CertificateInfo info = lumen::parse_certificate(*pe);
    QCOMPARE(info.is_signed, is_signed);
    QCOMPARE(info.signer, signer);
    // The signature's content is never decoded.
    QVERIFY(!info.valid);
    QVERIFY(info.issuer.isEmpty() && info.serial.isEmpty() && info.valid_from.isEmpty() &&
            info.valid_to.isEmpty() && info.algorithm.isEmpty());
}

void TestHeuristics::certificate_of_really_signed_file() {
    const QString path = QStringLiteral(LUMEN_FIXTURES_DIR "/signed/lumen32_signed.exe");
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The first WIN_CERTIFICATE, found by hand through the security directory.
    const auto u32 = [&](quint32 at) { return qFromLittleEndian<quint32>(bytes.constData() + at); };
    // The dword at 0x3C gives the PE header's offset. Add 24 for the signature and COFF header, 96
    // for the PE32 fields before the data directories, and four entries of 8 bytes to reach the
    // fifth, security. PE32+ would need 112 in place of 96.
    const quint32 security_entry = u32(0x3C) + 24 + 96 + 4 * 8;  // PE32 optional header
    // Unlike the other directories, this one holds a file offset and not an RVA, so it indexes the
    // bytes directly.
    const quint32 table_offset = u32(security_entry);
    // Keeps the reads of the 8-byte entry header below inside the buffer: length at 0, revision at
    // 4, type at 6.
    QVERIFY(table_offset > 0 && table_offset + 8 <= quint32(bytes.size()));
    QCOMPARE(qFromLittleEndian<quint16>(bytes.constData() + table_offset + 6), quint16(2));  // PKCS#7 signed data
    const quint32 declared_length = u32(table_offset);

    const auto pe = open_pe(path);
    QVERIFY(pe);
    const lumen::CertificateInfo info = lumen::parse_certificate(*pe);
    QVERIFY(info.is_signed);
    QCOMPARE(info.signer, QStringLiteral("Signed (%1 bytes)").arg(declared_length));
    // The signature was appended after the last section, so it is the overlay.
    const MaybeOverlay overlay = lumen::detect_overlay(*pe, path);
    QVERIFY(overlay);
    QCOMPARE(overlay->offset, uint64_t(table_offset));
    // The overlay runs to the end of the file, so its size comes from the file and not from the
    // entry's declared length.
    QCOMPARE(overlay->size, uint64_t(bytes.size()) - table_offset);

    // The counterpart check: a fixture without a signature must not be reported as signed.
    const auto unsigned_pe = open_pe(QStringLiteral(LUMEN_FIXTURES_DIR "/lumen32.exe"));
    QVERIFY(unsigned_pe);
    QVERIFY(!lumen::parse_certificate(*unsigned_pe).is_signed);
}

// Supplies main without a GUI application, so the tests need no display. The moc include after it
// is needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestHeuristics)
#include "test_heuristics.moc"
