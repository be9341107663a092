// PEParser on the committed fixtures and on builder images: summary,
// sections, resources, imports, exports, strings, failures, close.
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <array>
#include <thread>
#include <vector>

#include "model/analytics.h"
#include "core/constants.h"
#include "model/pe_parser.h"
#include "pecoff/limits.h"
#include "tests/support/directory_image.h"
#include "tests/support/pe_builder.h"
#include "tests/support/string_list.h"

using namespace lumen;
using lumen::testing::extract_strings;
using lumen::testing::BuilderExport;
using lumen::testing::BuilderImport;
using lumen::testing::BuilderResource;
using lumen::testing::BuilderSection;
using lumen::testing::PEBuilder;

namespace {

// The macro has to expand to a string literal, because it is joined to "/" at compile time inside
// QStringLiteral. The name is read as Latin-1, so fixture names have to stay within that set.
QString fixture(const char* name) { return QStringLiteral(LUMEN_FIXTURES_DIR "/") + QLatin1String(name); }

// A file that cannot be opened gives an empty array, the same as an empty file. The tests compare
// the result with loaded data, so a missing fixture shows up as a failed comparison there and not
// as an error here.
QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The smallest image the tests build on: one section and no directories. Tests that need more add
// it to the returned builder, so ".text" stays section 0 and a section added afterwards is section
// 1.
PEBuilder minimal() {
    PEBuilder b;
    // The explicit length keeps an embedded NUL that a plain C string constructor would stop at: 4
    // code bytes, 15 characters of text from the leading space on, and one NUL make 20.
    b.add_section(".text", QByteArray("\x55\x8B\xEC\xC3 some code text\0\0", 20));
    return b;
}

// Loads `bytes` from a file and returns the failure text, or "" on success.
QString load_failure(const QByteArray& bytes) {
    // Declared before the file and the parser, so it is destroyed after both of them and the
    // directory is removed once nothing in this function uses the file.
    QTemporaryDir dir;
    const QString path = dir.filePath("image.bin");
    QFile f(path);
    // A write problem returns a text of its own, so it can be mistaken neither for success, which
    // is the empty string, nor for a parser message. The close that follows flushes the bytes
    // before the parser opens the file by its path.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return "cannot write";
    f.close();
    try {
        // Constructing the parser is the whole load, so reaching the next line means success. An
        // exception of a type other than PEParseError is not turned into text and passes on to the
        // calling test.
        PEParser parser(path);
        return {};
    } catch (const PEParseError& e) {
        return QString::fromUtf8(e.what());
    }
}

// Reads a little-endian 32-bit value: the bytes 78 56 34 12 give 0x12345678. Each char goes
// through uchar first, because a signed char of 0xFF would widen to 0xFFFFFFFF and overwrite the
// other three bytes. The caller must make sure that at + 3 is inside the array.
uint32_t get32(const QByteArray& b, qsizetype at) {
    return uint32_t(uchar(b[at])) | uint32_t(uchar(b[at + 1])) << 8 | uint32_t(uchar(b[at + 2])) << 16 |
           uint32_t(uchar(b[at + 3])) << 24;
}
// The inverse of get32: overwrites four bytes in place, lowest first, and leaves the array's
// length alone, so offsets found earlier stay valid. Writing through the reference detaches the
// array, so other copies of the same image keep their bytes.
void set32(QByteArray& b, qsizetype at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = char((v >> (8 * k)) & 0xFF);
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data fills the table of
// rows for the slot without that ending. All tests share one temporary directory that lives as
// long as the object, so a file written by a data slot is still there when its test runs, and file
// names must not clash between images that are needed at the same time.
class TestPEParser : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // Writes a builder image to a fresh file and loads it.
    std::unique_ptr<PEParser> load(const PEBuilder& builder) {
        // The counter is kept across calls and tests, so every image gets a new name and a second
        // load in one test never overwrites the file behind the first. A failed write gives null,
        // which callers check before use; a failed parse throws instead.
        static int counter = 0;
        const QString path = dir.filePath(QStringLiteral("image%1.exe").arg(++counter));
        if (!builder.write(path)) return nullptr;
        return std::make_unique<PEParser>(path);
    }

private slots:
    void fixture_summary_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("architecture");
        // A count of -1 means that the row does not check the number of sections.
        QTest::addColumn<int>("section_count");
        QTest::newRow("lumen32.exe") << fixture("lumen32.exe") << "x86 (32-bit)" << 10;
        QTest::newRow("lumen64.exe") << fixture("lumen64.exe") << "x64 (64-bit)" << 11;
        QTest::newRow("lumen_exports.dll") << fixture("lumen_exports.dll") << "x86 (32-bit)" << -1;
        // Big enough for every load step to run on worker threads and to span
        // several pieces and scan chunks, with strings across their borders.
        QRandomGenerator rng(5);
        // The fixed seed gives the same bytes on every run, so a failure can be repeated. The odd
        // 77 bytes keep the length from being a multiple of any power-of-two block size.
        QByteArray big(9 * 1024 * 1024 + 77, Qt::Uninitialized);
        for (char& c : big) c = char(rng.bounded(256));
        // Plants a 9-byte ASCII string and a 12-byte UTF-16 one near offset 1000 of every MiB.
        // Each replacement is as long as what it replaces, so the array does not grow and later
        // positions stay where they were calculated.
        for (qsizetype at = 1000; at + 200 < big.size(); at += 1 << 20) {
            big.replace(at - 3, 9, "borderTxt");
            big.replace(at + 64, 12, QByteArray("w\0i\0d\0e\0s\0t\0", 12));
        }
        // Five of the eleven characters lie before the 4 MiB mark of the section's data and six
        // after it. The next line does the same at 8 MiB with six on either side, so a scan that
        // treats the two sides separately would report two fragments or lose the string.
        big.replace((4 << 20) - 5, 11, "ChunkBorder");
        big.replace((8 << 20) - 6, 12, "PieceBorder!");
        PEBuilder b = minimal();
        b.add_section(".big", big);
        // Repeats the first 2 MiB and 3 bytes of the previous section, so the same texts must be
        // reported a second time, under this section's name and with other file offsets.
        b.add_section(".big2", big.left(2 * 1024 * 1024 + 3));
        const QString path = dir.filePath(QStringLiteral("big.exe"));
        QVERIFY(b.write(path));
        QTest::newRow("large builder image") << path << "x86 (32-bit)" << 3;
    }
    void fixture_summary() {
        QFETCH(QString, path);
        QFETCH(QString, architecture);
        QFETCH(int, section_count);
        const PEParser p(path);
        // The file is read again independently of the parser. Size, digests, entropy, section
        // bytes and strings are all recalculated from this copy and compared with what the parser
        // reports.
        const QByteArray bytes = read_all(path);
        QVERIFY(p.pe_info().has_value());
        QVERIFY2(p.notes().isEmpty(), qPrintable(p.notes().join('\n')));  // well-formed files read plainly
        const PEInfo& info = *p.pe_info();
        QCOMPARE(info.filepath, path);
        QCOMPARE(info.filesize, uint64_t(bytes.size()));
        QCOMPARE(info.md5, QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()));
        QCOMPARE(info.sha1, QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex()));
        QCOMPARE(info.sha256,
                 QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
        // QCOMPARE on doubles is approximate, so a tiny rounding difference between two ways of
        // summing the entropy does not fail the test.
        QCOMPARE(info.entropy, calculate_entropy(bytes));
        QCOMPARE(info.is_packed, info.entropy > 7.0);
        QVERIFY(!info.is_signed);
        QCOMPARE(info.architecture, architecture);
        // The summary is compared with the header values as the lower-level reader returns them.
        // The entry point is therefore the RVA from the optional header, without the image base
        // added.
        QCOMPARE(info.entry_point, uint64_t(p.pe().optional_header().address_of_entry_point));
        QVERIFY(info.entry_point != 0);
        QCOMPARE(info.image_base, p.pe().optional_header().image_base);
        QCOMPARE(info.checksum, uint64_t(p.pe().optional_header().checksum));
        // Link time stamps of the fixtures are zero.
        QCOMPARE(info.compile_time, QDateTime(QDate(1969, 12, 31), QTime(19, 0, 0), Qt::LocalTime));
        if (section_count >= 0) QCOMPARE(p.sections().size(), section_count);

        // Sections carry the raw bytes at PointerToRawData, and the strings are
        // each section's extraction in table order, then those of the bytes
        // before the first section's raw data and of the overlay.
        QList<StringEntry> expected_strings;
        // The overlay is the tail of the file, so its start follows from its length. Without an
        // overlay this is the file size.
        const uint64_t overlay_start = uint64_t(bytes.size() - p.overlay().size());
        // Starts at the overlay and is lowered to the smallest raw offset found among the
        // sections. If no section had bytes in the file, everything before the overlay would count
        // as headers.
        uint64_t first_raw = overlay_start;
        // Extracts the strings of one range and gives them the labels the parser should have used.
        // The offset stays relative to the range, while file_offset adds the range's start: a
        // string at 0x10 of a section whose raw data begins at 0x400 gets file offset 0x410.
        auto expect = [&](const QByteArray& data, const QString& section, uint64_t file_offset) {
            for (StringEntry e : extract_strings(data)) {
                e.section = section;
                e.file_offset = file_offset + e.offset;
                expected_strings.append(e);
            }
        };
        for (const SectionEntry& s : p.sections()) {
            QCOMPARE(s.data, bytes.mid(qsizetype(s.raw_data_offset), qsizetype(s.raw_data_size)));
            expect(s.data, s.name, s.raw_data_offset);
            // Sections without bytes are passed over, because their raw offset marks no data. A
            // value of 0 there would otherwise reduce the header range to nothing and drop its
            // strings from the expected list.
            if (!s.data.isEmpty()) first_raw = std::min(first_raw, s.raw_data_offset);
        }
        expect(bytes.left(qsizetype(first_raw)), QStringLiteral("(headers)"), 0);
        expect(p.overlay(), QStringLiteral("(overlay)"), overlay_start);
        // Compared before the loop, so that the index below is valid in both lists and a missing
        // or extra string is reported as a difference in count.
        QCOMPARE(p.strings().size(), expected_strings.size());
        for (qsizetype i = 0; i < p.strings().size(); ++i) {
            QCOMPARE(p.strings()[i].value, expected_strings[i].value);
            QCOMPARE(p.strings()[i].offset, expected_strings[i].offset);
            QCOMPARE(p.strings()[i].section, expected_strings[i].section);
            QCOMPARE(p.strings()[i].encoding, expected_strings[i].encoding);
            QCOMPARE(p.strings()[i].file_offset, expected_strings[i].file_offset);
        }
    }

    void shown_while_digesting_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("lumen32.exe") << QByteArray("lumen32.exe");
        QTest::newRow("lumen_debug.exe (debug, TLS, version)") << QByteArray("lumen_debug.exe");
    }
    void shown_while_digesting() {
        QFETCH(QByteArray, name);
        // The callback sees the whole parse, once, before there is a summary
        // (its contents have none); what it sees is what the finished
        // document holds, not changed since, and the document then ends as a
        // plain load does.
        const PEParser plain(fixture(name.constData()));
        int calls = 0;
        const PEContents* seen = nullptr;
        QStringList notes_seen;
        const SectionEntry* sections_seen = nullptr;
        // The callback runs inside the constructor, before p is complete, so it uses its argument
        // and the captured locals and never p itself. A QCOMPARE that fails in here leaves just
        // the lambda; the failure is still recorded for the test.
        const PEParser p(fixture(name.constData()), [&](const PEContents& parsed) {
            ++calls;
            seen = &parsed;
            notes_seen = parsed.notes();
            sections_seen = parsed.sections().constData();
            QCOMPARE(parsed.sections().size(), plain.sections().size());
            QCOMPARE(parsed.imports().size(), plain.imports().size());
            QCOMPARE(parsed.resources().size(), plain.resources().size());
            QCOMPARE(parsed.strings().size(), plain.strings().size());
            QCOMPARE(parsed.debug_entries().size(), plain.debug_entries().size());
            QCOMPARE(bool(parsed.tls()), bool(plain.tls()));
            QCOMPARE(bool(parsed.version()), bool(plain.version()));
        });
        QCOMPARE(calls, 1);
        // The callback must receive the document itself and not a temporary: the address it saw is
        // the address of p's PEContents part.
        QCOMPARE(seen, static_cast<const PEContents*>(&p));
        QCOMPARE(p.notes(), notes_seen);
        // An equal data pointer shows that the section list was neither rebuilt nor detached after
        // the callback, so pointers a view took from it during the callback still hold.
        QCOMPARE(p.sections().constData(), sections_seen);
        QVERIFY(p.pe_info().has_value());
        QVERIFY(p.digest_notes().isEmpty());
        QCOMPARE(p.pe_info()->sha256, plain.pe_info()->sha256);
        QCOMPARE(p.pe_info()->entropy, plain.pe_info()->entropy);
        QCOMPARE(p.notes(), plain.notes());

        // What the callback throws fails the load.
        QVERIFY_THROWS_EXCEPTION(PEParseError, PEParser(fixture("lumen32.exe"), [](const PEContents&) {
                                     // A plain runtime_error goes in and PEParseError has to come
                                     // out, so code that loads a file can handle a failing
                                     // callback in the same catch block as a parse failure.
                                     throw std::runtime_error("view failed");
                                 }));
    }

    void fixture_sections() {
        const PEParser p(fixture("lumen32.exe"));
        QStringList names;
        for (const SectionEntry& s : p.sections()) names << s.name;
        QVERIFY2(names.contains(".text") && names.contains(".rsrc") && names.contains(".idata"),
                 qPrintable(names.join(',')));
        // The names were collected in table order, so a position in names is also the index of the
        // section.
        const SectionEntry& text = p.sections()[names.indexOf(".text")];
        QVERIFY(text.is_executable() && text.contains_code());
        const SectionEntry& bss = p.sections()[names.indexOf(".bss")];
        // A section of uninitialised data takes up no space in the file. Both its bytes and its
        // declared raw size are empty, and its characteristics are what tells it apart from a
        // section that is merely empty.
        QVERIFY(bss.data.isEmpty());
        QCOMPARE(bss.raw_data_size, uint64_t(0));
        QVERIFY(bss.contains_uninitialized_data());
        // One single entry has to meet all three conditions: found in .rsrc, stored as UTF-16, and
        // containing the greeting. Separate entries that each meet one of them do not count.
        bool found_greeting = false;
        for (const StringEntry& e : p.strings())
            found_greeting = found_greeting || (e.section == ".rsrc" && e.encoding == "unicode" &&
                                                e.value.contains("Hello from the Lumen fixture"));
        QVERIFY(found_greeting);
    }

    void fixture_resources() {
        const PEParser p(fixture("lumen32.exe"));
        QStringList seen;
        for (const ResourceEntry& r : p.resources()) {
            seen << QStringLiteral("%1/%2/%3").arg(r.resource_type).arg(r.resource_id).arg(r.language);
            QCOMPARE(r.size, uint64_t(r.data.size()));
            // The entry's offset is an RVA, not a position in the file. Reading the same range
            // through the mapped image must give the bytes the record holds; the position in the
            // file is kept separately in file_offset.
            const auto bytes = p.pe().read_rva(r.offset, r.size);
            QVERIFY(bytes.has_value());
            QCOMPARE(r.data, QByteArray(reinterpret_cast<const char*>(bytes->data()), qsizetype(bytes->size())));
        }
        // The string-named type TEXTFILE and the string-named bitmap LOGO both get 0.
        for (const char* key : {"0/0/1033", "2/0/1033", "3/1/1033", "3/2/1033", "6/1/1033", "14/1/1033",
                                "16/1/1033", "24/1/1033"})
            QVERIFY2(seen.contains(key), qPrintable(key + QStringLiteral(" not in ") + seen.join(' ')));
        // Together with the eight keys looked up above, this count proves that nothing else is
        // listed and nothing is listed twice.
        QCOMPARE(seen.size(), 8);
        // String names are flattened to the number 0, so type 0 with id 0 finds the TEXTFILE
        // resource named GREETING. Two string-named resources of one type would share that key,
        // and type_string and name_string are what distinguishes them.
        const auto greeting = p.get_resource(0, 0);
        QVERIFY(greeting.has_value());
        QCOMPARE(greeting->type_name(), QStringLiteral("Type 0"));
        QCOMPARE(greeting->data, read_all(fixture("src/greeting.txt")));
        // The name strings are kept beside the 0s; numbered entries have none.
        QCOMPARE(greeting->type_string, std::optional<QString>("TEXTFILE"));
        QCOMPARE(greeting->name_string, std::optional<QString>("GREETING"));
        const auto logo = p.get_resource(2, 0);
        QVERIFY(logo.has_value());
        QCOMPARE(logo->type_string, std::nullopt);
        QCOMPARE(logo->name_string, std::optional<QString>("LOGO"));
        QCOMPARE(p.get_resource(RT_MANIFEST, 1)->name_string, std::nullopt);
        // The data's file offset is where the mapped image takes it from.
        for (const ResourceEntry& r : p.resources()) {
            QCOMPARE(r.file_offset, p.pe().rva_to_offset(r.offset));
            QCOMPARE(p.image().mid(qsizetype(*r.file_offset), r.data.size()), r.data);
        }
        QCOMPARE(p.get_resource(RT_MANIFEST, 1)->data, read_all(fixture("src/app.manifest")));
        // These are the two icon images, 3/1 and 3/2. The icon group, 14/1, is a type of its own
        // and is not counted.
        QCOMPARE(p.get_resources_by_type(RT_ICON).size(), 2);
        QVERIFY(p.get_resources_by_type(RT_HTML).isEmpty());
    }

    void fixture_imports() {
        const PEParser p(fixture("lumen32.exe"));
        QSet<QString> dlls;
        bool ordinal_seen = false;
        const uint64_t base = p.pe().optional_header().image_base;
        for (const ImportEntry& e : p.imports()) {
            dlls.insert(e.dll);
            // The address is the virtual address of the import's slot, with the image base already
            // included, so it must lie above the base.
            QVERIFY(e.address.has_value() && *e.address > base);
            if (e.ordinal) {
                QCOMPARE(e.dll, QStringLiteral("lumen_exports.dll"));
                // An import by ordinal has no name in the file, so its function text is made from
                // the number: ordinal 5 becomes "Ordinal_5". The other branch checks that named
                // imports never get such a text.
                QCOMPARE(*e.ordinal, uint64_t(5));
                QCOMPARE(e.function, QStringLiteral("Ordinal_5"));
                ordinal_seen = true;
            } else {
                QVERIFY(!e.function.startsWith("Ordinal_"));
            }
        }
        QVERIFY(ordinal_seen);
        // Comparing sets ignores the order of the DLLs and how many functions each one has, but an
        // unexpected or missing DLL fails.
        QCOMPARE(dlls, (QSet<QString>{"KERNEL32.dll", "msvcrt.dll", "USER32.dll", "lumen_exports.dll"}));
        // Slots of one DLL are consecutive 4-byte entries of the address table.
        for (qsizetype i = 1; i < p.imports().size(); ++i)
            if (p.imports()[i].dll == p.imports()[i - 1].dll)
                QCOMPARE(*p.imports()[i].address, *p.imports()[i - 1].address + 4);
    }

    void fixture_exports() {
        const PEParser p(fixture("lumen_exports.dll"));
        // Each export becomes one line of text, so names, ordinals, forwarders and order are all
        // checked by one comparison. The ordinals 3, 4 and 6 do not appear in the expected list:
        // unused slots between exports are not reported.
        QStringList got;
        for (const ExportEntry& e : p.exports())
            got << QStringLiteral("%1@%2%3").arg(e.name).arg(e.ordinal).arg(e.forwarder ? "->" + *e.forwarder : "");
        QCOMPARE(got, (QStringList{"lumen_add@1", "lumen_multiply@2", "Ordinal_5@5", "LumenBeep@7->KERNEL32.Beep"}));
        // This includes the forwarded export, whose address in the export table points at the
        // forwarder text and not at code.
        for (const ExportEntry& e : p.exports()) QVERIFY(e.address != 0);
        QVERIFY(p.resources().isEmpty());
        QVERIFY(p.imports().size() > 0);
    }

    void builder_flattening() {
        PEBuilder b = minimal();
        // A name without an ordinal imports by name, and an ordinal without a name imports by
        // number. The three entries take three consecutive 4-byte slots, so the third lies 8 bytes
        // after the first.
        b.add_import("kernel32.dll", {{"ExitProcess", {}}, {{}, uint16_t(17)}, {"Sleep", {}}});
        b.add_export({"named_one", 0x1000, {}});
        b.add_export({{}, 0x1004, {}});
        b.add_export({"fwd", 0, "OTHER.Target"});
        // The first export gets the base itself, so the three are numbered 10, 11 and 12. The
        // second has no name and is therefore listed as "Ordinal_11".
        b.set_export_ordinal_base(10);
        // One resource has a string for its type and the other a string for its name, so the
        // flattening to 0 is checked separately at both levels of the tree.
        b.add_resource({QString("MYTYPE"), uint32_t(7), 1033, "typed by name"});
        b.add_resource({uint32_t(RT_RCDATA), QString("BLOB"), 1031, "named blob"});
        const auto p = load(b);
        QVERIFY(p);
        QCOMPARE(p->imports().size(), 3);
        QCOMPARE(p->imports()[0].function, QStringLiteral("ExitProcess"));
        QVERIFY(!p->imports()[0].ordinal);
        QCOMPARE(p->imports()[1].function, QStringLiteral("Ordinal_17"));
        QCOMPARE(p->imports()[1].ordinal, std::optional<uint64_t>(17));
        QCOMPARE(p->imports()[2].dll, QStringLiteral("kernel32.dll"));
        QCOMPARE(*p->imports()[2].address, *p->imports()[0].address + 8);

        QCOMPARE(p->exports().size(), 3);
        QCOMPARE(p->exports()[0].name, QStringLiteral("named_one"));
        QCOMPARE(p->exports()[0].ordinal, uint64_t(10));
        QCOMPARE(p->exports()[0].address, uint64_t(0x1000));
        QCOMPARE(p->exports()[1].name, QStringLiteral("Ordinal_11"));
        QVERIFY(!p->exports()[1].forwarder);
        QCOMPARE(p->exports()[2].forwarder, std::optional<QString>("OTHER.Target"));

        QCOMPARE(p->resources().size(), 2);
        QCOMPARE(p->resources()[0].resource_type, uint64_t(0));  // string-named type
        QCOMPARE(p->resources()[0].resource_id, uint64_t(7));
        QCOMPARE(p->resources()[0].data, QByteArray("typed by name"));
        QCOMPARE(p->resources()[1].resource_type, uint64_t(RT_RCDATA));
        QCOMPARE(p->resources()[1].resource_id, uint64_t(0));  // string-named name
        QCOMPARE(p->resources()[1].language, uint64_t(1031));
        QCOMPARE(p->resources()[1].type_name(), QStringLiteral("RC Data"));
    }

    void empty_directories_give_empty_lists() {
        const auto p = load(minimal());
        QVERIFY(p);
        QVERIFY(p->resources().isEmpty() && p->imports().isEmpty() && p->exports().isEmpty());
        QCOMPARE(p->sections().size(), 1);
        QVERIFY(!p->pe_info()->is_signed);
    }

    // The directories read on demand by pecoff are records of the document,
    // read during the load and kept after close().
    void data_directories_are_read_during_the_load() {
        const QString path = dir.filePath(QStringLiteral("directories.exe"));
        QFile f(path);
        const QByteArray bytes = lumen::testing::every_directory_image();
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        f.close();
        PEParser p(path);
        // Closing before anything is looked at means that all the checks below work from what the
        // document keeps, not from the open file.
        p.close();
        QVERIFY2(p.directory_notes().isEmpty(), qPrintable(p.directory_notes().join('\n')));
        const DataDirectories& d = p.data_directories();

        QVERIFY(d.load_config);
        QCOMPARE(d.load_config->fields.first().name, QStringLiteral("Size"));
        QCOMPARE(d.load_config->fields.first().value, uint64_t(0x140));
        // Finds a field by name and gives nullopt if it is missing, so an absent field fails the
        // comparison instead of being taken for one with the value 0.
        auto field = [&](const char* name) -> std::optional<uint64_t> {
            for (const LoadConfigField& each : d.load_config->fields)
                if (each.name == QLatin1String(name)) return each.value;
            return std::nullopt;
        };
        QCOMPARE(field("TimeDateStamp"), std::optional<uint64_t>(0x5F5E1000));
        QCOMPARE(field("GuardCFFunctionCount"), std::optional<uint64_t>(2));
        QCOMPARE(field("GuardFlags"), std::optional<uint64_t>(0x500));
        QCOMPARE(d.load_config->guard_flags,
                 QStringList({"IMAGE_GUARD_CF_INSTRUMENTED", "IMAGE_GUARD_CF_FUNCTION_TABLE_PRESENT"}));

        QCOMPARE(d.exception_function_count(), uint64_t(2));
        QCOMPARE(d.exceptions().x64[1].function.begin_address, 0x1110u);
        QCOMPARE(d.exceptions().x64[1].function.end_address, 0x1120u);

        QCOMPARE(d.delay_imports.size(), 2);
        QCOMPARE(d.delay_imports[0].dll, QStringLiteral("delayed.dll"));
        QCOMPARE(d.delay_imports[0].function, QStringLiteral("DelayedFunc"));
        QCOMPARE(d.delay_imports[0].hint, uint16_t(7));
        // The two slots are 8 bytes apart, 0x1700 and 0x1708, which is the entry size of a 64-bit
        // image. The import by ordinal that follows still takes a full slot.
        QCOMPARE(d.delay_imports[0].iat_rva, uint64_t(0x1700));
        QVERIFY(!d.delay_imports[0].ordinal);
        QCOMPARE(d.delay_imports[1].function, QStringLiteral("Ordinal_42"));
        QCOMPARE(d.delay_imports[1].ordinal, std::optional<uint64_t>(42));
        QCOMPARE(d.delay_imports[1].iat_rva, uint64_t(0x1708));

        QCOMPARE(d.bound_imports.size(), 2);
        QCOMPARE(d.bound_imports[0].module, QStringLiteral("KERNEL32.dll"));
        QCOMPARE(d.bound_imports[0].time_date_stamp, 0x11111111u);
        // A forwarder belongs to the module before it. It is listed inside that module's entry,
        // which is why the count above is two and not three.
        QCOMPARE(d.bound_imports[0].forwarders, QStringList{"NTDLL.DLL"});
        QCOMPARE(d.bound_imports[1].module, QStringLiteral("USER32.dll"));

        // Read on first use, after close() as well.
        const auto& relocations = d.relocations();
        QVERIFY(relocations);
        QCOMPARE(relocations->data->blocks.size(), size_t(1));
        // The four entries are one ABSOLUTE and three DIR64. ABSOLUTE entries, which pad a block
        // and relocate nothing, are kept and counted like the rest.
        QCOMPARE(relocations->data->entries.size(), size_t(4));
        QCOMPARE(relocations->counts.size(), 2);
        QCOMPARE(relocations->counts[0].name, QStringLiteral("ABSOLUTE"));
        QCOMPARE(relocations->counts[0].count, uint64_t(1));
        QCOMPARE(relocations->counts[1].name, QStringLiteral("DIR64"));
        QCOMPARE(relocations->counts[1].count, uint64_t(3));
        QVERIFY(relocations->data->notes.empty());
        QVERIFY(d.exceptions().notes.empty());
        // First asked for from several threads at once: read once, the same for all.
        const PEParser fresh(path);
        const DataDirectories& shared = fresh.data_directories();
        std::vector<std::thread> threads;
        std::array<const pecoff::ExceptionDirectoryResult*, 4> seen{};
        // The index is captured by value, because the loop changes it while the threads run. Each
        // thread writes to its own array element, so the writes need no lock, and the joins below
        // finish them before the array is read.
        for (size_t t = 0; t < seen.size(); ++t) threads.emplace_back([&, t] { seen[t] = &shared.exceptions(); });
        for (std::thread& thread : threads) thread.join();
        // Equal addresses show that all threads got the one stored result. Equal contents alone
        // would also be seen if each thread had read the directory for itself.
        for (const auto* each : seen) QCOMPARE(each, &shared.exceptions());
        QCOMPARE(shared.exceptions().x64.size(), size_t(2));

        QCOMPARE(d.symbols->symbols.size(), size_t(2));
        // A COFF symbol record has room for eight bytes of name. This longer name comes from the
        // string table, so the check covers that lookup too.
        QCOMPARE(d.symbols->symbols[1].name, std::string("a_symbol_name_longer_than_eight"));

        QCOMPARE(d.mitigations.size(), 11);
        auto state = [&](const char* name) {
            for (const MitigationEntry& m : d.mitigations)
                if (m.name == QLatin1String(name)) return m.state;
            return QStringLiteral("missing");
        };
        QCOMPARE(state("ASLR"), QStringLiteral("on"));
        QCOMPARE(state("DEP"), QStringLiteral("on"));
        // The load configuration has guard flags and a function table, yet the state is off: the
        // DLL characteristics bit decides, and the table alone is not enough.
        QCOMPARE(state("Control Flow Guard"), QStringLiteral("off"));  // GUARD_CF is not set
        QCOMPARE(state("SafeSEH"), QStringLiteral("not applicable"));
        QCOMPARE(state("Stack cookie (/GS)"), QStringLiteral("on"));
    }

    // What a reader of the load notes joins the directory notes; what a
    // deferred one notes stays in its result. A file without those
    // directories has none of them and the mitigations still.
    void data_directory_notes_and_absence() {
        QByteArray bytes = lumen::testing::every_directory_image();
        // The load configuration's Size field now differs from its directory entry's size.
        const qsizetype config = bytes.indexOf(QByteArray("\x40\x01\x00\x00\x00\x10\x5E\x5F", 8));
        // The search gives -1 if the byte pattern is not in the image. Stopping here keeps set32
        // from writing at a negative index when the image's contents change.
        QVERIFY(config > 0);
        // The Size field goes from 0x140 to 0x100 while the directory entry is left as it was. The
        // file still loads, and the disagreement is reported as a note.
        set32(bytes, config, 0x100);
        // The relocation block claims more bytes than the directory holds.
        const qsizetype block = bytes.indexOf(QByteArray("\x00\x10\x00\x00\x10\x00\x00\x00\x10\xA0", 10));
        QVERIFY(block > 0);
        // The block's size field follows its 4-byte page address. The true size 0x10 is an 8-byte
        // header and four 2-byte entries; 0x40 claims 48 bytes more than that.
        set32(bytes, block + 4, 0x40);
        const QString path = dir.filePath(QStringLiteral("noted.exe"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        f.close();
        const PEParser noted(path);
        QVERIFY(!noted.directory_notes().isEmpty());
        QVERIFY2(noted.directory_notes().first().startsWith(QStringLiteral("load configuration")),
                 qPrintable(noted.directory_notes().join('\n')));
        // Relocations are read at this first request, so their complaint appears in the returned
        // result. The notes checked above came from the load itself.
        const auto& relocations = noted.data_directories().relocations();
        QVERIFY(relocations);
        QVERIFY(!relocations->data->notes.empty());
        QVERIFY2(QString::fromStdString(relocations->data->notes.front()).contains(QStringLiteral("relocation")),
                 relocations->data->notes.front().c_str());

        const auto bare = load(minimal());
        QVERIFY(bare);
        const DataDirectories& d = bare->data_directories();
        // A missing directory is an empty optional, not a structure full of zeros, so callers have
        // to test it before reading its fields.
        QVERIFY(!d.load_config && !d.relocations());
        QVERIFY(d.delay_imports.isEmpty() && d.bound_imports.isEmpty());
        QCOMPARE(d.exception_function_count(), uint64_t(0));
        QVERIFY(d.symbols->symbols.empty());
        QCOMPARE(d.mitigations.size(), 11);
        QCOMPARE(d.mitigations[0].name, QStringLiteral("ASLR"));
        QCOMPARE(d.mitigations[0].state, QStringLiteral("off"));
        QCOMPARE(d.mitigations[0].reason, QStringLiteral("DYNAMIC_BASE is not set"));
    }

    void get_resource_languages() {
        PEBuilder b = minimal();
        b.add_resource({uint32_t(RT_ICON), uint32_t(1), 1033, "icon en"});
        b.add_resource({uint32_t(RT_ICON), uint32_t(1), 1031, "icon de"});
        b.add_resource({uint32_t(RT_ICON), uint32_t(2), 0, "icon neutral"});
        b.add_resource({uint32_t(RT_MANIFEST), uint32_t(1), 1033, "<xml/>"});
        const auto p = load(b);
        QVERIFY(p);
        // Without a language the first match in listing order is returned. The test compares with
        // that entry and so does not fix which of the two languages comes first.
        QCOMPARE(p->get_resource(RT_ICON, 1)->data, p->get_resources_by_type(RT_ICON).first().data);
        QCOMPARE(p->get_resource(RT_ICON, 1, 1033)->data, QByteArray("icon en"));
        QCOMPARE(p->get_resource(RT_ICON, 1, 1031)->data, QByteArray("icon de"));
        QVERIFY(!p->get_resource(RT_ICON, 1, 2052));
        QCOMPARE(p->get_resource(RT_ICON, 2)->data, QByteArray("icon neutral"));
        // A language that is given must match exactly: icon 2 exists in neutral form, but asking
        // for 1033 does not fall back to it.
        QVERIFY(!p->get_resource(RT_ICON, 2, 1033));
        QVERIFY(!p->get_resource(RT_ICON, 3));
        QCOMPARE(p->get_resources_by_type(RT_ICON).size(), 3);
        QVERIFY(p->get_resources_by_type(RT_BITMAP).isEmpty());
    }

    void architecture_and_subsystem_data() {
        QTest::addColumn<int>("machine");
        QTest::addColumn<int>("subsystem");
        QTest::addColumn<QString>("architecture");
        QTest::addColumn<QString>("subsystem_text");
        // The stream operators group from the left, starting with the test row, so 0x14C << 2 adds
        // two columns and does not shift the number.
        QTest::newRow("i386 GUI") << 0x14C << 2 << "x86 (32-bit)" << "Windows GUI";
        QTest::newRow("amd64 console") << 0x8664 << 3 << "x64 (64-bit)" << "Windows Console";
        QTest::newRow("arm native") << 0x1C0 << 1 << "ARM" << "Native";
        QTest::newRow("arm64 boot") << 0xAA64 << 16 << "ARM64" << "Windows Boot Application";
        // Values without a text show the number itself, the machine in lowercase hexadecimal and
        // the subsystem in decimal. Subsystems 8 and 17 are checked for this, on either side of
        // the known value 16.
        QTest::newRow("armnt, subsystem 8") << 0x1C4 << 8 << "Unknown (0x1c4)" << "Unknown (8)";
        QTest::newRow("zero, zero") << 0 << 0 << "Unknown (0x0)" << "Unknown (0)";
        QTest::newRow("efi rom, xbox") << 0xEBC << 13 << "Unknown (0xebc)" << "EFI ROM";
        QTest::newRow("xbox") << 0x14C << 14 << "x86 (32-bit)" << "XBOX";
        QTest::newRow("subsystem 17") << 0x14C << 17 << "x86 (32-bit)" << "Unknown (17)";
    }
    void architecture_and_subsystem() {
        QFETCH(int, machine);
        QFETCH(int, subsystem);
        QFETCH(QString, architecture);
        QFETCH(QString, subsystem_text);
        PEBuilder b = minimal();
        b.set_machine(uint16_t(machine)).set_subsystem(uint16_t(subsystem));
        const auto p = load(b);
        QVERIFY(p);
        QCOMPARE(p->pe_info()->architecture, architecture);
        QCOMPARE(p->pe_info()->subsystem, subsystem_text);
    }

    // The expected times hold only if the process runs in a time zone five hours behind UTC in
    // winter and four in summer. The stamp 1720000000 is 09:46:40 UTC on 3 July 2024 and becomes
    // 05:46:40. The largest stamp lands in 2106, where a signed 32-bit reading would give a moment
    // in 1969.
    void compile_time_is_local_data() {
        QTest::addColumn<quint32>("stamp");
        QTest::addColumn<QDateTime>("local");
        QTest::newRow("epoch, winter offset") << quint32(0)
                                              << QDateTime(QDate(1969, 12, 31), QTime(19, 0, 0), Qt::LocalTime);
        QTest::newRow("summer offset") << quint32(1720000000)
                                       << QDateTime(QDate(2024, 7, 3), QTime(5, 46, 40), Qt::LocalTime);
        QTest::newRow("largest stamp") << quint32(0xFFFFFFFF)
                                       << QDateTime(QDate(2106, 2, 7), QTime(1, 28, 15), Qt::LocalTime);
    }
    void compile_time_is_local() {
        QFETCH(quint32, stamp);
        QFETCH(QDateTime, local);
        PEBuilder b = minimal();
        b.set_timestamp(stamp);
        const auto p = load(b);
        QVERIFY(p);
        const QDateTime t = p->pe_info()->compile_time;
        QCOMPARE(t.timeSpec(), Qt::LocalTime);
        // The instant must be the stored stamp, whatever the zone. The date and time comparisons
        // after it then check how that instant is shown locally, so a shift applied twice or not
        // at all is caught.
        QCOMPARE(t.toSecsSinceEpoch(), qint64(stamp));
        QCOMPARE(t.date(), local.date());
        QCOMPARE(t.time(), local.time());
    }

    void section_names_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("name");
        QTest::newRow("trailing NULs go") << QByteArray(".text\0\0\0", 8) << ".text";
        QTest::newRow("eight letters stay") << QByteArray("ABCDEFGH") << "ABCDEFGH";
        // The explicit lengths are needed because the text holds a NUL. The section table pads
        // names to eight bytes with NULs, so the ones at the end carry no meaning, while one
        // between letters is part of the name.
        QTest::newRow("inner NUL stays") << QByteArray("a\0b\0\0", 5) << QString::fromUtf8("a\0b", 3);
        QTest::newRow("UTF-8 decoded") << QByteArray("\xC3\xA9t\xC3\xA9") << QString::fromUtf8("\xC3\xA9t\xC3\xA9");
        QTest::newRow("all NUL") << QByteArray(8, '\0') << "";
    }
    void section_names() {
        QFETCH(QByteArray, raw);
        QFETCH(QString, name);
        PEBuilder b;
        b.add_section(raw, QByteArray(64, 'x'));
        const auto p = load(b);
        QVERIFY(p);
        QCOMPARE(p->sections()[0].name, name);
        // Strings of sections come before those of the headers, so the first one is from the 64
        // letters in this section. It must carry the decoded name, not the raw bytes.
        QCOMPARE(p->strings().first().section, name);
    }

    // A name that is not UTF-8 loads, each stray byte written as \xNN, with a
    // note naming the field and where it is.
    void names_not_utf8_are_escaped_data() {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QString>("field");  // section, dll, function, export, forwarder
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("note");
        {
            PEBuilder b = minimal();
            b.add_section(QByteArray(".da\xFFta", 6), QByteArray(16, 'd'));
            // The note counts sections from 1 and byte positions from 0: the bad byte follows
            // ".da", so it is at position 3. Section headers are 40 bytes long, which puts the
            // second one at 0x1A0 after a first at 0x178.
            QTest::newRow("section") << b.build() << "section" << ".da\\xFFta"
                                     << "section name #2 at offset 0x000001A0: 1 byte not valid UTF-8 (the first at "
                                        "position 3), written as \\xNN";
        }
        {
            PEBuilder b = minimal();
            // These are the first two bytes of a three-byte sequence, ended by the NUL padding.
            // Both are counted and escaped one by one, not replaced by a single mark.
            b.add_section(QByteArray("\xE2\x82", 2), QByteArray(16, 'd'));
            QTest::newRow("section, sequence cut by NUL")
                << b.build() << "section" << "\\xE2\\x82" << "2 bytes not valid UTF-8 (the first at position 0)";
        }
        {
            PEBuilder b = minimal();
            b.add_import("ok.dll", {{"Fine", {}}});
            b.add_import("k\xE9rnel.dll", {{"Sleep", {}}});
            QTest::newRow("DLL") << b.build() << "dll" << "k\\xE9rnel.dll" << "DLL name #2 at RVA 0x";
        }
        {
            PEBuilder b = minimal();
            // C0 AF is a two-byte spelling of "/", which UTF-8 forbids because one byte is enough.
            // Both bytes must be escaped and not decoded to a slash. The function is number 2
            // within its own DLL.
            b.add_import("ok.dll", {{"Fine", {}}, {"Bad\xC0\xAF", {}}});
            QTest::newRow("imported function, overlong")
                << b.build() << "function" << "Bad\\xC0\\xAF" << "name of imported function #2 of ok.dll at RVA 0x";
        }
        {
            PEBuilder b = minimal();
            // ED A0 80 would decode to U+D800, half of a surrogate pair and not a character in
            // UTF-8, so all three bytes are escaped.
            b.add_export({"bad\xED\xA0\x80", 0x1000, {}});
            QTest::newRow("export, surrogate")
                << b.build() << "export" << "bad\\xED\\xA0\\x80" << "name of export ordinal 1 at RVA 0x";
        }
        {
            PEBuilder b = minimal();
            b.add_export({"fine", 0, "DLL.F\xF0\x9F"});
            QTest::newRow("forwarder, truncated")
                << b.build() << "forwarder" << "DLL.F\\xF0\\x9F" << "forwarder of export ordinal 1 at RVA 0x";
        }
        {
            PEBuilder b = minimal();
            // A name that already contains the characters \x41 is left alone and gives no note.
            // The text alone therefore cannot tell an escaped byte from a literal backslash
            // sequence; the presence of a note can.
            b.add_import("caf\xC3\xA9\\x41.dll", {{"Sleep", {}}});
            QTest::newRow("valid UTF-8 and a backslash stay as they are")
                << b.build() << "dll" << QString::fromUtf8("caf\xC3\xA9\\x41.dll") << QString();
        }
    }
    void names_not_utf8_are_escaped() {
        QFETCH(QByteArray, image);
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, note);
        const QString path = dir.filePath(QStringLiteral("names.exe"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(image) == image.size());
        f.close();
        const PEParser p(path);
        // Each row adds its unusual name last, so last() picks the entry to check and the ordinary
        // entries before it are passed over.
        QString got;
        if (field == "section") got = p.sections().last().name;
        if (field == "dll") got = p.imports().last().dll;
        if (field == "function") got = p.imports().last().function;
        if (field == "export") got = p.exports().last().name;
        if (field == "forwarder") got = p.exports().last().forwarder.value_or(QString());
        QCOMPARE(got, text);
        if (note.isEmpty()) {
            QVERIFY2(p.notes().isEmpty(), qPrintable(p.notes().join('\n')));
        } else {
            QCOMPARE(p.notes().size(), 1);
            // Most rows give just the start of the expected note, ending before the digits of the
            // RVA, so the check is for containment and does not depend on where the builder places
            // the name.
            QVERIFY2(p.notes().first().contains(note), qPrintable(p.notes().first()));
        }
    }

    // Edits one entry on the path type 10 / name 1 / language 1033 of a tree
    // that also holds an icon. A type or name entry that leads to data, and
    // data outside the image, are skipped; a language entry that leads to a
    // directory fails the load.
    void resource_tree_rules_data() {
        QTest::addColumn<int>("level");  // 1 type, 2 name, 3 language
        QTest::addColumn<bool>("break_data");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("loaded");  // type/name/language of the resources kept
        QTest::newRow("language entry leads to a directory")
            << 3 << false
            << "Failed to parse PE file: resource (type 10, name 1, language 1033) leads to a directory "
               "instead of data"
            << QStringList{};
        QTest::newRow("data outside the image is skipped") << 3 << true << QString() << QStringList{"3/2/1033"};
        QTest::newRow("type entry leads to data") << 1 << false << QString() << QStringList{"3/2/1033"};
        QTest::newRow("name entry leads to data") << 2 << false << QString() << QStringList{"3/2/1033"};
        // The icon is listed first although it was added second, because the numbered entries of a
        // resource directory are in ascending order: 3 comes before 10.
        QTest::newRow("untouched") << 0 << false << QString() << QStringList{"3/2/1033", "10/1/1033"};
    }
    void resource_tree_rules() {
        QFETCH(int, level);
        QFETCH(bool, break_data);
        QFETCH(QString, message);
        QFETCH(QStringList, loaded);
        PEBuilder b = minimal();
        b.add_resource({uint32_t(RT_RCDATA), uint32_t(1), 1033, "hello"});
        b.add_resource({uint32_t(RT_ICON), uint32_t(2), 1033, "icon"});
        QByteArray image = b.build();
        // Offsets inside the resource tree count from the start of the root directory, so this
        // file offset is the base for each step of the walk.
        const qsizetype rsrc = qsizetype(*b.layout().resource_directory_offset);
        // Walk type 10 -> name 1 -> language 1033 through the directory headers.
        const uint32_t path[] = {uint32_t(RT_RCDATA), 1, 1033};
        qsizetype directory = rsrc;
        qsizetype entries[3] = {};
        for (int depth = 0; depth < 3; ++depth) {
            // A resource directory has a 16-byte header with two 16-bit counts at 12 and 14, for
            // named and numbered entries. One 32-bit read gets both: 0x00020000 means no named and
            // two numbered entries. The entries follow at 16, each with 4 bytes of id and 4 of
            // target.
            const uint32_t count = (get32(image, directory + 12) & 0xFFFF) + (get32(image, directory + 12) >> 16);
            entries[depth] = -1;
            for (uint32_t i = 0; i < count; ++i)
                if (get32(image, directory + 16 + 8 * i) == path[depth]) entries[depth] = directory + 16 + 8 * i;
            // Catches an id that was not found, left at -1, before the offset is used to read on.
            QVERIFY(entries[depth] > 0);
            // The top bit of the target says that it is another directory. It is masked off to get
            // the offset, which is relative to the root. At the language level the bit is clear
            // and the result is the data entry.
            directory = rsrc + qsizetype(get32(image, entries[depth] + 4) & 0x7FFFFFFFu);
        }
        const qsizetype data_entry = directory;  // the language entry's target
        if (break_data) {
            // The first field of a data entry is the RVA of the bytes. The new value lies far
            // beyond the end of this small image, while the tree leading to it stays intact.
            set32(image, data_entry, 0x00FFFF00);
        } else if (level > 0) {
            // Flip the subdirectory flag: a directory read as data, or data as a directory.
            const qsizetype target = entries[level - 1] + 4;
            // Toggling fits all three levels: the bit is set on type and name entries and gets
            // cleared there, and it is clear on a language entry and gets set. The offset below
            // the bit is unchanged.
            set32(image, target, get32(image, target) ^ 0x80000000u);
        }
        if (!message.isEmpty()) {
            // Rows that expect a message end here, because the parser would throw during
            // construction in the code below.
            QCOMPARE(load_failure(image), message);
            return;
        }
        const QString file = dir.filePath(QStringLiteral("tree_%1.exe").arg(level));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(image) == image.size());
        f.close();
        const PEParser p(file);
        QStringList got;
        for (const ResourceEntry& r : p.resources())
            got << QStringLiteral("%1/%2/%3").arg(r.resource_type).arg(r.resource_id).arg(r.language);
        QCOMPARE(got, loaded);
    }

    void signed_and_packed() {
        PEBuilder b = minimal();
        // The forty bytes wrapped here are filler and no real signature, so is_signed says that a
        // certificate table is present, not that it verifies.
        b.set_certificate_table(PEBuilder::win_certificate(QByteArray(40, '\x30')));
        auto p = load(b);
        QVERIFY(p);
        QVERIFY(p->pe_info()->is_signed);
        QVERIFY(!p->pe_info()->is_packed);

        QRandomGenerator rng(11);
        // Evenly distributed random bytes come close to 8 bits of entropy per byte. At 256 KiB
        // they far outweigh the headers, so the whole file stays well above the limit of 7.0.
        QByteArray noise(256 * 1024, Qt::Uninitialized);
        for (char& c : noise) c = char(rng.bounded(256));
        PEBuilder packed;
        packed.add_section("UPX0", noise);
        p = load(packed);
        QVERIFY(p);
        QVERIFY(p->pe_info()->entropy > 7.0);
        QVERIFY(p->pe_info()->is_packed);
        QVERIFY(!p->pe_info()->is_signed);
    }

    // An overlay evens the byte counts out to exactly 128 values equally often
    // (entropy exactly 7.0); one byte of a further value tips it over.
    void packed_threshold_is_strictly_above_seven_data() {
        QTest::addColumn<bool>("one_more_value");
        QTest::newRow("exactly 7.0") << false;
        QTest::newRow("just above 7.0") << true;
    }
    void packed_threshold_is_strictly_above_seven() {
        QFETCH(bool, one_more_value);
        PEBuilder b = minimal();
        const QByteArray base = b.build();
        // Counts how often each byte value occurs in the image without its overlay. The overlay
        // built below can only add bytes, so these counts are the lower bound for the even
        // distribution.
        std::array<qsizetype, 256> counts{};
        for (const char c : base) ++counts[uchar(c)];
        // Values already in the image have to be among the 128, since they cannot be removed.
        // Absent values then fill the list up, and this works only if the image uses no more than
        // 128 different ones.
        QList<int> chosen;
        for (int v = 0; v < 256; ++v)
            if (counts[size_t(v)]) chosen.append(v);
        QVERIFY(chosen.size() <= 128);
        for (int v = 0; v < 256 && chosen.size() < 128; ++v)
            if (!counts[size_t(v)]) chosen.append(v);
        // The highest count is the level that all chosen values are raised to, so no difference
        // below is negative. If the most common byte occurs 900 times and another 4 times, the
        // overlay gets 896 of the other. 128 equally frequent values give log2(128) = 7 bits.
        const qsizetype target = *std::max_element(counts.begin(), counts.end());
        QByteArray overlay;
        for (int v : chosen) overlay.append(QByteArray(target - counts[size_t(v)], char(v)));
        if (one_more_value)
            for (int v = 0; v < 256; ++v)
                if (!chosen.contains(v)) {
                    overlay.append(char(v));
                    break;
                }
        b.set_overlay(overlay);
        // Adding the overlay must leave the bytes before it as they were. A changed header field
        // would make the counts above wrong and move the entropy off 7.0.
        QVERIFY(b.build().startsWith(base));
        const auto p = load(b);
        QVERIFY(p);
        if (one_more_value) {
            QVERIFY(p->pe_info()->entropy > 7.0);
            QVERIFY(p->pe_info()->is_packed);
        } else {
            // This comparison is approximate, but the packed flag on the next line is not: a
            // result even slightly above 7.0 would set it.
            QCOMPARE(p->pe_info()->entropy, 7.0);
            QVERIFY(!p->pe_info()->is_packed);
        }
    }

    void sections_cut_at_end_of_file() {
        PEBuilder b = minimal();
        // The header claims 0x10000000 bytes, 256 MiB, while 100 are supplied. The record keeps
        // the declared size, and its data ends where the file does, so raw_data_size must not be
        // used as the length of data.
        b.add_section(BuilderSection{".big", QByteArray(100, 'z'), 0x40000040, {}, {}, uint32_t(0x10000000)});
        const auto p = load(b);
        QVERIFY(p);
        const SectionEntry& big = p->sections()[1];
        QCOMPARE(big.raw_data_size, uint64_t(0x10000000));
        QVERIFY(big.data.startsWith(QByteArray(100, 'z')));
        QCOMPARE(uint64_t(big.data.size()), p->pe_info()->filesize - big.raw_data_offset);
    }

    void every_string_of_a_dense_file_is_kept() {
        // 2 MiB of "AAAA" runs, one every 5 bytes, after a small section of
        // 1,000, and a third section header on the same raw data as the
        // second: one string per 5 bytes of each section, none dropped.
        QByteArray dense;
        // 2,097,152 / 5 rounds down to 419,430 runs, so the data is 2,097,150 bytes. The byte 0x01
        // is not printable and ends each run, which keeps neighbouring runs from joining into one
        // long string.
        for (int i = 0; i < (2 << 20) / 5; ++i) dense += QByteArray("AAAA\x01", 5);
        PEBuilder b;
        b.add_section(".one", dense.left(5 * 1000), 0x40000040).add_section(".two", dense, 0x40000040);
        // Asked before the third section is added, so last() is the offset of .two, which the
        // third header then reuses.
        const uint32_t raw = PEBuilder(b).layout().section_raw_offsets.last();
        b.add_section(BuilderSection{".alias", QByteArray(16, 'x'), 0x40000040, {}, raw, uint32_t(dense.size())});
        const auto parser = load(b);
        QVERIFY(parser);
        const qsizetype per_section = dense.size() / 5;
        // After the sections: the DOS stub's text and the names in the
        // section table (after the previous header's characteristics, 0x40
        // or "@" in their last byte) from the headers, and the 16 bytes of .alias's own
        // data, which no header points at any more, from the overlay.
        const QStringList headers{"!This program cannot be run in DOS mode.", ".one", "@.two", "@.alias"};
        // With 419,430 strings in each large section this is 1,000 + 838,860 + 4 + 1 = 839,865
        // entries.
        QCOMPARE(parser->strings().size(), 1000 + 2 * per_section + headers.size() + 1);
        QVERIFY(parser->notes().isEmpty());
        qsizetype i = 0;
        for (const StringEntry& e : parser->strings()) {
            if (i >= 1000 + 2 * per_section) break;
            // Turns the position in the whole list into one within the section. Entry 1,002 is
            // number 2 of .two, so its offset must be 10, and the entries of .alias start again
            // from 0.
            const qsizetype in_section = i < 1000 ? i : (i - 1000) % per_section;
            const QString section = i < 1000 ? ".one" : i < 1000 + per_section ? ".two" : ".alias";
            // A plain condition replaces four QCOMPAREs per entry in a loop of more than 800,000
            // rounds, and the message is put together only on a mismatch.
            if (e.value != "AAAA" || e.offset != uint64_t(5 * in_section) || e.section != section ||
                e.encoding != "ascii")
                QFAIL(qPrintable(QStringLiteral("entry %1: %2 at %3 in %4").arg(i).arg(e.value).arg(e.offset).arg(e.section)));
            ++i;
        }
        for (const QString& text : headers) {
            const StringEntry e = parser->strings()[i++];
            QCOMPARE(e.value, text);
            QCOMPARE(e.section, QStringLiteral("(headers)"));
            // The header range begins at the start of the file, so the offset in the range and the
            // offset in the file are the same number.
            QCOMPARE(e.file_offset, std::optional<uint64_t>(e.offset));
        }
        const StringEntry tail = parser->strings()[i++];
        QCOMPARE(tail.value, QString(16, QLatin1Char('x')));
        QCOMPARE(tail.section, QStringLiteral("(overlay)"));
        // The builder still writes the section's own 16 bytes at this offset although the header
        // points elsewhere. The overlay begins right at the end of .two's declared data, so any
        // alignment padding before these bytes counts towards the string's offset in the overlay.
        const uint64_t alias_raw = PEBuilder(b).layout().section_raw_offsets.last();
        const uint64_t overlay_start = uint64_t(raw) + uint64_t(dense.size());  // the end of .two's raw data
        QCOMPARE(tail.offset, alias_raw - overlay_start);
        QCOMPARE(tail.file_offset, std::optional<uint64_t>(alias_raw));
        QCOMPARE(i, parser->strings().size());
    }

    // Records are slices of the one file image: kept after their document is
    // destroyed and the file on disk replaced by another one, they still hold
    // the bytes they were loaded with.
    void records_outlive_their_document() {
        QByteArray code(5000, Qt::Uninitialized);
        // Since 7 is odd, the values run through all 256 bytes before repeating, so data taken
        // from a slightly wrong offset would not match.
        for (qsizetype i = 0; i < code.size(); ++i) code[i] = char(i * 7 + 3);
        PEBuilder b;
        b.add_section(".text", code);
        b.add_resource({uint32_t(RT_RCDATA), uint32_t(1), 1033, "resource bytes"});
        b.set_overlay("appended after the sections");
        const QString path = dir.filePath("outlive.exe");
        QVERIFY(b.write(path));
        const QByteArray file = read_all(path);

        auto document = std::make_unique<PEParser>(path);
        // These have to be copies and not references, because the lists they come from are
        // destroyed together with the document further down.
        const SectionEntry section = document->sections()[0];
        const ResourceEntry resource = document->resources()[0];
        const QByteArray overlay = document->overlay();
        // Shared, not copied: the records point into the document's image.
        QCOMPARE(section.data.constData(), document->image().constData() + section.raw_data_offset);
        QCOMPARE(overlay.constData(), document->image().constData() + *b.layout().overlay_offset);
        QVERIFY(document->image() == file);

        document->close();
        document.reset();
        PEBuilder other;
        other.add_section(".text", QByteArray(8000, 'x'));
        // Writes different content to the same path, and the next lines load and drop that too.
        // Records that still depended on the file or on the first document's memory would now show
        // other bytes.
        QVERIFY(other.write(path));
        document = std::make_unique<PEParser>(path);
        document.reset();

        QCOMPARE(section.data, code);
        QCOMPARE(resource.data, QByteArray("resource bytes"));
        QCOMPARE(overlay, QByteArray("appended after the sections"));
    }

    // Sections may overlap or share their raw data in any way: each one
    // holds exactly its own bytes of the file, without a copy.
    void overlapping_and_shared_sections_data() {
        QTest::addColumn<QList<int>>("starts");  // offsets from the first section's data; -1 for the file start
        QTest::addColumn<QList<int>>("sizes");
        QTest::newRow("five headers on one block") << QList<int>{0, 0, 0, 0, 0} << QList<int>{4096, 4096, 4096, 4096, 4096};
        QTest::newRow("overlapping halves") << QList<int>{0, 2048, 3072} << QList<int>{4096, 4096, 1024};
        QTest::newRow("one inside another") << QList<int>{0, 16, 17} << QList<int>{4096, 32, 1};
        QTest::newRow("on the headers") << QList<int>{0, -1} << QList<int>{4096, 4096 + 512};
    }
    void overlapping_and_shared_sections() {
        QFETCH(QList<int>, starts);
        QFETCH(QList<int>, sizes);
        QByteArray block(4096, Qt::Uninitialized);
        for (qsizetype i = 0; i < block.size(); ++i) block[i] = char((i * 131) >> 3);
        // Called twice: first with 0 to learn where the builder puts the first section's data,
        // then with that offset to aim the other headers at it. Both calls create the same number
        // of headers, so the offset found by the first is valid in the second.
        auto build = [&](uint32_t first_raw) {
            PEBuilder b;
            b.add_section(".first", block, 0x40000040);
            for (qsizetype i = 1; i < starts.size(); ++i) {
                const uint32_t at = starts[i] < 0 ? 0u : first_raw + uint32_t(starts[i]);
                b.add_section(BuilderSection{".s" + QByteArray::number(i), {}, 0x40000040, {}, at, uint32_t(sizes[i])});
            }
            return b;
        };
        const uint32_t first_raw = build(0).layout().section_raw_offsets[0];
        const auto p = load(build(first_raw));
        QVERIFY(p);
        QCOMPARE(p->sections().size(), starts.size());
        for (qsizetype i = 0; i < starts.size(); ++i) {
            const SectionEntry& s = p->sections()[i];
            const qsizetype at = starts[i] < 0 ? 0 : qsizetype(first_raw) + starts[i];
            QCOMPARE(qsizetype(s.raw_data_offset), at);
            QCOMPARE(s.data, p->image().mid(at, sizes[i]));
            // The pointer comparison proves that the section is a view into the image; the value
            // comparison before it would also pass for a copy.
            QCOMPARE(s.data.constData(), p->image().constData() + at);
        }
        QCOMPARE(p->sections()[0].data, block);
    }

    // Six leaves whose data entries all point at one block: every leaf is
    // listed with the whole block, shared rather than copied, however much
    // the declared sizes add up to against the file.
    void shared_resource_block_listed_once_per_leaf() {
        QByteArray block(64 * 1024, Qt::Uninitialized);
        // The high byte of the index is mixed in, so each 256-byte stretch differs from the others
        // and a block taken from the wrong place cannot match.
        for (qsizetype i = 0; i < block.size(); ++i) block[i] = char(i ^ (i >> 8));
        PEBuilder b = minimal();
        b.add_resource({uint32_t(RT_RCDATA), uint32_t(1), 1033, block});
        for (uint32_t id = 2; id <= 6; ++id) b.add_resource({uint32_t(RT_RCDATA), id, 1033, "x"});
        QByteArray image = b.build();
        const auto entries = b.layout().resource_data_entry_offsets;
        QCOMPARE(entries.size(), 6);
        for (qsizetype i = 1; i < 6; ++i) {
            // A data entry starts with the RVA and the size, four bytes each. Copying both from
            // the first leaf makes the other five, which had one byte each, refer to the whole 64
            // KiB block.
            set32(image, entries[i], get32(image, entries[0]));
            set32(image, entries[i] + 4, get32(image, entries[0] + 4));
        }
        // Confirms that the sizes declared by the leaves add up to more than four times the file,
        // so the case really goes beyond what copies of distinct data could reach.
        QVERIFY(6 * block.size() > 4 * image.size());
        const QString path = dir.filePath("shared_resources.exe");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(image) == image.size());
        f.close();
        const PEParser p(path);
        QCOMPARE(p.resources().size(), 6);
        for (qsizetype i = 0; i < 6; ++i) {
            const ResourceEntry& r = p.resources()[i];
            QCOMPARE(r.resource_id, uint64_t(i + 1));
            QCOMPARE(r.size, uint64_t(block.size()));
            QCOMPARE(r.data, block);
            QCOMPARE(r.data.constData(), p.resources()[0].data.constData());
        }
        QVERIFY2(p.notes().isEmpty(), qPrintable(p.notes().join('\n')));
    }

    void close_twice_keeps_records() {
        PEParser p(fixture("lumen32.exe"));
        // The lists are copied before closing, so the comparisons below have something that does
        // not depend on what close() does to the document.
        const auto sections = p.sections();
        const auto resources = p.resources();
        const auto strings = p.strings().size();
        QVERIFY(p.pe().is_open());
        p.close();
        QVERIFY(!p.pe().is_open());
        // A second call must change nothing: the file stays closed and the records stay readable.
        p.close();
        QVERIFY(!p.pe().is_open());
        QCOMPARE(p.sections().size(), sections.size());
        QCOMPARE(p.sections()[0].data, sections[0].data);
        QCOMPARE(p.resources().size(), resources.size());
        QCOMPARE(p.strings().size(), strings);
        QCOMPARE(p.get_resource(RT_MANIFEST, 1)->data, read_all(fixture("src/app.manifest")));
    }

    void unreadable_inputs_fail() {
        QTemporaryDir tmp;
        const QString text = tmp.filePath("notes.txt");
        QFile f(text);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("just some text, not a program\n");
        f.close();
        try {
            PEParser p(text);
            // Reached only if the constructor did not throw. Without it, a parser that accepted
            // the text file would pass the test unnoticed.
            QFAIL("a text file loaded");
        } catch (const PEParseError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Failed to parse PE file: not a PE file: no MZ signature"));
        }
        try {
            PEParser p(tmp.filePath("missing.exe"));
            QFAIL("a missing file loaded");
        } catch (const PEParseError& e) {
            // The second part of the message is the system's own error text, so the test looks for
            // its wording inside the message and does not compare the whole.
            const QString what = QString::fromUtf8(e.what());
            QVERIFY2(what.startsWith("Failed to parse PE file: ") && what.contains("No such file or directory"),
                     e.what());
        }
        // The COFF header is 20 bytes long and starts at 0x84, so it would end at 0x98. With the
        // file cut at 0x90 the MZ header and the PE signature are still complete, and the load
        // fails at exactly this structure.
        QCOMPARE(load_failure(read_all(fixture("lumen32.exe")).left(0x90)),
                 QStringLiteral("Failed to parse PE file: file ends at 0x90 inside the COFF header at offset 0x84"));
    }
};

// Runs the slots with a core application object and no GUI, so no display is needed. The class is
// declared in a source file, so the generated moc code has to be included after it.
QTEST_GUILESS_MAIN(TestPEParser)
#include "test_pe_parser.moc"
