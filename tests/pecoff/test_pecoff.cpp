// The PE/COFF reader: builder images read back field for field, the real
// fixtures, truncated fixtures and hand-made hostile directories.
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <cstring>

#include "pecoff/limits.h"
#include "pecoff/pe_file.h"
#include "tests/support/file_io.h"
#include "tests/support/pe_builder.h"

using lumen::testing::BuilderExport;
using lumen::testing::BuilderImport;
using lumen::testing::BuilderLayout;
using lumen::testing::BuilderResource;
using lumen::testing::BuilderSection;
using lumen::testing::PEBuilder;
using pecoff::PEFile;

namespace {

using lumen::testing::read_file;

// LUMEN_FIXTURES_DIR must expand to a string literal, because it is joined to "/" by literal
// concatenation at compile time.
QString fixture(const char* name) { return QStringLiteral(LUMEN_FIXTURES_DIR "/") + QLatin1String(name); }

// Overwrites four bytes in little-endian order, the byte order of PE fields: 0x1000 is stored as
// 00 10 00 00. The callers patch fields that a built image already contains, so the size of the
// image and the offsets in its BuilderLayout stay valid.
void put32(QByteArray& b, uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}

// Two-byte counterpart of put32 for WORD fields. The neighbouring field must stay untouched, so
// put32 can't stand in for it.
void put16(QByteArray& b, uint32_t at, uint16_t v) {
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
}

// Inverse of put32. The cast through uint8_t matters where char is signed: a byte of 0x80 would
// otherwise widen to 0xFFFFFF80 and set all the higher bits of the result.
uint32_t get32(const QByteArray& b, uint32_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(b[at + i])) << (8 * i);
    return v;
}

// A section name fills a fixed field of 8 bytes and has no terminating zero when it uses all of
// them, so the length is searched for within 8 bytes and never beyond.
std::string name_of(const pecoff::SectionHeader& s) {
    return std::string(reinterpret_cast<const char*>(s.name.data()), strnlen(reinterpret_cast<const char*>(s.name.data()), 8));
}

// Widens one char to one UTF-16 unit without decoding anything, which is right for ASCII text
// only. The resource names compared in these tests are all ASCII.
std::u16string u16(const char* text) {
    std::u16string s;
    for (; *text; ++text) s.push_back(char16_t(*text));
    return s;
}

// Matches on part of a warning, so that a test can pin the reason for it without fixing the
// offsets and counts around it.
bool has_warning(const PEFile& pe, const char* part) {
    for (const auto& w : pe.warnings())
        if (w.find(part) != std::string::npos) return true;
    return false;
}

// Walks the whole resource tree, returning the number of data entries and
// checking that every usable entry has exactly one target.
int count_leaves(const pecoff::ResourceDirectory& dir, int depth = 1) {
    // A broken tree is reported as -1000, which the callers up the recursion simply add to their
    // sums. The total stays negative as long as the tree has fewer than 1000 data entries, so
    // callers can test for an exact count or for >= 0.
    int leaves = 0;
    for (const auto& e : dir.entries) {
        // The two sides are equal when an entry has both targets or neither, and both cases are
        // wrong.
        if (bool(e.subdirectory) == e.data.has_value()) return -1000;
        if (e.data) ++leaves;
        if (e.subdirectory) {
            // The root has depth 1. A directory one level below the limit may exist but must not
            // lead to a further one, which matches a reader that keeps the header of such a
            // directory and leaves its entries unread.
            if (depth > int(pecoff::limits::kMaxResourceDepth)) return -1000;
            leaves += count_leaves(*e.subdirectory, depth + 1);
        }
    }
    return leaves;
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data supplies the rows
// for the slot of the same name. The helpers stay outside the slots section so that they are not
// run as tests.
class TestPecoff : public QObject {
    Q_OBJECT

    QTemporaryDir temp_;
    // Gives every image a file name of its own within temp_. A test can then open a second image
    // while the PEFile for the first one still exists, without overwriting its file.
    int counter_ = 0;

    // Returns an empty path when the file can't be opened or takes fewer bytes than given. The
    // QFile is destroyed on return, which flushes and closes it before the caller opens the path.
    QString write_temp(const QByteArray& bytes) {
        const QString path = temp_.filePath(QString("image%1.bin").arg(++counter_));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return {};
        return path;
    }

    // PEFile::open takes a path, so even images made in memory pass through a real file. This way
    // the tests also cover the reader's file access and its handling of the end of the file.
    std::unique_ptr<PEFile> open_bytes(const QByteArray& bytes, std::string& error) {
        return PEFile::open(write_temp(bytes).toStdString(), error);
    }

    // One image that holds every structure the reader knows, used by builder_image_reads_back and
    // reads_and_close. The values set here are the ones asserted there, so a change here has to be
    // repeated in those tests.
    static PEBuilder full_builder(bool plus) {
        PEBuilder b;
        // The PE32+ image base lies above 4 GiB, so a reader that took only 32 bits of the field
        // would return 0x80000000 and fail the comparison.
        b.set_pe32_plus(plus).set_timestamp(0x5F000000).set_subsystem(3).set_checksum(0xABCD).set_image_base(
            plus ? 0x180000000ull : 0x10000000ull);
        b.add_section(".text", QByteArray(0x180, '\xCC'));
        // A section with a virtual size but no raw data. It occupies addresses without having any
        // bytes in the file, which section_data and rva_to_offset have to report differently.
        b.add_section(BuilderSection{".bss", {}, 0xC0000080, 0x400, {}, {}});
        b.add_section(".data", QByteArray("0123456789"), 0xC0000040);
        // An empty name makes an import by ordinal, with the number as the ordinal. Next to a name
        // the number is the hint, as 0x120 is for ExitProcess. The mix within one DLL checks that
        // each thunk is decoded by itself.
        b.add_import("KERNEL32.dll", {{"ExitProcess", 0x120}, {"", 17}, {"Sleep", {}}});
        b.add_import("ws2_32.dll", {{"", 115}});
        // With a base of 10 the three exports get the ordinals 10, 11 and 12, so a reader that
        // returned the bare table index would be noticed.
        b.set_export_ordinal_base(10).set_export_dll_name("full.dll");
        // "zeta" is added before "alpha" on purpose: export name tables are sorted by name, so
        // name order and address order differ here, and names must be matched to addresses through
        // the ordinal table.
        b.add_export({"zeta", 0x1010, {}});
        b.add_export({"", 0x1020, {}});
        b.add_export({"alpha", 0, "NTDLL.RtlAlpha"});
        // Language 1033 is added before 1031, although the entries of a resource directory are
        // sorted by id. The test expects them back in ascending order.
        b.add_resource({uint32_t(3), uint32_t(1), 1033, "ICON-EN"});
        b.add_resource({uint32_t(3), uint32_t(1), 1031, "ICON-DE"});
        b.add_resource({QString("CUSTOM"), QString("BLOB"), 0, "custom data"});
        b.add_resource({uint32_t(24), uint32_t(1), 1033, "<assembly/>"});
        // The first entry has 8 header bytes and 13 of content, 21 in all, which is not a multiple
        // of 8. The second can therefore be found only by rounding the first length up.
        b.set_certificate_table(PEBuilder::win_certificate(QByteArray(13, 'S')) +
                                PEBuilder::win_certificate(QByteArray(8, 'T')));
        b.set_overlay("OVERLAY!");
        return b;
    }

private slots:
    // Qt Test calls this before any other slot, and a failure here stops the whole run. Without a
    // temporary directory every test that writes an image would fail for an unrelated reason.
    void initTestCase() { QVERIFY(temp_.isValid()); }

    void builder_image_reads_back_data() {
        QTest::addColumn<bool>("plus");
        QTest::newRow("PE32") << false;
        QTest::newRow("PE32+") << true;
    }

    // The builder that makes the image also reports where it put everything. Offsets and RVAs are
    // compared with that layout, and contents with the literals in full_builder, so most
    // placements need no numbers of their own here.
    void builder_image_reads_back() {
        QFETCH(bool, plus);
        const PEBuilder b = full_builder(plus);
        const QByteArray image = b.build();
        const BuilderLayout layout = b.layout();
        std::string error;
        auto pe = open_bytes(image, error);
        QVERIFY2(pe, error.c_str());
        QVERIFY(pe->warnings().empty());
        QCOMPARE(pe->file_size(), uint64_t(image.size()));

        QCOMPARE(pe->dos_header().e_magic, uint16_t(0x5A4D));
        QCOMPARE(pe->dos_header().e_lfanew, layout.pe_offset);
        const auto& coff = pe->coff_header();
        QCOMPARE(coff.machine, uint16_t(plus ? 0x8664 : 0x14C));
        QCOMPARE(coff.time_date_stamp, 0x5F000000u);
        QCOMPARE(coff.number_of_sections, uint16_t(6));  // three user sections, .idata, .edata, .rsrc
        const auto& opt = pe->optional_header();
        QCOMPARE(opt.is_pe32_plus(), plus);
        QCOMPARE(opt.image_base, plus ? 0x180000000ull : 0x10000000ull);
        QCOMPARE(opt.subsystem, uint16_t(3));
        QCOMPARE(opt.checksum, 0xABCDu);
        // full_builder sets no entry point, so this is the builder's own choice, the address at
        // which the first section is loaded.
        QCOMPARE(opt.address_of_entry_point, 0x1000u);
        QCOMPARE(opt.number_of_rva_and_sizes, 16u);
        QCOMPARE(opt.data_directories.size(), size_t(16));
        QCOMPARE(opt.size_of_image, layout.size_of_image);

        // Section table exactly as stored.
        const auto& sections = pe->sections();
        QCOMPARE(sections.size(), size_t(6));
        QCOMPARE(name_of(sections[0]), std::string(".text"));
        QCOMPARE(name_of(sections[1]), std::string(".bss"));
        QCOMPARE(sections[1].size_of_raw_data, 0u);
        QCOMPARE(sections[1].pointer_to_raw_data, 0u);
        QCOMPARE(sections[1].virtual_size, 0x400u);
        QCOMPARE(sections[2].characteristics, 0xC0000040u);
        QCOMPARE(sections[2].pointer_to_raw_data, layout.section_raw_offsets[2]);
        QCOMPARE(name_of(sections[3]), std::string(".idata"));
        QCOMPARE(name_of(sections[4]), std::string(".edata"));
        QCOMPARE(name_of(sections[5]), std::string(".rsrc"));
        const auto data = pe->section_data(sections[2]);
        QVERIFY(data);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(data->data()), int(data->size())), QByteArray("0123456789"));
        // An empty result here is still a result: the call succeeds and finds no bytes. A null
        // optional is what section_data returns after close(), and the two must not be confused.
        QVERIFY(pe->section_data(sections[1])->empty());

        // RVA mapping and reads by RVA.
        QCOMPARE(pe->rva_to_offset(sections[2].virtual_address + 3), uint64_t(layout.section_raw_offsets[2] + 3));
        QVERIFY(!pe->rva_to_offset(sections[1].virtual_address));  // no raw data behind .bss
        QCOMPARE(pe->rva_to_offset(0x40), uint64_t(0x40));          // inside the headers
        // Skips the four bytes "0123" and takes the next three.
        const auto bytes = pe->read_rva(sections[2].virtual_address + 4, 3);
        QVERIFY(bytes);
        QCOMPARE(std::string(bytes->begin(), bytes->end()), std::string("456"));
        // Past SizeOfRawData the raw data is mapped on to FileAlignment (the
        // file's padding here), and no further.
        const auto padded = pe->read_rva(sections[2].virtual_address + 4, 7);
        QVERIFY(padded);
        // The length is given explicitly because the expected text ends in a zero byte, at which a
        // plain C string would stop. From index 4 the ten data bytes supply "456789", and the
        // seventh byte comes from the padding.
        QCOMPARE(std::string(padded->begin(), padded->end()), std::string("456789\0", 7));
        // read_rva gives the whole range or nothing. A range that is only partly mapped is
        // refused, not shortened, whereas read_at cuts its result at the end of the file.
        QVERIFY(!pe->read_rva(sections[2].virtual_address + 4, 0x200));  // runs past the raw data as mapped

        // Imports.
        QVERIFY(pe->has_import_directory());
        const auto& imports = pe->imports();
        QCOMPARE(imports.size(), size_t(2));
        QCOMPARE(imports[0].dll_name, std::string("KERNEL32.dll"));
        QCOMPARE(imports[1].dll_name, std::string("ws2_32.dll"));
        QCOMPARE(imports[0].first_thunk, layout.import_address_rvas[0]);
        QCOMPARE(imports[0].thunks.size(), size_t(3));
        // Thunks, and with them the slots of the import address table, are as wide as a pointer of
        // the image.
        const uint64_t width = plus ? 8 : 4;
        const auto& t = imports[0].thunks;
        QCOMPARE(t[0].by_ordinal, false);
        QCOMPARE(t[0].name, std::string("ExitProcess"));
        QCOMPARE(t[0].hint, uint16_t(0x120));
        QCOMPARE(t[1].by_ordinal, true);
        QCOMPARE(t[1].ordinal, uint16_t(17));
        QCOMPARE(t[2].name, std::string("Sleep"));
        // iat_address is a virtual address and not an RVA, so it includes the image base. In the
        // PE32+ image the slot of the third thunk lies 2 * 8 = 16 bytes after that of the first,
        // in PE32 it is 2 * 4 = 8.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(t[i].iat_address, opt.image_base + layout.import_address_rvas[0] + uint64_t(i) * width);
        QCOMPARE(imports[1].thunks.size(), size_t(1));
        QCOMPARE(imports[1].thunks[0].ordinal, uint16_t(115));
        QCOMPARE(imports[1].thunks[0].iat_address, opt.image_base + layout.import_address_rvas[1]);

        // Exports, in address-table order.
        QVERIFY(pe->has_export_directory());
        const auto& exports = pe->exports();
        QCOMPARE(exports.dll_name, std::string("full.dll"));
        QCOMPARE(exports.ordinal_base, 10u);
        // Three address slots but two names: the middle export is known by its ordinal only, so
        // the two counts must be kept apart.
        QCOMPARE(exports.number_of_functions, 3u);
        QCOMPARE(exports.number_of_names, 2u);
        QCOMPARE(exports.symbols.size(), size_t(3));
        QCOMPARE(exports.symbols[0].ordinal, 10u);
        // value_or turns a missing name into an empty string, so the comparison fails with a
        // readable message and never dereferences an empty optional.
        QCOMPARE(exports.symbols[0].name.value_or(""), std::string("zeta"));
        QCOMPARE(exports.symbols[0].address, 0x1010u);
        // An export is either code or data at an address, or a forwarder to another DLL. The
        // forwarder stays unset for ordinary exports and isn't just an empty string.
        QVERIFY(!exports.symbols[0].forwarder);
        QCOMPARE(exports.symbols[1].ordinal, 11u);
        QVERIFY(!exports.symbols[1].name);
        QCOMPARE(exports.symbols[2].name.value_or(""), std::string("alpha"));
        QCOMPARE(exports.symbols[2].forwarder.value_or(""), std::string("NTDLL.RtlAlpha"));

        // Resources: named entries first, then numbers in ascending order.
        const auto* root = pe->resource_root();
        QVERIFY(root);
        QCOMPARE(root->entries.size(), size_t(3));
        QVERIFY(root->entries[0].is_named);
        QCOMPARE(root->entries[0].name, u16("CUSTOM"));
        QCOMPARE(root->entries[1].id, 3u);
        QCOMPARE(root->entries[2].id, 24u);
        const auto& named = *root->entries[0].subdirectory;
        QCOMPARE(named.entries.size(), size_t(1));
        QCOMPARE(named.entries[0].name, u16("BLOB"));
        // The path is type, name, language: type 3, its single name 1, then the directory holding
        // both languages.
        const auto& languages = *root->entries[1].subdirectory->entries[0].subdirectory;
        QCOMPARE(languages.entries.size(), size_t(2));
        QCOMPARE(languages.entries[0].id, 1031u);
        QCOMPARE(languages.entries[1].id, 1033u);
        const auto& leaf = *languages.entries[1].data;
        QCOMPARE(leaf.size, 7u);
        // The offset stored in a data entry is an RVA, unlike the offsets between resource
        // directories, which count from the start of the resource directory. That is why it goes
        // to read_rva.
        const auto icon = pe->read_rva(leaf.offset_to_data, leaf.size);
        QVERIFY(icon);
        QCOMPARE(std::string(icon->begin(), icon->end()), std::string("ICON-EN"));
        // Two icons, the custom data and the manifest. The exact count also shows that no part of
        // the tree returned the -1000 of a malformed entry.
        QCOMPARE(count_leaves(*root), 4);

        // Certificate table: a file offset; 8-byte aligned entries with dwLength as declared.
        QVERIFY(pe->has_certificate_table());
        // The security directory is the one whose virtual_address field holds a file offset, since
        // certificates are not mapped into memory. Passing it to rva_to_offset would be wrong.
        QCOMPARE(pe->data_directory(pecoff::DIR_SECURITY)->virtual_address, *layout.certificate_offset);
        const auto& certs = pe->certificates();
        QCOMPARE(certs.size(), size_t(2));
        QCOMPARE(certs[0].file_offset, uint64_t(*layout.certificate_offset));
        // dwLength counts the 8 header bytes plus 13 of content and leaves out the padding.
        QCOMPARE(certs[0].length, 21u);
        QCOMPARE(certs[0].revision, uint16_t(0x200));
        QCOMPARE(certs[0].certificate_type, uint16_t(2));
        // The next entry starts at the length rounded up to a multiple of 8: 21 becomes 24.
        QCOMPARE(certs[1].file_offset, uint64_t(*layout.certificate_offset + 24));
        QCOMPARE(certs[1].length, 16u);

        // Overlay bytes are reachable by offset.
        const auto overlay = pe->read_at(*layout.overlay_offset, 100);
        QVERIFY(overlay);
        QCOMPARE(std::string(overlay->begin(), overlay->end()), std::string("OVERLAY!"));
    }

    // The accessors for directories that don't exist must still be callable: lists come back empty
    // and the resource root is null, without any error from open.
    void minimal_image_has_no_directories() {
        PEBuilder b;
        b.add_section(".text", "\xC3");
        std::string error;
        auto pe = open_bytes(b.build(), error);
        QVERIFY2(pe, error.c_str());
        QVERIFY(!pe->has_import_directory());
        QVERIFY(pe->imports().empty());
        QVERIFY(!pe->has_export_directory());
        QVERIFY(pe->exports().symbols.empty());
        QVERIFY(!pe->resource_root());
        QVERIFY(!pe->has_certificate_table());
        QVERIFY(pe->certificates().empty());
        // With no overlay or certificates added, the file ends where the builder says the image
        // does.
        QCOMPARE(pe->file_size(), uint64_t(b.layout().image_end));
    }

    void data_directories_bounded_data() {
        QTest::addColumn<bool>("plus");
        QTest::addColumn<uint32_t>("rva_and_sizes");
        QTest::addColumn<int>("optional_header_size");  // -1: what the directories need
        QTest::addColumn<int>("expected");
        QTest::newRow("two declared") << false << 2u << -1 << 2;
        QTest::newRow("none declared") << true << 0u << -1 << 0;
        // The list is cut to the 16 directories the format defines, while number_of_rva_and_sizes
        // still reports the stored 0x1000.
        QTest::newRow("declared beyond 16") << false << 0x1000u << -1 << 16;
        // Directories are read at their fixed places whatever SizeOfOptionalHeader
        // says, even where the section table lies over them.
        QTest::newRow("section table over directory 3 on") << false << 16u << 96 + 3 * 8 << 16;
        // In PE32+ the directories start at 112. The extra 4 puts the section table in the middle
        // of directory 5, between its address and its size.
        QTest::newRow("PE32+ section table over directory 5 on") << true << 16u << 112 + 5 * 8 + 4 << 16;
    }

    void data_directories_bounded() {
        QFETCH(bool, plus);
        QFETCH(uint32_t, rva_and_sizes);
        QFETCH(int, optional_header_size);
        QFETCH(int, expected);
        PEBuilder b;
        b.set_pe32_plus(plus).set_number_of_rva_and_sizes(rva_and_sizes).add_section(".text", "\x90\xC3");
        // The resource is added for every row, even where fewer than three directories are
        // declared. The checks on directory 2 then show that the reader goes by the declared count
        // and not by what lies in the file.
        b.add_resource({uint32_t(10), uint32_t(1), 0, "x"});  // directory 2
        if (optional_header_size >= 0) b.set_size_of_optional_header(uint16_t(optional_header_size));
        std::string error;
        auto pe = open_bytes(b.build(), error);
        QVERIFY2(pe, error.c_str());
        QCOMPARE(int(pe->optional_header().data_directories.size()), expected);
        QCOMPARE(pe->optional_header().number_of_rva_and_sizes, rva_and_sizes);
        QCOMPARE(pe->data_directory(pecoff::DIR_RESOURCE).has_value(), expected > 2);
        QCOMPARE(pe->resource_root() != nullptr, expected > 2);
        // The two lookups follow different rules: directories sit at a fixed place, but the
        // section table starts where the declared optional header size ends. Mixing them up would
        // return a wrong name here.
        QCOMPARE(name_of(pe->sections().at(0)), std::string(".text"));  // table found after the declared size
    }

    void fixtures_parse_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("plus");
        QTest::addColumn<int>("sections");
        QTest::addColumn<QStringList>("dlls");
        // Both lists are compared in order, so the DLLs must be given in the order of the import
        // table and the types in that of the root directory, with the named type first.
        QTest::addColumn<QList<uint32_t>>("resource_types");  // root ids; 0 for a named type
        QTest::newRow("lumen32.exe") << fixture("lumen32.exe") << false << 10
                                     << QStringList{"KERNEL32.dll", "msvcrt.dll", "USER32.dll", "lumen_exports.dll"}
                                     << QList<uint32_t>{0, 2, 3, 6, 14, 16, 24};
        QTest::newRow("lumen64.exe") << fixture("lumen64.exe") << true << 11
                                     << QStringList{"KERNEL32.dll", "msvcrt.dll", "USER32.dll", "lumen_exports.dll"}
                                     << QList<uint32_t>{0, 2, 3, 6, 14, 16, 24};
        QTest::newRow("lumen_exports.dll") << fixture("lumen_exports.dll") << false << 10
                                           << QStringList{"KERNEL32.dll", "msvcrt.dll"} << QList<uint32_t>{};
    }

    void fixtures_parse() {
        QFETCH(QString, file);
        QFETCH(bool, plus);
        QFETCH(int, sections);
        QFETCH(QStringList, dlls);
        QFETCH(QList<uint32_t>, resource_types);
        std::string error;
        auto pe = PEFile::open(file.toStdString(), error);
        QVERIFY2(pe, error.c_str());
        QVERIFY(pe->warnings().empty());
        QCOMPARE(pe->optional_header().is_pe32_plus(), plus);
        QCOMPARE(int(pe->sections().size()), sections);
        QStringList names;
        for (const auto& d : pe->imports()) {
            names << QString::fromStdString(d.dll_name);
            QVERIFY(!d.thunks.empty());
        }
        QCOMPARE(names, dlls);
        QList<uint32_t> types;
        // lumen_exports.dll has no resources, so types stays empty for it and matches the empty
        // list in its row.
        if (const auto* root = pe->resource_root()) {
            for (const auto& e : root->entries) types << (e.is_named ? 0u : e.id);
            QVERIFY(count_leaves(*root) > 0);
            // Named entries come before numbered ones, so the only type listed as 0 has to be
            // entry 0.
            QCOMPARE(root->entries[0].name, u16("TEXTFILE"));
        }
        QCOMPARE(types, resource_types);
        QVERIFY(!pe->has_certificate_table());
    }

    void fixture_exe_details() {
        std::string error;
        auto pe = PEFile::open(fixture("lumen32.exe").toStdString(), error);
        QVERIFY2(pe, error.c_str());
        // The by-ordinal import of the fixture DLL.
        const auto& last = pe->imports().back();
        QCOMPARE(last.thunks.size(), size_t(1));
        QVERIFY(last.thunks[0].by_ordinal);
        QCOMPARE(last.thunks[0].ordinal, uint16_t(5));
        // With a single thunk, its slot is the first of the table and needs no index added.
        QCOMPARE(last.thunks[0].iat_address, pe->optional_header().image_base + last.first_thunk);
        // The bitmap named LOGO; its data starts with a BITMAPINFOHEADER.
        const auto& bitmap_type = pe->resource_root()->entries[1];
        QCOMPARE(bitmap_type.id, 2u);
        const auto& logo = bitmap_type.subdirectory->entries.at(0);
        QCOMPARE(logo.name, u16("LOGO"));
        const auto& data = *logo.subdirectory->entries.at(0).data;
        const auto header = pe->read_rva(data.offset_to_data, data.size);
        QVERIFY(header);
        QCOMPARE(header->size(), size_t(data.size));
        // The first field of a BITMAPINFOHEADER is its own size, 40, stored low byte first, so the
        // first byte alone is enough.
        QCOMPARE(int((*header)[0]), 40);
        // The manifest is XML text.
        const auto& manifest = pe->resource_root()->entries.back();
        QCOMPARE(manifest.id, 24u);
        const auto& m = *manifest.subdirectory->entries.at(0).subdirectory->entries.at(0).data;
        const auto xml = pe->read_rva(m.offset_to_data, 5);
        QCOMPARE(std::string(xml->begin(), xml->end()), std::string("<?xml"));
    }

    void fixture_dll_exports() {
        std::string error;
        auto pe = PEFile::open(fixture("lumen_exports.dll").toStdString(), error);
        QVERIFY2(pe, error.c_str());
        // 0x2000 is the COFF characteristics bit that marks an image as a DLL.
        QVERIFY(pe->coff_header().characteristics & 0x2000);
        const auto& e = pe->exports();
        QCOMPARE(e.dll_name, std::string("lumen_exports.dll"));
        QCOMPARE(e.ordinal_base, 1u);
        // Counts address slots, including the empty ones: ordinals 1 to 7 take seven slots, though
        // only four symbols come back.
        QCOMPARE(e.number_of_functions, 7u);
        QCOMPARE(e.symbols.size(), size_t(4));  // empty ordinals 3, 4 and 6 are not exports
        QCOMPARE(e.symbols[0].name.value_or(""), std::string("lumen_add"));
        QCOMPARE(e.symbols[1].name.value_or(""), std::string("lumen_multiply"));
        // Once empty slots are skipped, the index in symbols no longer equals ordinal minus base:
        // index 2 holds ordinal 5. Code that uses the list must go by the stored ordinal.
        QCOMPARE(e.symbols[2].ordinal, 5u);
        QVERIFY(!e.symbols[2].name);
        QVERIFY(!e.symbols[2].forwarder);
        QVERIFY(e.symbols[2].address != 0);
        QCOMPARE(e.symbols[3].ordinal, 7u);
        QCOMPARE(e.symbols[3].name.value_or(""), std::string("LumenBeep"));
        QCOMPARE(e.symbols[3].forwarder.value_or(""), std::string("KERNEL32.Beep"));
    }

    // Every prefix of a real file either fails with a message or parses into
    // structures that stay inside the file.
    void truncated_fixtures_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("lumen32.exe") << fixture("lumen32.exe");
        QTest::newRow("lumen64.exe") << fixture("lumen64.exe");
        QTest::newRow("lumen_exports.dll") << fixture("lumen_exports.dll");
    }

    // The uncut file is parsed first as the reference. Each prefix is then held against it: a
    // shorter file may show fewer imports but never more, and the same number of sections.
    void truncated_fixtures() {
        QFETCH(QString, file);
        const QByteArray whole = read_file(file);
        // Guards the test itself: if the fixture could not be read, the loops below would produce
        // too few cuts to test anything.
        QVERIFY(whole.size() > 0x1000);
        std::string error;
        auto reference = PEFile::open(file.toStdString(), error);
        QVERIFY(reference);
        // Up to the optional header's magic every byte is needed; after it the
        // headers read as zeros past the end of the file.
        const uint64_t needed = reference->dos_header().e_lfanew + 24 + 2;
        QList<int> cuts;
        // Small steps cover the headers and larger ones the rest, because every cut writes and
        // parses a file of its own. Neither 3 nor 97 divides the usual alignments, so the cuts
        // fall at varying places within fields.
        for (int n = 0; n < 0x500; n += 3) cuts << n;  // every header field
        for (int n = 0x500; n < whole.size(); n += 97) cuts << n;
        for (int n : cuts) {
            // Without this a message left by an earlier prefix would satisfy the check that the
            // current failure set one.
            error.clear();
            auto pe = open_bytes(whole.left(n), error);
            if (uint64_t(n) < needed) {
                QVERIFY2(!pe, qPrintable(QString("prefix of %1 bytes parsed").arg(n)));
                QVERIFY(!error.empty());
                continue;
            }
            QVERIFY2(pe, qPrintable(QString("prefix of %1 bytes: %2").arg(n).arg(error.c_str())));
            // The count comes from the COFF header, which is complete at this length, so it holds
            // even when the section table itself is cut off and reads as zeros.
            QCOMPARE(pe->sections().size(), reference->sections().size());
            QVERIFY(pe->imports().size() <= reference->imports().size());
            // Section headers may claim more than a prefix holds, so section_data has to shorten
            // its result to the bytes present.
            for (const auto& s : pe->sections()) QVERIFY(pe->section_data(s)->size() <= uint64_t(n));
            // How many data entries survive depends on the cut, so no exact number can be
            // expected. The check is only that no entry is malformed, which would make the sum
            // negative.
            if (const auto* root = pe->resource_root()) QVERIFY(count_leaves(*root) >= 0);
        }
    }

    void header_failures_data() {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QString>("message");
        PEBuilder b;
        b.add_section(".text", "\xC3");
        const QByteArray good = b.build();
        const BuilderLayout l = b.layout();
        // Each row changes a fresh copy of the good image, so a failure comes from that one change
        // and rows don't affect each other.
        auto patched = [&](auto change) {
            QByteArray copy = good;
            change(copy);
            return copy;
        };
        QTest::newRow("empty file") << QByteArray() << "not a PE file: file is empty";
        QTest::newRow("text file") << QByteArray("hello, world\n") << "not a PE file: no MZ signature";
        // The messages are matched as parts of the error. They include the offsets, so that a
        // reader that stops at the wrong structure or reports the wrong position is noticed as
        // well.
        QTest::newRow("MZ only") << QByteArray("MZ") << "not a PE file: file ends at 0x2 inside the DOS header at offset 0x0";
        QTest::newRow("e_lfanew past the end")
            << patched([](QByteArray& x) { put32(x, 0x3C, 0x7FFFFFF0); }) << "e_lfanew 0x7FFFFFF0 points past the end";
        QTest::newRow("no PE signature")
            << patched([&](QByteArray& x) { x[l.pe_offset + 1] = 'X'; }) << "no PE signature at offset 0x80";
        // Two of the four signature bytes remain: 0x80 + 2 = 0x82 is where the file ends.
        QTest::newRow("PE signature cut") << good.left(l.pe_offset + 2)
                                          << "not a PE file: file ends at 0x82 inside the PE signature at offset 0x80";
        // The COFF header follows the 4 signature bytes at 0x84. Ten of its 20 bytes are kept, so
        // the file ends at 0x8E.
        QTest::newRow("COFF truncated") << good.left(l.coff_offset + 10)
                                        << "file ends at 0x8E inside the COFF header at offset 0x84";
        // The optional header starts at 0x84 + 20 = 0x98. Only the low byte of the magic 0x10B is
        // left and the missing one reads as zero, which is why the message shows 0xB.
        QTest::newRow("optional header magic cut")
            << good.left(l.optional_header_offset + 1)
            << "unknown optional header magic 0xB at offset 0x98 (file ends at 0x99 inside the optional header at "
               "offset 0x98)";
        QTest::newRow("bad magic") << patched([&](QByteArray& x) { put16(x, l.optional_header_offset, 0x107); })
                                   << "unknown optional header magic 0x107";
    }

    void header_failures() {
        QFETCH(QByteArray, image);
        QFETCH(QString, message);
        std::string error;
        auto pe = open_bytes(image, error);
        QVERIFY(!pe);
        QVERIFY2(QString::fromStdString(error).contains(message), error.c_str());
    }

    // The expected text is taken from strerror, so the test doesn't depend on the wording or
    // language of the system's messages. The second case passes a directory, which exists but
    // can't be read as a file.
    void unreadable_paths_give_system_message() {
        std::string error;
        QVERIFY(!PEFile::open(temp_.filePath("missing.exe").toStdString(), error));
        QVERIFY2(error.find(std::strerror(ENOENT)) != std::string::npos, error.c_str());
        QVERIFY2(error.find("missing.exe") != std::string::npos, error.c_str());
        error.clear();
        QVERIFY(!PEFile::open(temp_.path().toStdString(), error));
        QVERIFY2(error.find(std::strerror(EISDIR)) != std::string::npos, error.c_str());
    }

    // Descriptors hold RVAs into .idata, so they can't be written before the layout is known. The
    // image is built twice: once with a zero-filled table of the final size to learn a valid
    // descriptor, then with copies of it. Equal sizes keep .idata at the same address in both
    // builds.
    void import_descriptors_without_terminator() {
        // A section of nothing but copies of one valid descriptor, and the
        // import directory pointed at it.
        auto builder = [](const QByteArray& table) {
            PEBuilder b;
            b.add_section(".hostile", table, 0xC0000040);
            b.add_import("KERNEL32.dll", {{"Sleep", {}}});
            return b;
        };
        // 128 descriptors fill .hostile's raw data to a multiple of FileAlignment.
        const int copies = 128;
        const PEBuilder first = builder(QByteArray(copies * 20, '\0'));
        const QByteArray image = first.build();
        const QByteArray descriptor = image.mid(int(*first.layout().import_directory_offset), 20);
        const PEBuilder second = builder(descriptor.repeated(copies));
        QByteArray hostile = second.build();
        // Each directory takes 8 bytes, so directory 1 starts at +8. Only its address is replaced;
        // 0x1000 is where the first section is loaded.
        put32(hostile, second.layout().data_directories_offset + 8, 0x1000);  // directory 1: .hostile
        std::string error;
        auto pe = open_bytes(hostile, error);
        QVERIFY2(pe, error.c_str());
        // Every copy is read and the walk ends with the section's raw data, not at the declared
        // size of the directory or in the section after it.
        QCOMPARE(int(pe->imports().size()), copies);
        for (const auto& d : pe->imports()) {
            QCOMPARE(d.dll_name, std::string("KERNEL32.dll"));
            QCOMPARE(d.thunks.size(), size_t(1));
        }
        QVERIFY(has_warning(*pe, "without a terminator"));
    }

    void hostile_imports_data() {
        QTest::addColumn<int>("field");  // offset inside descriptor 0, or -1 for the lookup table
        QTest::addColumn<uint32_t>("value");
        QTest::addColumn<int>("descriptors");
        QTest::addColumn<int>("thunks");  // of the first descriptor kept
        QTest::addColumn<QString>("warning");
        // Offset 12 is the RVA of the DLL name. A descriptor without a readable name is dropped,
        // so the one that remains is b.dll with its single thunk.
        QTest::newRow("DLL name outside the file") << 12 << 0x7FFF0000u << 1 << 1 << "DLL name";
        // Offset 0 is OriginalFirstThunk. Both imports of a.dll are still expected, since the
        // table at FirstThunk describes them too, and the bad value only leads to a warning.
        QTest::newRow("lookup table outside the file")
            << 0 << 0x7FFF0000u << 2 << 2 << "OriginalFirstThunk 0x7FFF0000 is outside every section";
        // The high bit of the value is clear, so it is taken as the address of a hint/name entry
        // and not as an ordinal. Only the import "One" is lost; "Two" and the other DLL stay.
        QTest::newRow("hint/name outside the file") << -1 << 0x7FFF0000u << 2 << 1 << "hint/name entry";
    }

    void hostile_imports() {
        QFETCH(int, field);
        QFETCH(uint32_t, value);
        QFETCH(int, descriptors);
        QFETCH(int, thunks);
        QFETCH(QString, warning);
        PEBuilder b;
        b.add_section(".text", "\xC3");
        b.add_import("a.dll", {{"One", {}}, {"Two", {}}}).add_import("b.dll", {{"Three", {}}});
        QByteArray image = b.build();
        const BuilderLayout l = b.layout();
        if (field >= 0)
            put32(image, *l.import_directory_offset + uint32_t(field), value);
        else
            put32(image, l.import_lookup_offsets[0], value);
        std::string error;
        auto pe = open_bytes(image, error);
        QVERIFY2(pe, error.c_str());
        // A damaged descriptor doesn't make the directory count as absent.
        QVERIFY(pe->has_import_directory());
        QCOMPARE(int(pe->imports().size()), descriptors);
        QCOMPARE(int(pe->imports()[0].thunks.size()), thunks);
        QVERIFY(has_warning(*pe, warning.toLatin1().constData()));
    }

    void export_directory_with_huge_counts_data() {
        QTest::addColumn<uint32_t>("functions");
        QTest::addColumn<uint32_t>("names");
        QTest::newRow("0xFFFFFFFF functions") << 0xFFFFFFFFu << 1u;
        QTest::newRow("0xFFFFFFFF names") << 2u << 0xFFFFFFFFu;
        QTest::newRow("both") << 0xFFFFFFFFu << 0xFFFFFFFFu;
    }

    // The two counts sit at +20 and +24 of the export directory. They are raised while the tables
    // themselves stay as built, so the reader has to limit its loops by the bytes that are there.
    void export_directory_with_huge_counts() {
        QFETCH(uint32_t, functions);
        QFETCH(uint32_t, names);
        PEBuilder b;
        b.add_section(".text", QByteArray(64, '\xC3'));
        b.add_export({"first", 0x1000, {}}).add_export({"second", 0x1004, {}});
        QByteArray image = b.build();
        const uint32_t dir = *b.layout().export_directory_offset;
        put32(image, dir + 20, functions);
        put32(image, dir + 24, names);
        std::string error;
        QElapsedTimer timer;
        timer.start();
        auto pe = open_bytes(image, error);
        QVERIFY2(pe, error.c_str());
        // A loop that ran through 0xFFFFFFFF entries would far exceed this limit. The time
        // measured includes writing the temporary file.
        QVERIFY(timer.elapsed() < 2000);
        const auto& e = pe->exports();
        // The counts are reported as stored, even though the list of symbols is limited.
        QCOMPARE(e.number_of_functions, functions);
        QCOMPARE(e.number_of_names, names);
        // Never more entries than the bytes present could describe.
        QVERIFY(e.symbols.size() <= size_t(image.size() / 4));
        QVERIFY(e.symbols.size() >= 2);
        QVERIFY(has_warning(*pe, "entries;"));
    }

    void resource_cycles_data() {
        QTest::addColumn<int>("entry");      // which entry's target is patched: 0 root, 1 its subdirectory
        QTest::addColumn<uint32_t>("target");
        // In a resource entry the high bit of the target marks a subdirectory, and the other 31
        // bits are an offset from the start of the resource directory. 0x80000000 is therefore the
        // directory at offset 0, the root.
        QTest::newRow("root points at itself") << 0 << 0x80000000u;
        QTest::newRow("subdirectory points back at the root") << 1 << 0x80000000u;
        // 0x18 is the offset of the name directory, the very one that holds the patched entry.
        QTest::newRow("subdirectory points at itself") << 1 << 0x80000018u;
        // Index 2 is the language entry. With the high bit clear, the value points at a data entry
        // and not at a directory.
        QTest::newRow("data entry outside the file") << 2 << 0x7FFFFFF0u;
        QTest::newRow("subdirectory outside the file") << 0 << 0xFFFFFFF0u;
    }

    void resource_cycles() {
        QFETCH(int, entry);
        QFETCH(uint32_t, target);
        PEBuilder b;
        b.add_section(".text", "\xC3");
        b.add_resource({uint32_t(3), uint32_t(7), 1033, "icon"});
        QByteArray image = b.build();
        // Root at 0 (one entry, to 0x18), name directory at 0x18 (one entry,
        // to 0x30), language directory at 0x30 (one entry, to the data entry).
        const uint32_t base = *b.layout().resource_directory_offset;
        // A directory header takes 16 bytes and an entry 8, with the target in the entry's last
        // four. The name directory at 0x18 thus has its entry at 0x18 + 0x10 = 0x28, and the
        // language directory at 0x30 has its at 0x40.
        const uint32_t entry_offsets[] = {0x10, 0x28, 0x40};
        const uint32_t targets[] = {0x18, 0x30, 0x48};
        const uint32_t entry_at = base + entry_offsets[entry];
        // Confirms the assumed layout before the patch. If the builder placed directories
        // differently, the test would fail here and not go on to patch unrelated bytes. The mask
        // removes the subdirectory bit, which the language entry doesn't have.
        QCOMPARE(get32(image, entry_at + 4) & 0x7FFFFFFF, targets[entry]);
        put32(image, entry_at + 4, target);
        std::string error;
        auto pe = open_bytes(image, error);
        QVERIFY2(pe, error.c_str());
        const auto* root = pe->resource_root();
        QVERIFY(root);
        // The tree has a single path from root to data, so breaking any link leaves no data entry.
        // A result of 0 also means that no half-read entry was kept.
        QCOMPARE(count_leaves(*root), 0);
        QVERIFY(!pe->warnings().empty());
    }

    // Both parts patch the language entry at 0x40, once towards a directory already on the path
    // and once towards a new one. The first is removed as a cycle, the second is kept because only
    // the depth limit stops it.
    void resource_directory_below_language_level() {
        // A language-level entry that leads to yet another directory keeps
        // that directory, without reading further.
        PEBuilder b;
        b.add_section(".text", "\xC3");
        b.add_resource({uint32_t(3), uint32_t(7), 1033, "icon"});
        QByteArray image = b.build();
        const uint32_t base = *b.layout().resource_directory_offset;
        put32(image, base + 0x40 + 4, 0x80000000u);  // language entry -> root
        std::string error;
        auto pe = open_bytes(image, error);
        QVERIFY2(pe, error.c_str());
        // The loop is caught as a cycle: the entry is gone.
        QCOMPARE(count_leaves(*pe->resource_root()), 0);
        QVERIFY(has_warning(*pe, "contains itself"));

        // A separate fourth-level directory is kept as a header only.
        QByteArray deeper = b.build();
        put32(deeper, base + 0x40 + 4, 0x80000048u);  // points at the data entry's bytes, read as a directory
        // The builder hasn't changed since the first build, so base still holds for this image.
        pe = open_bytes(deeper, error);
        QVERIFY2(pe, error.c_str());
        const auto& language = pe->resource_root()->entries[0].subdirectory->entries[0].subdirectory->entries.at(0);
        QVERIFY(language.subdirectory);
        QVERIFY(!language.data);
        // The header was read but its entries were not, which is why count_leaves tolerates a
        // directory one level below the limit.
        QVERIFY(language.subdirectory->entries.empty());
    }

    void resource_entry_counts_bounded() {
        PEBuilder b;
        b.add_section(".text", "\xC3");
        b.add_resource({uint32_t(3), uint32_t(7), 1033, "icon"});
        QByteArray image = b.build();
        const uint32_t base = *b.layout().resource_directory_offset;
        // The counts of named and of numbered entries are separate 16-bit fields at +12 and +14.
        // Their sum, 65535 + 65535 = 131070, no longer fits in 16 bits and must be formed in a
        // wider type.
        put16(image, base + 12, 0xFFFF);
        put16(image, base + 14, 0xFFFF);
        std::string error;
        auto pe = open_bytes(image, error);
        QVERIFY2(pe, error.c_str());
        // Only as many entries as the section's bytes can hold.
        QVERIFY(pe->resource_root()->entries.size() <= size_t(pe->sections().back().size_of_raw_data / 8));
        QVERIFY(has_warning(*pe, "declares 131070 entries"));
    }

    void section_data_beyond_the_end() {
        PEBuilder b;
        // Gives .text a raw data pointer far past the end of the file, while its size stays
        // ordinary.
        b.add_section(BuilderSection{".text", QByteArray(16, '\x90'), 0x60000020, {}, 0x10000000u, {}});
        // Gives .data a valid pointer but a size of nearly 2 GiB, so the start is in the file and
        // the end is not.
        b.add_section(BuilderSection{".data", QByteArray(16, 'd'), 0xC0000040, {}, {}, 0x7FFFFFF0u});
        std::string error;
        auto pe = open_bytes(b.build(), error);
        QVERIFY2(pe, error.c_str());
        const auto& s = pe->sections();
        QCOMPARE(s[0].pointer_to_raw_data, 0x10000000u);  // as stored
        QCOMPARE(s[1].size_of_raw_data, 0x7FFFFFF0u);
        // A start past the end of the file gives an empty result, not a failure, because the file
        // is open and the section is known.
        QVERIFY(pe->section_data(s[0])->empty());
        // The result runs from the pointer to the end of the file, whatever the header declares.
        QCOMPARE(pe->section_data(s[1])->size(), size_t(pe->file_size() - s[1].pointer_to_raw_data));
        QVERIFY(!pe->rva_to_offset(s[0].virtual_address));
        // The declared raw size would cover these 16 MiB, but the file doesn't hold them, so the
        // read yields nothing.
        QVERIFY(!pe->read_rva(s[1].virtual_address, 0x1000000));
    }

    void certificate_tables_data() {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<int>("directory_size");  // -1: the table's size
        QTest::addColumn<int>("entries");
        QTest::addColumn<uint32_t>("first_length");
        QByteArray zero_length = PEBuilder::win_certificate("x");
        put32(zero_length, 0, 0);
        QByteArray past_end = PEBuilder::win_certificate("abc");
        put32(past_end, 0, 6008);
        // The bad entry comes second, to show that the entries before it are kept.
        QByteArray second_zero = PEBuilder::win_certificate("abc") + zero_length;
        QTest::newRow("one entry") << PEBuilder::win_certificate(QByteArray(100, 'c')) << -1 << 1 << 108u;
        // An entry of length 0 can't lead on to a next one, so the walk has to end there or it
        // would stay in place forever.
        QTest::newRow("dwLength 0") << zero_length << -1 << 0 << 0u;
        // The entry is kept with the 6008 it declares, although only 8 + 3 = 11 bytes were
        // written. Code that reads the content must limit the length by the file size itself.
        QTest::newRow("dwLength past the end") << past_end << -1 << 1 << 6008u;
        QTest::newRow("second entry dwLength 0") << second_zero << -1 << 1 << 11u;
        // The walk must end with the file and not with the directory, and the 11-byte entry in
        // front is still found.
        QTest::newRow("directory larger than the file") << PEBuilder::win_certificate("abc") << 0x10000000 << 1 << 11u;
        // 4 bytes can't hold the 8-byte header of an entry, so nothing is read.
        QTest::newRow("directory shorter than a header") << PEBuilder::win_certificate("abc") << 4 << 0 << 0u;
    }

    void certificate_tables() {
        QFETCH(QByteArray, table);
        QFETCH(int, directory_size);
        QFETCH(int, entries);
        QFETCH(uint32_t, first_length);
        PEBuilder b;
        b.add_section(".text", "\xC3");
        b.set_certificate_table(table);
        QByteArray image = b.build();
        // Directory 4 is the security directory: 4 * 8 reaches its entry and the further 4 its
        // size field.
        if (directory_size >= 0) put32(image, b.layout().data_directories_offset + 4 * 8 + 4, uint32_t(directory_size));
        std::string error;
        auto pe = open_bytes(image, error);
        QVERIFY2(pe, error.c_str());
        QCOMPARE(int(pe->certificates().size()), entries);
        // A directory that is present but gives no usable entry counts as no certificate table.
        QCOMPARE(pe->has_certificate_table(), entries > 0);
        if (entries) QCOMPARE(pe->certificates()[0].length, first_length);
    }

    void certificate_offset_past_the_end() {
        PEBuilder b;
        b.add_section(".text", "\xC3");
        b.set_certificate_table(PEBuilder::win_certificate("abc"));
        QByteArray image = b.build();
        // Patches the address field of directory 4, which is a file offset, and leaves the size as
        // it was.
        put32(image, b.layout().data_directories_offset + 4 * 8, 0x7FFFFF00);
        std::string error;
        auto pe = open_bytes(image, error);
        QVERIFY2(pe, error.c_str());
        QVERIFY(!pe->has_certificate_table());
        QVERIFY(has_warning(*pe, "past the end of the file"));
    }

    void reads_and_close() {
        const PEBuilder b = full_builder(false);
        const QByteArray image = b.build();
        std::string error;
        auto pe = open_bytes(image, error);
        QVERIFY2(pe, error.c_str());
        QVERIFY(pe->is_open());
        // read_at and read_into cut at the end of the file.
        const auto tail = pe->read_at(uint64_t(image.size()) - 3, 1000);
        QCOMPARE(tail->size(), size_t(3));
        // Starting past the end is not an error: the optional holds an empty result. Only a closed
        // file gives a null optional.
        QVERIFY(pe->read_at(uint64_t(image.size()) + 10, 10)->empty());
        // The filler shows which bytes read_into wrote: with 4 bytes left in the file, index 3
        // must hold the last one and index 4 must still be 0xEE.
        std::vector<uint8_t> buffer(16, 0xEE);
        const auto got = pe->read_into(uint64_t(image.size()) - 4, 16, buffer.data());
        QCOMPARE(got.value_or(0), uint64_t(4));
        QCOMPARE(int(buffer[3]), int(uint8_t(image.back())));
        QCOMPARE(int(buffer[4]), 0xEE);

        const size_t imports = pe->imports().size();
        pe->close();
        // Closing twice is allowed and changes nothing.
        pe->close();
        QVERIFY(!pe->is_open());
        // After close() everything that needs the file's bytes fails with a null optional, while
        // the structures parsed by open stay in memory and can still be queried.
        QVERIFY(!pe->read_at(0, 2));
        QVERIFY(!pe->read_rva(0x1000, 1));
        QVERIFY(!pe->read_into(0, 2, buffer.data()));
        QVERIFY(!pe->section_data(pe->sections()[0]));
        QCOMPARE(pe->imports().size(), imports);
        QCOMPARE(pe->sections().size(), size_t(6));
        QVERIFY(pe->rva_to_offset(0x1000));  // the section table stays usable
    }
};

// Runs the slots with a core application only, so no display is needed. The .moc file must be
// included below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestPecoff)
#include "test_pecoff.moc"
