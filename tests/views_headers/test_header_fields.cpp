// The header fields shown when "PE Header" is selected: every DOS, COFF and
// optional header field at its offset with its raw value and meaning, the
// data-directory table and the decoded DllCharacteristics, against the
// values the builder wrote; and files cut inside their headers.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include "analysis/header_fields.h"
#include "app/lumen_window.h"
#include "tests/support/pe_builder.h"
#include "ui/fake_ui.h"
#include "views/hex_view.h"
#include "views/resource_viewer.h"

using namespace lumen;
using namespace lumen::testing;

namespace {

// Both kinds of test image come from this one recipe, so the expected values further down are tied
// to it: entry point 0x1010, checksum 0xC0FFEE, subsystem 3 and a section count of 2, although
// only .text is added by name. Change a setting or add a section here and the matching row of
// `wanted` must change too.
PEBuilder built(bool pe32_plus, bool dll) {
    PEBuilder builder;
    builder.set_pe32_plus(pe32_plus)
        .set_dll(dll)
        .set_timestamp(0x5F5E1000)  // 2020-09-13 12:26:40 UTC
        .set_entry_point(0x1010)
        .set_checksum(0xC0FFEE)
        .set_subsystem(3)
        .add_section(".text", QByteArray(0x40, '\xC3'))
        .add_import("KERNEL32.dll", {{"ExitProcess", std::nullopt}});
    return builder;
}

// Returns the first field of that name in a group of that title, or null when there is none. The
// pointer refers into `headers`, so the HeaderFields must outlive it and stay unmodified while it
// is used.
const HeaderField* field(const HeaderFields& headers, const QString& group, const QString& name) {
    for (const HeaderGroup& g : headers.groups) {
        if (g.title != group) continue;
        for (const HeaderField& f : g.fields)
            if (f.name == name) return &f;
    }
    return nullptr;
}

// The Properties line of a field: offset, size, name, raw value and meaning in their columns.
QRegularExpression line_of(uint64_t offset, int size, const QString& name, const QString& raw, const QString& meaning) {
    // Two literal spaces and a plus demand at least two spaces between columns while leaving their
    // width free. Offset 60 becomes 0x0000003C. Names and values are escaped because meanings such
    // as "x64 (AMD64)" contain parentheses. With an empty meaning the raw value must end the line,
    // so an unexpected meaning makes the match fail.
    return QRegularExpression(QStringLiteral("\\n  0x%1  +%2  +%3  +%4%5\\n")
                                  .arg(QString::number(offset, 16).toUpper().rightJustified(8, '0'))
                                  .arg(size)
                                  .arg(QRegularExpression::escape(name), QRegularExpression::escape(raw),
                                       meaning.isEmpty() ? QString()
                                                         : QStringLiteral("  +") + QRegularExpression::escape(meaning)));
}

}  // namespace

// Compares what read_header_fields() returns, and what the window shows of it, with the layout the
// builder reports, so that no header offset has to be read back from the code under test.
class TestHeaderFields : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with its table by name: the `_data` function runs first, then the test
    // once per row. Renaming one of the two without the other breaks the pair.
    void fields_against_the_builder_data();
    void fields_against_the_builder();
    void selecting_pe_header_shows_them();
    void cut_headers_data();
    void cut_headers();
};

// The two rows cover both optional header layouts and both settings of the DLL switch. The image
// base text also fixes the padding: 8 hex digits for the 4-byte field, 16 for the 8-byte one.
void TestHeaderFields::fields_against_the_builder_data() {
    QTest::addColumn<bool>("pe32_plus");
    QTest::addColumn<bool>("dll");
    QTest::addColumn<QString>("magic");
    QTest::addColumn<QString>("machine");
    QTest::addColumn<QString>("image_base");
    QTest::addColumn<QStringList>("dll_flags");
    QTest::newRow("PE32 executable") << false << false << "PE32 (32-bit)" << "x86 (I386)" << "0x00400000"
                                     << QStringList{"NX_COMPAT (DEP: data is not executable)"};
    QTest::newRow("PE32+ DLL") << true << true << "PE32+ (64-bit)" << "x64 (AMD64)" << "0x0000000180000000"
                               << QStringList{"DYNAMIC_BASE (ASLR: may be loaded at any base)",
                                              "NX_COMPAT (DEP: data is not executable)"};
}

void TestHeaderFields::fields_against_the_builder() {
    QFETCH(bool, pe32_plus);
    QFETCH(bool, dll);
    QFETCH(QString, magic);
    QFETCH(QString, machine);
    QFETCH(QString, image_base);
    QFETCH(QStringList, dll_flags);
    const PEBuilder builder = built(pe32_plus, dll);
    const QByteArray image = builder.build();
    const BuilderLayout layout = builder.layout();
    const HeaderFields headers = read_header_fields(image);
    // A complete image must give no notes; cut_headers() checks the opposite for truncated ones.
    QVERIFY2(headers.notes.isEmpty(), qPrintable(headers.notes.join('\n')));

    QStringList titles;
    for (const HeaderGroup& g : headers.groups) titles << g.title;
    // The extra parentheses keep the commas of the braced list from being taken as separate macro
    // arguments.
    QCOMPARE(titles, (QStringList{"DOS header", "PE signature", "COFF header", "Optional header"}));

    const HeaderField* lfanew = field(headers, "DOS header", "e_lfanew");
    QVERIFY(lfanew);
    QCOMPARE(lfanew->offset, uint64_t(60));
    QCOMPARE(lfanew->value, uint64_t(layout.pe_offset));
    QCOMPARE(field(headers, "DOS header", "e_magic")->meaning, QStringLiteral("\"MZ\""));
    QCOMPARE(field(headers, "PE signature", "Signature")->offset, uint64_t(layout.pe_offset));

    // One expected field. The group and name find it through field(); the rest is compared with
    // what was read.
    struct Want {
        const char* group;
        const char* name;
        uint64_t offset;
        int size;
        uint64_t value;
        // Null and empty differ here: QString() skips the check, while an empty but non-null
        // string would require the field to have no meaning.
        QString meaning;  // null: not checked
    };
    const uint32_t c = layout.coff_offset;
    const uint32_t o = layout.optional_header_offset;
    // PE32 has a 4-byte BaseOfData at 24 and a 4-byte ImageBase at 28; PE32+ drops the first and
    // widens the second to 8 bytes at 24. Both end at 32, so the offsets from SectionAlignment to
    // SizeOfStackReserve are shared. From there four sizes of 4 or 8 bytes push
    // NumberOfRvaAndSizes to 92 or 108. Sixteen 8-byte directories then give header sizes of 96 +
    // 128 = 224 and 112 + 128 = 240.
    const QList<Want> wanted = {
        {"COFF header", "Machine", c, 2, pe32_plus ? 0x8664u : 0x14Cu, machine},
        {"COFF header", "NumberOfSections", c + 2, 2, 2, QString()},
        {"COFF header", "TimeDateStamp", c + 4, 4, 0x5F5E1000, QStringLiteral("2020-09-13 12:26:40 UTC")},
        {"COFF header", "SizeOfOptionalHeader", c + 16, 2, pe32_plus ? 240u : 224u, QString()},
        {"Optional header", "Magic", o, 2, pe32_plus ? 0x20Bu : 0x10Bu, magic},
        {"Optional header", "AddressOfEntryPoint", o + 16, 4, 0x1010, QStringLiteral("RVA")},
        {"Optional header", "ImageBase", o + (pe32_plus ? 24 : 28), pe32_plus ? 8 : 4,
         pe32_plus ? 0x180000000ull : 0x400000ull, QString()},
        {"Optional header", "SectionAlignment", o + 32, 4, 0x1000, QString()},
        {"Optional header", "FileAlignment", o + 36, 4, 0x200, QString()},
        {"Optional header", "SizeOfImage", o + 56, 4, layout.size_of_image, QString()},
        {"Optional header", "CheckSum", o + 64, 4, 0xC0FFEE, QString()},
        {"Optional header", "Subsystem", o + 68, 2, 3, QStringLiteral("Windows console")},
        {"Optional header", "DllCharacteristics", o + 70, 2, dll ? 0x140u : 0x100u,
         dll ? QStringLiteral("DYNAMIC_BASE, NX_COMPAT") : QStringLiteral("NX_COMPAT")},
        {"Optional header", "SizeOfStackReserve", o + 72, pe32_plus ? 8 : 4, 0x100000, QString()},
        {"Optional header", "NumberOfRvaAndSizes", o + (pe32_plus ? 108 : 92), 4, 16, QString()},
    };
    for (const Want& want : wanted) {
        const HeaderField* f = field(headers, want.group, want.name);
        // Stops with the field's name if it is missing, before the pointer is used below.
        QVERIFY2(f, want.name);
        QCOMPARE(f->offset, want.offset);
        QCOMPARE(f->size, want.size);
        QCOMPARE(f->value, want.value);
        if (!want.meaning.isNull()) QCOMPARE(f->meaning, want.meaning);
    }
    QCOMPARE(field(headers, "Optional header", "ImageBase")->raw_text(), image_base);
    // BaseOfData exists only in PE32, so it has to be absent from the PE32+ list rather than shown
    // as zero.
    QCOMPARE(field(headers, "Optional header", "BaseOfData") != nullptr, !pe32_plus);

    QCOMPARE(headers.directories.size(), 16);
    // Each entry is an address and a size of 4 bytes each, so entry i starts 8 * i bytes into the
    // table; Import, entry 1, is at +8.
    for (unsigned i = 0; i < 16; ++i) {
        QCOMPARE(headers.directories[int(i)].index, i);
        QCOMPARE(headers.directories[int(i)].offset, uint64_t(layout.data_directories_offset + i * 8));
    }
    QCOMPARE(headers.directories[1].name, QStringLiteral("Import"));
    QCOMPARE(headers.directories[1].address, *layout.import_directory_rva);
    QVERIFY(headers.directories[1].size > 0);
    // An unused directory is still listed, with address 0; neither image is given exports.
    QCOMPARE(headers.directories[0].address, 0u);
    QCOMPARE(headers.dll_flags, dll_flags);
    QCOMPARE(headers.coff_flags.contains(QStringLiteral("DLL (a dynamic-link library)")), dll);
}

void TestHeaderFields::selecting_pe_header_shows_them() {
    ui::FakeUi fake;
    const PEBuilder builder = built(true, true);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("headers.dll"));
    QVERIFY(builder.write(path));
    const BuilderLayout layout = builder.layout();
    LumenWindow window;
    window.load_pe_file(path);
    QVERIFY(window.pe_parser);
    // Starting on another tab proves that selecting the node is what brings the Resources tab
    // forward.
    window.right_tabs->setCurrentIndex(LumenWindow::kStringsTab);
    window.tree->setCurrentItem(window.tree->topLevelItem(0));
    QCOMPARE(window.tree->topLevelItem(0)->text(0), QStringLiteral("PE Header"));
    QCOMPARE(window.right_tabs->currentIndex(), int(LumenWindow::kResourcesTab));

    const ResourceViewer& viewer = *window.resource_viewer;
    QVERIFY(!viewer.current_resource && !viewer.current_section);
    QVERIFY(!viewer.extract_btn->isEnabled());
    const QString text = viewer.props_text->toPlainText();
    // Kept without padding because the meaning quotes the offset in its short form, while the raw
    // value column pads it to 8 digits.
    const QString pe_offset = QString::number(layout.pe_offset, 16).toUpper();
    QVERIFY2(text.contains(line_of(60, 4, "e_lfanew", "0x" + pe_offset.rightJustified(8, '0'),
                                   "PE signature at 0x" + pe_offset)),
             qPrintable(text));
    QVERIFY2(text.contains(line_of(layout.coff_offset, 2, "Machine", "0x8664", "x64 (AMD64)")), qPrintable(text));
    // The +24 holds only because this image is PE32+; in PE32 the field would be at +28.
    QVERIFY(text.contains(line_of(layout.optional_header_offset + 24, 8, "ImageBase", "0x0000000180000000", "")));
    QVERIFY(text.contains(line_of(layout.optional_header_offset + 70, 2, "DllCharacteristics", "0x0140",
                                  "DYNAMIC_BASE, NX_COMPAT")));
    QVERIFY(text.contains(QStringLiteral("\nDllCharacteristics\n  DYNAMIC_BASE (ASLR: may be loaded at any base)\n"
                                         "  NX_COMPAT (DEP: data is not executable)\n")));
    // Directory rows have an index and a size column, so line_of() doesn't fit them. The +8
    // selects entry 1, and the size may be any 8 hex digits since the layout is only asked for the
    // address.
    const QRegularExpression import_row(QStringLiteral("\\n  0x%1  +1  +Import  +0x%2  +0x[0-9A-F]{8}  +an RVA\\n")
                                            .arg(QString::number(layout.data_directories_offset + 8, 16).toUpper().rightJustified(8, '0'),
                                                 QString::number(*layout.import_directory_rva, 16).toUpper().rightJustified(8, '0')));
    QVERIFY2(text.contains(import_row), qPrintable(text));

    // The Hex View holds the header bytes as they are in the file, from offset 0.
    const QByteArray image = builder.build();
    // Relies on build() giving the same bytes as the file written earlier. The reference follows
    // the live widget, so the check after the next selection sees its new state.
    const HexView& hex = *viewer.hex_text;
    QCOMPARE(hex.data(), image.left(0x200));  // SizeOfHeaders, one FileAlignment
    QVERIFY(hex.line_text(0).startsWith(QStringLiteral("00000000  4D 5A ")));
    QCOMPARE(viewer.preview_label->text(), QStringLiteral("PE Header\n\nSize: 512 bytes"));

    // Another node empties the viewer as before.
    window.tree->setCurrentItem(window.tree->topLevelItem(1));
    // `text` above is a copy, so the widget has to be read again to see that it was cleared.
    QVERIFY(viewer.props_text->toPlainText().isEmpty());
    QCOMPARE(hex.line_count(), 0);
}

// Each row damages a PE32 image in one place and states what must survive: the group titles, the
// last complete field, the number of complete directories, and whether a note is given.
void TestHeaderFields::cut_headers_data() {
    const PEBuilder builder = built(false, false);
    const QByteArray image = builder.build();
    const BuilderLayout layout = builder.layout();
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("groups");
    QTest::addColumn<QString>("last_field");
    QTest::addColumn<int>("directories");
    QTest::addColumn<bool>("noted");
    // Even with no bytes the DOS header group is present, only without fields, so the last field
    // name stays empty.
    QTest::newRow("empty") << QByteArray() << QStringList{"DOS header"} << "" << 0 << true;
    // Two of the four bytes of e_lfanew at offset 60 remain, and a partly present field must not
    // be listed.
    QTest::newRow("inside e_lfanew") << image.left(62) << QStringList{"DOS header"} << "e_oeminfo" << 0 << true;
    // All 64 bytes of the DOS header are kept and e_lfanew becomes 0xFFFFFFF0, stored low byte
    // first. The field itself is readable, but the signature group it leads to stays empty. An
    // offset this high would also expose sums done in 32 bits: 0xFFFFFFF0 + 24 wraps to 8.
    QByteArray far = image.left(64);
    far[60] = '\xF0';
    far[61] = far[62] = far[63] = '\xFF';
    QTest::newRow("e_lfanew far beyond the end") << far << QStringList{"DOS header", "PE signature"} << "e_lfanew"
                                                << 0 << true;
    // Ten bytes hold Machine, NumberOfSections and TimeDateStamp (2 + 2 + 4) and half of the next
    // 4-byte field.
    QTest::newRow("inside the COFF header")
        << image.left(int(layout.coff_offset) + 10) << QStringList{"DOS header", "PE signature", "COFF header"}
        << "TimeDateStamp" << 0 << true;
    // ImageBase occupies bytes 28 to 31 here, so a cut at 30 splits it and BaseOfData, ending at
    // 28, is the last whole field.
    QTest::newRow("inside ImageBase") << image.left(int(layout.optional_header_offset) + 30)
                                      << QStringList{"DOS header", "PE signature", "COFF header", "Optional header"}
                                      << "BaseOfData" << 0 << true;
    // Three whole 8-byte entries and 5 bytes of a fourth: only the three count.
    QTest::newRow("inside the directories") << image.left(int(layout.data_directories_offset) + 8 * 3 + 5)
                                            << QStringList{"DOS header", "PE signature", "COFF header",
                                                           "Optional header"}
                                            << "NumberOfRvaAndSizes" << 3 << true;
    // Nothing is cut here. The count field, at +92 in PE32, claims 0xFFFFFFFF entries, yet 16 are
    // expected, and without a note. Writing through data() detaches the copy, so `image` keeps its
    // bytes.
    QByteArray many = image;
    qToLittleEndian<uint32_t>(0xFFFFFFFF, many.data() + layout.optional_header_offset + 92);
    QTest::newRow("NumberOfRvaAndSizes huge") << many
                                              << QStringList{"DOS header", "PE signature", "COFF header",
                                                             "Optional header"}
                                              << "NumberOfRvaAndSizes" << 16 << false;
}

void TestHeaderFields::cut_headers() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, groups);
    QFETCH(QString, last_field);
    QFETCH(int, directories);
    QFETCH(bool, noted);
    const HeaderFields headers = read_header_fields(bytes);
    QStringList titles;
    for (const HeaderGroup& g : headers.groups) titles << g.title;
    QCOMPARE(titles, groups);
    // last() needs a non-empty list, which the title comparison above ensures: it returns on a
    // mismatch, and every row expects at least one group.
    const QList<HeaderField>& fields = headers.groups.last().fields;
    QString last;
    // Groups without fields are skipped, so when e_lfanew points past the end the empty signature
    // group leaves "e_lfanew" as the last name.
    for (const HeaderGroup& g : headers.groups)
        if (!g.fields.isEmpty()) last = g.fields.last().name;
    QCOMPARE(last, last_field);
    // No field of the final group, the one the damage reaches, may extend past the data. The sum
    // is taken in 64 bits so that it can't wrap for a large offset.
    for (const HeaderField& f : fields) QVERIFY(f.offset + uint64_t(f.size) <= uint64_t(bytes.size()));
    QCOMPARE(headers.directories.size(), directories);
    QCOMPARE(!headers.notes.isEmpty(), noted);
}

// The window test needs the application object this macro creates. The .moc include must follow
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(TestHeaderFields)
#include "test_header_fields.moc"
