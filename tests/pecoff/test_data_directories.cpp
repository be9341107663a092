// The directories pecoff reads on demand: load configuration, exception
// data, delay-load and bound imports, base relocations, the COFF symbol and
// string tables, the value-only directories and the mitigations summary.
// Each fixture is a builder image holding the structure under test, laid out
// byte for byte here: in its ".rdata" section (RVA 0x1000), or for the bound
// imports in the headers and for the COFF symbols in the overlay.
#include <QElapsedTimer>
#include <QtTest>
#include <cstring>

#include "pecoff/file_handle.h"
#include "pecoff/limits.h"
#include "pecoff/pe_file.h"
#include "tests/support/byte_writer.h"
#include "tests/support/pe_builder.h"

using lumen::testing::BuilderSection;
using lumen::testing::PEBuilder;
using lumen::testing::put;
using lumen::testing::put16;
using lumen::testing::put32;
using lumen::testing::put64;
using lumen::testing::put_text;
using pecoff::PEFile;

namespace {

constexpr uint32_t kRdata = 0x1000;  // RVA of the first user section


// Tables in the load configuration are stored as virtual addresses, so fixtures add this base to
// an RVA: 0x1800 becomes 0x401800 in PE32 and 0x140001800 in PE32+.
uint64_t default_base(bool plus) { return plus ? 0x140000000ull : 0x400000ull; }

// An empty `part` asks for no notes at all, so a data row with "" as its note asserts silence and
// not merely that nothing is checked. Otherwise one note containing the text is enough, and
// further notes are allowed.
bool has_note(const std::vector<std::string>& notes, const QString& part) {
    if (part.isEmpty()) return notes.empty();
    for (const auto& n : notes)
        if (n.find(part.toStdString()) != std::string::npos) return true;
    return false;
}

// One note per line, used as the message when a check of the notes fails.
QByteArray joined(const std::vector<std::string>& notes) {
    QByteArray all;
    for (const auto& n : notes) all += QByteArray::fromStdString(n) + "\n";
    return all;
}

// Opens an image from memory. The bytes are held by a shared owner that is handed to the handle
// along with the raw pointer, so the PEFile does not depend on the caller's array. A failure is
// logged and gives a null pointer, which callers test with QVERIFY.
std::unique_ptr<PEFile> open_image(const QByteArray& bytes) {
    std::string error;
    auto owner = std::make_shared<QByteArray>(bytes);
    auto handle = pecoff::FileHandle::over_memory(reinterpret_cast<const uint8_t*>(owner->constData()),
                                                  uint64_t(owner->size()), owner);
    auto pe = PEFile::open(std::move(handle), "image", error);
    if (!pe) qWarning("open failed: %s", error.c_str());
    return pe;
}

// A builder image: `rdata` as the first section (RVA 0x1000), an import so
// that the eager parse has something to show, and the given directories.
PEBuilder image(bool plus, const QByteArray& rdata, const QList<std::tuple<uint32_t, uint32_t, uint32_t>>& dirs) {
    // .rdata is added first because the fixtures count on its RVA being 0x1000. The builder is
    // returned unbuilt, so a test can still change the machine, the image base or a directory
    // before calling build().
    PEBuilder b;
    b.set_pe32_plus(plus);
    b.add_section(".rdata", rdata, 0x40000040);
    b.add_import("KERNEL32.dll", {{"ExitProcess", {}}});
    // The tuples are directory index, RVA and size. They are written as given, with no check
    // against the sections, which lets the tests point a directory anywhere.
    for (const auto& [index, rva, size] : dirs) b.set_data_directory(index, rva, size);
    return b;
}

// ---- load configuration fixtures

struct LcOffsets {
    // Byte offsets of the load configuration's fields for one pointer size, so that one fixture
    // writes both forms. `full` is the length through the last field and `width` the size of a
    // pointer-sized field.
    uint32_t cookie, se_table, se_count, cf_table, cf_count, guard_flags, iat_table, iat_count, longjmp_table,
        longjmp_count, dvrt_offset, dvrt_section, chpe, enclave, volatile_md, eh_table, eh_count, memcpy, full;
    int width;
};
// The values are matched to the members by position, so a new member needs its value at the same
// place in both lists. The last field closes the structure: 188 + 4 = 0xC0 here and 312 + 8 =
// 0x140 below.
const LcOffsets kLc32{60, 64, 68, 80, 84, 88, 104, 108, 112, 116, 136, 140, 124, 156, 160, 164, 168, 188, 0xC0, 4};
const LcOffsets kLc64{88, 96, 104, 128, 136, 144, 160, 168, 176, 184, 224, 228, 200, 248, 256, 264, 272, 312, 0x140, 8};

// A whole load configuration with every pointer into .rdata: security
// cookie at 0x1800, two safe handlers at 0x1900, three Guard CF functions
// (stride 1) at 0x1A00, one entry each in the other guard tables.
QByteArray load_config(bool plus, uint32_t size_field) {
    const LcOffsets& o = plus ? kLc64 : kLc32;
    const uint64_t base = default_base(plus);
    QByteArray lc(int(o.full), '\0');
    // The Size field is the caller's value while the bytes written cover the full structure, so a
    // test can declare less or more than is there.
    put32(lc, 0, size_field);
    put32(lc, 4, 0x5F5E1000);
    put(lc, o.cookie, base + 0x1800, o.width);
    // Safe handler tables belong to 32-bit x86. In the PE32+ form both fields stay zero: present
    // in the structure, but naming no table.
    if (!plus) {
        put(lc, o.se_table, base + 0x1900, o.width);
        put(lc, o.se_count, 2, o.width);
    }
    put(lc, o.cf_table, base + 0x1A00, o.width);
    put(lc, o.cf_count, 3, o.width);
    put32(lc, o.guard_flags, 0x10000500);  // stride 1, CF instrumented, function table present
    put(lc, o.iat_table, base + 0x1B00, o.width);
    put(lc, o.iat_count, 1, o.width);
    put(lc, o.longjmp_table, base + 0x1B10, o.width);
    put(lc, o.longjmp_count, 1, o.width);
    put32(lc, o.dvrt_offset, 0x44);
    put16(lc, o.dvrt_section, 3);
    put(lc, o.chpe, base + 0x1C00, o.width);
    put(lc, o.enclave, base + 0x1C40, o.width);
    put(lc, o.volatile_md, base + 0x1C80, o.width);
    put(lc, o.eh_table, base + 0x1B20, o.width);
    put(lc, o.eh_count, 1, o.width);
    // This is the structure's last field, so reading it back shows that the reader got to the end.
    put(lc, o.memcpy, base + 0x1234, o.width);
    return lc;
}

// .rdata with the load configuration at `at` and the tables it points to.
QByteArray rdata_with_load_config(bool plus, uint32_t size_field, uint32_t at) {
    // An RVA of 0x1000 + n is offset n in this array, so the table that the configuration places
    // at 0x1900 is written at 0x900.
    QByteArray rdata(0x1000, '\0');
    const QByteArray lc = load_config(plus, size_field);
    // The copy is limited to what fits behind `at`, so a position near the end cuts the structure
    // and does not write past the array.
    std::memcpy(rdata.data() + at, lc.constData(), size_t(std::min<qsizetype>(lc.size(), rdata.size() - at)));
    put32(rdata, 0x900, 0x1010);
    put32(rdata, 0x904, 0x1020);
    // With stride 1 an entry takes 5 bytes, a 4-byte RVA and one extra byte. They lie at 0xA00,
    // 0xA05 and 0xA0A with RVAs 0x1100, 0x1110 and 0x1120 and extras 1, 2 and 3.
    for (uint32_t i = 0; i < 3; ++i) {
        put32(rdata, 0xA00 + 5 * i, 0x1100 + 0x10 * i);
        rdata[0xA04 + 5 * i] = char(i + 1);
    }
    // The tables of one entry use the same 5-byte layout; only this one has a non-zero extra byte,
    // which the field test reads back.
    put32(rdata, 0xB00, 0x1300);
    rdata[0xB04] = 0x01;
    put32(rdata, 0xB10, 0x1310);
    put32(rdata, 0xB20, 0x1320);
    return rdata.left(0x1000);
}

// ---- exception data fixtures

// An x64 UNWIND_INFO: header, `codes` unwind codes (2 bytes each, padded to
// an even count), then `tail` (handler RVA or chained RUNTIME_FUNCTION).
QByteArray unwind_info(uint8_t flags, uint8_t prolog, uint8_t codes, uint8_t frame_reg, uint8_t frame_off,
                       const QByteArray& tail) {
    QByteArray u;
    // The version is in the low three bits and the flags are above them: flags 3 give 1 | 24 =
    // 0x19.
    u.append(char(1 | (flags << 3)));
    u.append(char(prolog));
    u.append(char(codes));
    // Register and offset share a byte, register in the low half: register 5 with offset 3 is
    // 0x35.
    u.append(char(frame_reg | (frame_off << 4)));
    // The rounding gives 0 bytes for no codes, 4 for one or two and 8 for three or four. The
    // filler 0x11 is not zero, so a reader that took the tail from an unpadded position would see
    // wrong values.
    u.append(QByteArray(2 * ((codes + 1) & ~1), '\x11'));
    return u + tail;
}

// Twelve bytes: begin, end and unwind RVA. The array starts empty and grows as the fields are put,
// and the tests join several of these into a table.
QByteArray runtime_function(uint32_t begin, uint32_t end, uint32_t unwind) {
    QByteArray f;
    put32(f, 0, begin);
    put32(f, 4, end);
    put32(f, 8, unwind);
    return f;
}

QByteArray u32_bytes(uint32_t v) {
    QByteArray b;
    put32(b, 0, v);
    return b;
}

// ---- relocation fixtures

QByteArray reloc_block(uint32_t page, const QList<uint16_t>& entries, std::optional<uint32_t> size = {}) {
    // `size` replaces only the number in the header; the entries written stay the same. That is
    // how a block gets a size that is too small or runs past the directory. By default three
    // entries give 8 + 6 = 14, with no padding to a multiple of four.
    QByteArray b;
    put32(b, 0, page);
    put32(b, 4, size.value_or(8 + 2 * uint32_t(entries.size())));
    for (int i = 0; i < entries.size(); ++i) put16(b, 8 + 2 * i, entries[i]);
    return b;
}

// ---- COFF symbol fixtures

QByteArray symbol(const QByteArray& short_name, std::optional<uint32_t> long_offset, uint32_t value, int16_t section,
                  uint16_t type, uint8_t storage_class, uint8_t aux) {
    // A symbol record is 18 bytes. A long name is stored as four zero bytes followed by its string
    // table offset; a short one sits in the first eight bytes, zero-padded, and has no terminator
    // when it fills them.
    QByteArray r(18, '\0');
    if (long_offset)
        put32(r, 4, *long_offset);
    else
        std::memcpy(r.data(), short_name.constData(), size_t(std::min<qsizetype>(8, short_name.size())));
    put32(r, 8, value);
    // Negative section numbers are stored in two's complement, so -2 becomes 0xFFFE and must come
    // back signed.
    put16(r, 12, uint16_t(section));
    put16(r, 14, type);
    r[16] = char(storage_class);
    r[17] = char(aux);
    return r;
}

}  // namespace

// The readers are run on images built in memory, apart from `fixtures`, which opens files from
// disk. Checks of notes come early in a test, because their failure message shows what the reader
// had to say.
class TestDataDirectories : public QObject {
    Q_OBJECT

private slots:
    // ---- load configuration

    void load_config_fields_data() {
        // `size_field` is the Size inside the structure and `dir_size` the one in the data
        // directory entry. The three flags say which fields the covered bytes are expected to
        // reach.
        QTest::addColumn<bool>("plus");
        QTest::addColumn<uint32_t>("size_field");
        QTest::addColumn<uint32_t>("dir_size");
        QTest::addColumn<uint32_t>("at");   // offset in .rdata (0x1000 bytes)
        QTest::addColumn<uint32_t>("cut");  // .rdata's length, when shorter
        QTest::addColumn<uint32_t>("bytes_read");
        QTest::addColumn<bool>("se_table");
        QTest::addColumn<bool>("guard_flags");
        QTest::addColumn<bool>("last_field");  // GuardMemcpyFunctionPointer
        QTest::addColumn<QString>("note");
        QTest::newRow("PE32 whole") << false << 0xC0u << 0xC0u << 0x100u << 0x1000u << 0xC0u << true << true << true
                                    << "";
        QTest::newRow("PE32+ whole") << true << 0x140u << 0x140u << 0x100u << 0x1000u << 0x140u << true << true << true
                                     << "";
        // SecurityCookie lies at 60 and takes 4 bytes, ending at exactly 0x40, so the handler
        // table at 64 is the first field not covered.
        QTest::newRow("PE32 Size 0x40 ends after SecurityCookie")
            << false << 0x40u << 0x40u << 0x100u << 0x1000u << 0x40u << false << false << false << "";
        // In PE32+ the handler count at 104 ends at 112, which is 0x70: both handler fields are
        // present, and the Guard CF fields are not.
        QTest::newRow("PE32+ Size 0x70 ends after SEHandlerCount")
            << true << 0x70u << 0x70u << 0x100u << 0x1000u << 0x70u << true << false << false << "";
        // 0x5A is 90, in the middle of GuardFlags, which spans 88 to 92. A field covered in part
        // counts as absent, while the function count, ending at 88, is still read.
        QTest::newRow("PE32 Size ends inside GuardFlags")
            << false << 0x5Au << 0x5Au << 0x100u << 0x1000u << 0x5Au << true << false << false << "";
        // Bytes beyond the last known field are not read, so `bytes_read` stops at 0xC0 although
        // 0x100 are declared. That gives no note.
        QTest::newRow("Size beyond the known fields")
            << false << 0x100u << 0x100u << 0x100u << 0x1000u << 0xC0u << true << true << true << "";
        // Size, not the directory entry, says which fields there are.
        QTest::newRow("Size larger than the directory entry")
            << true << 0x140u << 0x70u << 0x100u << 0x1000u << 0x140u << true << true << true
            << "differs from the directory entry's size";
        // The handler count at 68 ends at 72, which is 0x48. Going by the entry's 0x40 would lose
        // both handler fields.
        QTest::newRow("0x48 bytes behind a 0x40-byte entry, safe handlers past it")
            << false << 0x48u << 0x40u << 0x100u << 0x1000u << 0x48u << true << false << false
            << "the fields Size covers are read";
        QTest::newRow("Size smaller than the directory entry")
            << false << 0x40u << 0xC0u << 0x100u << 0x1000u << 0x40u << false << false << false
            << "differs from the directory entry's size";
        // .rdata ends 0x50 bytes into the structure, with a gap before the next section.
        // The raw data ends at a multiple of FileAlignment, so the loader maps no more of it.
        QTest::newRow("section ends inside the structure") << false << 0xC0u << 0xC0u << 0xDB0u << 0xE00u << 0x50u
                                                           << true << false << false << "the image holds only 0x50";
    }

    void load_config_fields() {
        QFETCH(bool, plus);
        QFETCH(uint32_t, size_field);
        QFETCH(uint32_t, dir_size);
        QFETCH(uint32_t, at);
        QFETCH(uint32_t, cut);
        QFETCH(uint32_t, bytes_read);
        QFETCH(bool, se_table);
        QFETCH(bool, guard_flags);
        QFETCH(bool, last_field);
        QFETCH(QString, note);
        // Cutting .rdata here, after the tables are in place, makes the section end inside the
        // structure without moving anything before the cut.
        const QByteArray rdata = rdata_with_load_config(plus, size_field, at).left(int(cut));
        auto pe = open_image(image(plus, rdata, {{10, kRdata + at, dir_size}}).build());
        QVERIFY(pe);
        const auto result = pe->read_load_config();
        QVERIFY2(has_note(result.notes, note), joined(result.notes).constData());
        QVERIFY(result.present);
        const pecoff::LoadConfig& lc = result.config;
        const uint64_t base = default_base(plus);
        // The declared size is reported as found, even where fewer bytes were read.
        QCOMPARE(lc.size, size_field);
        QCOMPARE(lc.bytes_read, bytes_read);
        QCOMPARE(lc.time_date_stamp.value_or(0), uint64_t(0x5F5E1000));
        QCOMPARE(lc.security_cookie.value_or(0), base + 0x1800);
        // The stored value is a virtual address; to_rva takes the image base off it.
        QCOMPARE(lc.to_rva(lc.security_cookie), std::optional<uint32_t>(0x1800));
        QCOMPARE(lc.se_handler_table.has_value(), se_table);
        QCOMPARE(lc.guard_flags.has_value(), guard_flags);
        QCOMPARE(lc.guard_memcpy_function_pointer.has_value(), last_field);
        // The fixture leaves this field zero, so it comes back either as zero or, when not
        // covered, as absent.
        QVERIFY(!lc.guard_cf_check_function_pointer.value_or(0));
        // In PE32+ the handler fields may be covered, but they hold zero, so the handler list
        // stays empty there.
        if (se_table && !plus) {
            QCOMPARE(lc.se_handlers, (std::vector<uint32_t>{0x1010, 0x1020}));
        } else {
            QVERIFY(lc.se_handlers.empty());
        }
        // The table is read as soon as the function count is covered, even if GuardFlags is not.
        if (lc.guard_cf_function_count) {
            // Without GuardFlags the entries have no extra bytes.
            QCOMPARE(lc.guard_cf_functions.rva, std::optional<uint32_t>(0x1A00));
            QCOMPARE(lc.guard_cf_functions.entry_size, guard_flags ? 5u : 4u);
            QCOMPARE(lc.guard_cf_functions.entries.size(), size_t(3));
            QCOMPARE(lc.guard_cf_functions.entries[0].rva, 0x1100u);
            // Without GuardFlags the 5-byte entries are read as 4-byte ones. The first RVA still
            // agrees, but the later ones are shifted, so they are compared only when the stride is
            // known.
            if (guard_flags) {
                QCOMPARE(lc.guard_cf_functions.entries[2].rva, 0x1120u);
                QCOMPARE(lc.guard_cf_functions.entries[2].extra, 3u);
            }
        } else {
            QVERIFY(lc.guard_cf_functions.entries.empty());
        }
        if (last_field) {
            const auto& iat = lc.guard_address_taken_iat_entries.entries;
            QCOMPARE(iat.size(), size_t(1));
            QCOMPARE(iat[0].rva, 0x1300u);
            QCOMPARE(iat[0].extra, 1u);
            QCOMPARE(lc.guard_long_jump_targets.entries.size(), size_t(1));
            QCOMPARE(lc.guard_long_jump_targets.entries[0].rva, 0x1310u);
            QCOMPARE(lc.guard_eh_continuations.entries.size(), size_t(1));
            QCOMPARE(lc.guard_eh_continuations.entries[0].rva, 0x1320u);
            QCOMPARE(lc.dynamic_value_reloc_table_offset.value_or(0), uint64_t(0x44));
            QCOMPARE(lc.dynamic_value_reloc_table_section.value_or(0), uint64_t(3));
            QCOMPARE(lc.to_rva(lc.chpe_metadata_pointer), std::optional<uint32_t>(0x1C00));
            QCOMPARE(lc.to_rva(lc.enclave_configuration_pointer), std::optional<uint32_t>(0x1C40));
            QCOMPARE(lc.to_rva(lc.volatile_metadata_pointer), std::optional<uint32_t>(0x1C80));
            QCOMPARE(*lc.guard_memcpy_function_pointer, base + 0x1234);
        }
        // The eager parse is unchanged by the directory.
        QVERIFY2(pe->warnings().empty(), joined(pe->warnings()).constData());
        QCOMPARE(pe->imports().size(), size_t(1));
    }

    void guard_cf_table_stride_data() {
        QTest::addColumn<uint32_t>("stride");
        QTest::addColumn<uint64_t>("count");
        QTest::addColumn<int>("read");
        QTest::addColumn<QString>("note");
        // The columns are the stride, the declared count, the entries expected to be read and the
        // note.
        QTest::newRow("no extra bytes") << 0u << uint64_t(3) << 3 << "";
        QTest::newRow("one flag byte") << 1u << uint64_t(3) << 3 << "";
        QTest::newRow("two extra bytes") << 2u << uint64_t(3) << 3 << "";
        // The stride steps the reader over 10 bytes per entry, while the result has room for four
        // of the six extra bytes.
        QTest::newRow("six extra bytes, four kept") << 6u << uint64_t(3) << 3 << "";
        // 0x600 bytes of .rdata lie after the table, ending at a multiple of
        // FileAlignment, then a gap.
        QTest::newRow("count past the image")
            << 0u << uint64_t(0x10000000) << 0x600 / 4 << "declares 268435456 entries";
        // 2^64 - 1 entries of 5 bytes do not fit in 64 bits, so a reader that multiplied first
        // would get a wrapped size. What is readable is 0x600 / 5 = 307 whole entries.
        QTest::newRow("count of 2^64-1") << 1u << ~uint64_t(0) << 0x600 / 5 << "entries of 5 bytes";
    }

    void guard_cf_table_stride() {
        QFETCH(uint32_t, stride);
        QFETCH(uint64_t, count);
        QFETCH(int, read);
        QFETCH(QString, note);
        const uint64_t base = default_base(true);
        QByteArray rdata(0xE00, '\0');
        QByteArray lc = load_config(true, 0x140);
        put64(lc, kLc64.cf_table, base + 0x1800);
        put64(lc, kLc64.cf_count, count);
        // The stride goes into the top four bits of GuardFlags, as the number of extra bytes
        // behind each RVA.
        put32(lc, kLc64.guard_flags, (stride << 28) | 0x500);
        // The other guard tables are switched off, since nothing is written for them in this
        // .rdata and the notes checked below should concern the function table.
        put64(lc, kLc64.iat_table, 0);
        put64(lc, kLc64.longjmp_table, 0);
        put64(lc, kLc64.eh_table, 0);
        std::memcpy(rdata.data(), lc.constData(), size_t(lc.size()));
        const uint32_t entry = 4 + stride;
        for (uint32_t i = 0; i < 3; ++i) {
            put32(rdata, 0x800 + entry * i, 0x1000 + 0x10 * i);
            // Extra bytes differ by entry and position: entry 1 with stride 2 holds 0x11 and 0x12,
            // so a wrong step or a swapped order shows.
            for (uint32_t k = 0; k < stride; ++k) rdata[0x800 + entry * i + 4 + k] = char(0x10 * i + k + 1);
        }
        auto pe = open_image(image(true, rdata, {{10, kRdata, 0x140}}).build());
        QVERIFY(pe);
        const auto result = pe->read_load_config();
        QVERIFY2(has_note(result.notes, note), joined(result.notes).constData());
        const auto& table = result.config.guard_cf_functions;
        // The declared count is kept even where far fewer entries could be read; the two are
        // compared separately.
        QCOMPARE(table.declared_count, count);
        QCOMPARE(table.entry_size, entry);
        QCOMPARE(int(table.entries.size()), read);
        // Three entries are written in each data row; in the rows with a huge count the entries
        // after them are just zeros from .rdata.
        for (uint32_t i = 0; i < 3; ++i) {
            QCOMPARE(table.entries[i].rva, 0x1000 + 0x10 * i);
            uint32_t extra = 0;
            // The expected value is put together little-endian from at most four bytes: entry 1
            // with stride 2 gives 0x11 | 0x12 << 8 = 0x1211.
            for (uint32_t k = 0; k < std::min(stride, 4u); ++k) extra |= (0x10 * i + k + 1) << (8 * k);
            QCOMPARE(table.entries[i].extra, extra);
        }
    }

    void guard_flag_names_data() {
        QTest::addColumn<uint32_t>("flags");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("none") << 0u << QStringList{};
        // The leading 3 is the stride, a number and not a set of flags, so it gets no name.
        QTest::newRow("CF with a table, stride ignored")
            << 0x30000500u << QStringList{"IMAGE_GUARD_CF_INSTRUMENTED", "IMAGE_GUARD_CF_FUNCTION_TABLE_PRESENT"};
        QTest::newRow("EH continuation and XFG")
            << 0x00C00000u << QStringList{"IMAGE_GUARD_EH_CONTINUATION_TABLE_PRESENT", "IMAGE_GUARD_XFG_ENABLED"};
        // Bits without a name are listed one by one in hex, lowest first, and not dropped or
        // merged into 0x200001.
        QTest::newRow("unnamed bits") << 0x00200001u << QStringList{"0x1", "0x200000"};
        QTest::newRow("long jumps and retpoline")
            << 0x00110000u << QStringList{"IMAGE_GUARD_CF_LONGJUMP_TABLE_PRESENT", "IMAGE_GUARD_RETPOLINE_PRESENT"};
    }

    void guard_flag_names() {
        QFETCH(uint32_t, flags);
        QFETCH(QStringList, names);
        QStringList got;
        for (const auto& n : pecoff::guard_flag_names(flags)) got << QString::fromStdString(n);
        QCOMPARE(got, names);
    }

    void load_config_table_outside_the_image() {
        // With the structure at offset 0 of .rdata, the offsets in kLc32 can be used directly to
        // overwrite its fields.
        QByteArray rdata = rdata_with_load_config(false, 0xC0, 0);
        // Taking the base 0x400000 off 0x10 would wrap around to a large RVA, so an address below
        // the base needs its own check. The note names the address as stored.
        put32(rdata, kLc32.cf_table, 0x10);  // below the image base
        // This one is above the base, but its RVA of 0x7FBF0000 lies in no section.
        put32(rdata, kLc32.se_table, 0x7FFF0000);
        auto pe = open_image(image(false, rdata, {{10, kRdata, 0xC0}}).build());
        QVERIFY(pe);
        const auto result = pe->read_load_config();
        QVERIFY(has_note(result.notes, "GuardCFFunctionTable at VA 0x10 is outside the image"));
        QVERIFY(has_note(result.notes, "SEHandlerTable at VA 0x7FFF0000 is outside the image"));
        QVERIFY(result.config.guard_cf_functions.entries.empty());
        QVERIFY(result.config.se_handlers.empty());
        // The tables that are in the image are still read.
        QCOMPARE(result.config.guard_eh_continuations.entries.size(), size_t(1));
    }

    // ---- exception data

    void x64_unwind_info() {
        // .rdata: runtime functions at 0, unwind records from 0x100.
        QByteArray rdata(0x400, '\0');
        // Flags 0: the record has neither a handler nor a chain, and nothing follows its codes.
        const QByteArray plain = unwind_info(0, 4, 2, 5, 3, {});
        const QByteArray handler =
            unwind_info(pecoff::UNW_FLAG_EHANDLER | pecoff::UNW_FLAG_UHANDLER, 8, 1, 0, 0, u32_bytes(0x1234));
        // The tail is a whole RUNTIME_FUNCTION whose unwind RVA leads back to the plain record at
        // 0x100, which ends the chain after one link.
        const QByteArray chained =
            unwind_info(pecoff::UNW_FLAG_CHAININFO, 0, 3, 0, 0, runtime_function(0x2000, 0x2040, kRdata + 0x100));
        // The replaced range is as long as the new bytes, so nothing behind it moves. The records
        // stay clear of the table, which takes 4 * 12 = 48 bytes from offset 0.
        rdata.replace(0x100, plain.size(), plain);
        rdata.replace(0x140, handler.size(), handler);
        rdata.replace(0x180, chained.size(), chained);
        // The fourth entry's unwind RVA lies outside the image. Its function has to be listed all
        // the same, without unwind information.
        QByteArray table =
            runtime_function(0x2000, 0x2040, kRdata + 0x100) + runtime_function(0x2040, 0x2080, kRdata + 0x140) +
            runtime_function(0x2080, 0x20C0, kRdata + 0x180) + runtime_function(0x20C0, 0x2100, 0x7FFF0000);
        rdata.replace(0, table.size(), table);
        auto pe = open_image(image(true, rdata, {{3, kRdata, uint32_t(table.size())}}).build());
        QVERIFY(pe);
        const auto result = pe->read_exception_directory();
        QCOMPARE(result.form, pecoff::ExceptionDirectoryResult::Form::x64);
        QCOMPARE(result.x64.size(), size_t(4));
        // Bad unwind addresses are reported as one note with a count, not one for each entry.
        QVERIFY2(has_note(result.notes, "1 entries whose unwind information is outside"),
                 joined(result.notes).constData());

        const auto& e0 = result.x64[0];
        QCOMPARE(e0.function.begin_address, 0x2000u);
        QCOMPARE(e0.function.end_address, 0x2040u);
        QVERIFY(e0.unwind);
        QCOMPARE(e0.unwind->version, uint8_t(1));
        QCOMPARE(e0.unwind->flags, uint8_t(0));
        QCOMPARE(e0.unwind->prolog_size, uint8_t(4));
        QCOMPARE(e0.unwind->code_count, uint8_t(2));
        QCOMPARE(e0.unwind->frame_register, uint8_t(5));
        QCOMPARE(e0.unwind->frame_offset, uint8_t(3));
        QVERIFY(!e0.unwind->handler_rva);
        QVERIFY(!e0.unwind->chained);
        QCOMPARE(e0.chain_depth, 0u);

        // One code, padded to two: the handler RVA follows at +8.
        const auto& e1 = result.x64[1];
        QVERIFY(e1.unwind);
        // Both handler flags are set, 1 | 2 = 3, and the two share a single handler RVA.
        QCOMPARE(e1.unwind->flags, uint8_t(3));
        QCOMPARE(e1.unwind->handler_rva, std::optional<uint32_t>(0x1234));

        // Three codes, padded to four: the chained entry follows at +12.
        const auto& e2 = result.x64[2];
        QVERIFY(e2.unwind && e2.unwind->chained);
        QCOMPARE(e2.unwind->chained->begin_address, 0x2000u);
        QCOMPARE(e2.unwind->chained->unwind_info_address, kRdata + 0x100);
        // The bytes after the codes are either a handler or a chained entry, decided by the flags;
        // for a chained record no handler may be reported.
        QVERIFY(!e2.unwind->handler_rva);
        QCOMPARE(e2.chain_depth, 1u);

        QVERIFY(!result.x64[3].unwind);
    }

    void x64_unwind_chains_data() {
        QTest::addColumn<int>("links");    // chained records after the first
        QTest::addColumn<int>("loop_to");  // -1: the last record is not chained; else the index it chains back to
        QTest::addColumn<int>("depth");
        QTest::addColumn<QString>("note");
        QTest::newRow("three links") << 3 << -1 << 3 << "";
        // A link back to a record already visited is not counted: a record chained to itself has
        // depth 0, and a loop of two has depth 1.
        QTest::newRow("chained to itself") << 0 << 0 << 0 << "come back on themselves";
        QTest::newRow("loop of two") << 1 << 0 << 1 << "come back on themselves";
        // Exactly the permitted number of links is followed to the end without a note; the row
        // below goes past it and has its depth held at the limit.
        QTest::newRow("as deep as allowed")
            << int(pecoff::limits::kMaxUnwindChain) << -1 << int(pecoff::limits::kMaxUnwindChain) << "";
        // The text of the note contains the number 32, so this row has to be changed together with
        // kMaxUnwindChain. 41 records of 0x20 bytes from 0x100 end at 0x620 and fit in .rdata.
        QTest::newRow("deeper than allowed") << 40 << -1 << int(pecoff::limits::kMaxUnwindChain) << "longer than 32";
    }

    void x64_unwind_chains() {
        QFETCH(int, links);
        QFETCH(int, loop_to);
        QFETCH(int, depth);
        QFETCH(QString, note);
        // Record k at 0x100 + 0x20 k chains to record k + 1; the last one is
        // plain or chains back to record `loop_to`.
        QByteArray rdata(0x1000, '\0');
        // A chained record without codes takes 4 + 12 = 16 bytes, so a step of 0x20 keeps the
        // records apart.
        auto record_rva = [](int k) { return kRdata + 0x100 + 0x20 * uint32_t(k); };
        // `links` counts the links between records, so there is one record more than that; zero
        // links still write record 0.
        for (int k = 0; k <= links; ++k) {
            QByteArray u;
            if (k < links)
                u = unwind_info(pecoff::UNW_FLAG_CHAININFO, 0, 0, 0, 0,
                                runtime_function(0x3000, 0x3010, record_rva(k + 1)));
            else if (loop_to >= 0)
                u = unwind_info(pecoff::UNW_FLAG_CHAININFO, 0, 0, 0, 0,
                                runtime_function(0x3000, 0x3010, record_rva(loop_to)));
            else
                u = unwind_info(0, 2, 0, 0, 0, {});
            rdata.replace(int(record_rva(k) - kRdata), u.size(), u);
        }
        // The table has one function, so the whole chain belongs to a single result whose depth is
        // checked.
        const QByteArray table = runtime_function(0x3000, 0x3010, record_rva(0));
        rdata.replace(0, table.size(), table);
        auto pe = open_image(image(true, rdata, {{3, kRdata, 12}}).build());
        QVERIFY(pe);
        const auto result = pe->read_exception_directory();
        QVERIFY2(has_note(result.notes, note), joined(result.notes).constData());
        QCOMPARE(result.x64.size(), size_t(1));
        QCOMPARE(int(result.x64[0].chain_depth), depth);
    }

    void arm64_pdata() {
        QByteArray rdata(0x200, '\0');
        // Packed: flag 1, 0x30 units of code, other bits set around them.
        const uint32_t packed = 1u | (0x30u << 2) | (0x1FFu << 23);
        // Fragment without a prolog: flag 2, 0x7FF units (the largest).
        const uint32_t fragment = 2u | (0x7FFu << 2);
        // Unpacked: the .xdata record at 0x1100, 0x2345 units, X and E bits set.
        put32(rdata, 0x100, 0x2345u | (1u << 20) | (1u << 21) | (2u << 27));
        QByteArray table;
        // An entry is two words: the function's RVA, then either packed unwind data or the RVA of
        // an .xdata record. The low two bits of the second word tell which, and zero there means
        // an RVA.
        table += u32_bytes(0x4000) + u32_bytes(packed);
        table += u32_bytes(0x4100) + u32_bytes(fragment);
        table += u32_bytes(0x4200) + u32_bytes(kRdata + 0x100);
        table += u32_bytes(0x4300) + u32_bytes(0x7FFF0000);  // .xdata outside the image
        rdata.replace(0, table.size(), table);
        PEBuilder b = image(true, rdata, {{3, kRdata, uint32_t(table.size())}});
        // The machine selects how directory 3 is decoded; the same bytes under the x64 machine
        // would be taken for entries of 12 bytes.
        b.set_machine(0xAA64);
        auto pe = open_image(b.build());
        QVERIFY(pe);
        const auto result = pe->read_exception_directory();
        QCOMPARE(result.form, pecoff::ExceptionDirectoryResult::Form::arm64);
        QVERIFY(result.x64.empty());
        QCOMPARE(result.arm64.size(), size_t(4));
        QVERIFY(has_note(result.notes, "1 entries whose .xdata record is outside"));
        QCOMPARE(result.arm64[0].begin_address, 0x4000u);
        QVERIFY(result.arm64[0].packed());
        // Lengths are stored in instructions of 4 bytes: 0x30 units are 0xC0 bytes. The bits set
        // above the length field must not leak into it.
        QCOMPARE(result.arm64[0].function_length, std::optional<uint32_t>(0x30 * 4));
        QCOMPARE(result.arm64[1].flag, uint8_t(2));
        QCOMPARE(result.arm64[1].function_length, std::optional<uint32_t>(0x7FF * 4));
        QVERIFY(!result.arm64[2].packed());
        // The header word is kept whole, while the length uses its low 18 bits: 0x2345 * 4 =
        // 0x8D14.
        QCOMPARE(result.arm64[2].xdata_header.value_or(0), 0x2345u | (1u << 20) | (1u << 21) | (2u << 27));
        QCOMPARE(result.arm64[2].function_length, std::optional<uint32_t>(0x2345 * 4));
        // The entry whose record is out of reach stays in the list without a length, so the count
        // of four above still holds.
        QVERIFY(!result.arm64[3].function_length);
    }

    void exception_directory_of_other_machines() {
        QByteArray rdata(0x100, '\0');
        auto pe = open_image(image(false, rdata, {{3, kRdata, 0x18}}).build());  // i386
        QVERIFY(pe);
        const auto result = pe->read_exception_directory();
        // `other` means that a directory is there but has a machine-specific layout that is not
        // decoded; an image without the directory gives `none`.
        QCOMPARE(result.form, pecoff::ExceptionDirectoryResult::Form::other);
        QVERIFY(has_note(result.notes, "machine 0x14C are not decoded"));
    }

    // ---- delay-load imports

    void delay_imports_data() {
        // The two flags cover the four combinations of pointer width and address form.
        QTest::addColumn<bool>("plus");
        QTest::addColumn<bool>("rva_form");
        QTest::newRow("PE32 RVA form") << false << true;
        QTest::newRow("PE32 VA form") << false << false;
        QTest::newRow("PE32+ RVA form") << true << true;
        QTest::newRow("PE32+ VA form") << true << false;
    }

    void delay_imports() {
        QFETCH(bool, plus);
        QFETCH(bool, rva_form);
        // A base below 4 GiB, so that the VA form's 32-bit fields can hold VAs.
        const uint64_t base = 0x10000000;
        // Name table and IAT entries are 8 bytes in PE32+, but the descriptor's own fields are 32
        // bits in both formats.
        const uint32_t width = plus ? 8 : 4;
        // Addresses as the descriptor stores them: RVAs, or VAs (32 bits)
        // that the image base is taken off.
        auto address = [&](uint32_t rva) { return rva_form ? rva : uint32_t(base + rva); };
        QByteArray rdata(0x400, '\0');
        // Bit 0 of the attributes says that the descriptor holds RVAs; the reader chooses the form
        // by it.
        put32(rdata, 0, rva_form ? 1 : 0);
        put32(rdata, 4, address(0x1200));   // DLL name
        put32(rdata, 8, address(0x1210));   // module handle
        put32(rdata, 12, address(0x1300));  // IAT
        put32(rdata, 16, address(0x1100));  // name table
        put32(rdata, 20, address(0x1340));  // bound IAT
        put32(rdata, 24, address(0x1380));  // unload IAT
        put32(rdata, 28, 0x12345678);
        // 32 zero bytes end the list. The name table: by name, by ordinal.
        const uint64_t by_name = rva_form ? 0x1180 : base + 0x1180;
        put(rdata, 0x100, by_name, int(width));
        // The top bit of an entry, 63 or 31 by width, marks an import by ordinal; the low 16 bits
        // are then the number, here 42. The zeros after it end the table.
        put(rdata, 0x100 + width, (plus ? (uint64_t(1) << 63) : 0x80000000ull) | 42, int(width));
        // A hint of two bytes comes before the name, so the record at RVA 0x1180 has its name at
        // 0x1182.
        put16(rdata, 0x180, 7);
        put_text(rdata, 0x182, "DelayedFunc");
        put_text(rdata, 0x200, "delayed.dll");
        // The directory covers two descriptors of 32 bytes, the second being the zero terminator.
        PEBuilder b = image(plus, rdata, {{13, kRdata, 64}});
        b.set_image_base(base);
        auto pe = open_image(b.build());
        QVERIFY(pe);
        const auto result = pe->read_delay_imports();
        QVERIFY2(result.notes.empty(), joined(result.notes).constData());
        QVERIFY(result.present);
        QCOMPARE(result.descriptors.size(), size_t(1));
        const auto& d = result.descriptors[0];
        QCOMPARE(d.rva_based(), rva_form);
        // The stored address is reported unchanged beside the RVA worked out from it.
        QCOMPARE(d.dll_name_address, address(0x1200));
        QCOMPARE(d.dll_name, std::string("delayed.dll"));
        QCOMPARE(d.dll_name_rva, std::optional<uint32_t>(0x1200));
        QCOMPARE(d.module_handle_rva, std::optional<uint32_t>(0x1210));
        QCOMPARE(d.import_address_table_rva, std::optional<uint32_t>(0x1300));
        QCOMPARE(d.import_name_table_rva, std::optional<uint32_t>(0x1100));
        QCOMPARE(d.bound_import_address_table_rva, std::optional<uint32_t>(0x1340));
        QCOMPARE(d.unload_information_table_rva, std::optional<uint32_t>(0x1380));
        QCOMPARE(d.time_date_stamp, 0x12345678u);
        QCOMPARE(d.functions.size(), size_t(2));
        QVERIFY(!d.functions[0].by_ordinal);
        QCOMPARE(d.functions[0].name, std::string("DelayedFunc"));
        QCOMPARE(d.functions[0].hint, uint16_t(7));
        QCOMPARE(d.functions[0].name_rva, 0x1182u);
        QCOMPARE(d.functions[0].iat_rva, 0x1300u);
        QVERIFY(d.functions[1].by_ordinal);
        QCOMPARE(d.functions[1].ordinal, uint16_t(42));
        // Function i is given slot i of the IAT, so the second lies one pointer further: 0x1304 in
        // PE32 and 0x1308 in PE32+.
        QCOMPARE(d.functions[1].iat_rva, 0x1300u + width);
    }

    void hostile_delay_imports_data() {
        QTest::addColumn<int>("field");  // offset in the descriptor
        QTest::addColumn<uint32_t>("value");
        QTest::addColumn<int>("descriptors");
        QTest::addColumn<int>("functions");
        QTest::addColumn<QString>("note");
        // Attributes 0 select the VA form, but the other fields still hold small RVAs. 0x1200 is
        // below the base 0x400000, so nothing can be resolved, yet the descriptor is listed.
        QTest::newRow("VA form with RVAs below the image base") << 0 << 0u << 1 << 0 << "below the image base";
        QTest::newRow("name table outside the file") << 16 << 0x7FFF0000u << 1 << 0 << "runs out of the file";
        // A zero name does not pass for the list's terminator when other fields are set: the
        // reader notes it and lists no descriptor.
        QTest::newRow("no DLL name but other fields") << 4 << 0u << 0 << 0 << "DllNameRVA 0 but other fields set";
        QTest::newRow("name table is the descriptor list") << 16 << kRdata << 1 << 1 << "is outside every section";
    }

    void hostile_delay_imports() {
        QFETCH(int, field);
        QFETCH(uint32_t, value);
        QFETCH(int, descriptors);
        QFETCH(int, functions);
        QFETCH(QString, note);
        QByteArray rdata(0x400, '\0');
        put32(rdata, 0, 1);
        put32(rdata, 4, 0x1200);
        put32(rdata, 12, 0x1300);
        put32(rdata, 16, 0x1100);
        put32(rdata, 0x100, 0x1180);
        put_text(rdata, 0x182, "F");
        put_text(rdata, 0x200, "d.dll");
        // One field of an otherwise valid descriptor is overwritten, so the note can be traced to
        // that field.
        put32(rdata, uint32_t(field), value);
        if (field == 16 && value == kRdata) {
            // Read as a name table the descriptor gives the by-name entries 1
            // (the attributes: hint/name at RVA 1, in the headers) and then
            // 0x7FFF0000 (the DLL name field, outside the image).
            put32(rdata, 4, 0x7FFF0000);
        }
        auto pe = open_image(image(false, rdata, {{13, kRdata, 0x40}}).build());
        QVERIFY(pe);
        const auto result = pe->read_delay_imports();
        QVERIFY2(has_note(result.notes, note), joined(result.notes).constData());
        QCOMPARE(int(result.descriptors.size()), descriptors);
        // The row without a descriptor has no element 0 to look at.
        if (descriptors) QCOMPARE(int(result.descriptors[0].functions.size()), functions);
        // Damage in the delay-load directory must not affect the ordinary imports.
        QCOMPARE(pe->imports().size(), size_t(1));
    }

    // ---- bound imports

    void bound_imports_data() {
        QTest::addColumn<int>("forwarders");  // declared by the first descriptor
        QTest::addColumn<uint32_t>("dir_size");
        QTest::addColumn<int>("descriptors");
        QTest::addColumn<QString>("note");
        QTest::newRow("two descriptors, one forwarder") << 1 << 0x60u << 2 << "";
        // The count of 200 is limited by the directory: after the first descriptor (0x60 - 8) / 8
        // = 11 slots of 8 bytes remain. They use up the directory, so no second descriptor is
        // found.
        QTest::newRow("forwarder count past the directory") << 200 << 0x60u << 1 << "declares 200 forwarder references";
        // 0x18 bytes hold the first descriptor, its forwarder and the second descriptor exactly;
        // the terminator at 24 is just outside.
        QTest::newRow("no terminator inside the directory") << 1 << 0x18u << 2 << "without a terminator";
        // 0x20 takes in the terminator, but the first name starts right at the end. The names are
        // still read, as the comparisons below show, and the note reports where they lie.
        QTest::newRow("name offset past the directory") << 1 << 0x20u << 2 << "lies past the directory";
    }

    void bound_imports() {
        QFETCH(int, forwarders);
        QFETCH(uint32_t, dir_size);
        QFETCH(int, descriptors);
        QFETCH(QString, note);
        // A larger optional header leaves room in the headers between the
        // data directories and the section table.
        PEBuilder b = image(false, QByteArray(0x10, '\0'), {});
        // 0xE0 is the size of a PE32 optional header with 16 directories; the added 0x100 bytes
        // are the room in which the directory is written.
        b.set_size_of_optional_header(0xE0 + 0x100);
        // The place right behind the 16 directory entries of 8 bytes each.
        const uint32_t at = b.layout().data_directories_offset + 16 * 8;
        // Should the builder's layout change, this fails here and not through a section table
        // overwritten below.
        QVERIFY(at + 0x60 <= b.layout().section_table_offset);
        b.set_data_directory(11, at, dir_size);
        // The directory lies outside any section, so it is patched into the finished bytes and not
        // passed to the builder as section data.
        QByteArray bytes = b.build();
        QByteArray dir;
        put32(dir, 0, 0x11111111);
        // Module names are given as 16-bit offsets from the start of the directory, so 0x20 here
        // is `at` + 0x20 in the file.
        put16(dir, 4, 0x20);
        put16(dir, 6, uint16_t(forwarders));
        put32(dir, 8, 0x22222222);
        put16(dir, 12, 0x30);
        // The forwarder at 8 takes a slot of its own, so the next descriptor starts at 16 and not
        // at 8.
        put32(dir, 16, 0x33333333);
        put16(dir, 20, 0x40);
        put16(dir, 22, 0);
        put32(dir, 24, 0);  // terminator
        put32(dir, 28, 0);
        put_text(dir, 0x20, "KERNEL32.dll");
        put_text(dir, 0x30, "NTDLL.DLL");
        put_text(dir, 0x40, "USER32.dll");
        bytes.replace(int(at), dir.size(), dir);
        auto pe = open_image(bytes);
        QVERIFY(pe);
        const auto result = pe->read_bound_imports();
        QVERIFY2(has_note(result.notes, note), joined(result.notes).constData());
        QVERIFY(result.present);
        QCOMPARE(int(result.descriptors.size()), descriptors);
        const auto& d0 = result.descriptors[0];
        QCOMPARE(d0.time_date_stamp, 0x11111111u);
        QCOMPARE(d0.module_name, std::string("KERNEL32.dll"));
        QCOMPARE(d0.number_of_forwarder_refs, uint16_t(forwarders));
        // With one forwarder declared there is one; with 200 declared in 0x60 bytes there are 88 /
        // 8 = 11.
        QCOMPARE(int(d0.forwarders.size()), forwarders == 1 ? 1 : int(dir_size - 8) / 8);
        QCOMPARE(d0.forwarders[0].time_date_stamp, 0x22222222u);
        QCOMPARE(d0.forwarders[0].module_name, std::string("NTDLL.DLL"));
        // The row with the excessive count has no second descriptor to compare.
        if (descriptors == 2) {
            QCOMPARE(result.descriptors[1].time_date_stamp, 0x33333333u);
            QCOMPARE(result.descriptors[1].module_name, std::string("USER32.dll"));
        }
    }

    // Names read at file offsets keep the 4096-byte ceiling, and say so when
    // they are cut; one of exactly 4096 bytes is whole and says nothing.
    void bound_import_names_at_the_ceiling() {
        for (const int length : {4096, 5000}) {
            PEBuilder b = image(false, QByteArray(0x10, '\0'), {});
            // 0x1600 bytes of extra header hold the directory of 0x1500, which in turn holds the
            // longer name: 0x10 + 5000 is 5016 of 5376 bytes.
            b.set_size_of_optional_header(0xE0 + 0x1600);
            const uint32_t at = b.layout().data_directories_offset + 16 * 8;
            b.set_data_directory(11, at, 0x1500);
            QByteArray bytes = b.build();
            QByteArray dir(0x1500, '\0');
            put32(dir, 0, 0x11111111);
            put16(dir, 4, 0x10);  // the name, after the terminating descriptor at 8
            // The array is zero-filled, so the byte after the name ends it; what differs between
            // the two lengths is whether that byte comes within the ceiling.
            dir.replace(0x10, length, QByteArray(length, 'n'));
            bytes.replace(int(at), dir.size(), dir);
            auto pe = open_image(bytes);
            QVERIFY(pe);
            const auto result = pe->read_bound_imports();
            QCOMPARE(int(result.descriptors.size()), 1);
            // Both lengths give the same 4096 characters, so the note alone tells a cut name from
            // a whole one.
            QCOMPARE(result.descriptors[0].module_name, std::string(size_t(4096), 'n'));
            QCOMPARE(has_note(result.notes, "is longer than 4096 bytes; cut there"), length > 4096);
        }
    }

    // Descriptors that all name the same long bytes: each name is a copy,
    // charged to the parse budget (at least 2 MB), so the walk stops there
    // with a note instead of copying 16 MB from a file of 40 KB.
    void bound_import_names_are_charged() {
        constexpr int kDescriptors = 4096;
        // The offset has to fit the descriptor's 16-bit field: 8 * 4096 + 8 = 32776 does.
        const uint32_t name = 8 * kDescriptors + 8;  // after the terminator
        // The extra byte is the terminator of the name, so the name is exactly 4096 long and is
        // not cut for its length.
        const uint32_t dir_size = name + 0x1000 + 1;
        PEBuilder b = image(false, QByteArray(0x10, '\0'), {});
        // The first build tells where the file ends. Setting the directory entry must leave that
        // size unchanged, which is checked after the second build, since the entry already points
        // there.
        const uint32_t at = uint32_t(b.build().size());  // appended after the image
        b.set_data_directory(11, at, dir_size);
        QByteArray bytes = b.build();
        QCOMPARE(uint32_t(bytes.size()), at);
        QByteArray dir(int(dir_size), '\0');
        for (int k = 0; k < kDescriptors; ++k) {
            put32(dir, 8 * k, 0x11111111);
            put16(dir, 8 * k + 4, uint16_t(name));
        }
        dir.replace(int(name), 0x1000, QByteArray(0x1000, 'n'));
        bytes += dir;
        auto pe = open_image(bytes);
        QVERIFY(pe);
        const auto result = pe->read_bound_imports();
        QVERIFY2(has_note(result.notes, "parse memory budget exhausted"), joined(result.notes).constData());
        // The walk must have made some progress and then stopped early; either extreme would mean
        // that the budget is not applied as described.
        QVERIFY(!result.descriptors.empty() && result.descriptors.size() < size_t(kDescriptors));
        uint64_t copied = 0;
        for (const auto& d : result.descriptors) {
            // A name is charged and copied whole or its descriptor is left out, so the last one
            // listed is not shortened by the budget.
            QCOMPARE(d.module_name, std::string(size_t(4096), 'n'));
            copied += d.module_name.size();
        }
        // 2 MB are 512 names of 4096 bytes, an eighth of the descriptors written.
        QVERIFY2(copied <= uint64_t(2) << 20, qPrintable(QString::number(copied)));
    }

    void bound_imports_past_the_file() {
        PEBuilder b = image(false, QByteArray(0x10, '\0'), {{11, 0x7FFF0000, 0x20}});
        auto pe = open_image(b.build());
        QVERIFY(pe);
        const auto result = pe->read_bound_imports();
        // Nothing can be read at that offset, so the directory counts as not present, and the note
        // says why.
        QVERIFY(!result.present);
        QVERIFY(has_note(result.notes, "past the end of the file"));
    }

    // ---- base relocations

    void relocations_data() {
        QTest::addColumn<QByteArray>("directory");
        QTest::addColumn<int>("blocks");
        QTest::addColumn<QList<uint32_t>>("rvas");  // of every entry, in order
        QTest::addColumn<QList<int>>("types");      // count per type 0, 1, 2, 3, 4, 10
        QTest::addColumn<int>("outside");
        QTest::addColumn<int>("headers");
        QTest::addColumn<QString>("note");
        // An entry has its type in the top four bits and its offset in the low twelve: 0x3010 is
        // type 3 at 0x010. The 0xBEEF after the type 4 entry is its parameter, so the second
        // block's four words make three entries.
        const QByteArray normal =
            reloc_block(0x1000, {0x3010, 0xA020, 0x0000}) + reloc_block(0x2000, {0x4100, 0xBEEF, 0x1004, 0x2008});
        QTest::newRow("two blocks, HIGHADJ with its parameter")
            << normal << 2 << QList<uint32_t>{0x1010, 0x1020, 0x1000, 0x2100, 0x2004, 0x2008}
            << QList<int>{1, 1, 1, 1, 1, 1} << 0 << 0 << "";
        // A size below 8 gives no place to continue from, so the walk ends there and the valid
        // third block is not read.
        QTest::newRow("block smaller than its header")
            << reloc_block(0x1000, {0x3010}) + reloc_block(0x2000, {0x3000}, 4) + reloc_block(0x3000, {0x3000}) << 1
            << QList<uint32_t>{0x1010} << QList<int>{0, 0, 0, 1, 0, 0} << 0 << 0
            << "declares size 0x4, smaller than its 8-byte header";
        // The second block declares 0x100 bytes where 10 remain; it is dropped whole and not read
        // in part.
        QTest::newRow("block past the directory")
            << reloc_block(0x1000, {0x3010}) + reloc_block(0x2000, {0x3000}, 0x100) << 1 << QList<uint32_t>{0x1010}
            << QList<int>{0, 0, 0, 1, 0, 0} << 0 << 0 << "past the end of the directory";
        // A block header of zeros at the end is taken as padding: no block is listed and no note
        // made, unlike a size of 4.
        QTest::newRow("zero padding after the last block")
            << reloc_block(0x1000, {0x3010}) + QByteArray(8, '\0') << 1 << QList<uint32_t>{0x1010}
            << QList<int>{0, 0, 0, 1, 0, 0} << 0 << 0 << "";
        // Four entries are listed but three counted as outside, because the type 0 entry is
        // padding and patches nothing.
        QTest::newRow("entries outside the image, counted once")
            << reloc_block(0x7FFF0000, {0x3000, 0x3004, 0xA008, 0x0000}) << 1
            << QList<uint32_t>{0x7FFF0000, 0x7FFF0004, 0x7FFF0008, 0x7FFF0000} << QList<int>{1, 0, 0, 2, 0, 1} << 3 << 0
            << "3 entries patch bytes past SizeOfImage";
        // Page RVA 0 puts the targets 0x10 and 0x20 before the first section. They are counted as
        // header patches and not as outside the image.
        QTest::newRow("entries into the headers")
            << reloc_block(0, {0x3010, 0x3020}) << 1 << QList<uint32_t>{0x10, 0x20} << QList<int>{0, 0, 0, 2, 0, 0} << 0
            << 2 << "2 entries patch the headers (first at RVA 0x10";
        // Type 4 needs a second word, and the block ends before it. The entry is kept, with a
        // note.
        QTest::newRow("HIGHADJ last in its block")
            << reloc_block(0x1000, {0x3010, 0x4020}) << 1 << QList<uint32_t>{0x1010, 0x1020}
            << QList<int>{0, 0, 0, 1, 1, 0} << 0 << 0 << "without its parameter";
    }

    void relocations() {
        QFETCH(QByteArray, directory);
        QFETCH(int, blocks);
        QFETCH(QList<uint32_t>, rvas);
        QFETCH(QList<int>, types);
        QFETCH(int, outside);
        QFETCH(int, headers);
        QFETCH(QString, note);
        QByteArray rdata = directory;
        // More zero bytes follow the directory within the section, so a reader has to stop at the
        // directory's size and not at the end of the section.
        rdata.append(QByteArray(0x40, '\0'));
        auto pe = open_image(image(true, rdata, {{5, kRdata, uint32_t(directory.size())}}).build());
        QVERIFY(pe);
        const auto result = pe->read_relocations();
        QVERIFY2(has_note(result.notes, note), joined(result.notes).constData());
        QVERIFY(result.present);
        QCOMPARE(int(result.blocks.size()), blocks);
        QList<uint32_t> got;
        for (const auto& e : result.entries) got << e.rva;
        QCOMPARE(got, rvas);
        // Blocks refer to a shared list of entries by first index and count; the running sum
        // checks that the blocks follow one another without gaps and account for the whole list.
        uint32_t entries = 0;
        for (const auto& block : result.blocks) {
            QCOMPARE(block.first_entry, entries);
            entries += block.entry_count;
        }
        QCOMPARE(size_t(entries), result.entries.size());
        // The position in `types` is mapped to the type number here, since type 10 is the sixth
        // column and not the eleventh.
        const int type_index[] = {0, 1, 2, 3, 4, 10};
        for (int i = 0; i < 6; ++i) QCOMPARE(int(result.count_by_type[size_t(type_index[i])]), types[i]);
        QCOMPARE(int(result.outside_image), outside);
        QCOMPARE(int(result.in_headers), headers);
        // The row that has one entry of each type tested is looked at in detail; the other rows
        // may have no second block.
        if (QTest::currentDataTag() == QByteArray("two blocks, HIGHADJ with its parameter")) {
            QCOMPARE(result.blocks[1].page_rva, 0x2000u);
            // 8 + 4 * 2 = 16 bytes, although the block has three entries: the parameter word
            // counts in the size.
            QCOMPARE(result.blocks[1].block_size, 16u);
            QCOMPARE(result.entries[3].type(), uint8_t(4));
            QCOMPARE(result.entries[3].parameter, uint16_t(0xBEEF));
            QCOMPARE(result.entries[1].type(), uint8_t(10));
            QCOMPARE(result.entries[1].offset(), uint16_t(0x020));
        }
    }

    void many_relocations_outside_the_image_make_one_note() {
        QList<uint16_t> entries;
        // 2000 offsets stay below 0x1000, so the mask loses nothing and the offsets within a block
        // are distinct.
        for (int i = 0; i < 2000; ++i) entries << uint16_t(0x3000 | (i & 0xFFF));
        QByteArray dir;
        for (int k = 0; k < 5; ++k) dir += reloc_block(0x70000000 + 0x1000 * uint32_t(k), entries);
        auto pe = open_image(image(false, dir, {{5, kRdata, uint32_t(dir.size())}}).build());
        QVERIFY(pe);
        const auto result = pe->read_relocations();
        QCOMPARE(result.outside_image, uint64_t(10000));
        QCOMPARE(result.entries.size(), size_t(10000));
        // 5 * 2000 bad entries are summed up in one note, so the size of the notes does not grow
        // with the input.
        QCOMPARE(result.notes.size(), size_t(1));
        QVERIFY(has_note(result.notes, "10000 entries patch bytes past SizeOfImage"));
    }

    void relocation_type_names_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("machine");
        QTest::addColumn<QString>("name");
        // Types 0, 3, 4 and 10 have one name on any machine, while 5, 7, 8 and 9 depend on it:
        // type 5 is tested under ARM, MIPS, RISC-V and x64 with four different names.
        QTest::newRow("absolute") << 0 << 0x14C << "ABSOLUTE";
        QTest::newRow("highlow") << 3 << 0x14C << "HIGHLOW";
        QTest::newRow("highadj") << 4 << 0x166 << "HIGHADJ";
        QTest::newRow("dir64") << 10 << 0x8664 << "DIR64";
        QTest::newRow("ARM mov32") << 5 << 0x1C4 << "ARM_MOV32";
        QTest::newRow("Thumb mov32") << 7 << 0x1C2 << "THUMB_MOV32";
        QTest::newRow("MIPS jmpaddr") << 5 << 0x166 << "MIPS_JMPADDR";
        QTest::newRow("MIPS jmpaddr16") << 9 << 0x366 << "MIPS_JMPADDR16";
        QTest::newRow("RISC-V high20") << 5 << 0x5064 << "RISCV_HIGH20";
        QTest::newRow("RISC-V low12i") << 7 << 0x5032 << "RISCV_LOW12I";
        QTest::newRow("RISC-V low12s") << 8 << 0x5128 << "RISCV_LOW12S";
        QTest::newRow("LoongArch64") << 8 << 0x6264 << "LOONGARCH64_MARK_LA";
        QTest::newRow("type 5 on x64") << 5 << 0x8664 << "MACHINE_SPECIFIC_5";
        // A number without a known meaning is still given a name that contains it, so it can be
        // told apart in a listing.
        QTest::newRow("type 12") << 12 << 0x8664 << "UNKNOWN_12";
    }

    void relocation_type_names() {
        QFETCH(int, type);
        QFETCH(int, machine);
        QFETCH(QString, name);
        QCOMPARE(QString::fromStdString(pecoff::relocation_type_name(uint8_t(type), uint16_t(machine))), name);
    }

    // ---- COFF symbols and string table

    void symbol_table_data() {
        QTest::addColumn<int>("count_delta");  // NumberOfSymbols minus the records written
        QTest::addColumn<QByteArray>("section_name");
        QTest::addColumn<int>("symbols");
        QTest::addColumn<QString>("resolved");  // of the section name; empty: nothing
        QTest::addColumn<QString>("note");
        // Five records are written, but one is auxiliary data of the first, so four symbols are
        // expected. "/4" is the decimal form of string table offset 4.
        QTest::newRow("short, long and auxiliary records") << 0 << QByteArray("/4") << 4 << ".debug_info"
                                                           << "1 symbol names point outside the string table";
        // After "//" the offset is in base 64, six digits with A as 0 and E as 4, so AAAAAE is
        // again offset 4.
        QTest::newRow("base-64 section name") << 0 << QByteArray("//AAAAAE") << 4 << ".debug_info"
                                              << "1 symbol names point outside the string table";
        QTest::newRow("section name past the string table")
            << 0 << QByteArray("/999") << 4 << ""
            << "offset 999 of the COFF string table, which does not hold it";
        QTest::newRow("count past the file") << 1000 << QByteArray("/4") << 0 << ""
                                             << "the file holds";
    }

    void symbol_table() {
        QFETCH(int, count_delta);
        QFETCH(QByteArray, section_name);
        QFETCH(int, symbols);
        QFETCH(QString, resolved);
        QFETCH(QString, note);
        QByteArray strings;
        // The string table begins with its own length, which counts these four bytes too. It is
        // zero for now and filled in once the strings are there.
        put32(strings, 0, 0);
        put_text(strings, 4, ".debug_info");
        // 4 + 11 characters + terminator = 16, the offset that the long-named symbol uses.
        put_text(strings, 16, "a_symbol_name_longer_than_eight");
        put32(strings, 0, uint32_t(strings.size()));
        // The auxiliary record is filled with 0x55, so it would stand out at once if it were taken
        // for a symbol. The first symbol's aux count of 1 makes the reader step over it.
        QByteArray records = symbol("_main", {}, 0x10, 1, 0x20, 2, 1) + QByteArray(18, '\x55') +  // one aux record
                             symbol("", 16u, 0x20, 2, 0, 3, 0) + symbol(".file", {}, 0, -2, 0, 103, 0) +
                             symbol("", 0x7FFFu, 0, 0, 0, 2, 0);  // long name outside the table
        PEBuilder b;
        b.add_section(".text", "\xC3");
        b.add_section(BuilderSection{section_name, "debug", 0x42000040, {}, {}, {}});
        // Records and strings are adjacent because the string table is located by the record
        // count: it starts 18 * count bytes after the first record.
        b.set_overlay(records + strings);
        QByteArray bytes = b.build();
        const uint32_t coff = b.layout().coff_offset;
        // The builder knows nothing of symbols, so the pointer at +8 and the count at +12 of the
        // COFF header are patched into the built file.
        put32(bytes, coff + 8, *b.layout().overlay_offset);
        put32(bytes, coff + 12, 5 + uint32_t(count_delta));
        auto pe = open_image(bytes);
        QVERIFY(pe);
        const auto result = pe->read_symbol_table();
        QVERIFY2(has_note(result.notes, note), joined(result.notes).constData());
        QVERIFY(result.present);
        // The declared number is reported as it stands, including auxiliary records and a delta
        // that the file cannot hold.
        QCOMPARE(result.declared_count, 5u + uint32_t(count_delta));
        if (count_delta) {
            // What is there is read: the records, then the string table as
            // records too, up to the end of the file; no string table.
            QCOMPARE(result.records_read, uint32_t((records.size() + strings.size()) / 18));
            // With a false count the place of the string table is unknown, so long names of
            // symbols and sections cannot be resolved.
            QVERIFY(!result.string_table_offset);
            QCOMPARE(result.symbols[0].name, std::string("_main"));
            QVERIFY(!result.section_long_names[1]);
            // The comparisons below need the string table and the exact number of symbols.
            return;
        }
        QCOMPARE(int(result.symbols.size()), symbols);
        QCOMPARE(result.string_table_size, uint32_t(strings.size()));
        const auto& s0 = result.symbols[0];
        QCOMPARE(s0.index, 0u);
        QCOMPARE(s0.name, std::string("_main"));
        // The flag, and not the length of the name, tells which of the two storage forms was used.
        QVERIFY(!s0.long_name);
        QCOMPARE(s0.value, 0x10u);
        QCOMPARE(s0.section_number, int16_t(1));
        QCOMPARE(s0.type, uint16_t(0x20));
        QCOMPARE(s0.storage_class, uint8_t(2));
        QCOMPARE(s0.aux_count, uint8_t(1));
        const auto& s1 = result.symbols[1];
        QCOMPARE(s1.index, 2u);  // after the auxiliary record
        QVERIFY(s1.long_name);
        QCOMPARE(s1.string_offset, 16u);
        QCOMPARE(s1.name, std::string("a_symbol_name_longer_than_eight"));
        QCOMPARE(result.symbols[2].section_number, int16_t(-2));
        QCOMPARE(result.symbols[2].name, std::string(".file"));
        // An offset beyond the string table leaves the name empty; the symbol itself stays in the
        // list.
        QVERIFY(result.symbols[3].name.empty());
        QVERIFY(has_note(result.notes, "1 symbol names point outside the string table"));
        // The list runs parallel to the sections: ".text" has an entry without a value because its
        // name is no reference.
        QCOMPARE(result.section_long_names.size(), size_t(2));
        QVERIFY(!result.section_long_names[0]);
        if (resolved.isEmpty())
            QVERIFY(!result.section_long_names[1]);
        else
            QCOMPARE(result.section_long_names[1].value_or(""), resolved.toStdString());
        QVERIFY(pe->warnings().empty());
    }

    void symbol_table_absent_or_past_the_file_data() {
        QTest::addColumn<uint32_t>("pointer");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("note");
        // A pointer of 0 means no table, even though the count of 3 is set. The section name "/4"
        // then has nothing to refer to, and the note is about that.
        QTest::newRow("no symbol table, long section name") << 0u << false << "which the file does not have";
        QTest::newRow("pointer past the file") << 0x7FFF0000u << false << "is past the end of the file";
    }

    void symbol_table_absent_or_past_the_file() {
        QFETCH(uint32_t, pointer);
        QFETCH(bool, present);
        QFETCH(QString, note);
        PEBuilder b;
        b.add_section(BuilderSection{"/4", "x", 0x42000040, {}, {}, {}});
        QByteArray bytes = b.build();
        put32(bytes, b.layout().coff_offset + 8, pointer);
        // The same count is written in both rows, so the pointer alone decides the outcome.
        put32(bytes, b.layout().coff_offset + 12, 3);
        auto pe = open_image(bytes);
        QVERIFY(pe);
        const auto result = pe->read_symbol_table();
        QCOMPARE(result.present, present);
        QVERIFY(result.symbols.empty());
        QVERIFY2(has_note(result.notes, note), joined(result.notes).constData());
        QVERIFY(!result.section_long_names.at(0));
    }

    // ---- value-only directories

    void value_directories_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<uint32_t>("rva");
        QTest::addColumn<uint32_t>("size");
        QTest::addColumn<QString>("note");
        // Index -1 sets no directory, so the four pairs must read as zero without a note.
        QTest::newRow("all clear") << -1 << 0u << 0u << "";
        QTest::newRow("architecture set")
            << 7 << 0x1000u << 0u << "architecture directory (entry 7): VirtualAddress is 0x1000";
        QTest::newRow("architecture size set") << 7 << 0u << 8u << "Size is 0x8 where it must be 0";
        QTest::newRow("global pointer with a size") << 8 << 0x1008u << 4u << "global pointer directory (entry 8): Size";
        // The global pointer directory uses its RVA alone and its size must be 0, so this is the
        // regular form.
        QTest::newRow("global pointer alone") << 8 << 0x1008u << 0u << "";
        QTest::newRow("global pointer outside the image") << 8 << 0x7FFF0000u << 0u << "is outside every section";
        QTest::newRow("reserved set") << 15 << 0u << 0x10u << "reserved directory (entry 15): Size is 0x10";
        // The section starts at RVA 0x1000 and has 0x10 bytes, far fewer than the 0x2000 declared.
        QTest::newRow("IAT past its section") << 12 << 0x1000u << 0x2000u << "the image holds 0x10 of them";
    }

    void value_directories() {
        QFETCH(int, index);
        QFETCH(uint32_t, rva);
        QFETCH(uint32_t, size);
        QFETCH(QString, note);
        PEBuilder b;
        b.add_section(".rdata", QByteArray(0x10, '\0'), 0x40000040);
        if (index >= 0) b.set_data_directory(uint32_t(index), rva, size);
        auto pe = open_image(b.build());
        QVERIFY(pe);
        const auto result = pe->read_value_directories();
        QVERIFY2(has_note(result.notes, note), joined(result.notes).constData());
        // Directories not set by the row must read as 0, not as absent, because the header
        // declares them. A failing QCOMPARE leaves this lambda and not the test, so the remaining
        // pairs are still compared.
        auto expect = [&](int i, std::optional<uint32_t> got_rva, std::optional<uint32_t> got_size) {
            QCOMPARE(got_rva, std::optional<uint32_t>(i == index ? rva : 0));
            QCOMPARE(got_size, std::optional<uint32_t>(i == index ? size : 0));
        };
        expect(7, result.architecture_rva, result.architecture_size);
        expect(8, result.global_ptr_rva, result.global_ptr_size);
        expect(12, result.iat_rva, result.iat_size);
        expect(15, result.reserved_rva, result.reserved_size);
    }

    void value_directories_not_declared() {
        PEBuilder b;
        b.add_section(".rdata", QByteArray(0x10, '\0'), 0x40000040);
        // Six directories are indexes 0 to 5, so 7, 8, 12 and 15 do not exist in this image. Their
        // values are then absent, which differs from a declared entry holding zero.
        b.set_number_of_rva_and_sizes(6);
        auto pe = open_image(b.build());
        QVERIFY(pe);
        const auto result = pe->read_value_directories();
        QVERIFY(result.notes.empty());
        QVERIFY(!result.architecture_rva && !result.global_ptr_rva && !result.iat_rva && !result.reserved_rva);
    }

    // ---- mitigations

    void mitigations_data() {
        // Expected states in Mitigation order: ASLR, high-entropy VA, DEP,
        // CFG, CET, SafeSEH, /GS, force integrity, AppContainer, no
        // isolation, no SEH; '+' on, '-' off, 'n' not applicable.
        QTest::addColumn<bool>("plus");
        QTest::addColumn<int>("dll_characteristics");
        QTest::addColumn<bool>("relocations");
        QTest::addColumn<int>("load_config");  // 0 none; 1 cookie and SEH table; 2 also CF with a table; 3 Size 0x40,
                                               // CF flags without a table
        QTest::addColumn<int>("ex");           // -1 none
        QTest::addColumn<QString>("states");
        QTest::addColumn<QString>("reason");  // a part of one reason
        // High-entropy VA needs 64-bit addresses, so PE32 shows it as not applicable and not as
        // off.
        QTest::newRow("PE32 bare") << false << 0 << false << 0 << -1 << "-n---------"
                                   << "DYNAMIC_BASE is not set";
        // 0x0140 is DYNAMIC_BASE with NX_COMPAT. ASLR is still off, as an image without
        // relocations cannot be moved.
        QTest::newRow("PE32 dynamic base without relocations") << false << 0x0140 << false << 1 << -1 << "-n+--++----"
                                                               << "no base relocations to move it";
        // 0x4140 adds GUARD_CF, and the load configuration brings the function table of 3 entries
        // that the reason mentions.
        QTest::newRow("PE32 hardened") << false << 0x4140 << true << 2 << 1 << "+n+++++----"
                                       << "has 3 entries";
        // NO_SEH makes SafeSEH not applicable, although the load configuration names a handler
        // table. The extended characteristics are present but 0, so CET is off.
        QTest::newRow("PE32 NO_SEH") << false << 0x0540 << true << 1 << 0 << "+n+--n+---+"
                                     << "NO_SEH is set";
        QTest::newRow("PE32+ hardened") << true << 0x4160 << true << 2 << 1 << "+++++n+----"
                                        << "HIGH_ENTROPY_VA is set";
        // High entropy only widens the choice ASLR has, so it is off along with ASLR. DEP is on
        // without NX_COMPAT, since it applies to 64-bit images regardless of that flag.
        QTest::newRow("PE32+ high entropy without ASLR") << true << 0x0020 << true << 0 << -1 << "--+--n-----"
                                                         << "HIGH_ENTROPY_VA is set but ASLR is off";
        // The state follows the flags, so CFG counts as on, and the missing function table is told
        // in the reason.
        QTest::newRow("PE32+ GUARD_CF without a table") << true << 0x4000 << false << 3 << -1 << "--++-n+----"
                                                        << "but there is no GuardCFFunctionTable";
        // 0x1280 sets force integrity, no isolation and AppContainer, which are the three plus
        // signs near the end.
        QTest::newRow("flags only") << true << 0x1280 << false << 0 << -1 << "--+--n-+++-"
                                    << "APPCONTAINER is set";
    }

    void mitigations() {
        QFETCH(bool, plus);
        QFETCH(int, dll_characteristics);
        QFETCH(bool, relocations);
        QFETCH(int, load_config);
        QFETCH(int, ex);
        QFETCH(QString, states);
        QFETCH(QString, reason);
        // The configuration is filled in by hand, so this test covers the summary alone; the test
        // after it covers the way from an image to the inputs.
        pecoff::LoadConfig lc;
        if (load_config) {
            lc.security_cookie = 0x401800;
            // Absent and zero are different cases: form 3 ends before the field, PE32+ has the
            // field with 0, and PE32 has an address.
            lc.se_handler_table = load_config == 3 ? std::optional<uint64_t>() : plus ? 0 : 0x401900;
            lc.se_handler_count = load_config == 3 ? std::optional<uint64_t>() : 2;
            if (load_config >= 2) {
                lc.guard_flags = 0x10000500;
                if (load_config == 2) {
                    lc.guard_cf_function_table = 0x401A00;
                    lc.guard_cf_function_count = 3;
                }
            }
        }
        pecoff::MitigationInputs in;
        in.pe32_plus = plus;
        in.dll_characteristics = uint16_t(dll_characteristics);
        in.has_relocations = relocations;
        // The inputs only point to `lc`, which therefore has to outlive the call below. Null
        // stands for an image without a load configuration.
        in.load_config = load_config ? &lc : nullptr;
        // -1 leaves the optional unset, while 0 is a value that was found and has no bits set.
        if (ex >= 0) in.ex_dll_characteristics = uint32_t(ex);
        const auto summary = pecoff::summarize_mitigations(in);
        QString got;
        bool reason_found = false;
        for (size_t i = 0; i < summary.size(); ++i) {
            // The summary's order has to equal the enum's, because callers index it by Mitigation.
            QCOMPARE(int(summary[i].mitigation), int(i));
            QVERIFY(!summary[i].reason.empty());
            got += summary[i].state == pecoff::MitigationState::on    ? '+'
                   : summary[i].state == pecoff::MitigationState::off ? '-'
                                                                      : 'n';
            // The expected text has to appear in one of the reasons; the row does not say in
            // which.
            reason_found |= summary[i].reason.find(reason.toStdString()) != std::string::npos;
        }
        // Comparing whole strings also catches a summary with more or fewer than the 11 expected
        // states.
        QCOMPARE(got, states);
        QVERIFY2(reason_found, qPrintable(reason));
    }

    void mitigation_inputs_from_an_image() {
        // A PE32+ image with a load configuration, relocations and a debug
        // entry of type 20 whose data says CET compatible.
        QByteArray rdata = rdata_with_load_config(true, 0x140, 0x100);
        // A single type 10 entry, the kind used for 64-bit pointers, is enough for the image to
        // count as relocatable.
        const QByteArray block = reloc_block(0x1000, {0xA000});
        rdata.replace(0x600, block.size(), block);
        // The entry of type 2 comes first, so the reader has to go on past it to find type 20. Two
        // entries of 28 bytes take 0x38 and stay clear of the value at 0x700.
        const QByteArray debug = PEBuilder::debug_directory_entry(2, 0, 0, 0, 0) +
                                 PEBuilder::debug_directory_entry(20, 0, 4, kRdata + 0x700, 0);
        rdata.replace(0x680, debug.size(), debug);
        put32(rdata, 0x700, 0x1);
        PEBuilder b = image(true, rdata,
                            {{10, kRdata + 0x100, 0x140},
                             {5, kRdata + 0x600, uint32_t(block.size())},
                             {6, kRdata + 0x680, uint32_t(debug.size())}});
        b.set_dll(true).set_image_base(default_base(true));
        auto pe = open_image(b.build());
        QVERIFY(pe);
        QCOMPARE(pe->read_ex_dll_characteristics().value, std::optional<uint32_t>(1));
        const auto lc = pe->read_load_config();
        const auto in = pe->mitigation_inputs(&lc.config);
        QVERIFY(in.pe32_plus);
        QVERIFY(in.has_relocations);
        QCOMPARE(in.ex_dll_characteristics, std::optional<uint32_t>(1));
        // These are the flags the builder sets without being asked. They lack GUARD_CF, so CFG is
        // expected to be off below although the load configuration has a function table.
        QCOMPARE(in.dll_characteristics, uint16_t(0x0140));
        const auto summary = pecoff::summarize_mitigations(in);
        QCOMPARE(summary[size_t(pecoff::Mitigation::aslr)].state, pecoff::MitigationState::on);
        QCOMPARE(summary[size_t(pecoff::Mitigation::cet_shadow_stack)].state, pecoff::MitigationState::on);
        QCOMPARE(summary[size_t(pecoff::Mitigation::gs_cookie)].state, pecoff::MitigationState::on);
        QCOMPARE(summary[size_t(pecoff::Mitigation::control_flow_guard)].state, pecoff::MitigationState::off);

        // Without the relocation directory, ASLR has nothing to move the image with.
        b.set_data_directory(5, 0, 0);
        auto bare = open_image(b.build());
        QVERIFY(bare);
        QVERIFY(!bare->mitigation_inputs(nullptr).has_relocations);
    }

    void ex_dll_characteristics_data() {
        QTest::addColumn<int>("entries");     // debug entries, type 2 but for the last
        QTest::addColumn<uint32_t>("size");   // the last one's SizeOfData
        QTest::addColumn<bool>("by_offset");  // its data by PointerToRawData only
        QTest::addColumn<int>("value");       // -1: nothing
        QTest::addColumn<QString>("note");
        QTest::newRow("after a CodeView entry") << 2 << 4u << false << 0x41 << "";
        QTest::newRow("by file offset") << 1 << 4u << true << 0x41 << "";
        // The value is a 32-bit word, so two bytes of data cannot hold it, and the reader says so
        // and gives nothing.
        QTest::newRow("data too small") << 2 << 2u << false << -1 << "SizeOfData 2 is too small";
        // Only the first 256 entries are looked at.
        QTest::newRow("last of 256") << 256 << 4u << false << 0x41 << "";
        // The same layout with one more entry ahead: type 20 is now the 257th and is not found.
        // 257 * 28 = 7196 bytes still end below the filler data at 0x2000.
        QTest::newRow("past the 256 looked at") << 257 << 4u << false << -1 << "";
    }

    void ex_dll_characteristics() {
        QFETCH(int, entries);
        QFETCH(uint32_t, size);
        QFETCH(bool, by_offset);
        QFETCH(int, value);
        QFETCH(QString, note);
        QByteArray rdata(0x3000, '\0');
        put32(rdata, 0x2F00, 0x41);
        // This first builder is made only to learn the file offset of .rdata, which the by-offset
        // row has to write into .rdata itself.
        PEBuilder b = image(true, rdata, {});
        const uint32_t raw = b.layout().section_raw_offsets[0];
        QByteArray debug;
        // The loop leaves out the last entry, which is the one of type 20. With `entries` at 1 no
        // filler is written.
        for (int i = 0; i + 1 < entries; ++i) debug += PEBuilder::debug_directory_entry(2, 0, 0x20, kRdata + 0x2000, 0);
        // In the by-offset form the RVA is 0 and only the raw pointer leads to the value 0x41 at
        // 0x2F00.
        debug += by_offset ? PEBuilder::debug_directory_entry(20, 0, size, 0, raw + 0x2F00)
                           : PEBuilder::debug_directory_entry(20, 0, size, kRdata + 0x2F00, 0);
        rdata.replace(0, debug.size(), debug);
        b = image(true, rdata, {{6, kRdata, uint32_t(debug.size())}});
        // The section keeps its length, so its file offset must be the same as before; otherwise
        // the pointer written above would miss the value.
        QCOMPARE(b.layout().section_raw_offsets[0], raw);
        auto pe = open_image(b.build());
        QVERIFY(pe);
        const auto result = pe->read_ex_dll_characteristics();
        QVERIFY2(has_note(result.notes, note), joined(result.notes).constData());
        QCOMPARE(result.value, value < 0 ? std::optional<uint32_t>() : std::optional<uint32_t>(uint32_t(value)));
    }

    void debug_directory_of_a_huge_zero_tail() {
        // 0xFFFFFFFF bytes of directory over a section of zeros: the walk
        // looks at 256 entries and stops.
        PEBuilder b = image(true, QByteArray(0x20, '\0'), {{6, 0x2000, 0xFFFFFFFFu}});
        // The section has no raw data but a virtual size of 0x7FFF0000, so the directory's bytes
        // are mapped and read as zeros.
        b.add_section(BuilderSection{".bss", {}, 0xC0000080, 0x7FFF0000, {}, {}});
        auto pe = open_image(b.build());
        QVERIFY(pe);
        QElapsedTimer timer;
        timer.start();
        const auto result = pe->read_ex_dll_characteristics();
        QVERIFY(!result.value);
        QVERIFY2(has_note(result.notes, "read as zeros"), joined(result.notes).constData());
        // The directory would hold about 153 million entries of 28 bytes, so the time limit shows
        // that the walk really stops early.
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    }

    // ---- hostile placements

    void hostile_placements_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("where");  // "past the file", "zero tail", "headers"
        QTest::addColumn<QString>("note");
        const struct {
            int index;
            const char* name;
        } dirs[] = {{3, "exception"}, {5, "relocations"}, {6, "debug"}, {10, "load config"}, {13, "delay imports"}};
        // Each of the five directories gets two rows, one past the file and one in a zero tail.
        // The debug reader words the first case differently, hence the choice of note.
        for (const auto& d : dirs) {
            QTest::addRow("%s past the file", d.name)
                << d.index << "past the file" << (d.index == 6 ? "the image holds 0" : "outside every section");
            QTest::addRow("%s in a zero tail", d.name) << d.index << "zero tail"
                                                       << "read as zeros";
        }
        // At the data directory table itself, in the headers: the load
        // configuration's Size is then its own directory entry's RVA.
        QTest::newRow("load config at its own directory entry") << 10 << "headers"
                                                                << "differs from the directory entry's size";
        // The exception directory there reads the later entries (zeros) as
        // RUNTIME_FUNCTIONs whose unwind info is the MZ header.
        QTest::newRow("exception directory at its own directory entry") << 3 << "headers"
                                                                        << "";
    }

    void hostile_placements() {
        QFETCH(int, index);
        QFETCH(QString, where);
        QFETCH(QString, note);
        // .rdata, then a section of 0x1000 bytes with no raw data (RVA 0x2000).
        PEBuilder b = image(true, QByteArray(0x20, '\0'), {});
        b.add_section(BuilderSection{".bss", {}, 0xC0000080, 0x1000, {}, {}});
        // Within the headers a file offset is also the RVA, so this is the address of the
        // directory entry that will contain it.
        const uint32_t self = b.layout().data_directories_offset + 8 * uint32_t(index);
        const uint32_t rva = where == "past the file" ? 0x7FFF0000u : where == "zero tail" ? 0x2000u : self;
        // 0x24 bytes are exactly three RUNTIME_FUNCTIONs of 12 bytes, so the exception reader has
        // no partial entry to report.
        b.set_data_directory(uint32_t(index), rva, index == 3 ? 0x24 : 0x40);
        const QByteArray bytes = b.build();
        auto pe = open_image(bytes);
        QVERIFY(pe);
        std::vector<std::string> notes;
        // The notes of the reader for the misplaced directory are fetched here; the others have to
        // work undisturbed.
        switch (index) {
            case 3: notes = pe->read_exception_directory().notes; break;
            case 5: notes = pe->read_relocations().notes; break;
            case 6: notes = pe->read_ex_dll_characteristics().notes; break;
            case 10: notes = pe->read_load_config().notes; break;
            case 13: notes = pe->read_delay_imports().notes; break;
        }
        QVERIFY2(has_note(notes, note), joined(notes).constData());
        // The rest still loads: the eager parse, and every other reader.
        QVERIFY2(pe->warnings().empty(), joined(pe->warnings()).constData());
        QCOMPARE(pe->imports().size(), size_t(1));
        QCOMPARE(pe->imports()[0].thunks.at(0).name, std::string("ExitProcess"));
        QVERIFY(pe->read_symbol_table().notes.empty());
        QVERIFY(pe->read_bound_imports().notes.empty());
        if (index == 3 && where == "headers") {
            const auto result = pe->read_exception_directory();
            QCOMPARE(result.x64.size(), size_t(3));
            // The first function overlays the directory entry itself, so its begin is the entry's
            // RVA and its end is the entry's size, 0x24.
            QCOMPARE(result.x64[0].function.begin_address, self);
            QCOMPARE(result.x64[0].function.end_address, 0x24u);
        }
    }

    // The mingw-w64 fixtures: what their linker wrote holds together.
    void fixtures_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("lumen32.exe") << QStringLiteral(LUMEN_FIXTURES_DIR "/lumen32.exe");
        QTest::newRow("lumen64.exe") << QStringLiteral(LUMEN_FIXTURES_DIR "/lumen64.exe");
        QTest::newRow("lumen_debug.exe") << QStringLiteral(LUMEN_FIXTURES_DIR "/lumen_debug.exe");
        QTest::newRow("lumen_exports.dll") << QStringLiteral(LUMEN_FIXTURES_DIR "/lumen_exports.dll");
    }

    void fixtures() {
        QFETCH(QString, file);
        std::string error;
        auto pe = PEFile::open(file.toStdString(), error);
        QVERIFY2(pe, error.c_str());
        const bool plus = pe->optional_header().is_pe32_plus();
        // Tells whether an RVA lies in a section that has the flags in `need`; 0 accepts any
        // section. The comparison comes before the subtraction, so the unsigned difference cannot
        // wrap, and the larger of virtual and raw size is taken as the extent.
        auto in_section = [&](uint32_t rva, uint32_t need) {
            for (const auto& s : pe->sections())
                if (rva >= s.virtual_address && rva - s.virtual_address < std::max(s.virtual_size, s.size_of_raw_data))
                    return (s.characteristics & need) == need;
            return false;
        };

        // Relocations: the image's own pointer width only, each patching a section.
        const auto relocations = pe->read_relocations();
        QVERIFY2(relocations.notes.empty(), joined(relocations.notes).constData());
        QVERIFY(relocations.present);
        QVERIFY(!relocations.entries.empty());
        for (const auto& e : relocations.entries) {
            // Type 0 entries pad a block to a multiple of four bytes and patch nothing.
            if (e.type() == 0) continue;
            QCOMPARE(int(e.type()), plus ? 10 : 3);
            QVERIFY(in_section(e.rva, 0));
        }
        // The two counts add up to the number of entries, so no other type occurs in the file.
        QCOMPARE(relocations.count_by_type[0] + relocations.count_by_type[plus ? 10 : 3],
                 uint64_t(relocations.entries.size()));

        // Exception data (x64 only): sorted, non-empty functions in code,
        // each with version 1 unwind information.
        const auto exceptions = pe->read_exception_directory();
        QVERIFY2(exceptions.notes.empty(), joined(exceptions.notes).constData());
        // The 32-bit files have no exception directory, which is reported as `none`, and their
        // list must be empty.
        QCOMPARE(exceptions.form,
                 plus ? pecoff::ExceptionDirectoryResult::Form::x64 : pecoff::ExceptionDirectoryResult::Form::none);
        QCOMPARE(exceptions.x64.empty(), !plus);
        uint32_t previous_end = 0;
        for (const auto& e : exceptions.x64) {
            QVERIFY(e.function.begin_address < e.function.end_address);
            // Begin is compared with the end of the function before, which demands both sorted
            // order and no overlap; 0 lets the first one pass.
            QVERIFY(e.function.begin_address >= previous_end);
            previous_end = e.function.end_address;
            QVERIFY(in_section(e.function.begin_address, 0x20000020));  // code, executable
            QVERIFY(e.unwind);
            QCOMPARE(e.unwind->version, uint8_t(1));
            // Not each function has a handler, but where there is one it must lie in executable
            // code as well.
            if (e.unwind->handler_rva) QVERIFY(in_section(*e.unwind->handler_rva, 0x20000020));
        }

        // No load configuration, delay-load or bound imports, symbols or
        // reserved directories in these images; their readers say nothing.
        for (const auto& notes : {pe->read_load_config().notes, pe->read_delay_imports().notes,
                                  pe->read_bound_imports().notes, pe->read_symbol_table().notes,
                                  pe->read_value_directories().notes, pe->read_ex_dll_characteristics().notes})
            QVERIFY2(notes.empty(), joined(notes).constData());
        QVERIFY(!pe->read_load_config().present);
        QVERIFY(!pe->read_delay_imports().present);
    }

    void closed_file_reads_nothing() {
        auto pe = open_image(image(false, rdata_with_load_config(false, 0xC0, 0), {{10, kRdata, 0xC0}}).build());
        QVERIFY(pe);
        // The same reader on the same image succeeds first, so the empty result after close() is
        // due to the closing.
        QVERIFY(pe->read_load_config().present);
        pe->close();
        const auto result = pe->read_load_config();
        QVERIFY(!result.present);
        // Reading after close() is permitted: the readers answer with an empty result and a note.
        // The second reader shows that this is not special to the load configuration.
        QVERIFY(has_note(result.notes, "the file is closed"));
        QVERIFY(has_note(pe->read_relocations().notes, "the file is closed"));
    }
};

// The readers need no window system, so the test runs with a core application and works without a
// display.
QTEST_GUILESS_MAIN(TestDataDirectories)
#include "test_data_directories.moc"
