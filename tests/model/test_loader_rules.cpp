// Files built with the Windows loader's rules in mind: one builder-made file
// per rule, loaded as a document. Each row states what a user sees of it
// (sections, imports, exports, resources, summary) and the notes the load
// leaves.
#include <QTemporaryDir>
#include <QtTest>

#include "model/pe_parser.h"
#include "tests/support/pe_builder.h"

using namespace lumen;
using lumen::testing::BuilderLayout;
using lumen::testing::BuilderResource;
using lumen::testing::BuilderSection;
using lumen::testing::PEBuilder;

namespace {

void put16(QByteArray& b, qsizetype at, uint16_t v) {
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
}
void put32(QByteArray& b, qsizetype at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = char((v >> (8 * k)) & 0xFF);
}
uint32_t get32(const QByteArray& b, qsizetype at) {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= uint32_t(uchar(b[at + k])) << (8 * k);
    return v;
}

QString h(uint64_t v) { return QStringLiteral("0x") + QString::number(v, 16).toUpper(); }

QString section_line(const QString& name, uint64_t va, uint64_t vsize, uint64_t raw, uint64_t raw_size,
                     qsizetype data) {
    return QStringLiteral("%1 va=%2 vsize=%3 raw=%4+%5 data=%6").arg(name, h(va), h(vsize), h(raw), h(raw_size)).arg(data);
}
QString line(const SectionEntry& s) {
    return section_line(s.name, s.virtual_address, s.virtual_size, s.raw_data_offset, s.raw_data_size, s.data.size());
}
QString line(const ImportEntry& i) {
    return QStringLiteral("%1!%2 ordinal=%3 iat=%4")
        .arg(i.dll, i.function, i.ordinal ? QString::number(*i.ordinal) : QStringLiteral("-"), h(i.address.value_or(0)));
}
QString line(const ExportEntry& e) {
    return QStringLiteral("%1 %2 %3%4").arg(e.ordinal).arg(e.name, h(e.address), e.forwarder ? " -> " + *e.forwarder : "");
}
QString line(const ResourceEntry& r) {
    return QStringLiteral("%1/%2/%3 size=%4 data=%5")
        .arg(r.resource_type)
        .arg(r.resource_id)
        .arg(r.language)
        .arg(r.size)
        .arg(QString::fromLatin1(r.data.toHex()));
}
template <class List>
QStringList lines(const List& list) {
    QStringList out;
    for (const auto& item : list) out << line(item);
    return out;
}

constexpr uint32_t kText = 0x1000;  // RVA of the first section of every image here

// One .text section of 16 bytes at RVA 0x1000, raw data at 0x200.
PEBuilder base() {
    PEBuilder b;
    b.add_section(".text", QByteArray(16, '\x90'));
    return b;
}
const QString kTextLine = section_line(".text", kText, 0x10, 0x200, 0x10, 16);
const QString kSummary = QStringLiteral("entry=0x1000 subsystem=Windows GUI arch=x86 (32-bit) signed=no");

// Offset of row `i` of the section table.
qsizetype row(const BuilderLayout& l, int i) { return qsizetype(l.section_table_offset) + 40 * i; }

}  // namespace

class TestLoaderRules : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

private slots:
    void rules_data() {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<int>("section_count");
        QTest::addColumn<QStringList>("sections");  // the first rows of the section list
        QTest::addColumn<QStringList>("imports");
        QTest::addColumn<QStringList>("exports");
        QTest::addColumn<QStringList>("resources");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QStringList>("notes");  // one part of each note, in order

        {
            // The one section row lies over the optional header's first 40
            // bytes; both readings share them: Magic and the linker version
            // are the name, SizeOfInitializedData the VirtualSize,
            // SizeOfUninitializedData the VirtualAddress, AddressOfEntryPoint
            // the SizeOfRawData, BaseOfCode the PointerToRawData, FileAlignment
            // the Characteristics.
            PEBuilder b;
            b.add_section(".text", QByteArray(0x1000, '\x90'));
            QByteArray x = b.build();
            const BuilderLayout l = b.layout();
            const qsizetype o = l.optional_header_offset;
            put16(x, l.coff_offset + 16, 0);
            put32(x, o + 4, 0);       // SizeOfCode: the name's last four bytes
            put32(x, o + 8, 0x200);   // VirtualSize
            put32(x, o + 12, kText);  // VirtualAddress
            put32(x, o + 16, 0x1000); // SizeOfRawData, and the entry point
            put32(x, o + 20, 0x200);  // PointerToRawData
            put32(x, o + 24, 0);      // PointerToRelocations
            QTest::newRow("SizeOfOptionalHeader 0: the section table over the optional header")
                << x << 1 << QStringList{section_line(QString::fromLatin1("\x0B\x01\x02&"), kText, 0x200, 0x200, 0x1000, 0x1000)}
                << QStringList{} << QStringList{} << QStringList{} << kSummary
                << QStringList{"SizeOfOptionalHeader 0x0 at offset 0x94 is smaller than the 0xE0 bytes of the PE32 "
                               "optional header and its 16 data directories: the fields are read at their fixed places "
                               "and the section table at 0x98, over them"};
        }
        {
            PEBuilder b = base();
            b.add_resource({uint32_t(10), uint32_t(1), 1033, "data"});
            b.set_size_of_optional_header(96 + 5 * 8);
            const BuilderLayout l = b.layout();
            QTest::newRow("SizeOfOptionalHeader 0x88: the section table over directories 5 to 15")
                << b.build() << 2 << QStringList{kTextLine} << QStringList{} << QStringList{}
                << QStringList{"10/1/1033 size=4 data=64617461"} << kSummary
                << QStringList{"SizeOfOptionalHeader 0x88 at offset 0x94 is smaller than the 0xE0 bytes of the PE32 "
                               "optional header and its 16 data directories: the fields are read at their fixed places "
                               "and the section table at " + h(l.section_table_offset) + ", over them"};
        }
        {
            // No sections; the file ends after SizeOfHeaders and CheckSum, so
            // Subsystem and everything after it read as zeros.
            PEBuilder b;
            const BuilderLayout l = b.layout();
            const QByteArray x = b.build().left(l.optional_header_offset + 68);
            QTest::newRow("tiny file ending inside the optional header")
                << x << 0 << QStringList{} << QStringList{} << QStringList{} << QStringList{}
                << "entry=0x0 subsystem=Unknown (0) arch=x86 (32-bit) signed=no"
                << QStringList{"file ends at 0xDC inside the optional header at offset 0x98; the header bytes after it "
                               "read as zeros, as in the mapped image"};
        }
        {
            PEBuilder b = base();
            QByteArray x = b.build();
            const BuilderLayout l = b.layout();
            put16(x, l.coff_offset + 2, 200);
            // (0x1000 - 0x178) / 40 = 93 rows before the end of the file's page.
            QTest::newRow("section rows past the file's last page")
                << x << 93 << QStringList{kTextLine, section_line("", 0, 0, 0, 0, 0)} << QStringList{}
                << QStringList{} << QStringList{} << kSummary
                << QStringList{"section table at offset 0x178: NumberOfSections is 200 but only 93 rows lie before the "
                               "end of the file's last page (0x1000); the other rows are dropped",
                               "file ends at 0x210 inside the section table at offset 0x178; the rows after it read as "
                               "zeros",
                               // The fourth row lies over .text's raw data.
                               "section #4: PointerToRawData 0x90909090 is not a multiple of 0x200"};
        }
        {
            // The Windows loader rounds PointerToRawData down to 0x200 to map
            // RVAs; the section's own bytes still come from the pointer as stored.
            PEBuilder b = base();
            b.add_import("KERNEL32.dll", {{"ExitProcess", {}}});
            QByteArray x = b.build();
            const BuilderLayout l = b.layout();
            const uint32_t raw = l.section_raw_offsets[1];
            const uint32_t size = get32(x, row(l, 1) + 16);
            put32(x, row(l, 1) + 20, raw + 0x10);
            QTest::newRow("PointerToRawData off a multiple of 0x200")
                << x << 2
                << QStringList{kTextLine, section_line(".idata", 0x2000, size, raw + 0x10, size, size - 0x10)}
                << QStringList{"KERNEL32.dll!ExitProcess ordinal=- iat=" + h(0x400000 + l.import_address_rvas[0])}
                << QStringList{} << QStringList{} << kSummary
                << QStringList{"section #2: PointerToRawData " + h(raw + 0x10) +
                               " is not a multiple of 0x200; its RVAs map from file offset " + h(raw)};
        }
        {
            // .rsrc keeps its VirtualSize but its raw data ends where the
            // resource's data begins.
            PEBuilder b = base();
            b.add_resource({uint32_t(10), uint32_t(1), 1033, "hello world!"});
            QByteArray x = b.build();
            const BuilderLayout l = b.layout();
            const uint32_t kept = l.resource_data_offsets[0] - *l.resource_directory_offset;
            const uint32_t vsize = get32(x, row(l, 1) + 8);
            put32(x, row(l, 1) + 16, kept);
            QTest::newRow("resource data past its section's raw data")
                << x << 2
                << QStringList{kTextLine, section_line(".rsrc", 0x2000, vsize, *l.resource_directory_offset, kept, kept)}
                << QStringList{} << QStringList{} << QStringList{"10/1/1033 size=12 data=000000000000000000000000"}
                << kSummary
                << QStringList{"resource (type 10, name 1, language 1033): its 12 bytes at RVA 0x" +
                               QString::number(*l.resource_directory_rva + kept, 16).toUpper().rightJustified(8, '0') +
                               " are not one run of file bytes; read as the mapped image holds them"};
        }
        {
            // .edata's raw data ends before the DLL name and the export names:
            // they read as zeros, so as empty names.
            PEBuilder b = base();
            b.add_export({"alpha", 0x1000, {}}).add_export({"beta", 0x1004, {}});
            QByteArray x = b.build();
            const BuilderLayout l = b.layout();
            const uint32_t kept = 40 + 2 * 4 + 2 * 4 + 2 * 2;  // header and the three tables
            const uint32_t vsize = get32(x, row(l, 1) + 8);
            put32(x, row(l, 1) + 16, kept);
            QTest::newRow("export names past the raw data of their section")
                << x << 2
                << QStringList{kTextLine, section_line(".edata", 0x2000, vsize, *l.export_directory_offset, kept, kept)}
                << QStringList{} << QStringList{"1  0x1000", "2  0x1004"} << QStringList{} << kSummary
                << QStringList{"export directory: bytes from RVA " + h(*l.export_directory_rva + kept) +
                               " on lie past the raw data of their section"};
        }
        {
            PEBuilder b = base();
            b.add_resource({uint32_t(10), uint32_t(1), 1033, "hello"});
            QByteArray x = b.build();
            put32(x, b.layout().resource_data_entry_offsets[0], 0x00FFFF00);
            QTest::newRow("resource data outside every section")
                << x << 2 << QStringList{kTextLine} << QStringList{} << QStringList{} << QStringList{} << kSummary
                << QStringList{"resource (type 10, name 1, language 1033): its 5 bytes at RVA 0x00FFFF00 are not all "
                               "inside a section or the headers; skipped"};
        }

        // Imports: a.dll!One, b.dll!Two, changed one field at a time.
        PEBuilder import_builder = base();
        import_builder.add_import("a.dll", {{"One", {}}}).add_import("b.dll", {{"Two", {}}});
        const BuilderLayout il = import_builder.layout();
        auto imports = [&](auto change) {
            QByteArray x = import_builder.build();
            change(x, il);
            return x;
        };
        const QString a_one = "a.dll!One ordinal=- iat=" + h(0x400000 + il.import_address_rvas[0]);
        const QString b_two = "b.dll!Two ordinal=- iat=" + h(0x400000 + il.import_address_rvas[1]);
        const qsizetype d0 = *il.import_directory_offset, d1 = d0 + 20;
        const QString d1_rva = h(*il.import_directory_rva + 20);
        QTest::newRow("import descriptor with Name 0 ends the list")
            << imports([&](QByteArray& x, const BuilderLayout&) { put32(x, d1 + 12, 0); }) << 2
            << QStringList{kTextLine} << QStringList{a_one} << QStringList{} << QStringList{} << kSummary
            << QStringList{"import descriptor 1 at RVA " + d1_rva + " has Name 0: the list ends there"};
        QTest::newRow("import descriptor with FirstThunk 0 ends the list")
            << imports([&](QByteArray& x, const BuilderLayout&) { put32(x, d1 + 16, 0); }) << 2
            << QStringList{kTextLine} << QStringList{a_one} << QStringList{} << QStringList{} << kSummary
            << QStringList{"import descriptor 1 at RVA " + d1_rva + " has FirstThunk 0: the list ends there"};
        QTest::newRow("OriginalFirstThunk 0: names from FirstThunk")
            << imports([&](QByteArray& x, const BuilderLayout&) { put32(x, d0, 0); }) << 2 << QStringList{kTextLine}
            << QStringList{a_one, b_two} << QStringList{} << QStringList{} << kSummary
            << QStringList{"import descriptor 0: OriginalFirstThunk is 0; names read from FirstThunk " +
                           h(il.import_address_rvas[0])};
        QTest::newRow("bound descriptor: names from the lookup table")
            << imports([&](QByteArray& x, const BuilderLayout& l) {
                   put32(x, d0 + 4, 0xFFFFFFFF);
                   put32(x, l.import_address_offsets[0], 0x7C801234);
               })
            << 2 << QStringList{kTextLine} << QStringList{a_one, b_two} << QStringList{} << QStringList{} << kSummary
            << QStringList{};
        QTest::newRow("bound descriptor without a lookup table")
            << imports([&](QByteArray& x, const BuilderLayout& l) {
                   put32(x, d0, 0);
                   put32(x, d0 + 4, 0xFFFFFFFF);
                   put32(x, l.import_address_offsets[0], 0x7C801234);
               })
            << 2 << QStringList{kTextLine} << QStringList{b_two} << QStringList{} << QStringList{} << kSummary
            << QStringList{"OriginalFirstThunk is 0",
                           "thunk 0 holds the bound address 0x7C801234 and the descriptor has no lookup table; "
                           "skipped"};
        {
            PEBuilder b = base();
            b.add_import("a.dll", {{"", 0}});
            QTest::newRow("import by ordinal 0")
                << b.build() << 2 << QStringList{kTextLine}
                << QStringList{"a.dll!Ordinal_0 ordinal=0 iat=" + h(0x400000 + b.layout().import_address_rvas[0])}
                << QStringList{} << QStringList{} << kSummary << QStringList{};
        }

        {
            // The name ordinal table gives beta slot 0 too: the slot has two names.
            PEBuilder b = base();
            b.add_export({"alpha", 0x1000, {}}).add_export({"beta", 0x1004, {}}).add_export({"gamma", 0x1008, {}});
            QByteArray x = b.build();
            const BuilderLayout l = b.layout();
            const qsizetype ordinals = *l.export_directory_offset + (get32(x, *l.export_directory_offset + 36) -
                                                                     *l.export_directory_rva);
            put16(x, ordinals + 2, 0);
            QTest::newRow("two names on one export slot")
                << x << 2 << QStringList{kTextLine} << QStringList{}
                << QStringList{"1 alpha 0x1000", "1 beta 0x1000", "2 Ordinal_2 0x1004", "3 gamma 0x1008"}
                << QStringList{} << kSummary << QStringList{};
        }
        {
            PEBuilder b = base();
            b.add_export({"zero", 0, {}}).add_export({"", 0, {}}).add_export({"one", 0x1000, {}});
            QTest::newRow("named export slot with address 0")
                << b.build() << 2 << QStringList{kTextLine} << QStringList{} << QStringList{"1 zero 0x0", "3 one 0x1000"}
                << QStringList{} << kSummary << QStringList{};
        }
        {
            PEBuilder b;
            for (int i = 0; i < 65535; ++i) b.add_section(".s", {}, 0x40000040);
            QTest::newRow("65,535 sections")
                << b.build() << 65535 << QStringList{section_line(".s", kText, 0, 0, 0, 0), section_line(".s", 0x2000, 0, 0, 0, 0)}
                << QStringList{} << QStringList{} << QStringList{} << kSummary << QStringList{};
        }
        {
            PEBuilder b = base();
            b.add_section(QByteArray(".da\xFFta", 6), QByteArray(16, 'd'));
            QTest::newRow("section name that is not UTF-8")
                << b.build() << 2 << QStringList{kTextLine, section_line(".da\\xFFta", 0x2000, 0x10, 0x400, 0x10, 16)}
                << QStringList{} << QStringList{} << QStringList{} << kSummary
                << QStringList{"section name #2 at offset 0x000001A0: 1 byte not valid UTF-8 (the first at position "
                               "3), written as \\xNN"};
        }
        {
            // Every DLL name outside the image: one note each, 64 kept.
            PEBuilder b = base();
            for (int i = 0; i < 100; ++i) b.add_import("d" + QByteArray::number(i) + ".dll", {{"f", {}}});
            QByteArray x = b.build();
            const BuilderLayout l = b.layout();
            for (int i = 0; i < 100; ++i) put32(x, *l.import_directory_offset + 20 * i + 12, 0x7FFF0000);
            QStringList notes;
            for (int i = 0; i < 64; ++i)
                notes << QStringLiteral("import descriptor %1: DLL name at RVA 0x7FFF0000 is outside every section").arg(i);
            notes << "36 further notes not listed (only the first 64 are kept)";
            QTest::newRow("more notes than are kept")
                << x << 2 << QStringList{kTextLine} << QStringList{} << QStringList{} << QStringList{} << kSummary
                << notes;
        }
        {
            // SectionAlignment = FileAlignment = 0x200: the file is mapped as
            // one piece, so the import directory can be given by its file
            // offset; the RVAs inside it still map through .idata.
            PEBuilder b = base();
            b.add_import("KERNEL32.dll", {{"ExitProcess", {}}});
            QByteArray x = b.build();
            const BuilderLayout l = b.layout();
            put32(x, l.optional_header_offset + 32, 0x200);
            put32(x, l.data_directories_offset + 8, *l.import_directory_offset);
            QTest::newRow("SectionAlignment below the page size")
                << x << 2 << QStringList{kTextLine}
                << QStringList{"KERNEL32.dll!ExitProcess ordinal=- iat=" + h(0x400000 + l.import_address_rvas[0])}
                << QStringList{} << QStringList{} << kSummary
                << QStringList{"SectionAlignment 0x200 is below the page size: the image is the file mapped as one "
                               "piece"};
        }
    }

    // Zero-filled resource data is a copy, not a slice of the file: 17 leaves
    // of 1 MiB each in a section's zero tail, in a file of just over 1 MiB,
    // keep the first 16 (16 MiB) and skip the last with a note.
    void zero_filled_resource_copies_are_bounded() {
        PEBuilder b = base();
        b.add_section(BuilderSection{".bss", {}, 0xC0000080, 0x2000000u, {}, {}});
        for (uint32_t i = 1; i <= 17; ++i) b.add_resource({uint32_t(10), i, 1033, "x"});
        b.set_overlay(QByteArray(1 << 20, 'o'));
        QByteArray x = b.build();
        const BuilderLayout l = b.layout();
        for (uint32_t entry : l.resource_data_entry_offsets) {
            put32(x, entry, 0x2000);  // .bss: no raw data, VirtualSize 32 MiB
            put32(x, entry + 4, 1u << 20);
        }
        const QString path = dir_.filePath("copies.exe");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(x) == x.size());
        f.close();
        const PEParser p(path);
        QCOMPARE(p.resources().size(), 16);
        for (const ResourceEntry& r : p.resources()) QCOMPARE(r.data, QByteArray(1 << 20, '\0'));
        QCOMPARE(p.notes().size(), 17);
        QVERIFY2(p.notes().last().startsWith("resource (type 10, name 17, language 1033): its 1048576 bytes at RVA "
                                           "0x00002000 are not one run of file bytes and would take the copies of "
                                           "such data past 16777216 bytes; skipped"),
                 qPrintable(p.notes().last()));
    }

    void rules() {
        QFETCH(QByteArray, image);
        QFETCH(int, section_count);
        QFETCH(QStringList, sections);
        QFETCH(QStringList, imports);
        QFETCH(QStringList, exports);
        QFETCH(QStringList, resources);
        QFETCH(QString, summary);
        QFETCH(QStringList, notes);
        const QString path = dir_.filePath("rule.exe");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(image) == image.size());
        f.close();
        const PEParser p(path);
        QCOMPARE(p.sections().size(), qsizetype(section_count));
        QCOMPARE(lines(p.sections()).mid(0, sections.size()), sections);
        QCOMPARE(lines(p.imports()), imports);
        QCOMPARE(lines(p.exports()), exports);
        QCOMPARE(lines(p.resources()), resources);
        const PEInfo& info = *p.pe_info();
        QCOMPARE(QStringLiteral("entry=%1 subsystem=%2 arch=%3 signed=%4")
                     .arg(h(info.entry_point), info.subsystem, info.architecture, info.is_signed ? "yes" : "no"),
                 summary);
        QCOMPARE(p.notes().size(), notes.size());
        for (int i = 0; i < notes.size(); ++i)
            QVERIFY2(p.notes()[i].contains(notes[i]), qPrintable(p.notes()[i] + "\n  lacks: " + notes[i]));
    }
};

QTEST_GUILESS_MAIN(TestLoaderRules)
#include "test_loader_rules.moc"
