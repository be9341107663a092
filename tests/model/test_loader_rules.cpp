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


// TLS callbacks as the document lists them, "-" for no TLS directory.
QStringList callbacks(const PEParser& p) {
    if (!p.tls()) return {"-"};
    QStringList out;
    for (uint64_t va : p.tls()->callbacks) out << h(va);
    return out;
}
// The PDB path of every CodeView entry of the debug directory.
QStringList pdb_paths(const PEParser& p) {
    QStringList out;
    for (const DebugEntry& e : p.debug_entries())
        if (e.codeview) out << e.codeview->pdb_path;
    return out;
}
// A 32-bit TLS directory whose callback list is at virtual address `callbacks`.
QByteArray tls_directory(uint32_t callbacks) {
    QByteArray d(24, '\0');
    put32(d, 12, callbacks);
    return d;
}
QByteArray u32s(const QList<uint32_t>& values) {
    QByteArray d(4 * values.size(), '\0');
    for (int i = 0; i < values.size(); ++i) put32(d, 4 * i, values[i]);
    return d;
}
// Writes `bytes` at `at`, growing the file when it ends before.
void place(QByteArray& x, qsizetype at, const QByteArray& bytes) {
    if (x.size() < at + bytes.size()) x.append(QByteArray(at + bytes.size() - x.size(), '\0'));
    x.replace(at, bytes.size(), bytes);
}
// A base relocation block of HIGHLOW entries for `rvas`, all in one page,
// padded with an ABSOLUTE entry to a multiple of 4 bytes.
QByteArray highlow_block(const QList<uint32_t>& rvas) {
    QByteArray d(8 + 2 * (rvas.size() + rvas.size() % 2), '\0');
    put32(d, 0, rvas.value(0) & ~0xFFFu);
    put32(d, 4, uint32_t(d.size()));
    for (int i = 0; i < rvas.size(); ++i) put16(d, 8 + 2 * i, uint16_t(0x3000 | (rvas[i] & 0xFFF)));
    return d;
}
// Data directory entry `index` of a built image.
void set_directory(QByteArray& x, const BuilderLayout& l, int index, uint32_t rva, uint32_t size) {
    put32(x, l.data_directories_offset + 8 * index, rva);
    put32(x, l.data_directories_offset + 8 * index + 4, size);
}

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
                               "and the section table at " + h(l.section_table_offset) + ", over them",
                               // Directory 6 lies under the section table: its entries run out of the image.
                               "debug directory: entry 17 at RVA 0x1EC is not in the mapped image"};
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
            // .rsrc keeps its VirtualSize but its raw data, and the file,
            // end where the resource's data begins.
            PEBuilder b = base();
            b.add_resource({uint32_t(10), uint32_t(1), 1033, "hello world!"});
            QByteArray x = b.build();
            const BuilderLayout l = b.layout();
            const uint32_t kept = l.resource_data_offsets[0] - *l.resource_directory_offset;
            const uint32_t vsize = get32(x, row(l, 1) + 8);
            put32(x, row(l, 1) + 16, kept);
            x.truncate(*l.resource_directory_offset + kept);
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
            // .edata's raw data, and the file, end before the DLL name and the
            // export names: they read as zeros, so as empty names.
            PEBuilder b = base();
            b.add_export({"alpha", 0x1000, {}}).add_export({"beta", 0x1004, {}});
            QByteArray x = b.build();
            const BuilderLayout l = b.layout();
            const uint32_t kept = 40 + 2 * 4 + 2 * 4 + 2 * 2;  // header and the three tables
            const uint32_t vsize = get32(x, row(l, 1) + 8);
            put32(x, row(l, 1) + 16, kept);
            x.truncate(*l.export_directory_offset + kept);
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

    // The rules of how the loader maps bytes into the image, one builder-made
    // file each: what the document lists of sections, imports, exports,
    // resources, TLS callbacks and CodeView paths, and the notes.
    void mapping_rules_data() {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QStringList>("sections");  // the first rows of the section list
        QTest::addColumn<QStringList>("imports");
        QTest::addColumn<QStringList>("exports");
        QTest::addColumn<QStringList>("resources");
        QTest::addColumn<QStringList>("callbacks");
        QTest::addColumn<QStringList>("pdb_paths");
        QTest::addColumn<QStringList>("notes");  // one part of each note, in order

        {
            // SectionAlignment = FileAlignment = 0x200, SizeOfImage 0x400:
            // the image is the file's first page, so an import directory and a
            // TLS directory at 0x600 and on, past SizeOfImage, are mapped.
            PEBuilder b;
            b.add_section(".text", QByteArray(16, '\x90'));
            QByteArray x = b.build();
            const BuilderLayout l = b.layout();
            const qsizetype o = l.optional_header_offset;
            put32(x, o + 32, 0x200);  // SectionAlignment
            put32(x, o + 56, 0x400);  // SizeOfImage
            put32(x, row(l, 0) + 12, 0x200);  // .text at RVA = its file offset
            put32(x, o + 16, 0x200);          // entry point
            QByteArray descriptor(40, '\0');   // one descriptor and the terminating one
            put32(descriptor, 0, 0x760);       // OriginalFirstThunk
            put32(descriptor, 12, 0x780);      // Name
            put32(descriptor, 16, 0x770);      // FirstThunk
            place(x, 0x700, descriptor);
            place(x, 0x760, u32s({0x790, 0}));
            place(x, 0x770, u32s({0x790, 0}));
            place(x, 0x780, "KERNEL32.dll");
            place(x, 0x792, QByteArray("ExitProcess", 12));
            place(x, 0x600, tls_directory(0x400640));
            place(x, 0x640, u32s({0x400200, 0x400208, 0}));
            place(x, 0x7FC, QByteArray(4, '\0'));  // the file ends at 0x800
            set_directory(x, l, 1, 0x700, 40);
            set_directory(x, l, 9, 0x600, 24);
            QTest::newRow("SectionAlignment below the page size: the whole first page is mapped")
                << x << QStringList{section_line(".text", 0x200, 0x10, 0x200, 0x10, 16)}
                << QStringList{"KERNEL32.dll!ExitProcess ordinal=- iat=" + h(0x400770)} << QStringList{}
                << QStringList{} << QStringList{h(0x400200), h(0x400208)} << QStringList{}
                << QStringList{"SectionAlignment 0x200 is below the page size: the image is the file mapped as one "
                               "piece, each RVA below 0x1000 (max(SizeOfHeaders, SizeOfImage 0x400) rounded up to the "
                               "page size) at its own file offset, zeros past the end of the file"};
        }
        {
            // .edata's SizeOfRawData ends before the DLL name and the export
            // names, but the loader maps the whole 0x200 bytes of file
            // alignment from its pointer: the names are read whole.
            PEBuilder b = base();
            b.add_export({"alpha", 0x1000, {}}).add_export({"beta", 0x1004, {}});
            QByteArray x = b.build();
            const BuilderLayout l = b.layout();
            const uint32_t kept = 40 + 2 * 4 + 2 * 4 + 2 * 2;  // header and the three tables
            const uint32_t vsize = get32(x, row(l, 1) + 8);
            put32(x, row(l, 1) + 16, kept);
            QTest::newRow("names past SizeOfRawData inside the file-aligned raw data")
                << x << QStringList{kTextLine, section_line(".edata", 0x2000, vsize, *l.export_directory_offset, kept, kept)}
                << QStringList{} << QStringList{"1 alpha 0x1000", "2 beta 0x1004"} << QStringList{} << QStringList{"-"}
                << QStringList{} << QStringList{};
        }
        {
            // A TLS callback list that crosses SizeOfRawData is read whole.
            PEBuilder b = base();
            const QByteArray tls = tls_directory(0x400000 + 0x2000 + 0x20).leftJustified(0x20, '\0') +
                                   u32s({0x401000, 0x401004, 0x401008, 0});
            b.add_section(BuilderSection{".tls", tls, 0xC0000040, {}, {}, 0x24u});
            b.set_data_directory(9, 0x2000, 24);
            QTest::newRow("TLS callbacks past SizeOfRawData inside the file-aligned raw data")
                << b.build() << QStringList{kTextLine, section_line(".tls", 0x2000, 0x30, 0x400, 0x24, 0x24)}
                << QStringList{} << QStringList{} << QStringList{} << QStringList{h(0x401000), h(0x401004), h(0x401008)}
                << QStringList{} << QStringList{};
        }
        {
            // The raw data as mapped stops at VirtualSize rounded up to
            // SectionAlignment: past it the file's bytes belong to no section.
            PEBuilder b = base();
            const QByteArray tls = tls_directory(0x400000 + 0x2000 + 0x20).leftJustified(0x20, '\0') +
                                   u32s({0x401000, 0x401004, 0, 0}).leftJustified(0x1200, '\0');
            b.add_section(BuilderSection{".tls", tls, 0xC0000040, 0x1000u, {}, 0x24u});
            b.set_data_directory(9, 0x2000, 24);
            QByteArray x = b.build();
            put32(x, b.layout().section_raw_offsets[1] + 0x24, 0x401010);  // past VirtualSize's page: not mapped
            QTest::newRow("TLS callbacks within VirtualSize rounded to SectionAlignment")
                << x << QStringList{kTextLine, section_line(".tls", 0x2000, 0x1000, 0x400, 0x24, 0x24)}
                << QStringList{} << QStringList{} << QStringList{} << QStringList{h(0x401000), h(0x401010)}
                << QStringList{} << QStringList{};
        }
        {
            // A TLS directory, its callbacks and a debug directory with its
            // CodeView data (at an RVA only) all in the headers, after the
            // section table.
            PEBuilder b = base();
            QByteArray x = b.build();
            const BuilderLayout l = b.layout();
            const uint32_t at = l.section_table_offset + 40;  // 0x1A0
            place(x, at, tls_directory(0x400000 + at + 24));
            place(x, at + 24, u32s({0x401000, 0}));
            const QByteArray rsds = PEBuilder::codeview_rsds(QByteArray(16, '\x11'), 1, "a.pdb");
            place(x, at + 32, PEBuilder::debug_directory_entry(2, 0, uint32_t(rsds.size()), at + 60, 0));
            place(x, at + 60, rsds);
            set_directory(x, l, 9, at, 24);
            set_directory(x, l, 6, at + 32, 28);
            QTest::newRow("TLS and debug data in the headers")
                << x << QStringList{kTextLine} << QStringList{} << QStringList{} << QStringList{}
                << QStringList{h(0x401000)} << QStringList{"a.pdb"} << QStringList{};
        }
        {
            // What is not in the mapped image is said, not dropped.
            PEBuilder b = base();
            b.add_section(".tls", tls_directory(0x7FFF0000), 0xC0000040);
            b.add_section(".dbg", PEBuilder::debug_directory_entry(2, 0, 0x40, 0x7FFF0000, 0x7FFF0000), 0x40000040);
            b.set_data_directory(9, 0x2000, 24);
            b.set_data_directory(6, 0x3000, 2 * 28);
            QTest::newRow("TLS and debug data outside the mapped image")
                << b.build() << QStringList{kTextLine} << QStringList{} << QStringList{} << QStringList{}
                << QStringList{} << QStringList{}
                << QStringList{"debug directory: the CodeView data of entry 0 (RVA 0x7FFF0000, file offset 0x7FFF0000) "
                               "is neither in the mapped image nor in the file; not read",
                               "debug directory: entry 1 at RVA 0x301C is not in the mapped image; it and the 0 after "
                               "it are not read",
                               "TLS directory: AddressOfCallBacks 0x7FFF0000 (image base 0x400000) is not in the mapped "
                               "image; no callbacks read"};
        }

        // Relocations of a 32-bit image: the DLL name's RVA is stored less
        // the delta of a move to 0x10000 from 0x80000000, with a HIGHLOW
        // relocation on it, and the TLS callback list likewise; the file's
        // bytes are right only once relocated.
        auto relocated = [](uint64_t image_base) {
            PEBuilder b = base();
            b.set_image_base(image_base);
            b.add_section(".reloc", QByteArray(2 * 12, '\0'), 0x42000040);
            b.add_section(".tls", tls_directory(0).leftJustified(0x20, '\0') + u32s({0, 0}), 0xC0000040);
            b.add_import("KERNEL32.dll", {{"ExitProcess", {}}});
            b.set_data_directory(5, 0x2000, 2 * 12);
            b.set_data_directory(9, 0x3000, 24);
            QByteArray x = b.build();
            const BuilderLayout l = b.layout();
            const uint32_t delta = uint32_t(0x10000 - image_base);
            const qsizetype name_field = *l.import_directory_offset + 12;
            put32(x, name_field, get32(x, name_field) - delta);
            const qsizetype tls = l.section_raw_offsets[2];
            put32(x, tls + 12, 0x3020 + uint32_t(image_base));   // AddressOfCallBacks, as linked
            put32(x, tls + 0x20, 0x1000 + uint32_t(image_base));  // the callback, as linked
            // One block for the import descriptor's page, one for the TLS page.
            const QByteArray blocks = highlow_block({*l.import_directory_rva + 12}) + highlow_block({0x300C, 0x3020});
            x.replace(l.section_raw_offsets[1], blocks.size(), blocks);
            return std::make_pair(x, l);
        };
        {
            auto [x, l] = relocated(0x80000000);
            QTest::newRow("32-bit ImageBase in the kernel range: relocated to 0x10000")
                << x << QStringList{} << QStringList{"KERNEL32.dll!ExitProcess ordinal=- iat=" +
                                                              h(0x80000000 + l.import_address_rvas[0])}
                << QStringList{} << QStringList{} << QStringList{h(0x11000)} << QStringList{}
                << QStringList{"ImageBase 0x80000000 lies in the kernel range, at or above 0x80000000, which a 32-bit "
                               "image cannot be loaded at: the Windows loader moves it to 0x10000 (delta 0x80010000); 3 "
                               "base relocation(s) applied"};
        }
        {
            auto [x, l] = relocated(0);
            QTest::newRow("32-bit ImageBase 0: relocated to 0x10000")
                << x << QStringList{} << QStringList{"KERNEL32.dll!ExitProcess ordinal=- iat=" +
                                                     h(l.import_address_rvas[0])}
                << QStringList{} << QStringList{} << QStringList{h(0x11000)} << QStringList{}
                << QStringList{"ImageBase 0x0 is 0, which a 32-bit image cannot be loaded at: the Windows loader moves "
                               "it to 0x10000 (delta 0x10000); 3 base relocation(s) applied"};
        }
        // Relocations into zero-filled bytes: the loader zeroes the page and
        // then adds the delta. The TLS callback list lies past the raw data of
        // its section (in whole, or its first entry half in the file), and
        // AddressOfCallBacks is relocated as well; only the relocated list
        // names a callback.
        auto zero_filled_callbacks = [](uint32_t list_rva, uint16_t stored_low_half) {
            PEBuilder b = base();
            b.set_image_base(0);
            b.add_section(".reloc", QByteArray(2 * 12, '\0'), 0x42000040);
            BuilderSection tls;
            tls.name = ".tls";
            tls.data = tls_directory(list_rva).leftJustified(0x200, '\0');
            tls.characteristics = 0xC0000040;
            tls.virtual_size = 0x1000;
            b.add_section(tls);
            b.set_data_directory(5, 0x2000, 2 * 12);
            b.set_data_directory(9, 0x3000, 24);
            QByteArray x = b.build();
            const BuilderLayout l = b.layout();
            if (list_rva < 0x3200) put16(x, l.section_raw_offsets[2] + (list_rva - 0x3000), stored_low_half);
            const QByteArray blocks = highlow_block({0x300C}) + highlow_block({list_rva});
            x.replace(l.section_raw_offsets[1], blocks.size(), blocks);
            return x;
        };
        const QString moved_from_0 = QStringLiteral(
            "ImageBase 0x0 is 0, which a 32-bit image cannot be loaded at: the Windows loader moves it to 0x10000 "
            "(delta 0x10000); 2 base relocation(s) applied");
        QTest::newRow("relocation into zero-filled bytes: the delta itself")
            << zero_filled_callbacks(0x3800, 0) << QStringList{} << QStringList{} << QStringList{} << QStringList{}
            << QStringList{h(0x10000)} << QStringList{}
            << QStringList{moved_from_0};
        QTest::newRow("relocation half into zero-filled bytes")
            << zero_filled_callbacks(0x31FE, 0x1234) << QStringList{} << QStringList{} << QStringList{}
            << QStringList{} << QStringList{h(0x11234)} << QStringList{}
            << QStringList{moved_from_0};
        {
            // A usable base is not moved: the relocations are not applied, and
            // the DLL name's RVA, as stored, is outside the image.
            auto [x, l] = relocated(0x400000);
            QTest::newRow("32-bit ImageBase that can be used: not relocated")
                << x << QStringList{} << QStringList{} << QStringList{} << QStringList{}
                << QStringList{h(0x401000)} << QStringList{}
                << QStringList{"import descriptor 0: DLL name at RVA"};
        }
        {
            // A relocation that changes the headers: the import directory's
            // RVA is stored less 0x10000 in an image with ImageBase 0. Mapped
            // as one writable piece (SectionAlignment 0x200) the headers are
            // relocated and read again; with page-sized sections they are
            // read-only and the relocation is not applied.
            auto header_relocated = [](bool one_piece) {
                PEBuilder b;
                b.set_image_base(0);
                b.add_section(".text", QByteArray(16, '\x90'));
                QByteArray x = b.build();
                const BuilderLayout l = b.layout();
                const qsizetype o = l.optional_header_offset;
                if (one_piece) {
                    put32(x, o + 32, 0x200);  // SectionAlignment
                    put32(x, o + 56, 0x400);  // SizeOfImage
                    put32(x, row(l, 0) + 12, 0x200);
                }
                QByteArray descriptor(40, '\0');
                put32(descriptor, 0, 0x760);
                put32(descriptor, 12, 0x780);
                put32(descriptor, 16, 0x770);
                place(x, 0x700, descriptor);
                place(x, 0x760, u32s({0x790, 0}));
                place(x, 0x770, u32s({0x790, 0}));
                place(x, 0x780, "KERNEL32.dll");
                place(x, 0x792, QByteArray("ExitProcess", 12));
                // The relocations in the headers too, after the section table.
                const uint32_t block = l.section_table_offset + 40;
                place(x, block, highlow_block({l.data_directories_offset + 8}));
                place(x, 0x7FC, QByteArray(4, '\0'));
                set_directory(x, l, 1, 0x700 - 0x10000, 40);
                set_directory(x, l, 5, block, 12);
                return x;
            };
            QTest::newRow("relocation of writable headers")
                << header_relocated(true) << QStringList{} << QStringList{"KERNEL32.dll!ExitProcess ordinal=- iat=0x770"}
                << QStringList{} << QStringList{} << QStringList{"-"} << QStringList{}
                << QStringList{"SectionAlignment 0x200 is below the page size",
                               "the base relocations change the headers, which this image maps writable: the headers "
                               "are read again from the relocated bytes",
                               "ImageBase 0x0 is 0, which a 32-bit image cannot be loaded at: the Windows loader moves "
                               "it to 0x10000 (delta 0x10000); 1 base relocation(s) applied",
                               "base relocations: 1 entries patch the headers"};
            QTest::newRow("relocation of read-only headers")
                << header_relocated(false) << QStringList{} << QStringList{} << QStringList{} << QStringList{}
                << QStringList{"-"} << QStringList{}
                << QStringList{"ImageBase 0x0 is 0, which a 32-bit image cannot be loaded at: the Windows loader moves "
                               "it to 0x10000 (delta 0x10000); 0 base relocation(s) applied",
                               "base relocations: 1 entries patch the headers",
                               "1 base relocation(s) target the headers (the first at RVA 0x100), which the loader "
                               "maps read-only; not applied",
                               "import directory at RVA 0xFFFF0700"};
        }
        {
            // Names are kept whole however long.
            const QByteArray long_name(10000, 'n');
            PEBuilder b = base();
            b.add_import("KERNEL32.dll", {{long_name, {}}});
            b.add_export({long_name, 0x1000, {}});
            const BuilderLayout l = b.layout();
            QTest::newRow("names longer than 4096 bytes")
                << b.build() << QStringList{kTextLine}
                << QStringList{"KERNEL32.dll!" + QString::fromLatin1(long_name) + " ordinal=- iat=" +
                               h(0x400000 + l.import_address_rvas[0])}
                << QStringList{"1 " + QString::fromLatin1(long_name) + " 0x1000"} << QStringList{} << QStringList{"-"}
                << QStringList{} << QStringList{};
        }
    }

    void mapping_rules() {
        QFETCH(QByteArray, image);
        QFETCH(QStringList, sections);
        QFETCH(QStringList, imports);
        QFETCH(QStringList, exports);
        QFETCH(QStringList, resources);
        QFETCH(QStringList, callbacks);
        QFETCH(QStringList, pdb_paths);
        QFETCH(QStringList, notes);
        const QString path = dir_.filePath("mapping.exe");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(image) == image.size());
        f.close();
        const PEParser p(path);
        QCOMPARE(lines(p.sections()).mid(0, sections.size()), sections);
        QCOMPARE(lines(p.imports()), imports);
        QCOMPARE(lines(p.exports()), exports);
        QCOMPARE(lines(p.resources()), resources);
        QCOMPARE(::callbacks(p), callbacks);
        QCOMPARE(::pdb_paths(p), pdb_paths);
        QCOMPARE(p.notes().size(), notes.size());
        for (int i = 0; i < notes.size(); ++i)
            QVERIFY2(p.notes()[i].contains(notes[i]), qPrintable(p.notes()[i] + "\n  lacks: " + notes[i]));
    }

    void empty_file_says_so() {
        const QString path = dir_.filePath("empty.exe");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.close();
        try {
            PEParser p(path);
            QFAIL("an empty file loaded");
        } catch (const PEParseError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Failed to parse PE file: not a PE file: file is empty"));
        }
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
