// Wrappers and embedded files: builder-made stubs around archives that the
// real tools make at test time (makensis, 7z, gcab), hand-made ZIPs with
// both offset conventions, PEs inside an overlay, a resource and a section,
// and files built to cost a scan as much as possible.
#include <QDirIterator>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <zlib.h>

#include "core/format.h"
#include "model/pe_parser.h"
#include "tests/support/byte_writer.h"
#include "tests/support/pe_builder.h"
#include "tests/support/program_run.h"
#include "tests/support/zip_builder.h"
#include "bundle/extraction_directory.h"
#include "tests/support/file_io.h"
#include "wrappers/archive_members.h"
#include "wrappers/nsis_installer.h"
#include "wrappers/wrapper_signatures.h"
#include "wrappers/wrappers.h"

using lumen::PEParser;
using lumen::WrapperScan;
using lumen::testing::BuilderResource;
using lumen::testing::PEBuilder;
using lumen::testing::program_succeeds;
using lumen::testing::put16;
using lumen::testing::put32;
using lumen::testing::stored_zip;

namespace {

using lumen::testing::read_file;

// archives_after_a_stub takes this file's size as the offset at which an appended archive starts,
// so the section here and the one in with_overlay must stay the same.
QByteArray stub_bytes() {
    PEBuilder b;
    b.add_section(".text", QByteArray(0x200, '\xC3'));
    return b.build();
}

QByteArray with_overlay(const QByteArray& overlay) {
    PEBuilder b;
    b.add_section(".text", QByteArray(0x200, '\xC3'));
    b.set_overlay(overlay);
    return b.build();
}

// One deflate call has to take the whole input, so the buffer is zlib's own upper bound plus 32
// spare bytes and is cut to total_out afterwards. Left uncut, it would end in zero bytes that are
// no part of the gzip file.
QByteArray gzip_of(const QByteArray& data) {
    z_stream s{};
    // Window bits of 15 plus 16 make zlib write a gzip header and trailer instead of its own.
    // deflateBound has to follow this call, since it reads the stream's settings.
    deflateInit2(&s, 9, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&s, uLong(data.size()))) + 32, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    s.avail_in = uInt(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = uInt(out.size());
    deflate(&s, Z_FINISH);
    out.resize(qsizetype(s.total_out));
    deflateEnd(&s);
    return out;
}

// A non-solid NSIS installer's overlay with its header and data stored as
// they are: a SetOutPath "$INSTDIR", then one extract-file instruction per
// file (name, data offset), the files' blocks (4-byte length, then the
// bytes) in order. `blocks` replaces the data when given.
struct NsisFile {
    QByteArray name;
    QByteArray data;
    uint32_t offset = 0;  // filled in unless set
};

// The result is a 32-byte start, a 68-byte header, 28-byte entries, the string table and the data.
// For good.txt with 10 bytes of data the header part is 68 + 2 * 28 + 14 = 138 bytes, so the data
// begins at 170 and 184 bytes are declared in all. A nonzero entry_count changes the count field
// alone, not the entries written.
QByteArray stored_nsis(QList<NsisFile> files, uint32_t entry_count = 0, const QByteArray& blocks = {}) {
    // The empty string takes offset 0, so $INSTDIR starts at 1 and the first file's name at 5, a
    // position that the shell folder row in hostile_nsis_data relies on.
    QByteArray strings("\0", 1);
    const uint32_t install_dir = uint32_t(strings.size());
    // 03 introduces a variable, and its index follows seven bits at a time, low bits first, each
    // byte with the top bit set: 21 gives 0x80 | 21 = 0x95, then 0x80. signature_table_is_sound
    // checks that variable 21 is $INSTDIR.
    strings += QByteArray("\x03\x95\x80", 3) + '\0';  // $INSTDIR as NSIS codes it
    QByteArray data;
    QList<uint32_t> names;
    for (NsisFile& file : files) {
        names.append(uint32_t(strings.size()));
        strings += file.name + '\0';
        // An offset counts from the start of the data and points at the block's length, not its
        // bytes: after a first file of 10 bytes the second gets 4 + 10 = 14. A 0 counts as not
        // set, which suits the first file, whose block starts there.
        if (!file.offset) file.offset = uint32_t(data.size());
        QByteArray length(4, '\0');
        put32(length, 0, uint32_t(file.data.size()));
        data += length + file.data;
    }
    // The offsets are already fixed by now, so with a single file the entry points at byte 0 of
    // the replacement, which must begin with a block length.
    if (!blocks.isEmpty()) data = blocks;
    // Entry 0 sets the output directory for the files after it, and file i takes entry i + 1. The
    // opcodes 11 and 20 are the create_directory_opcode and extract_file_opcode of the table in
    // signature_table_is_sound_data; parameters not set here stay 0.
    QByteArray entries(28 * (files.size() + 1), '\0');
    put32(entries, 0, 11);
    put32(entries, 4, install_dir);
    put32(entries, 8, 1);
    for (qsizetype i = 0; i < files.size(); ++i) {
        put32(entries, int(28 * (i + 1)), 20);
        put32(entries, int(28 * (i + 1) + 8), names[i]);
        put32(entries, int(28 * (i + 1) + 12), files[i].offset);
    }
    // After its first 4 bytes the header is a row of eight offset and count pairs, 4 + 8 * 8 = 68.
    // Pair 2 places the entries, pair 3 the strings and pair 4 the end of the strings. With
    // good.txt alone the three offsets are 68, 68 + 56 = 124 and 124 + 14 = 138.
    QByteArray header(68, '\0');
    put32(header, 4 + 2 * 8, 68);
    put32(header, 4 + 2 * 8 + 4, entry_count ? entry_count : uint32_t(files.size() + 1));
    put32(header, 4 + 3 * 8, uint32_t(68 + entries.size()));
    put32(header, 4 + 4 * 8, uint32_t(68 + entries.size() + strings.size()));
    header += entries + strings;
    // The word at 28 is the length of the header block that follows, in the form the file blocks
    // use. Its top bit is clear, which says stored; hostile_nsis_data sets 0x80000000 for a
    // compressed block.
    QByteArray first(32, '\0');
    put32(first, 4, 0xDEADBEEF);
    first.replace(8, 12, "NullsoftInst");
    put32(first, 20, uint32_t(header.size()));
    put32(first, 24, uint32_t(32 + header.size() + data.size()));
    put32(first, 28, uint32_t(header.size()));
    return first + header + data;
}

}  // namespace

// A slot with a _data partner of the same name runs once per row, and a skip or failure ends that
// row alone. The rows share dir_, so a file name used again is truncated or deleted before it is
// written.
class TestWrappers : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }
    void nsis_installers_data();
    void nsis_installers();
    void hostile_nsis_data();
    void hostile_nsis();
    void archives_after_a_stub_data();
    void archives_after_a_stub();
    void embedded_files_are_carved_data();
    void embedded_files_are_carved();
    void structural_markers_data();
    void structural_markers();
    void packaged_programs_data();
    void packaged_programs();
    void signature_table_is_sound_data();
    void signature_table_is_sound();
    void an_ordinary_file_wraps_nothing();
    void hostile_files_cost_bounded_work();
    void hostile_member_names_stay_inside();

private:
    // PEParser is given a path, so the bytes go to a file, closed first to get buffered data onto
    // the disk. A failed write ends the program with qFatal, because QVERIFY returns without a
    // value and this method has one. The document is gone on return; slots that need its image
    // after the scan parse the file themselves.
    WrapperScan scan_bytes(const QByteArray& bytes, const QString& name) {
        const QString path = dir_.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) qFatal("cannot write %s", qPrintable(path));
        f.close();
        PEParser document(path);
        return lumen::scan_wrappers(document);
    }
    static QStringList kinds(const WrapperScan& scan) {
        QStringList out;
        for (const auto& w : scan.wrappers) out.append(w.kind + " @ " + w.location);
        return out;
    }

    QTemporaryDir dir_;
};

// The six x86 rows pair each compressor with both layouts and with both string encodings: bzip2 is
// Unicode when not solid and ANSI when solid. The evidence column holds only the start of the
// expected text, and `unicode` has to agree with the target's name.
void TestWrappers::nsis_installers_data() {
    QTest::addColumn<QString>("compressor");
    QTest::addColumn<bool>("solid");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("unicode");
    QTest::addColumn<QString>("evidence");
    QTest::newRow("zlib") << "zlib" << false << "x86-ansi" << false << "zlib, not solid";
    QTest::newRow("zlib solid") << "zlib" << true << "x86-unicode" << true << "zlib, solid";
    QTest::newRow("bzip2") << "bzip2" << false << "x86-unicode" << true << "bzip2, not solid";
    QTest::newRow("bzip2 solid") << "bzip2" << true << "x86-ansi" << false << "bzip2, solid";
    QTest::newRow("lzma") << "lzma" << false << "x86-ansi" << false << "LZMA, not solid";
    QTest::newRow("lzma solid") << "lzma" << true << "x86-unicode" << true << "LZMA, solid";
    // A 64-bit installer's header holds 8-byte offsets.
    QTest::newRow("zlib 64-bit") << "zlib" << false << "amd64-unicode" << true << "zlib, not solid";
}

// Installers that makensis builds around three files are told apart by
// their compression and solidity, at the first header's offset in the
// overlay; their files are listed under the SetOutPath directories and
// extracted byte for byte.
void TestWrappers::nsis_installers() {
    QFETCH(QString, compressor);
    QFETCH(bool, solid);
    QFETCH(QString, target);
    QFETCH(bool, unicode);
    QFETCH(QString, evidence);
    if (QStandardPaths::findExecutable("makensis").isEmpty()) QSKIP("makensis is not installed (Debian: nsis)");
    const QString name = QString(QTest::currentDataTag()).replace(' ', '_');
    // Text in runs (bzip2's run-length coding) and numbers that do not
    // repeat, over 1 MB so that bzip2 needs two blocks, and an empty file.
    QByteArray payload;
    // Every 97th number ends in eight newlines, the runs meant above; the rest end in a space. The
    // largest product, 149999 * 7919 = 1187842081, still fits an int, but an index above 271181
    // would overflow it.
    for (int i = 0; i < 150000; ++i) payload += QByteArray::number(i * 7919) + (i % 97 ? " " : "\n\n\n\n\n\n\n\n");
    const QList<std::pair<QString, QByteArray>> files = {
        {"payload.bin", payload}, {"sub/two.txt", "second file\n"}, {"sub/empty.txt", QByteArray()}};
    QDir(dir_.path()).mkpath("sub");
    for (const auto& [file, bytes] : files) {
        QFile f(dir_.filePath(file));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QFile script(dir_.filePath(name + ".nsi"));
    QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    script.write(QStringLiteral("Target %4\nSetCompressor %1 %2\nOutFile \"%3.exe\"\nInstallDir \"$PROGRAMFILES\\x\"\n"
                                "Section\nSetOutPath \"$INSTDIR\"\nFile \"payload.bin\"\n"
                                "SetOutPath \"$INSTDIR\\sub\"\nFile \"sub/two.txt\"\nFile \"sub/empty.txt\"\nSectionEnd\n")
                     .arg(solid ? "/SOLID" : "", compressor, name, target)
                     .toUtf8());
    script.close();
    QVERIFY(program_succeeds("makensis", {"-V1", name + ".nsi"}, dir_.path()));
    const QByteArray bytes = read_file(dir_.filePath(name + ".exe"));
    // The first header starts with a 4-byte word before this marker, hence the step back. When the
    // marker is missing, indexOf gives -1 and the result is -5, which the next check stops.
    const qsizetype header = bytes.indexOf("\xEF\xBE\xAD\xDENullsoftInst") - 4;
    QVERIFY(header > 0);

    PEParser document(dir_.filePath(name + ".exe"));
    const WrapperScan scan = lumen::scan_wrappers(document);
    QCOMPARE(kinds(scan).value(0), QStringLiteral("NSIS installer @ overlay"));
    QCOMPARE(scan.wrappers.first().offset, uint64_t(header));
    QVERIFY2(scan.wrappers.first().evidence.startsWith(evidence), qPrintable(scan.wrappers.first().evidence));

    const lumen::NsisInstaller installer = lumen::read_nsis(document.image(), uint64_t(header), true, true);
    QVERIFY2(installer.notes.isEmpty(), qPrintable(installer.notes.join('\n')));
    QCOMPARE(installer.unicode, unicode);
    QStringList listed, expected;
    // Files of a solid installer share one compressed stream, so a member has no compressed size
    // of its own and compressed_size is negative. The listing keeps that as the word solid, which
    // ties each member's layout to the row.
    for (const lumen::NsisMember& m : installer.members) {
        listed.append(QStringLiteral("%1 %2 %3").arg(m.name).arg(m.size).arg(m.compressed_size >= 0 ? "stored-size" : "solid"));
        QVERIFY2(m.error.isEmpty(), qPrintable(m.error));
    }
    for (const auto& [file, content] : files)
        expected.append(QStringLiteral("$INSTDIR\\%1 %2 %3").arg(QString(file).replace('/', '\\')).arg(content.size()).arg(solid ? "solid" : "stored-size"));
    QCOMPARE(listed, expected);

    QTemporaryDir out;
    lumen::ExtractionDirectory directory(out.path());
    // The results are compared by index, so there must be one per member in listing order. The
    // last argument gives the leading directory of the written paths, as in
    // nsis/$INSTDIR/sub/two.txt, relative to the output directory.
    const QList<lumen::ArchiveMemberWrite> written = lumen::extract_nsis(document.image(), installer, directory, {"nsis"});
    QCOMPARE(written.size(), files.size());
    for (qsizetype i = 0; i < files.size(); ++i) {
        QVERIFY2(written[i].written, qPrintable(written[i].error));
        QCOMPARE(*written[i].written, "nsis/$INSTDIR/" + files[i].first);
        QCOMPARE(read_file(out.filePath(*written[i].written)), files[i].second);
    }
}

void TestWrappers::hostile_nsis_data() {
    QTest::addColumn<QByteArray>("overlay");
    QTest::addColumn<QStringList>("outcomes");  // per member: written path, or a piece of its error
    QTest::addColumn<QString>("note");
    const NsisFile good{"good.txt", "good data\n"};
    QTest::newRow("sound") << stored_nsis({good, {"b.txt", "bb"}})
                           << QStringList{"nsis/$INSTDIR/good.txt", "nsis/$INSTDIR/b.txt"} << QString();
    // good.txt is still expected whole: an offset that leads nowhere costs its own member and no
    // other.
    QTest::newRow("offset outside the overlay")
        << stored_nsis({good, {"far.txt", "x", 0x7FFFFF00}}) << QStringList{"nsis/$INSTDIR/good.txt", "lies outside"} << QString();
    // 0x7FFFFFF0 is 2147483632 with the top bit clear, so it reads as the length of stored bytes,
    // while just the five of `short` follow it.
    QByteArray lying(4, '\0');
    put32(lying, 0, 0x7FFFFFF0);
    QTest::newRow("a block longer than the data")
        << stored_nsis({{"liar.txt", ""}}, 0, lying + "short") << QStringList{"declares 2147483632 bytes"} << QString();
    // Cutting at 32 drops the header but leaves its declared size at offset 20: 68 + 28 + 5 = 101
    // bytes, the number that the expected note picks up. 0x80000000 is the compressed flag with a
    // length of 0.
    QByteArray bare = stored_nsis({}).left(32);  // the first header, then an empty compressed block
    put32(bare, 28, 0x80000000u);
    QTest::newRow("a first header and nothing after it") << bare << QStringList{} << QStringLiteral("The header does not decode to the %1 bytes").arg(qFromLittleEndian<quint32>(bare.constData() + 20));
    QTest::newRow("2^32-1 instructions") << stored_nsis({good}, 0xFFFFFFFFu) << QStringList{}
                                         << "The instruction table (4294967295 entries";
    // 64 MiB of zeros as NSIS stores an LZMA block (the five property bytes,
    // then the raw stream), made by xz: it inflates past 1000 times its size.
    if (!QStandardPaths::findExecutable("xz").isEmpty()) {
        const QString zeros = QDir(QDir::tempPath()).filePath("lumen-nsis-zeros");
        QFile f(zeros);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            f.write(QByteArray(64 << 20, '\0'));
            f.close();
        }
        QFile::remove(zeros + ".lzraw");
        if (program_succeeds("xz", {"--format=raw", "--lzma1=lc=3,lp=0,pb=2,dict=1MiB", "--suffix=.lzraw", "-k", "-f", zeros})) {
            QByteArray block(4, '\0');
            // These five bytes must match the options given to xz: (2 * 5 + 0) * 9 + 3 = 93 = 0x5d
            // packs pb, lp and lc, and 00 00 10 00 is the dictionary size 0x100000, 1 MiB, in
            // little-endian order.
            const QByteArray stream = QByteArray::fromHex("5d00001000") + read_file(zeros + ".lzraw");
            put32(block, 0, 0x80000000u | uint32_t(stream.size()));
            QTest::newRow("a block inflating past 1000 times")
                << stored_nsis({{"bomb.bin", ""}}, 0, block + stream) << QStringList{"more than 1000 times"} << QString();
        }
        QFile::remove(zeros);
        QFile::remove(zeros + ".lzraw");
    }
    // The first file's name (string 5) is a shell folder whose registry
    // value name is string 5 again.
    QTest::newRow("a shell folder named by itself")
        << stored_nsis({{QByteArray("\x02\x85\x80", 3) + "x.txt", "x"}}) << QStringList{"nsis/$SHELL()x.txt"} << QString();
    // Steps upwards are dropped and not resolved, so up.txt stays under $INSTDIR. A name with a
    // drive is a full path and does not go below $INSTDIR; its colon becomes an underscore.
    QTest::newRow("hostile names") << stored_nsis({{"..\\..\\up.txt", "u"}, {"C:\\Windows\\sys.dll", "s"}})
                                   << QStringList{"nsis/$INSTDIR/up.txt", "nsis/C_/Windows/sys.dll"} << QString();
}

// Installers whose header or blocks lie: each member either lands inside the
// directory whole or fails with its reason and leaves nothing behind.
void TestWrappers::hostile_nsis() {
    QFETCH(QByteArray, overlay);
    QFETCH(QStringList, outcomes);
    QFETCH(QString, note);
    const QByteArray bytes = with_overlay(overlay);
    const QString path = dir_.filePath("hostile-nsis.exe");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    PEParser document(path);
    const WrapperScan scan = lumen::scan_wrappers(document);
    QCOMPARE(kinds(scan).value(0), QStringLiteral("NSIS installer @ overlay"));
    const lumen::NsisInstaller installer = lumen::read_nsis(document.image(), scan.wrappers.first().offset, true, true);
    if (note.isEmpty()) QVERIFY2(installer.notes.isEmpty(), qPrintable(installer.notes.join('\n')));
    else QVERIFY2(installer.notes.value(0).startsWith(note), qPrintable(installer.notes.join('\n')));

    QTemporaryDir out;
    // The directory sits one level inside `out`, and the walk below covers all of `out`. A file
    // that got out of the target would thus turn up as ../name and break the comparison.
    const QString root = out.filePath("target");
    lumen::ExtractionDirectory directory(root);
    const QList<lumen::ArchiveMemberWrite> written = lumen::extract_nsis(document.image(), installer, directory, {"nsis"});
    QCOMPARE(written.size(), outcomes.size());
    QStringList expected_files;
    for (qsizetype i = 0; i < written.size(); ++i) {
        if (outcomes[i].startsWith("nsis/")) {
            QVERIFY2(written[i].written, qPrintable(written[i].error));
            QCOMPARE(*written[i].written, outcomes[i]);
            expected_files.append(outcomes[i]);
        } else {
            QVERIFY(!written[i].written);
            QVERIFY2(written[i].error.contains(outcomes[i]), qPrintable(written[i].error));
        }
    }
    // Only the members that were written are on disk, all below the directory.
    QStringList on_disk;
    QDirIterator it(out.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) on_disk.append(QDir(root).relativeFilePath(it.next()));
    // QDirIterator promises no order, so both lists are sorted before they are compared.
    on_disk.sort();
    expected_files.sort();
    QCOMPARE(on_disk, expected_files);
}

void TestWrappers::archives_after_a_stub_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("type");
    QTest::newRow("7z") << "7z" << "7-Zip SFX" << "7z";
    QTest::newRow("cab") << "cab" << "Microsoft CAB" << "CAB";
    QTest::newRow("zip, offsets from the archive") << "zip" << "ZIP SFX" << "ZIP";
    // Here stored_zip gets the stub's size as its base, so the archive's offsets count from the
    // first byte of the whole file and not from its own start.
    QTest::newRow("zip, offsets from the file") << "zip-corrected" << "ZIP SFX" << "ZIP";
}

// An archive appended to a stub is a self-extractor; the carved archive has
// the size its own headers give, equal to the archive's bytes.
void TestWrappers::archives_after_a_stub() {
    QFETCH(QString, format);
    QFETCH(QString, kind);
    QFETCH(QString, type);
    QFile member(dir_.filePath("member.txt"));
    QVERIFY(member.open(QIODevice::WriteOnly));
    member.write(QByteArray("archive member text\n").repeated(200));
    member.close();
    QByteArray archive;
    if (format == "7z") {
        if (QStandardPaths::findExecutable("7z").isEmpty()) QSKIP("7z is not installed (Debian: p7zip-full)");
        QFile::remove(dir_.filePath("a.7z"));
        QVERIFY(program_succeeds("7z", {"a", "-bd", "a.7z", "member.txt"}, dir_.path()));
        archive = read_file(dir_.filePath("a.7z"));
    } else if (format == "cab") {
        if (QStandardPaths::findExecutable("gcab").isEmpty()) QSKIP("gcab is not installed (Debian: gcab)");
        QFile::remove(dir_.filePath("a.cab"));
        QVERIFY(program_succeeds("gcab", {"-c", "-z", "a.cab", "member.txt"}, dir_.path()));
        archive = read_file(dir_.filePath("a.cab"));
    } else {
        archive = stored_zip(format == "zip" ? 0 : uint32_t(stub_bytes().size()));
    }
    QVERIFY(!archive.isEmpty());
    const QByteArray bytes = with_overlay(archive);
    const WrapperScan scan = scan_bytes(bytes, format + "-sfx.exe");
    QCOMPARE(kinds(scan), QStringList{kind + " @ overlay"});
    const uint64_t start = uint64_t(bytes.size() - archive.size());
    QCOMPARE(scan.wrappers.first().offset, start);
    QCOMPARE(scan.carved.size(), 1);
    QCOMPARE(scan.carved.first().type, type);
    QCOMPARE(scan.carved.first().offset, start);
    QCOMPARE(scan.carved.first().size, uint64_t(archive.size()));
    if (type == "ZIP")
        QVERIFY(scan.carved.first().detail.endsWith(format == "zip" ? "start of the archive" : "start of the file"));
    // Its members, read with libarchive from where its offsets count.
    const lumen::CarvedItem& item = scan.carved.first();
    // Reading begins at archive_base and ends with the archive, so the length is measured from
    // there. With a base of 0 the span is offset + size and includes the stub; with the base at
    // the archive's start it is size alone.
    const lumen::ArchiveListing listing =
        lumen::list_archive(bytes.constData() + item.archive_base, item.offset + item.size - item.archive_base);
    QVERIFY2(listing.notes.isEmpty(), qPrintable(listing.notes.join('\n')));
    QCOMPARE(listing.members.size(), 1);
    QCOMPARE(listing.members.first().name, type == "ZIP" ? QStringLiteral("a.txt") : QStringLiteral("member.txt"));
}

void TestWrappers::embedded_files_are_carved_data() {
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("payload");
    QTest::newRow("PE in the overlay") << "overlay" << "overlay" << "pe";
    QTest::newRow("PE in a resource") << "resource" << "resource RC Data ID 7" << "pe";
    QTest::newRow("PE in a section") << "section" << "section .payload" << "pe";
    QTest::newRow("gzip in a resource") << "resource" << "resource RC Data ID 7" << "gzip";
}

// The embedded file is found in the innermost container that holds it, with
// its own size (not its container's), and the file's own headers are not.
void TestWrappers::embedded_files_are_carved() {
    QFETCH(QString, where);
    QFETCH(QString, location);
    QFETCH(QString, payload);
    PEBuilder embedded;
    embedded.set_pe32_plus(true).add_section(".code", QByteArray(0x300, '\x90'));
    const QByteArray inner = payload == "pe" ? embedded.build() : gzip_of(QByteArray("gzip payload ").repeated(500));
    // The 24 bytes in front move the file away from its container's start, and the 40 behind it
    // separate its end from the container's, so an offset or a size taken from the container
    // cannot pass.
    const QByteArray padded = QByteArray(24, 'x') + inner + QByteArray(40, 'y');
    PEBuilder b;
    b.add_section(".text", QByteArray(0x200, '\xC3'));
    if (where == "overlay") b.set_overlay(padded);
    if (where == "section") b.add_section(".payload", padded);
    if (where == "resource") b.add_resource(BuilderResource{uint32_t(10), uint32_t(7), 1033, padded});
    const QByteArray bytes = b.build();
    const WrapperScan scan = scan_bytes(bytes, "carve-" + where + payload + ".exe");
    QCOMPARE(scan.carved.size(), 1);
    const lumen::CarvedItem& item = scan.carved.first();
    QCOMPARE(item.type, payload == "pe" ? QStringLiteral("PE") : QStringLiteral("gzip"));
    QCOMPARE(item.location, location);
    QCOMPARE(item.offset, uint64_t(bytes.indexOf(inner)));
    QCOMPARE(item.size, uint64_t(inner.size()));
    QCOMPARE(item.depth, 0);
}

void TestWrappers::structural_markers_data() {
    QTest::addColumn<QByteArray>("section_name");
    QTest::addColumn<QByteArray>("section_data");
    QTest::addColumn<QString>("expected");
    QByteArray go(64, '\0');
    // The marker is 14 bytes at offset 16, followed by the pointer size, 8, and by flags of 2,
    // which say that the strings stand inline. Those begin 32 bytes after the marker's start, at
    // 16 + 32 = 48, which is why left(48) cuts there below.
    go.replace(16, 14, "\xff Go buildinf:");
    go[16 + 14] = 8;
    go[16 + 15] = 2;
    const QByteArray version = "go1.21.5", modules = "path\texample.com/dropper\nmod\texample.com/dropper\t(devel)\t\n";
    // Each string has its length in front as a varint. The lengths 8 and 58 are below 128 and fit
    // one byte; a module text of 128 bytes or more would need two.
    go = go.left(48) + char(version.size()) + version + char(modules.size()) + modules + QByteArray(16, '\0');
    QTest::newRow("Go") << QByteArray(".rdata") << go
                        << "Go build information @ section .rdata: go1.21.5, module example.com/dropper";
    QByteArray bundle(8, '\0');
    bundle[1] = 0x04;  // the bundle header's offset, 0x400
    // The offset has to stand in the 8 bytes right before these 32 marker bytes, so nothing may be
    // inserted between the two.
    bundle += QByteArray::fromHex("8b1202b96a612038727b930214d7a03213f5b9e6efae3318ee3b2dce24b36aae");
    QTest::newRow(".NET bundle") << QByteArray(".data") << bundle + QByteArray(24, '\0')
                                 << ".NET single-file bundle @ file: bundle header at 0x00000400";
    QTest::newRow("WiX Burn") << QByteArray(".wixburn") << QByteArray(0x40, '\x01')
                              << "WiX Burn bundle @ section .wixburn: 64 bytes of bundle data";
}

void TestWrappers::structural_markers() {
    QFETCH(QByteArray, section_name);
    QFETCH(QByteArray, section_data);
    QFETCH(QString, expected);
    PEBuilder b;
    b.add_section(".text", QByteArray(0x200, '\xC3'));
    b.add_section(section_name, section_data);
    const WrapperScan scan = scan_bytes(b.build(), "marker.exe");
    QStringList found;
    for (const auto& w : scan.wrappers) found.append(w.kind + " @ " + w.location + ": " + w.evidence);
    QCOMPARE(found, QStringList{expected});
}

void TestWrappers::packaged_programs_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("expected");  // kind @ location: evidence
    auto stub = [] {
        PEBuilder b;
        b.add_section(".text", QByteArray(0x200, '\xC3'));
        return b;
    };
    {
        PEBuilder b = stub();
        // The length of 16 keeps the NULs in: 13 letters and a NUL, then 03 00, a little-endian
        // count of 3, which the evidence gives as 3 files.
        b.set_overlay(QByteArray("ISSetupStream\0\x03\0", 16) + QByteArray(64, 'f'));
        QTest::newRow("InstallShield") << b.build()
                                       << QStringList{"InstallShield installer @ overlay: stream header \"ISSetupStream\", 3 files"};
        PEBuilder later = stub();
        later.set_overlay(QByteArray(8, 'x') + QByteArray("InstallShield\0\x03\0", 16));
        QTest::newRow("InstallShield marker past the overlay's start") << later.build() << QStringList{};
    }
    {
        // 4 + 60 = 64 bytes, the size in both expected texts. The script needs an interpreter
        // beside it: imported in the first row, carried as a resource in the second, and absent in
        // the third, which expects nothing.
        const QByteArray script = QByteArray::fromHex("12345678") + QByteArray(60, 's');
        PEBuilder b = stub();
        b.add_import("python27.dll", {{"Py_Initialize", {}}});
        b.add_resource(BuilderResource{QString("PYTHONSCRIPT"), uint32_t(1), 0, script});
        QTest::newRow("py2exe, interpreter imported")
            << b.build() << QStringList{"py2exe @ resource PYTHONSCRIPT ID 1: script resource of 64 bytes; interpreter python27.dll imported"};
        PEBuilder carried = stub();
        carried.add_resource(BuilderResource{QString("PYTHONSCRIPT"), uint32_t(1), 0, script});
        carried.add_resource(BuilderResource{uint32_t(10), QString("PYTHON311.DLL"), 0, QByteArray(64, 'd')});
        QTest::newRow("py2exe, interpreter carried")
            << carried.build() << QStringList{"py2exe @ resource PYTHONSCRIPT ID 1: script resource of 64 bytes; interpreter PYTHON311.DLL as a resource"};
        PEBuilder alone = stub();
        alone.add_resource(BuilderResource{QString("PYTHONSCRIPT"), uint32_t(1), 0, script});
        QTest::newRow("script resource without an interpreter") << alone.build() << QStringList{};
    }
    {
        PEBuilder b = stub();
        const QByteArray zip = stored_zip(0, {{"__startup__.pyc", "startup"}, {"BUILD_CONSTANTS.pyc", "constants"}});
        b.set_overlay(zip);
        const QByteArray bytes = b.build();
        const QString at = lumen::hex_address(uint64_t(bytes.size() - zip.size()));
        QTest::newRow("cx_Freeze") << bytes
                                   << QStringList{"ZIP SFX @ overlay: 2 entries; offsets count from the start of the archive",
                                                  "cx_Freeze @ overlay: library ZIP at " + at + " holds __startup__.pyc"};
        PEBuilder data_only = stub();
        // The startup name is in the stored data and not in the member names, so a plain search
        // through the archive's bytes would report it wrongly.
        data_only.set_overlay(stored_zip(0, {{"notes.txt", "__startup__ in the data only"}}));
        QTest::newRow("startup name only in a member's data")
            << data_only.build() << QStringList{"ZIP SFX @ overlay: 1 entries; offsets count from the start of the archive"};
    }
    {
        PEBuilder b = stub();
        b.add_resource(BuilderResource{uint32_t(10), uint32_t(27), 0, QByteArray("KAY") + QByteArray(61, '\x28')});
        QTest::newRow("Nuitka onefile")
            << b.build() << QStringList{"Nuitka @ resource RC Data ID 27: onefile payload of 64 bytes, zstd-compressed"};
    }
    {
        const QByteArray hash = "90b35a6239c3d8bdabc530a6a0816f7ff89a0aaf";
        PEBuilder b = stub();
        b.add_section(".rdata", QByteArray("called `Option::unwrap()` on a `None` value") + '\0' + "panicked at " + '\0' +
                                    "/rustc/" + hash + "/library/core/src/option.rs" + '\0', 0x40000040);
        QTest::newRow("Rust") << b.build() << QStringList{"Rust @ section .rdata: compiler commit " + hash + "; panic messages"};
        PEBuilder unhashed = stub();
        // The part after /rustc/ has 40 characters, as a commit hash has, but they are not all hex
        // digits, so a check on length alone would let it through.
        unhashed.add_section(".rdata", QByteArray("/rustc/not-a-commit-hash-at-all-but-forty-chars/lib"), 0x40000040);
        QTest::newRow("a /rustc/ path without a commit") << unhashed.build() << QStringList{};
    }
}

// Each packaging tool is reported on its structural rule, with the fields
// that prove it; the near misses beside each are not.
void TestWrappers::packaged_programs() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, expected);
    const WrapperScan scan = scan_bytes(bytes, "packaged.exe");
    QStringList found;
    for (const auto& w : scan.wrappers) found.append(w.kind + " @ " + w.location + ": " + w.evidence);
    QCOMPARE(found, expected);
}

void TestWrappers::signature_table_is_sound_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error");  // empty: the built-in table, sound
    QTest::newRow("built in") << QByteArray() << QString();
    // Shared by the rows, so that this part is in place in each. The first four faulty tables also
    // lack the ids the code needs, so their rows rest on the parser naming the other fault
    // instead; only the last row expects the missing nsis_first_header.
    const QByteArray nsis = R"("nsis": {"source": "s", "create_directory_opcode": 11, "extract_file_opcode": 20, "variables": ["$0"]})";
    QTest::newRow("no source") << R"({"signatures": [], )" + nsis + "}" << "no source given";
    QTest::newRow("an id twice")
        << R"({"source": "s", "signatures": [{"id": "a", "wrapper": "w", "text": "x", "source": "s"}, {"id": "a", "wrapper": "w", "text": "y", "source": "s"}], )" + nsis + "}"
        << "a is given twice";
    QTest::newRow("not hex") << R"({"source": "s", "signatures": [{"id": "a", "wrapper": "w", "hex": "zz", "source": "s"}], )" + nsis + "}"
                             << "a: \"zz\" is not hex";
    QTest::newRow("no entry source") << R"({"source": "s", "signatures": [{"id": "a", "wrapper": "w", "text": "x"}], )" + nsis + "}"
                                     << "a: no wrapper or no source";
    QTest::newRow("an id the code uses missing") << R"({"source": "s", "signatures": [], )" + nsis + "}"
                                                 << "nsis_first_header is missing";
}

// The built-in table parses with every id the identification uses; a table
// that is not sound is refused with the reason.
void TestWrappers::signature_table_is_sound() {
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    // Empty JSON stands for the built-in table. Its error is compared first, so that a broken
    // table shows its reason and not just a missing id.
    if (json.isEmpty()) {
        QCOMPARE(lumen::wrapper_signatures_error(), QString());
        const lumen::WrapperSignatures& table = lumen::wrapper_signatures();
        for (const char* const* id = lumen::kWrapperSignatureIds; *id; ++id) QVERIFY2(!table.bytes(*id).isEmpty(), *id);
        QCOMPARE(table.nsis_signature, 0xDEADBEEFu);
        QCOMPARE(table.nsis.variables.value(21), QStringLiteral("$INSTDIR"));
        return;
    }
    lumen::WrapperSignatures table;
    QCOMPARE(lumen::parse_wrapper_signatures(json, table), error);
}

void TestWrappers::an_ordinary_file_wraps_nothing() {
    for (const char* name : {"lumen32.exe", "lumen64.exe", "lumen_exports.dll"}) {
        PEParser document(QStringLiteral(LUMEN_FIXTURES_DIR) + '/' + name);
        const WrapperScan scan = lumen::scan_wrappers(document);
        QVERIFY2(scan.wrappers.isEmpty(), qPrintable(kinds(scan).join(", ")));
        QVERIFY2(scan.carved.isEmpty(), name);
        QCOMPARE(lumen::wrappers_line(scan), QStringLiteral("Wrappers: none found"));
    }
}

// Signatures everywhere: every 8 bytes a plausible start of each format in
// turn. The scan's time grows with the file, not with its square.
void TestWrappers::hostile_files_cost_bounded_work() {
    auto hostile = [](int kib) {
        QByteArray overlay;
        // The length of 8 is passed below because the NULs would end the text early. The start
        // with \xFD is split into two literals, as in one the 7 would be read as a further hex
        // digit.
        const char* const starts[] = {"MZ\0\0\0\0\0\0", "7z\xBC\xAF\x27\x1C\0\0", "Rar!\x1A\x07\0\0",
                                     "\x1F\x8B\x08\0\0\0\0\0", "\xFD" "7zXZ\0\0\x01", "MSCF\0\0\0\0"};
        for (int i = 0; overlay.size() < kib * 1024; ++i) overlay += QByteArray(starts[i % 6], 8);
        return with_overlay(overlay);
    };
    QElapsedTimer timer;
    timer.start();
    scan_bytes(hostile(256), "hostile-small.exe");
    // restart() gives the time so far and begins the next measurement. At least 1 ms is assumed,
    // since with 0 the comparison below could never hold.
    const qint64 small = std::max<qint64>(timer.restart(), 1);
    const WrapperScan scan = scan_bytes(hostile(1024), "hostile-large.exe");
    const qint64 large = timer.elapsed();
    // Four times the size may take four times as long, with a factor of 3 for noise: 50 ms allow
    // just under 600 ms. Quadratic work would need about 16 times as long, 800 ms, and fail.
    QVERIFY2(large < small * 4 * 3, qPrintable(QStringLiteral("256 KiB: %1 ms, 1 MiB: %2 ms").arg(small).arg(large)));
    QVERIFY(!scan.notes.isEmpty());
}

// Names that climb out, absolute names, device names and names with
// control characters are written inside the directory; nothing is written
// elsewhere.
void TestWrappers::hostile_member_names_stay_inside() {
    // None of these may fail: each name is cleaned and its member written. Steps upwards are
    // dropped, CON.txt gets an underscore because CON is a device name on Windows, and the control
    // character disappears.
    const QByteArray zip = stored_zip(0, {{"../escape.txt", "a"}, {"/etc/absolute.txt", "b"}, {"CON.txt", "c"},
                                          {"dir/../../up.txt", "d"}, {"bell\x07name.txt", "e"}});
    QTemporaryDir out;
    QVERIFY(out.isValid());
    const QString root = out.filePath("target");
    lumen::ExtractionDirectory directory(root);
    const QList<lumen::ArchiveMemberWrite> written =
        lumen::extract_archive(zip.constData(), uint64_t(zip.size()), directory, {"archive"});
    QStringList paths;
    for (const auto& w : written) {
        QVERIFY2(w.written, qPrintable(w.name + ": " + w.error));
        paths.append(*w.written);
    }
    QCOMPARE(paths, (QStringList{"archive/escape.txt", "archive/etc/absolute.txt", "archive/_CON.txt", "archive/dir/up.txt",
                                 "archive/bellname.txt"}));
    for (const QString& path : paths) QVERIFY2(QFile::exists(root + '/' + path), qPrintable(path));
    QVERIFY(!QFile::exists(out.filePath("escape.txt")));
    QVERIFY(!QFile::exists(out.filePath("up.txt")));
}

// The tests need no widgets, so this main creates a QCoreApplication and runs without a display.
// The .moc include after it is required because a Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestWrappers)
#include "test_wrappers.moc"
