// Build facts, version and manifest, suspicious strings and the assembled
// insights: against the mingw fixtures (values read with objdump -p and from
// the resource scripts) and against builder images, broken ones included.
#include <QRandomGenerator>
#include <QtTest>
#include <array>

#include "model/clr_header.h"
#include "core/constants.h"
#include "model/debug_directory.h"
#include "analysis/entropy_map.h"
#include "analysis/header_names.h"
#include "core/shared_bytes.h"
#include "model/file_hash.h"
#include "analysis/insights.h"
#include "analysis/suspicious_sample.h"
#include "analysis/suspicious_strings.h"
#include "model/tls_directory.h"
#include "model/manifest.h"
#include "model/version_info.h"
#include "tests/insights/insights_test_support.h"
#include "tests/support/manifest_bytes.h"

using namespace lumen;
using namespace lumen::testing;

// Checks the parsers behind the insights against real fixture programs with known values and
// against small images assembled in memory, many of them damaged on purpose. A typical builder
// test fills a section, points a data directory at it, writes the image through the shared files
// member and reads the parsed result from the loaded document. Where a field depends on the final
// file layout, the built bytes are patched before loading. Tests that read results computed in the
// background call take_pending first. The metatype declarations let the data-driven tests carry
// these types in their columns.
Q_DECLARE_METATYPE(QList<lumen::SuspiciousKind>)
Q_DECLARE_METATYPE(lumen::ManifestEncoding)

namespace {

// Directories in the tests point here, so a structure placed at the start of the first section
// needs no further arithmetic. The TLS test also relies on the second section starting at 0x2000.
constexpr uint32_t kText = 0x1000;  // RVA of a builder image's first section

// Turns the strings into "key=value" in their stored order, so that one comparison covers keys,
// values and order. An empty value stays visible as "Key2=".
QList<QString> string_keys(const VersionInfo& info) {
    QList<QString> keys;
    for (const VersionString& s : info.strings) keys.append(s.key + QLatin1Char('=') + s.value);
    return keys;
}

// Returns a copy of the first match in document order, or nothing. Callers dereference the result
// at once, so the fixture they pass must contain the type.
std::optional<ResourceEntry> first_resource(const PEParser& doc, uint64_t type) {
    for (const ResourceEntry& r : doc.resources())
        if (r.resource_type == type) return r;
    return std::nullopt;
}

}  // namespace

// The files member is shared by all tests. Each load writes a newly numbered file, so a test may
// hold several documents at once without one image replacing another.
class TestBuildFacts : public QObject {
    Q_OBJECT
    DocumentFiles files;

private slots:
    void debug_directory_of_the_debug_fixture() {
        // objdump -p: "2 CodeView 00000028 0000501c 0000281c (format RSDS
        // signature 5fa9746a7c37d3c028d558db65eef3bb age 1 pdb lumen_debug.pdb)".
        PEParser doc(fixture("lumen_debug.exe"));
        const QList<DebugEntry> entries = doc.debug_entries();
        QCOMPARE(entries.size(), 1);
        const DebugEntry& e = entries[0];
        QCOMPARE(e.type_name(), QStringLiteral("CodeView"));
        QCOMPARE(e.time_date_stamp, 0u);  // linked without a time stamp
        // An RSDS record is a 4-byte signature, a 16-byte GUID and a 4-byte age, followed by the
        // path and its NUL: 24 + 15 + 1 = 40, or 0x28.
        QCOMPARE(e.size_of_data, 0x28u);
        QCOMPARE(e.address_of_raw_data, 0x501Cu);
        QCOMPARE(e.pointer_to_raw_data, 0x281Cu);
        // The CodeView part is optional, so it is verified before the fields below are read
        // through it.
        QVERIFY(e.codeview);
        QCOMPARE(e.codeview->guid, QStringLiteral("{5FA9746A-7C37-D3C0-28D5-58DB65EEF3BB}"));
        QCOMPARE(e.codeview->age, 1u);
        QCOMPARE(e.codeview->pdb_path, QStringLiteral("lumen_debug.pdb"));
        // The other fixtures were linked without one.
        QVERIFY(PEParser(fixture("lumen32.exe")).debug_entries().isEmpty());
    }

    void debug_entries_on_builder_images() {
        const QByteArray guid = QByteArray::fromHex("00112233445566778899aabbccddeeff");
        QByteArray text;
        // Each entry takes 28 bytes. The three stand at 0, 28 and 56, and the data they point to
        // starts at 0x100, 0x200 and 0x300 in the same section.
        text += PEBuilder::debug_directory_entry(13, 0x5F000000, 16, kText + 0x100, 0);  // POGO
        // CodeView reached through its file offset only (no RVA).
        text += PEBuilder::debug_directory_entry(2, 0x60000000, 24 + 9, 0, 0);
        text += PEBuilder::debug_directory_entry(2, 0, 10, kText + 0x200, 0);  // too short for RSDS
        text.resize(0x200, '\0');
        // Starts with a valid signature but ends after 10 of the 24 fixed bytes, so only a length
        // check can turn it down.
        text += PEBuilder::codeview_rsds(guid, 7, "C:\\b\\x.pdb").left(10);
        text.resize(0x300, '\0');
        const QByteArray rsds = PEBuilder::codeview_rsds(guid, 7, "a\\b.pdb");
        PEBuilder b;
        b.add_section(".rdata", text + rsds, 0x40000040);
        b.set_data_directory(6, kText, 3 * 28);
        QByteArray image = b.build();
        // The raw offset is known only after the build, so the second entry gets its file pointer
        // by patching the finished image.
        const uint32_t raw = b.layout().section_raw_offsets[0];
        // 28 skips the first entry and 24 is the place of PointerToRawData within an entry.
        put32(image, raw + 28 + 24, raw + 0x300);  // PointerToRawData of the second entry
        const auto doc = files.load(image);
        const QList<DebugEntry> entries = doc->debug_entries();
        // An entry whose data cannot be decoded is still listed; it merely has no CodeView part.
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries[0].type_name(), QStringLiteral("POGO"));
        QCOMPARE(entries[0].time_date_stamp, 0x5F000000u);
        QVERIFY(!entries[0].codeview);
        QVERIFY(entries[1].codeview);
        // The first three GUID fields are stored little-endian and the rest byte by byte: 00112233
        // reads as 33221100 and 4455 as 5544, while 8899 and what follows keep their order.
        QCOMPARE(entries[1].codeview->guid, QStringLiteral("{33221100-5544-7766-8899-AABBCCDDEEFF}"));
        QCOMPARE(entries[1].codeview->age, 7u);
        QCOMPARE(entries[1].codeview->pdb_path, QStringLiteral("a\\b.pdb"));
        QVERIFY(!entries[2].codeview);
    }

    void debug_directory_bounds() {
        // A size far beyond the section: only the entries backed by bytes, at most the ceiling.
        QByteArray text;
        for (int i = 0; i < 5; ++i) text += PEBuilder::debug_directory_entry(16, uint32_t(i), 0, 0, 0);
        PEBuilder b;
        b.add_section(".rdata", text, 0x40000040);
        // Five entries fill 5 * 28 = 140 bytes, while the directory claims almost 4 GB. The count
        // must come from the bytes present and not from this size.
        b.set_data_directory(6, kText, 0xFFFFFFF0);
        const auto doc = files.load(b);
        QCOMPARE(doc->debug_entries().size(), 5);

        QByteArray many;
        // All of these entries are complete and the directory size is truthful, so only the
        // ceiling can reduce the number.
        for (uint32_t i = 0; i < kMaxDebugEntries + 10; ++i) many += PEBuilder::debug_directory_entry(16, i, 0, 0, 0);
        PEBuilder c;
        c.add_section(".rdata", many, 0x40000040);
        c.set_data_directory(6, kText, uint32_t(many.size()));
        QCOMPARE(files.load(c)->debug_entries().size(), qsizetype(kMaxDebugEntries));

        // A CodeView path with no NUL stops at the end of the data.
        QByteArray open = PEBuilder::debug_directory_entry(2, 0, 24 + 300, kText + 28, 0);
        // The builder ends the path with a NUL, which chopped removes. The entry declares room for
        // 300 path bytes but only 40 follow, so the reader must stop at the data and still return
        // those 40.
        open += PEBuilder::codeview_rsds(QByteArray(16, '\x01'), 1, QByteArray(40, 'p')).chopped(1);
        PEBuilder d;
        d.add_section(".rdata", open, 0x40000040);
        // One entry only; its CodeView record follows directly at offset 28.
        d.set_data_directory(6, kText, 28);
        const QList<DebugEntry> cut = files.load(d)->debug_entries();
        QCOMPARE(cut.size(), 1);
        QVERIFY(cut[0].codeview);
        QCOMPARE(cut[0].codeview->pdb_path, QString(40, QLatin1Char('p')));
    }

    void tls_callbacks_of_the_debug_fixture() {
        // The CRT's two callbacks and the fixture's own, read by hand from .CRT.
        PEParser doc(fixture("lumen_debug.exe"));
        const auto tls = doc.tls();
        QVERIFY(tls);
        QCOMPARE(tls->start_of_raw_data, 0x14000B000ull);
        QCOMPARE(tls->end_of_raw_data, 0x14000B008ull);
        QCOMPARE(tls->address_of_callbacks, 0x14000A038ull);
        // The values are virtual addresses with the image base included, and they are expected in
        // list order, not sorted.
        QCOMPARE(tls->callbacks, (QList<uint64_t>{0x140001530, 0x140001660, 0x140001630}));
        // Not cut means that the terminating zero entry was found.
        QVERIFY(!tls->callbacks_cut);
    }

    void tls_callbacks_on_builder_images_data() {
        QTest::addColumn<bool>("pe32_plus");
        QTest::addColumn<bool>("terminated");
        QTest::newRow("PE32, terminated") << false << true;
        QTest::newRow("PE32, runs to the section end") << false << false;
        QTest::newRow("PE32+, terminated") << true << true;
        QTest::newRow("PE32+, runs to the section end") << true << false;
    }
    void tls_callbacks_on_builder_images() {
        QFETCH(bool, pe32_plus);
        QFETCH(bool, terminated);
        // The TLS directory stores virtual addresses, so each RVA below has the image base added.
        // Pointers are 8 bytes wide in PE32+ and 4 in PE32.
        const uint64_t base = pe32_plus ? 0x140000000ull : 0x400000ull;
        const int width = pe32_plus ? 8 : 4;
        // TLS directory at the section start, the list at +0x40, in the second section.
        QByteArray dir;
        // Writes one pointer-sized field in the width of the format under test; put32 and put64
        // extend the array when needed.
        auto field = [&](qsizetype at, uint64_t v) { pe32_plus ? put64(dir, at, v) : put32(dir, at, uint32_t(v)); };
        field(0, base + 0x3000);
        field(width, base + 0x3010);
        field(2 * width, base + 0x3020);
        // The fourth pointer is the callback list. It names the very start of .CRT, the second
        // section.
        field(3 * width, base + 0x2000);
        dir.resize(0x40, '\0');
        // Unterminated, the list fills .CRT's raw data up to FileAlignment,
        // all the loader maps of it.
        QByteArray list;
        QList<uint64_t> expected;
        // An unterminated list fills 0x200 bytes: 128 entries of 4 bytes or 64 entries of 8.
        const int entries = terminated ? 3 : 0x200 / int(width);
        // Every address is distinct and none is zero, since a zero entry would end the list early.
        for (int i = 0; i < entries; ++i) {
            if (pe32_plus) put64(list, i * width, base + 0x1000 + uint64_t(i) * 16);
            else put32(list, i * width, uint32_t(base + 0x1000 + uint64_t(i) * 16));
            expected << base + 0x1000 + uint64_t(i) * 16;
        }
        // The terminator is one zero entry of full pointer width.
        if (terminated) list.append(QByteArray(width, '\0'));
        PEBuilder b;
        b.set_pe32_plus(pe32_plus);
        b.add_section(".tls", dir, 0xC0000040);
        b.add_section(".CRT", list, 0xC0000040);
        b.add_section(".data", QByteArray(64, '\x11'), 0xC0000040);  // would be read on, were the list not bounded
        // Four pointers and two 32-bit fields: 4 * 8 + 8 = 40 for PE32+, 4 * 4 + 8 = 24 for PE32.
        b.set_data_directory(9, kText, pe32_plus ? 40 : 24);
        const auto doc = files.load(b);
        const auto tls = doc->tls();
        QVERIFY(tls);
        QCOMPARE(tls->address_of_callbacks, base + 0x2000);
        QCOMPARE(tls->callbacks, expected);
        // A list stopped by the end of its section keeps the callbacks read so far and is marked
        // as cut.
        QCOMPARE(tls->callbacks_cut, !terminated);
    }

    void tls_broken_forms() {
        QByteArray dir;
        // Offset 12 is the fourth 4-byte pointer. Subtracting the image base from 0x1000 would
        // wrap around, so no list may be read from it; the directory itself is still reported.
        put32(dir, 12, 0x1000);  // AddressOfCallBacks below the image base
        dir.resize(24, '\0');
        PEBuilder b;
        b.add_section(".tls", dir, 0xC0000040);
        b.set_data_directory(9, kText, 24);
        const auto below = files.load(b)->tls();
        QVERIFY(below);
        QVERIFY(below->callbacks.isEmpty());

        PEBuilder c;
        // Ten of the 24 bytes are present, so the whole directory is refused rather than returned
        // with some fields filled in.
        c.add_section(".tls", dir.left(10), 0xC0000040);  // directory cut short
        c.set_data_directory(9, kText, 24);
        QVERIFY(!files.load(c)->tls());

        PEBuilder none;
        none.add_section(".text", QByteArray(16, '\xC3'));
        QVERIFY(!files.load(none)->tls());
    }

    void clr_header_and_metadata_version() {
        QByteArray text(72, '\0');
        put32(text, 0, 72);
        // The runtime versions are 16-bit little-endian fields at 4 and 6; setting the low byte is
        // enough because the array starts as zeros.
        text[4] = 2;  // runtime 2.5
        text[6] = 5;
        // The metadata directory is an RVA at 8 and a size at 12, pointing to offset 0x80 of this
        // section.
        put32(text, 8, kText + 0x80);
        put32(text, 12, 0x200);
        // Three separate flag bits; flag_names must list them from the lowest bit up.
        put32(text, 16, 0x1 | 0x8 | 0x20000);
        put32(text, 20, 0x06000001);
        text.resize(0x80, '\0');
        put32(text, 0x80, 0x424A5342);  // "BSJB"
        // The length of the version text stands 12 bytes into the metadata. Writing it extends the
        // array to 0x90, so the append that follows puts the text right behind it.
        put32(text, 0x8C, 12);
        // The length is passed because the literal contains NULs. Ten characters and two NULs make
        // the 12 bytes declared, and the NULs must not show up in the parsed version.
        text.append("v4.0.30319\0\0", 12);
        PEBuilder b;
        b.add_section(".text", text);
        b.set_data_directory(14, kText, 72);
        const QByteArray image = b.build();
        const auto clr = files.load(image)->clr();
        QVERIFY(clr);
        QCOMPARE(clr->major_runtime_version, uint16_t(2));
        QCOMPARE(clr->minor_runtime_version, uint16_t(5));
        QCOMPARE(clr->metadata_version, QStringLiteral("v4.0.30319"));
        QCOMPARE(clr->entry_point, 0x06000001u);
        QCOMPARE(clr->flag_names(),
                 (QStringList{QStringLiteral("IL only"), QStringLiteral("strong-name signed"),
                              QStringLiteral("32-bit preferred")}));

        // A version length beyond the section, or no metadata signature: no version text.
        QByteArray broken = image;
        const uint32_t raw = b.layout().section_raw_offsets[0];
        // Only the version text is lost: the CLR header is still returned, as the dereference in
        // the next check requires.
        put32(broken, raw + 0x8C, 0xFFFFFFFF);
        QVERIFY(files.load(broken)->clr()->metadata_version.isEmpty());
        // Starts again from the intact image, so that the signature is the only thing wrong this
        // time.
        broken = image;
        broken[raw + 0x80] = 'X';
        QVERIFY(files.load(broken)->clr()->metadata_version.isEmpty());
        QVERIFY(!PEParser(fixture("lumen32.exe")).clr());
    }

    void version_of_the_fixtures() {
        // From src/app.rc and src/debug.rc.
        PEParser app(fixture("lumen32.exe"));
        const auto v = parse_version_info(first_resource(app, RT_VERSION)->data);
        QVERIFY(v);
        QCOMPARE(*v->file_version, QStringLiteral("1.2.3.4"));
        QCOMPARE(*v->product_version, QStringLiteral("1.2.3.4"));
        QCOMPARE(string_keys(*v), (QList<QString>{"CompanyName=Brackenfold Software", "FileDescription=Lumen test fixture",
                                                  "FileVersion=1.2.3.4", "ProductName=Lumen fixture"}));
        // The table name is two hexadecimal numbers: language 0x0409, U.S. English, and code page
        // 0x04B0, which is 1200 for Unicode.
        QCOMPARE(v->strings[0].table, QStringLiteral("040904B0"));

        PEParser debug(fixture("lumen_debug.exe"));
        const auto d = parse_version_info(first_resource(debug, RT_VERSION)->data);
        QVERIFY(d);
        QCOMPARE(*d->file_version, QStringLiteral("2.5.0.17"));
        // The fixed product version has four numbers, while the string of the same resource reads
        // just "2.5"; the two are read separately and neither corrects the other.
        QCOMPARE(*d->product_version, QStringLiteral("2.5.0.0"));
        QCOMPARE(string_keys(*d),
                 (QList<QString>{"CompanyName=Brackenfold Software", "FileDescription=Lumen debug fixture",
                                 "FileVersion=2.5.0.17", "InternalName=lumen_debug",
                                 "LegalCopyright=(c) Brackenfold Software", "OriginalFilename=lumen_debug.exe",
                                 "ProductName=Lumen fixture", "ProductVersion=2.5"}));
        QCOMPARE(d->strings.last().table, QStringLiteral("080904E4"));
    }

    // Every StringFileInfo table is read; the one shown first is U.S.
    // English, else neutral, else the first; VarFileInfo and the fixed
    // fields are kept and decoded.
    void version_tables_data() {
        QTest::addColumn<QStringList>("tables");
        QTest::addColumn<QString>("preferred");
        QTest::newRow("U.S. English after German") << QStringList{"040704B0", "040904B0"} << "040904B0";
        QTest::newRow("neutral after German") << QStringList{"040704B0", "000004B0"} << "000004B0";
        QTest::newRow("U.S. English before neutral") << QStringList{"000004B0", "040904E4"} << "040904E4";
        QTest::newRow("neither: the first") << QStringList{"041104B0", "040704B0"} << "041104B0";
        QTest::newRow("one table") << QStringList{"040704B0"} << "040704B0";
    }
    void version_tables() {
        QFETCH(QStringList, tables);
        QFETCH(QString, preferred);
        QList<std::pair<QString, QList<BuilderVersionString>>> content;
        QList<std::pair<uint16_t, uint16_t>> translations;
        for (const QString& key : tables) {
            // Each text names its own table, so a string credited to the wrong table shows up in
            // the value comparison below.
            content.append({key, {{QStringLiteral("FileDescription"), "text of " + key}}});
            // "040704B0" splits into language 0x0407 and code page 0x04B0, the pair a translation
            // entry stores.
            translations.append({uint16_t(key.left(4).toUInt(nullptr, 16)), uint16_t(key.mid(4).toUInt(nullptr, 16))});
        }
        // Flags mask 0x3F with DEBUG and PRIVATEBUILD set, and PATCHED set
        // outside the mask; VOS_NT_WINDOWS32; VFT_DLL.
        const QByteArray data =
            PEBuilder::version_resource_tables(content, translations, 0x3B, 0x0D, 0x00040004, 2);
        const auto v = parse_version_info(data);
        QVERIFY(v);
        // The tables keep the order of the resource; being preferred does not move a table to the
        // front.
        QCOMPARE(v->tables(), tables);
        QCOMPARE(v->preferred_table(), preferred);
        QCOMPARE(v->strings.size(), tables.size());
        for (int i = 0; i < tables.size(); ++i) QCOMPARE(v->strings[i].value, "text of " + tables[i]);
        QStringList keys;
        for (const VersionTranslation& t : v->translations) keys << t.key();
        // key() must rebuild the same eight digits from the two numbers, so the round trip gives
        // back the input list.
        QCOMPARE(keys, tables);
        QVERIFY(v->fixed);
        QCOMPARE(v->fixed->file_os, 0x00040004u);
        // Flags count only where the mask has them: 0x3B & 0x0D is 0x09, which is VS_FF_DEBUG (1)
        // and VS_FF_PRIVATEBUILD (8). Bit 4 drops out.
        QCOMPARE(lumen::flag_names(lumen::header_names().version_file_flags, v->fixed->file_flags & v->fixed->file_flags_mask),
                 (QStringList{"VS_FF_DEBUG", "VS_FF_PRIVATEBUILD"}));
        QCOMPARE(lumen::value_name(lumen::header_names().version_file_type, v->fixed->file_type), QStringLiteral("VFT_DLL"));
    }

    void version_resource_cut_anywhere() {
        const QByteArray data = PEBuilder::version_resource(
            {3, 1, 4, 1}, {5, 9, 2, 6}, QStringLiteral("000004B0"),
            {{QStringLiteral("A"), QStringLiteral("first")}, {QStringLiteral("Key2"), QStringLiteral("")},
             {QStringLiteral("Third"), QStringLiteral("3")}});
        const auto whole = parse_version_info(data);
        QVERIFY(whole);
        QCOMPARE(*whole->file_version, QStringLiteral("3.1.4.1"));
        QCOMPARE(*whole->product_version, QStringLiteral("5.9.2.6"));
        // A string with an empty value is kept and does not end the list.
        QCOMPARE(string_keys(*whole), (QList<QString>{"A=first", "Key2=", "Third=3"}));
        // A cut version resource: its declared lengths no longer fit, so the
        // root is refused; never a read past the bytes.
        for (qsizetype n = 0; n < data.size(); ++n) QVERIFY(!parse_version_info(data.left(n)));
        // A child whose length overruns its parent ends the walk there.
        QByteArray overrun = data;
        // The search finds the UTF-16 key. Three 16-bit fields stand before it, so stepping back 6
        // bytes reaches the block's length.
        const qsizetype third = overrun.indexOf(QByteArray("T\0h\0i\0r\0d\0", 10)) - 6;
        // Sets the length to 0x00F0, 240 bytes, more than is left in the parent.
        overrun[third] = char(0xF0);
        overrun[third + 1] = 0;
        // The damage costs only the block it sits in: the two strings before it are kept and the
        // parse still succeeds.
        QCOMPARE(string_keys(*parse_version_info(overrun)), (QList<QString>{"A=first", "Key2="}));
    }

    void unreadable_version_resource_is_noted() {
        const QByteArray good = PEBuilder::version_resource({1, 0, 0, 7}, {1, 0, 0, 0}, QStringLiteral("000004B0"), {});
        // The text names the resource by id and language and gives its size, so a reader can find
        // the entry that was rejected.
        const QString note = QStringLiteral(
            "version resource (name 1, language 1033): its 64 bytes are not a VS_VERSION_INFO block; not shown");
        // The note must appear in both cases: a readable resource supplies the version but does
        // not silence the note about the unreadable one before it.
        for (const bool readable_one_follows : {false, true}) {
            PEBuilder b;
            b.add_section(".text", QByteArray(64, '\xC3'));
            b.add_resource({uint32_t(RT_VERSION), uint32_t(1), 1033, QByteArray(64, 'x')});
            if (readable_one_follows) b.add_resource({uint32_t(RT_VERSION), uint32_t(2), 1033, good});
            const auto doc = files.load(b);
            const Insights in = compute_insights(*doc);
            QCOMPARE(bool(in.version), readable_one_follows);
            QVERIFY(in.notes.contains(note));
            // Exactly one note is added to those of the document, so the readable resource causes
            // none of its own.
            QCOMPARE(in.notes.size(), doc->notes().size() + 1);
        }
    }

    void manifest_text_and_level_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("level");
        // The fragment is not well-formed XML, as trustInfo is never closed; the level must be
        // found all the same.
        QTest::newRow("utf-8") << QByteArray("<trustInfo><requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>")
                               << "asInvoker";
        QTest::newRow("bom, single quotes, prefix")
            << QByteArray("\xEF\xBB\xBF<x><ms_asmv2:requestedExecutionLevel uiAccess='false' level = 'requireAdministrator'/>")
            << "requireAdministrator";
        // The letter outside ASCII takes different bytes in each encoding, so the level only
        // matches if the text was really decoded.
        const QString tag = QStringLiteral("<requestedExecutionLevel level=\"highest\u00C4vailable\"/>");
        QTest::newRow("utf-16 with mark") << manifest_bytes(tag, ManifestEncoding::Utf16LE) << "highest\u00C4vailable";
        QTest::newRow("utf-16 big-endian with mark") << manifest_bytes(tag, ManifestEncoding::Utf16BE)
                                                     << "highest\u00C4vailable";
        // A byte order mark inside the value is ordinary text and stays. The lone byte 0xC3 begins
        // a sequence that never finishes and becomes U+FFFD.
        QTest::newRow("utf-8 value after a mark inside")
            << QByteArray("<requestedExecutionLevel level='\xEF\xBB\xBFx\xC3'/>")
            << QString(QChar(QChar::ByteOrderMark)) + QStringLiteral("x\uFFFD");
        QTest::newRow("none") << QByteArray("<assembly/>") << "";
    }
    void manifest_text_and_level() {
        QFETCH(QByteArray, data);
        QFETCH(QString, level);
        const ManifestInfo m = parse_manifest(data);
        QCOMPARE(m.requested_execution_level, level);
        // Asking for text_size characters gives the whole text, which is compared with a decoding
        // of all the bytes at once.
        QCOMPARE(m.text_start(m.text_size), whole_manifest_text(data));
        // A leading byte order mark selects the encoding and is not part of the text.
        QVERIFY(!m.text_start(1).startsWith(QChar(0xFEFF)));
    }

    // Manifests of several pieces, their bounds falling inside sequences of
    // every kind: the pieces, the start and the length are those of the
    // whole text, and the level is found after them.
    void manifest_pieces_make_the_whole_text_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("utf-8") << long_mixed_manifest(ManifestEncoding::Utf8);
        QTest::newRow("utf-16 little-endian") << long_mixed_manifest(ManifestEncoding::Utf16LE);
        QTest::newRow("utf-16 big-endian, an odd byte at the end")
            << long_mixed_manifest(ManifestEncoding::Utf16BE) + '\x20';
    }
    void manifest_pieces_make_the_whole_text() {
        QFETCH(QByteArray, data);
        const QString whole = whole_manifest_text(data);
        const ManifestInfo m = parse_manifest(data);
        // The same pointer means that the bytes are shared with the input and not copied.
        QCOMPARE(m.data.constData(), data.constData());
        QCOMPARE(m.requested_execution_level, QStringLiteral("asInvoker"));
        QCOMPARE(m.text_size, whole.size());
        // Joins the pieces again for a chosen piece size, so that the result can be compared with
        // the text decoded in one go.
        const auto joined = [](const ManifestInfo& manifest, qsizetype piece_bytes) {
            QString text;
            manifest.for_each_text_piece(
                [&](QStringView piece) {
                    // A piece ending in a high surrogate would split a pair between two calls.
                    // Joining the pieces would hide that, so a marker is added that makes the
                    // comparison fail.
                    if (piece.back().isHighSurrogate()) text += QStringLiteral("(half a pair)");
                    text += piece;
                },
                piece_bytes);
            return text;
        };
        QVERIFY(joined(m, kManifestPieceBytes) == whole);
        // Covers nothing, one character, a point inside, the exact length and one past it. Asking
        // for too much gives the whole text, as left does.
        for (const qsizetype n : {qsizetype(0), qsizetype(1), qsizetype(70001), whole.size(), whole.size() + 1})
            QVERIFY(m.text_start(n) == whole.left(n));
        // Pieces of a few bytes meet every kind of bound within a few units.
        const QByteArray start = data.left(2000);
        // A size of 1 is smaller than a UTF-16 unit and odd sizes fall across units, so the reader
        // has to adjust its bounds and still move forward.
        for (const qsizetype piece_bytes : {1, 2, 3, 5, 7})
            QCOMPARE(joined(parse_manifest(start), piece_bytes), whole_manifest_text(start));
    }

    // A builder-made file's manifest in each encoding: the document keeps
    // the resource's bytes, shared with its image, and their level.
    void manifest_of_a_file_data() {
        QTest::addColumn<ManifestEncoding>("encoding");
        QTest::newRow("utf-8") << ManifestEncoding::Utf8;
        QTest::newRow("utf-16 little-endian") << ManifestEncoding::Utf16LE;
        QTest::newRow("utf-16 big-endian") << ManifestEncoding::Utf16BE;
    }
    void manifest_of_a_file() {
        QFETCH(ManifestEncoding, encoding);
        const QString text = QStringLiteral("<assembly><trustInfo><requestedExecutionLevel level=\"requireAdministrator\"/>"
                                            "<!-- \u00E9t\u00E9 --></trustInfo></assembly>");
        PEBuilder b;
        b.add_section(".text", QByteArray(64, '\xC3'));
        b.add_resource({uint32_t(RT_MANIFEST), uint32_t(1), 1033, manifest_bytes(text, encoding)});
        const auto doc = files.load(b);
        // A reference into the document, which therefore has to stay alive until the end of the
        // test.
        const auto& m = doc->manifest();
        QVERIFY(m);
        QCOMPARE(m->encoding, encoding);
        QCOMPARE(m->requested_execution_level, QStringLiteral("requireAdministrator"));
        QCOMPARE(m->text_start(m->text_size), text);
        const char* image = doc->image().constData();
        // The manifest must start and end within the document's image buffer, which a separate
        // copy of the bytes would not.
        QVERIFY(m->data.constData() >= image && m->data.constData() + m->data.size() <= image + doc->image().size());
    }

    void manifest_of_the_fixture() {
        PEParser app(fixture("lumen32.exe"));
        const ManifestInfo m = parse_manifest(first_resource(app, RT_MANIFEST)->data);
        // The resource must decode to exactly the text of the file it was compiled from.
        QCOMPARE(m.text_start(m.text_size), QString::fromUtf8(read_file(QStringLiteral(LUMEN_FIXTURES_DIR "/src/app.manifest"))));
        QCOMPARE(m.requested_execution_level, QStringLiteral("asInvoker"));
    }

    void suspicious_kinds_data() {
        using K = SuspiciousKind;
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<SuspiciousKind>>("kinds");
        QTest::newRow("url") << "see https://example.org/path?q=1" << QList<K>{K::Url};
        // One string can be of several kinds; they are expected in a fixed order, the URL before
        // the address.
        QTest::newRow("ftp url with address") << "ftp://10.0.0.1/drop" << QList<K>{K::Url, K::Ipv4};
        // The markers are looked for eight characters at a time: "://" across two of them.
        QTest::newRow("scheme across eight characters") << "xx http://example.org/" << QList<K>{K::Url};
        // The 23 characters make two groups of eight and seven left over. The @ is at index 17,
        // within the rest.
        QTest::newRow("marker after the last eight") << "1234567812345678x@bc.de" << QList<K>{K::Email};
        QTest::newRow("shorter than eight") << "a@bc.de" << QList<K>{K::Email};
        QTest::newRow("address") << "connect to 192.168.1.254 now" << QList<K>{K::Ipv4};
        // 999 does not fit an octet, whose highest value is 255.
        QTest::newRow("not an address: octet") << "999.1.1.1" << QList<K>{};
        QTest::newRow("not an address: five parts") << "1.2.3.4.5" << QList<K>{};
        QTest::newRow("e-mail") << "mail ops@brackenfold.example" << QList<K>{K::Email};
        QTest::newRow("no e-mail") << "user@host" << QList<K>{};
        QTest::newRow("registry root") << "HKEY_LOCAL_MACHINE\\Software\\Lumen" << QList<K>{K::RegistryKey};
        QTest::newRow("registry short") << "hkcu\\Environment" << QList<K>{K::RegistryKey};
        QTest::newRow("registry run key") << "Software\\Microsoft\\Windows\\CurrentVersion\\Run"
                                          << QList<K>{K::RegistryKey};
        QTest::newRow("drive path") << "C:\\Windows\\System32\\cmd.exe" << QList<K>{K::WindowsPath};
        QTest::newRow("unc path") << "\\\\server\\share\\x" << QList<K>{K::WindowsPath};
        // A path needs a drive letter or a UNC prefix.
        QTest::newRow("environment path") << "%APPDATA%\\lumen.dat" << QList<K>{};
        // 44 characters with the padding, a multiple of four as Base64 requires.
        QTest::newRow("base64") << "TWFueSBoYW5kcyBtYWtlIGxpZ2h0IHdvcmsuIFNv012=" << QList<K>{K::Base64};
        // With two padding signs the length is 46, which is not a multiple of four, so the run is
        // refused although all its characters are allowed.
        QTest::newRow("base64 padding of a wrong length") << "TWFueSBoYW5kcyBtYWtlIGxpZ2h0IHdvcmsuIFNv0123=="
                                                          << QList<K>{};
        // Five groups of four form the run, and the words around it do not belong to it.
        QTest::newRow("base64 of 20") << "key QmFzZTY0IGRhdGEgMTIz end" << QList<K>{K::Base64};
        QTest::newRow("identifier words are no base64") << "GetProcAddressLoadLibraryW2CreateFileMapping"
                                                        << QList<K>{};
        QTest::newRow("oid is no address") << "1.2.840.113549.1.1.11" << QList<K>{};
        QTest::newRow("manifest version is no address") << "<assemblyIdentity version=\"6.0.0.0\" name=\"x\"/>"
                                                        << QList<K>{};
        QTest::newRow("leading zero octet") << "10.01.2.3" << QList<K>{};
        QTest::newRow("version after v") << "MyTool v 2.1.0.7" << QList<K>{};
        QTest::newRow("version after build") << "build: 6.3.96.2" << QList<K>{};
        QTest::newRow("version after rev.") << "core rev. 4.2.1.9" << QList<K>{};
        QTest::newRow("address after a word ending in v") << "dev 10.1.2.3" << QList<K>{K::Ipv4};
        QTest::newRow("address in a digit run") << "tel 1192.168.1.1" << QList<K>{};
        // The dot at the end is followed by no digit, so it does not count as a fifth part.
        QTest::newRow("address ending a sentence") << "Connected to 10.1.2.3." << QList<K>{K::Ipv4};
        QTest::newRow("e-mail with punycode tld") << "x@example.xn--p1ai" << QList<K>{K::Email};
        QTest::newRow("e-mail tld with digits") << "a@b.c0m" << QList<K>{};
        QTest::newRow("e-mail local part ending in a dot") << "a.@example.org" << QList<K>{};
        QTest::newRow("e-mail label starting with -") << "a@-example.org" << QList<K>{};
        QTest::newRow("vendor software key") << "Software\\Brackenfold\\Lumen" << QList<K>{K::RegistryKey};
        QTest::newRow("services key") << "SYSTEM\\CurrentControlSet\\Services\\x" << QList<K>{K::RegistryKey};
        QTest::newRow("hive without a key") << "HKLM\\" << QList<K>{};
        QTest::newRow("drive without a name") << "C:\\" << QList<K>{};
        // The c before the colon belongs to a longer word and is therefore no drive letter.
        QTest::newRow("drive inside a word") << "abc:\\x" << QList<K>{};
        QTest::newRow("long word is no base64") << QString(60, QLatin1Char('a')) << QList<K>{};
        QTest::newRow("plain") << "Hello from the Lumen fixture" << QList<K>{};
    }
    // The committed labelled sample: its lines parse, and the matchers keep
    // the precision and recall it was measured at (the tool
    // lumen-suspicious-precision prints them).
    void suspicious_sample_scores() {
        QFile file(QStringLiteral(LUMEN_FIXTURES_DIR "/../insights/suspicious_sample.tsv"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QString error;
        const QList<LabelledString> sample = parse_labelled_sample(QString::fromUtf8(file.readAll()), error);
        QCOMPARE(error, QString());
        QVERIFY(sample.size() > 100);
        const auto scores = score_sample(sample);
        // Visits every kind by its number, so a kind added later needs lines in the sample too.
        for (size_t k = 0; k < scores.size(); ++k) {
            const QString kind = suspicious_kind_name(SuspiciousKind(k));
            // Guards the two ratios below: without a single hit they would say nothing about the
            // kind.
            QVERIFY2(scores[k].true_positives > 0, qPrintable(kind));
            QVERIFY2(scores[k].recall() >= 0.99, qPrintable(kind));
            QVERIFY2(scores[k].precision() >= 0.99, qPrintable(kind));
        }
        // Lines that are not well formed are said.
        parse_labelled_sample(QStringLiteral("Url no tab"), error);
        QCOMPARE(error, QStringLiteral("line 1: no tab between the kinds and the text"));
        parse_labelled_sample(QStringLiteral("# c\nUrl,Domain\tx"), error);
        QCOMPARE(error, QStringLiteral("line 2: unknown kind \"Domain\""));
        // value(0) gives an empty entry when nothing was parsed, so a failure shows up as a
        // mismatch and not as an access out of range.
        QCOMPARE(parse_labelled_sample(QStringLiteral("Url,Ipv4\tftp://10.0.0.1/\n-\tplain"), error).value(0).kinds,
                 (QList<SuspiciousKind>{SuspiciousKind::Url, SuspiciousKind::Ipv4}));
        // A lone minus means no kinds. The optional field starting with @ gives the place of the
        // string and is not part of its text.
        const LabelledString placed = parse_labelled_sample(QStringLiteral("-\t@version\t1.2.3.4"), error).value(0);
        QCOMPARE(placed.text, QStringLiteral("1.2.3.4"));
        QCOMPARE(placed.place, StringPlace::VersionOrManifest);
    }

    void suspicious_kinds() {
        QFETCH(QString, text);
        QFETCH(QList<SuspiciousKind>, kinds);
        // Qualified because this slot has the same name as the function and would hide it inside
        // the class.
        QCOMPARE(lumen::suspicious_kinds(text), kinds);
    }

    void suspicious_strings_of_a_document() {
        // The length is given because the literal contains NULs, which separate the strings: 2 +
        // 21 + 2 + 9 + 2 + 17 + 2 = 55.
        QByteArray data("\0\0http://evil.example/a\0\0just text\0\0HKLM\\Software\\Run\0\0", 55);
        data.append(QByteArray("\0\0http://second.example/\0", 25));
        PEBuilder b;
        b.add_section(".rdata", data, 0x40000040);
        const auto doc = files.load(b);
        const SuspiciousStrings s = find_suspicious_strings(doc->strings());
        const SuspiciousGroup& urls = s.group(SuspiciousKind::Url);
        QCOMPARE(urls.count, 2);
        QCOMPARE(urls.strings[0].value, QStringLiteral("http://evil.example/a"));
        QCOMPARE(urls.strings[1].value, QStringLiteral("http://second.example/"));
        // Offsets and sections as the strings tab shows them.
        for (const StringEntry& e : urls.strings) {
            bool listed = false;
            // The found entry must agree in value, offset and section with the same listed string;
            // a match on the text alone would not do.
            for (const StringEntry& d : doc->strings())
                listed |= d.value == e.value && d.offset == e.offset && d.section == e.section;
            QVERIFY(listed);
        }
        QCOMPARE(urls.strings[0].section, QStringLiteral(".rdata"));
        QCOMPARE(s.group(SuspiciousKind::RegistryKey).count, 1);
        QCOMPARE(s.group(SuspiciousKind::Email).count, 0);
    }

    // Dotted quads inside the version resource and the manifest are version
    // numbers; the same text elsewhere in the file is an address.
    void addresses_skip_the_version_resource_and_the_manifest() {
        PEBuilder b;
        // The literal is split after the first NULs because \0 followed by the digit 1 would be
        // read as the octal escape \01. The length 27 includes the literal's own closing NUL.
        b.add_section(".rdata", QByteArray("\0\0" "1.2.3.4\0\0" "peer 10.9.8.7\0\0", 27), 0x40000040);
        b.add_resource({uint32_t(RT_VERSION), uint32_t(1), 1033,
                        PEBuilder::version_resource({1, 2, 3, 4}, {1, 2, 0, 0}, QStringLiteral("040904B0"),
                                                    {{QStringLiteral("FileVersion"), QStringLiteral("1.2.3.4")},
                                                     {QStringLiteral("Comments"), QStringLiteral("peer 10.9.8.7")}})});
        b.add_resource({uint32_t(RT_MANIFEST), uint32_t(1), 1033,
                        QByteArray("<assembly>\n<dependency>10.9.8.7</dependency>\n</assembly>")});
        const auto doc = files.load(b);
        // One range for the version resource and one for the manifest.
        const std::vector<ByteRange> placed = version_and_manifest_ranges(doc->resources());
        QCOMPARE(placed.size(), size_t(2));
        auto addresses = [](const SuspiciousStrings& found) {
            QStringList out;
            for (const StringEntry& e : found.group(SuspiciousKind::Ipv4).strings) out << e.section + QLatin1Char(' ') + e.value;
            return out;
        };
        const QStringList everywhere = addresses(find_suspicious_strings(doc->strings()));
        // The same strings are searched again, this time with the ranges, so any difference
        // between the two lists comes from the ranges alone.
        const QStringList outside = addresses(find_suspicious_strings(doc->strings(), {}, placed));
        // Without the ranges the resource's strings are taken too.
        QVERIFY2(everywhere.size() > 2, qPrintable(everywhere.join(QLatin1Char('|'))));
        // Both texts also occur in the resources, so what separates the kept ones from the dropped
        // ones is their position and not their wording.
        QCOMPARE(outside, (QStringList{".rdata 1.2.3.4", ".rdata peer 10.9.8.7"}));
        // The insights pass the document's ranges.
        Insights in = compute_insights(*doc);
        // The suspicious strings are read only after this call, which must report that the pending
        // results were taken over.
        QVERIFY(in.take_pending(true));
        QCOMPARE(in.suspicious.group(SuspiciousKind::Ipv4).count, qsizetype(2));
    }

    // The groups are found by a screen over the string text before any
    // pattern runs: every string the patterns would take must pass it, in
    // both encodings, including the shortest forms of each kind.
    void suspicious_groups_equal_a_plain_loop() {
        const QList<QByteArray> texts = {
            "ftp://a.b",          "HTTPS://X.Y/z",      "x:/y",              "a://b",
            "1.2.3.4",            "10.0.0.256",         "1.2.3",             "v1.2.3.4.5",
            "a@b.cd",             "@@@@",               "HKCU\\Run",         "hklm\\x",
            "C:\\Windows",        "\\\\srv\\share",     "%TEMP%\\x",         "no markers here",
            "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo0MTIzNDU2Nzg5",             // 48 mixed
            "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo0MTIzNDU", // 43
            "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo0MTIz",    // 40
            "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo0MTI",     // 39
            "software\\microsoft\\windows", "a.b.c.d",
        };
        QByteArray data;
        for (const QByteArray& t : texts) {
            // Each text is stored twice, first as plain bytes and then with a zero after every
            // byte. The NULs around them keep neighbouring strings apart.
            data += QByteArray(2, '\0') + t + QByteArray(2, '\0');
            for (char c : t) data += QByteArray(1, c) + QByteArray(1, '\0');  // UTF-16LE
            data += QByteArray(4, '\0');
        }
        PEBuilder b;
        b.add_section(".rdata", data, 0x40000040);
        const auto doc = files.load(b);
        std::array<qsizetype, size_t(SuspiciousKind::Count)> expected{};
        // The reference count: the patterns are applied to every string of the document with no
        // screen before them.
        for (const StringEntry& e : doc->strings())
            for (const SuspiciousKind kind : lumen::suspicious_kinds(e.value)) ++expected[size_t(kind)];
        const SuspiciousStrings found = find_suspicious_strings(doc->strings());
        for (size_t k = 0; k < expected.size(); ++k) {
            QCOMPARE(found.group(SuspiciousKind(k)).count, expected[k]);
            // Without at least one hit, equal counts would only compare zero with zero and a kind
            // lost by the screen could go unnoticed.
            QVERIFY2(expected[k] > 0, qPrintable(suspicious_kind_title(SuspiciousKind(k))));
        }
    }

    void suspicious_groups_keep_the_count_beyond_the_list() {
        QByteArray data;
        const int n = int(kMaxSuspiciousListed) + 50;
        // 18 covers the leading NUL and the 17 characters of the address; the number makes each
        // string different.
        for (int i = 0; i < n; ++i) data += QByteArray("\0http://h.example/", 18) + QByteArray::number(i);
        PEBuilder b;
        b.add_section(".rdata", data, 0x40000040);
        // Held by value, because the document and the search result are temporaries that are gone
        // after this statement.
        const SuspiciousGroup urls = find_suspicious_strings(files.load(b)->strings()).group(SuspiciousKind::Url);
        QCOMPARE(urls.count, n);
        QCOMPARE(urls.strings.size(), kMaxSuspiciousListed);
        // The list keeps the first strings in file order, so its last one has the number
        // kMaxSuspiciousListed - 1; the 50 after it are only counted.
        QCOMPARE(urls.strings.last().value, QStringLiteral("http://h.example/%1").arg(kMaxSuspiciousListed - 1));
    }

    void insights_of_the_debug_fixture() {
        const QString path = fixture("lumen_debug.exe");
        PEParser doc(path);
        Insights in = compute_insights(doc);
        QVERIFY(in.take_pending(true));
        QCOMPARE(in.debug.size(), 1);
        QVERIFY(in.tls);
        QVERIFY(!in.clr);
        QVERIFY(in.version);
        QVERIFY(!in.manifest);
        // When there is no hash, the reason is given in its place.
        QCOMPARE(in.rich_hash.missing, QStringLiteral("no Rich header"));
        QVERIFY(in.tlsh.value.startsWith(QStringLiteral("T1")));
        QCOMPARE(in.suspicious.group(SuspiciousKind::Url).count, 1);
        QCOMPARE(in.suspicious.group(SuspiciousKind::RegistryKey).count, 1);
        QCOMPARE(in.entropy.sections.size(), doc.sections().size());
        QCOMPARE(in.entropy.file_size, uint64_t(QFileInfo(path).size()));
        // One block for each 256 bytes, rounded up so that a shorter rest has its own: 1000 bytes
        // give (1000 + 255) / 256 = 4.
        QCOMPARE(in.entropy.blocks.size(), qsizetype((in.entropy.file_size + 255) / 256));
        QVERIFY(!in.entropy.overlay);
        // For this fixture the insights add no note to those of the document.
        QCOMPARE(in.notes, doc.notes());
    }

    void section_entropy_and_writable_code() {
        PEBuilder b;
        // A single repeated byte value has an entropy of exactly 0. The section is executable but
        // not writable, so it must not be flagged.
        b.add_section(".text", QByteArray(512, '\x90'), 0x60000020);
        QByteArray mixed;
        // Each of the 256 values occurs four times in 1024 bytes, which gives the maximum of
        // exactly 8 bits per byte.
        for (int i = 0; i < 1024; ++i) mixed.append(char(i % 256));
        b.add_section(".wx", mixed, 0xE0000020);  // read, write, execute
        b.set_overlay(QByteArray(100, 'O'));
        const auto doc = files.load(b);
        const Insights in = compute_insights(*doc);
        QCOMPARE(in.entropy.sections.size(), 2);
        QCOMPARE(in.entropy.sections[0].entropy, 0.0);
        QVERIFY(!in.entropy.sections[0].writable_executable);
        QCOMPARE(in.entropy.sections[1].entropy, 8.0);
        QVERIFY(in.entropy.sections[1].writable_executable);
        QCOMPARE(in.entropy.sections[1].raw_offset, uint64_t(b.layout().section_raw_offsets[1]));
        QCOMPARE(in.entropy.sections[1].raw_size, uint64_t(1024));
        QVERIFY(in.entropy.overlay);
        // The expected offset comes from the layout the builder recorded, not from a number
        // written here.
        QCOMPARE(in.entropy.overlay->offset, uint64_t(*b.layout().overlay_offset));
        QCOMPARE(in.entropy.overlay->size, uint64_t(100));
    }

    // Sections placed a few bytes apart over one stretch of the image (their
    // union counted once) have the entropy of their own bytes, to the last
    // bit, beside a repeated range and a section of no shared buffer.
    void overlapping_sections_have_their_own_entropy() {
        // The fixed seed gives the same bytes and the same ranges on every run.
        QRandomGenerator rng(5);
        QByteArray image(200000, '\0');
        // Every third byte takes any value and the others only 0 to 6, so the bytes are unevenly
        // spread and the entropy stays below the maximum.
        for (qsizetype i = 0; i < image.size(); ++i) image[i] = char(rng.bounded(i % 3 == 0 ? 256 : 7));
        QList<SectionEntry> sections;
        for (int i = 0; i < 40; ++i) {
            SectionEntry s;
            s.name = QStringLiteral(".s%1").arg(i);
            // The first 30 ranges start 37 bytes apart, from 0 to 1073, and overlap heavily; the
            // last ten start anywhere in the first 150000 bytes.
            const uint64_t at = i < 30 ? uint64_t(i) * 37 : rng.bounded(150000u);
            // Every tenth section has just 5 bytes, so tiny ranges are mixed with ranges of 20000
            // bytes and more.
            s.data = shared_slice(image, at, i % 10 == 9 ? 5 : 20000 + rng.bounded(120000u));
            s.raw_data_offset = at;
            sections.append(s);
        }
        sections.append(sections[3]);
        SectionEntry raw;
        // fromRawData only points into the image and does not own the bytes, so the image must
        // outlive the list.
        raw.data = QByteArray::fromRawData(image.constData() + 10, 50000);
        sections.append(raw);
        const QList<SectionEntropy> rows = section_entropy(sections);
        QCOMPARE(rows.size(), sections.size());
        for (qsizetype i = 0; i < sections.size(); ++i) {
            // Fresh counts for each section: the reference value is computed from its own bytes
            // alone, without regard to the overlaps.
            ByteCounts counts{};
            count_bytes(reinterpret_cast<const uint8_t*>(sections[i].data.constData()), uint64_t(sections[i].data.size()), counts);
            QCOMPARE(rows[i].entropy, entropy_from_counts(counts, uint64_t(sections[i].data.size())));
        }
    }
};

// Needs no widgets, so it runs with a core application and no display.
QTEST_GUILESS_MAIN(TestBuildFacts)
#include "test_build_facts.moc"
