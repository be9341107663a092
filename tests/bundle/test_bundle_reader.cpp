// The archive reader against builder-made bundles: detection, the cookie and
// TOC walk, derived sizes, the fallback entries, member reads and inflation.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include "bundle/inflate.h"
#include "bundle/pyinstaller_extractor.h"
#include "bundle_fixtures.h"
#include "stdout_capture.h"
#include "bundle/extraction_directory.h"
#include "tests/support/archive_builder.h"
#include "tests/support/payloads.h"

#include <zlib.h>

using namespace lumen;
using namespace lumen::testing;

// Lets a whole member description travel through a QVariant, which addColumn and QFETCH need.
Q_DECLARE_METATYPE(ArchiveMember)

namespace {

const QByteArray kMagic("MEI\x0c\x0b\x0a\x0b\x0e", 8);

// The letter x occurs in none of the markers the reader searches for, so padding alone never makes
// a file look like a bundle.
QByteArray filler(qsizetype size) { return QByteArray(size, 'x'); }

// Cookie and TOC numbers are stored big-endian: u32(64) gives the bytes 00 00 00 40 on any host.
QByteArray u32(uint32_t value) {
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// A TOC entry of exactly `length` bytes (at least 4): the length field, then
// the fixed fields and the name as far as they fit, then NUL padding.
QByteArray entry_of_length(uint32_t length, const QByteArray& name = "name") {
    // The fixed part is 18 bytes: four 4-byte fields, the flag and the type code. Length 17
    // therefore loses the type code, 18 leaves no room for a name, and 4 would leave the length
    // field alone.
    QByteArray entry = u32(length) + u32(0) + u32(0) + u32(0) + QByteArray(1, '\0') + QByteArray(1, 'b') + name;
    if (entry.size() > qsizetype(length)) entry.truncate(length);
    else entry.append(qsizetype(length) - entry.size(), '\0');
    return entry;
}

QByteArray entry(uint32_t position, const QByteArray& name, char typecode = 'b', uint8_t flag = 0) {
    // Both data lengths are zero. The walk tests look only at name, type code and flag, and the
    // size test uses such entries as members that state no bytes.
    return ArchiveBuilder::toc_entry(position, 0, 0, flag, typecode, name);
}

QString describe(const PyInstallerEntry& e) {
    // Gives a compact form such as "alpha|s|1", so that one string list comparison covers names,
    // type codes, flags and order.
    return QStringLiteral("%1|%2|%3").arg(e.name, e.typecode).arg(e.is_compressed ? 1 : 0);
}

QStringList describe(const QList<PyInstallerEntry>& entries) {
    QStringList out;
    for (const PyInstallerEntry& e : entries) out.append(describe(e));
    return out;
}

// Paths of the open file descriptors that lead to `path` (Linux only; empty elsewhere).
QStringList open_handles_to(const QString& path) {
    QStringList found;
    // The links under /proc/self/fd hold resolved paths, so the path is made canonical first; a
    // symbolic link in the temporary directory's path would otherwise hide a match.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // QDir::System is needed because descriptors that lead to pipes, sockets or deleted files are
    // not listed as plain files.
    for (const QFileInfo& fd : fds.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        if (fd.symLinkTarget() == canonical) found.append(fd.filePath());
    }
    return found;
}

// The first stream of one format in `stored`, decoded completely by plain zlib.
std::optional<QByteArray> zlib_attempt(const QByteArray& stored, int window_bits) {
    z_stream stream{};
    if (inflateInit2(&stream, window_bits) != Z_OK) return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stored.constData()));
    stream.avail_in = uInt(stored.size());
    QByteArray out;
    char buffer[65536];
    int status = Z_OK;
    // Z_OK means that there was progress and more may follow. The loop ends with Z_STREAM_END at
    // the end of the first stream, whatever bytes come after it, with a data error on damage, or
    // with Z_BUF_ERROR when truncated input runs out.
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        // Only the filled part of the buffer is appended: its size less the room inflate left
        // over.
        out.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
    }
    inflateEnd(&stream);
    return status == Z_STREAM_END ? std::optional<QByteArray>(out) : std::nullopt;
}

// What the attempts on a compressed member give through plain zlib: the
// first of zlib, raw deflate and gzip that decodes.
std::optional<QByteArray> zlib_attempts(const QByteArray& stored) {
    // zlib picks the format by this number: 15 expects a zlib header, -15 raw deflate without
    // header or check value, and 31 a gzip header.
    for (int window_bits : {MAX_WBITS, -MAX_WBITS, MAX_WBITS + 16}) {
        if (auto bytes = zlib_attempt(stored, window_bits)) return bytes;
    }
    return std::nullopt;
}

QByteArray zlib_stored_blocks(const QByteArray& content) {
    // On input, length is the room available, and compressBound guarantees that it suffices;
    // compress2 then sets it to the bytes really written, to which the buffer is cut.
    uLongf length = compressBound(uLong(content.size()));
    QByteArray out(qsizetype(length), Qt::Uninitialized);
    compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(content.constData()),
              uLong(content.size()), 0);
    out.truncate(qsizetype(length));
    return out;
}

// One member written through the disk path into `directory` under `name`.
struct DiskResult {
    // Carries the outcome and the diagnostics. The disk path returns its messages here, where
    // extract_file prints them.
    MemberWrite write;
    std::optional<QByteArray> file;  // the file's bytes, when it exists
};
DiskResult write_to_disk(const PyInstallerExtractor& reader, const PyInstallerEntry& entry, const QString& directory) {
    ExtractionDirectory target(directory);
    MemberFile file(target, {QStringLiteral("member.out")});
    DiskResult result{reader.write_member(entry, file), std::nullopt};
    // Read back through a separate QFile, so the result shows what reached the disk. If the file
    // cannot be opened, because no data was written for example, the optional stays empty.
    QFile written(directory + QStringLiteral("/member.out"));
    if (written.open(QIODevice::ReadOnly)) result.file = written.readAll();
    return result;
}

}  // namespace

// Each slot writes a bundle into the shared temporary directory, opens a reader on it and compares
// the result with what the builder was given. Rows of one test reuse the same file name, which
// works because write_fixture truncates; a slot must therefore write its own file and not rely on
// one left by another.
class TestBundleReader : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    // Returns the full path so that the call can stand directly in a reader's constructor.
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        write_fixture(path, bytes);
        return path;
    }

private slots:
    void twelve_members_in_position_order() {
        const QByteArray exe = loader_image();
        const ArchiveBuilder builder = twelve_member_builder();
        const QByteArray bytes = builder.append_to(exe);
        // The builder's layout for this loader size supplies the expected absolute positions and
        // stored bytes, independently of what the reader computes.
        const ArchiveLayout layout = builder.layout(exe.size());
        const QString path = write("twelve.exe", bytes);
        const QList<ArchiveMember> members = twelve_members();

        PyInstallerExtractor reader(path);
        // Constructing the reader parses nothing: the list and the version are filled in by
        // extract_entries.
        QVERIFY(reader.entries.isEmpty());
        QVERIFY(reader.python_version.isEmpty());
        QVERIFY(reader.detect_pyinstaller());
        const QList<PyInstallerEntry> entries = reader.extract_entries();
        QCOMPARE(reader.python_version, QStringLiteral("3.12"));
        QCOMPARE(entries.size(), 12);
        QCOMPARE(reader.entries.size(), 12);
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const PyInstallerEntry& e = entries[i];
            // The builder wrote the TOC in reverse, so matching index by index proves that the
            // reader sorts by position.
            QCOMPARE(e.name, QString::fromLatin1(members[i].name));
            QCOMPARE(e.position, layout.member_positions[i]);
            // The TOC's lengths: uncompressed in size, stored in compressed_size.
            QVERIFY(e.sized_by_toc);
            QCOMPARE(e.size, qint64(members[i].content.size()));
            QCOMPARE(e.compressed_size, qint64(layout.stored[i].size()));
            QCOMPARE(e.is_compressed, members[i].storage != MemberStorage::Raw);
            QCOMPARE(e.typecode, QString(QLatin1Char(members[i].typecode)));
            QCOMPARE(reader.extract_file(e).value_or(QByteArray()), members[i].content);
        }
        // The last member ends where its stored bytes do, not at the end of the file.
        QVERIFY(entries.last().position + entries.last().compressed_size < layout.toc_offset + 1);
    }

    void detection_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<bool>("prints_error");
        // 4006 bytes in all, less than the 4096-byte tail. The tail read fails and ends detection,
        // although the head holds a marker.
        QTest::newRow("shorter than the tail, with pydata") << QByteArray("pydata" + filler(4000)) << false << true;
        // 8 + 4088 = 4096, so the tail is the whole file and the magic sits at its first byte.
        QTest::newRow("exactly the tail, magic at its start") << QByteArray(kMagic + filler(4088)) << true << false;
        QTest::newRow("magic in the tail") << QByteArray(filler(8000) + kMagic + filler(100)) << true << false;
        // The file has 100 + 8 + 4089 = 4197 bytes, so the tail starts at 101, one byte after the
        // magic does. A magic cut in this way does not count.
        QTest::newRow("magic just before the tail") << QByteArray(filler(100) + kMagic + filler(4089)) << false << false;
        // The explicit length 4 keeps the NUL in the marker; the row with "PYZ!" shows that the
        // three letters alone are not enough.
        QTest::newRow("PYZ NUL in the head") << QByteArray(filler(500) + QByteArray("PYZ\0", 4) + filler(8000)) << true << false;
        QTest::newRow("pydata in the head") << QByteArray(filler(500) + "pydata" + filler(8000)) << true << false;
        QTest::newRow("PYZ- in the head") << QByteArray(filler(500) + "PYZ-00" + filler(8000)) << true << false;
        QTest::newRow("PYZ without NUL") << QByteArray(filler(500) + "PYZ!" + filler(8000)) << false << false;
        // 99994 + 6 = 100000, the length of the head that is searched. One more byte of filler, as
        // in the next row, pushes the marker's last byte outside.
        QTest::newRow("pydata ending at the head's last byte") << QByteArray(filler(99994) + "pydata" + filler(10000)) << true << false;
        QTest::newRow("pydata crossing the head's end") << QByteArray(filler(99995) + "pydata" + filler(10000)) << false << false;
        QTest::newRow("nothing of a bundle") << filler(20000) << false << false;
    }
    void detection() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, expected);
        QFETCH(bool, prints_error);
        PyInstallerExtractor reader(write("detect.bin", bytes));
        StdoutCapture capture;
        const bool first = reader.detect_pyinstaller();
        // The second call must give the same answer and print its error line again, which is why a
        // failing row expects two lines: detection keeps no result from the first call.
        const bool second = reader.detect_pyinstaller();
        // Ending the capture before the comparisons lets the test's own failure messages reach the
        // real output.
        const QStringList lines = capture.lines();
        QCOMPARE(first, expected);
        QCOMPARE(second, expected);
        QCOMPARE(lines.size(), prints_error ? 2 : 0);
        for (const QString& line : lines) QVERIFY2(line.startsWith("PyInstaller detection error: "), qPrintable(line));
        QVERIFY(reader.entries.isEmpty());
    }

    // Detection on bytes in memory agrees with detection on the file; a file
    // shorter than the tail is read from disk for the same diagnostic.
    void detection_in_memory_data() { detection_data(); }
    void detection_in_memory() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, expected);
        QFETCH(bool, prints_error);
        // The file is written although the bytes are also passed in, because the row shorter than
        // the tail goes to disk for its message.
        PyInstallerExtractor reader(write("detect.bin", bytes));
        StdoutCapture capture;
        QCOMPARE(reader.detect_pyinstaller(bytes), expected);
        const QStringList lines = capture.lines();
        QCOMPARE(lines.size(), prints_error ? 1 : 0);
        QVERIFY(reader.entries.isEmpty());
    }

    void detection_of_a_missing_file() {
        PyInstallerExtractor reader(dir.filePath("no such file"));
        StdoutCapture capture;
        // A file that cannot be opened counts as no bundle; the cause appears only in the printed
        // line.
        QVERIFY(!reader.detect_pyinstaller());
        const QStringList lines = capture.lines();
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines[0].startsWith("PyInstaller detection error: "));
    }

    void python_version_data() {
        QTest::addColumn<uint32_t>("field");
        QTest::addColumn<QString>("expected");
        // The field is split by 100 into major and minor: 314 gives 3 and 14. The minor part is
        // not padded, so 0 becomes "0.0", and the largest value, 4294967295, becomes 42949672 and
        // 95.
        QTest::newRow("314") << 314u << "3.14";
        QTest::newRow("312") << 312u << "3.12";
        QTest::newRow("37") << 37u << "0.37";
        QTest::newRow("0") << 0u << "0.0";
        QTest::newRow("largest") << 0xFFFFFFFFu << "42949672.95";
    }
    void python_version() {
        QFETCH(uint32_t, field);
        QFETCH(QString, expected);
        ArchiveBuilder builder;
        // 5000 bytes of data alone lift the file above the 4096-byte tail; a shorter file would
        // end in the extraction error before the version is read.
        builder.add_member("member", filler(5000), MemberStorage::Raw).set_python_version(field);
        PyInstallerExtractor reader(write("version.exe", builder.append_to(loader_image())));
        QCOMPARE(reader.extract_entries().size(), 1);
        QCOMPARE(reader.python_version, expected);
    }

    void toc_walk_data() {
        QTest::addColumn<QList<QByteArray>>("toc");
        QTest::addColumn<QStringList>("expected");
        const QByteArray alpha = entry(10, "alpha", 's', 1);
        const QByteArray omega = entry(90, "omega", 'M', 0);
        // The typed parameters let the rows use braced lists, which the stream operator of
        // QTestData cannot take directly.
        auto row = [](const char* name, QList<QByteArray> toc, QStringList expected) {
            QTest::newRow(name) << toc << expected;
        };
        row("two entries", {alpha, omega}, {"alpha|s|1", "omega|M|0"});
        // A zero length ends the walk at once. The valid entry behind it is not reached, and no
        // fallback entries take its place.
        row("first length 0", {u32(0), alpha}, {});
        // Together with the next row this fixes the limit: 10000 is the largest length accepted,
        // and 10001 ends the walk even though its bytes are all there.
        row("first length above 10000", {u32(10001) + filler(10100)}, {});
        row("length 10000 is read", {entry_of_length(10000, "big"), alpha}, {"big|b|0", "alpha|s|1"});
        row("length 0 after an entry stops", {alpha, u32(0), omega}, {"alpha|s|1"});
        // The entry claims 64 bytes where the TOC has only 24 left, so it is dropped and the walk
        // ends.
        row("entry running past the TOC stops", {alpha, u32(64) + filler(20)}, {"alpha|s|1"});
        // A length field needs four bytes; with three left there is no further entry to read.
        row("three bytes left stop", {alpha, QByteArray("\0\0\x20", 3)}, {"alpha|s|1"});
        // Too short for the 18 fixed bytes, yet its length still says where the next entry starts.
        // An unusable entry is stepped over, whereas an unusable length stops the walk.
        row("length 17 is skipped and the walk goes on", {entry_of_length(17), omega}, {"omega|M|0"});
        row("length 18 has an empty name", {entry_of_length(18), omega}, {"omega|M|0"});
        row("length 4 is skipped", {u32(4), omega}, {"omega|M|0"});
        // Names must keep at least two characters after cleaning; "ab" further down is the
        // shortest one accepted.
        row("one-character name", {entry(10, "x"), omega}, {"omega|M|0"});
        // Five characters, but no letter or digit among them, so the length alone does not save
        // the name.
        row("punctuation only", {entry(10, "-_-.!"), omega}, {"omega|M|0"});
        row("spaces only", {entry(10, "      "), omega}, {"omega|M|0"});
        // The literal is split because a hexadecimal escape takes every hex digit that follows:
        // written as one piece, the b would become part of the escape.
        row("control byte dropped", {entry(10, "a\x01" "b")}, {"ab|b|0"});
        // The explicit count of 5 keeps the bytes behind the NUL in the raw entry, so the row
        // shows that the reader cuts there and not the test's own literal.
        row("NUL cuts the name", {entry(10, QByteArray("ab\0cd", 5))}, {"ab|b|0"});
        row("bytes above 127 vanish", {entry(10, "caf\xc3\xa9s")}, {"cafs|b|0"});
        // Only the t is left once the bytes above 127 are gone, and one character is too few for a
        // name.
        row("non-ASCII letters leave one character", {entry(10, "\xc3\xa9t\xc3\xa9")}, {});
        row("spaces trimmed", {entry(10, "  lib/a b  ")}, {"lib/a b|b|0"});
        // Type codes outside printable ASCII are read as b. The rows for space and tilde, 0x20 and
        // 0x7E, show both ends of the range that is kept.
        row("type code 0x00", {entry(10, "ab", '\0')}, {"ab|b|0"});
        row("type code 0x80", {entry(10, "ab", '\x80')}, {"ab|b|0"});
        row("type code space", {entry(10, "ab", ' ')}, {"ab| |0"});
        row("type code tilde", {entry(10, "ab", '~')}, {"ab|~|0"});
        // Only flag value 1 marks a member as compressed; any nonzero value would not do.
        row("flag 2 is not compressed", {entry(10, "ab", 'b', 2)}, {"ab|b|0"});
        row("flag 255 is not compressed", {entry(10, "ab", 'b', 255)}, {"ab|b|0"});
    }
    void toc_walk() {
        QFETCH(QList<QByteArray>, toc);
        QFETCH(QStringList, expected);
        ArchiveBuilder builder;
        for (const QByteArray& raw : toc) builder.add_raw_toc_entry(raw);
        // The archive holds no member data, so filler after the loader brings the file above the
        // tail length.
        PyInstallerExtractor reader(write("toc.exe", builder.append_to(loader_image() + filler(5000))));
        StdoutCapture capture;
        const QList<PyInstallerEntry> entries = reader.extract_entries();
        const QStringList lines = capture.lines();
        QCOMPARE(describe(entries), expected);
        // Skipped entries and an early stop are silent; they give a shorter list, not a
        // diagnostic.
        QCOMPARE(lines, QStringList());
    }

    // Each member is bounded by its TOC lengths; where those overrun the next
    // member, or the member lies outside the file, by the span between positions.
    void sizes_follow_toc_lengths_or_positions() {
        const QByteArray exe = loader_image() + filler(5000);
        ArchiveBuilder builder;
        builder.add_member("gamma", filler(200), MemberStorage::Raw);  // data at relative 0
        // Measured before the raw entries are added. They lengthen the TOC and so push the end of
        // the file back by extra.
        const qint64 end_without_extra = builder.layout(exe.size()).end;
        // Entries out of order; two share a position; one lies past the end.
        const qint64 extra = 4 * entry(0, "delta").size();
        // Positions in the TOC count from the archive start, here exe.size(). File end minus start
        // plus 50 puts omega 50 bytes past the last byte.
        const auto past_end = uint32_t(end_without_extra + extra - exe.size() + 50);
        builder.add_raw_toc_entry(entry(300, "delta"))
            .add_raw_toc_entry(entry(100, "alpha"))
            .add_raw_toc_entry(entry(100, "beta"))
            .add_raw_toc_entry(entry(past_end, "omega"));
        const QByteArray bytes = builder.append_to(exe);
        QCOMPARE(qint64(bytes.size()), end_without_extra + extra);
        PyInstallerExtractor reader(write("sizes.exe", bytes));
        const QList<PyInstallerEntry> entries = reader.extract_entries();

        const qint64 start = exe.size();
        // Sorted by position; alpha and beta share one and keep their TOC order.
        QCOMPARE(describe(entries), (QStringList{"gamma|b|0", "alpha|b|0", "beta|b|0", "delta|b|0", "omega|b|0"}));
        const QList<qint64> positions{start, start + 100, start + 100, start + 300, start + past_end};
        // gamma's 200 stored bytes overrun alpha: the span; the raw entries
        // state no bytes: empty; omega lies past the end: the (negative) span.
        const QList<qint64> sizes{100, 0, 0, 0, qint64(bytes.size()) - start - past_end};
        const QList<bool> by_toc{false, true, true, true, false};
        for (qsizetype i = 0; i < entries.size(); ++i) {
            QCOMPARE(entries[i].position, positions[i]);
            QCOMPARE(entries[i].size, sizes[i]);
            QCOMPARE(entries[i].compressed_size, sizes[i]);
            QCOMPARE(entries[i].sized_by_toc, by_toc[i]);
        }
        QVERIFY(entries.last().size < 0);
        QCOMPARE(reader.extract_file(entries[0]).value_or(QByteArray()), filler(100));
        // A member that states zero bytes inside the file is present but empty, while the negative
        // span of omega gives no value at all. Callers must tell the two apart.
        const std::optional<QByteArray> empty = reader.extract_file(entries[1]);
        QVERIFY(empty.has_value());
        QVERIFY(empty->isEmpty());
        QVERIFY(!reader.extract_file(entries.last()).has_value());
    }

    void archive_starting_before_the_file() {
        const QByteArray bytes = bundle_starting_before_the_file(100);
        PyInstallerExtractor reader(write("before.exe", bytes));
        QVERIFY(reader.detect_pyinstaller());
        const QList<PyInstallerEntry> entries = reader.extract_entries();
        QCOMPARE(describe(entries), (QStringList{"before|b|0", "twin|b|0", "inside|b|0"}));
        // With the start at -100, "inside" at relative 1000 lands at 900.
        const QList<qint64> positions{-100, -100, 900};
        // Members outside the file get the span to the next position, not their stated length:
        // "before" and "twin" share -100, so the first gets 0 and the second 900 - (-100) = 1000.
        const QList<qint64> sizes{0, 1000, 5000};
        for (qsizetype i = 0; i < entries.size(); ++i) {
            QCOMPARE(entries[i].position, positions[i]);
            QCOMPARE(entries[i].size, sizes[i]);
        }

        StdoutCapture capture;
        QVERIFY(!reader.extract_file(entries[0]).has_value());
        QVERIFY(!reader.extract_file(entries[1]).has_value());
        // Expected are the file's bytes at the computed position, not the run of i: the claimed
        // start has shifted the member away from its real data.
        QCOMPARE(reader.extract_file(entries[2]).value_or(QByteArray()), bytes.mid(900, 5000));
        const QStringList lines = capture.lines();
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].startsWith("File extraction error for before: "), qPrintable(lines[0]));
        QVERIFY2(lines[1].startsWith("File extraction error for twin: "), qPrintable(lines[1]));
    }

    void later_cookie_in_the_tail_wins() {
        ArchiveBuilder builder;
        // A stale cookie inside the last member's data, within the tail.
        const QByteArray stale = ArchiveBuilder::cookie(10, 0, 0, 207);
        builder.add_member("first", filler(5000), MemberStorage::Raw).add_member("second", stale, MemberStorage::Raw);
        PyInstallerExtractor reader(write("twice.exe", builder.append_to(loader_image())));
        QVERIFY(reader.detect_pyinstaller());
        QCOMPARE(describe(reader.extract_entries()), (QStringList{"first|b|0", "second|b|0"}));
        QCOMPARE(reader.python_version, QStringLiteral("3.12"));
    }

    void member_list_failures_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("entries");
        // Shows how far the reader got: empty when the cookie could not be read, filled when only
        // the TOC was refused or missing.
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("line");
        ArchiveBuilder twelve = twelve_member_builder();
        const QByteArray exe = loader_image();
        const ArchiveLayout layout = twelve.layout(exe.size());
        // The TOC runs up to the cookie, so the distance between them is its true length.
        const qint64 toc_size = layout.cookie_offset - layout.toc_offset;
        QTest::newRow("shorter than the tail") << QByteArray(kMagic + filler(100)) << 0 << "" << "PyInstaller extraction error: ";
        // The magic is found, but only eight more bytes follow, too few for the rest of the
        // cookie.
        QTest::newRow("cookie fields past the end")
            << QByteArray(filler(5000) + kMagic + u32(100) + u32(0)) << 0 << "" << "PyInstaller extraction error: ";
        // The huge package length puts the archive start far below zero, and with offset 0 the TOC
        // goes there too. Each row changes a copy of the builder, so the overrides do not leak
        // into later rows.
        QTest::newRow("TOC before the file start")
            << ArchiveBuilder(twelve).set_package_length(0xFFFFFFF0u).set_toc_offset(0).append_to(exe) << 0 << "3.12"
            << "PyInstaller extraction error: ";
        // A TOC position past the end reads nothing and ends in an empty list without a message,
        // unlike a position before the start.
        QTest::newRow("TOC past the end") << ArchiveBuilder(twelve).set_toc_offset(0x7FFFFFFF).append_to(exe) << 0
                                          << "3.12" << "";
        // The length is cut at the end of the file, so the cookie is read as part of the TOC. Its
        // leading bytes, taken as an entry length, are far above 10000 and end the walk after the
        // twelfth entry.
        QTest::newRow("TOC length past the end reads to the end")
            << ArchiveBuilder(twelve).set_toc_length(0xFFFFFFFFu).append_to(exe) << 12 << "3.12" << "";
        // One byte less makes the last entry run past the TOC, so it is dropped and the eleven
        // before it stay.
        QTest::newRow("TOC length short of the last entry")
            << ArchiveBuilder(twelve).set_toc_length(uint32_t(toc_size - 1)).append_to(exe) << 11 << "3.12" << "";
        // Archive start 0 and a TOC that runs over the whole file, just past the ceiling.
        const QByteArray over_ceiling(qsizetype(pecoff::limits::kMaxBundleToc) + 16, '\0');
        // 88 is the cookie's length, so the package length equals the file size and the archive
        // starts at 0. The version is known because the cookie is read before the TOC's size is
        // refused.
        QTest::newRow("TOC above the ceiling")
            << QByteArray(over_ceiling + ArchiveBuilder::cookie(uint32_t(over_ceiling.size() + 88), 0, 0xFFFFFFFFu, 311))
            << 0 << "3.11" << "PyInstaller extraction error: ";
    }
    void member_list_failures() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, entries);
        QFETCH(QString, version);
        QFETCH(QString, line);
        PyInstallerExtractor reader(write("failures.exe", bytes));
        StdoutCapture capture;
        const QList<PyInstallerEntry> result = reader.extract_entries();
        const QStringList lines = capture.lines();
        QCOMPARE(result.size(), entries);
        QCOMPARE(reader.python_version, version);
        if (line.isEmpty()) {
            QCOMPARE(lines, QStringList());
        } else {
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines[0].startsWith(line), qPrintable(lines[0]));
        }
    }

    void fallback_entries() {
        QByteArray bytes = filler(9000);
        // Every replacement has the length of what it replaces, 16 or 4 bytes, so the markers
        // stand at exactly the offsets checked below.
        bytes.replace(1000, 16, "base_library.zip");
        bytes.replace(3000, 4, QByteArray("PYZ\0", 4));
        bytes.replace(7000, 4, QByteArray("PYZ\0", 4));
        PyInstallerExtractor reader(write("fallback.exe", bytes));
        QVERIFY(reader.detect_pyinstaller());
        StdoutCapture capture;
        const QList<PyInstallerEntry> entries = reader.extract_entries();
        // Without a cookie the reader lists the markers it finds. The order is fixed, PYZ first,
        // even though base_library.zip lies earlier in the file; of the two PYZ markers the first,
        // at 3000, gives the position.
        QCOMPARE(describe(entries), (QStringList{"PYZ Archive (Python modules)|PYZ|1", "base_library.zip|z|1"}));
        QCOMPARE(entries[0].position, 3000);
        QCOMPARE(entries[1].position, 1000);
        for (const PyInstallerEntry& e : entries) {
            QCOMPARE(e.size, 0);
            QCOMPARE(e.compressed_size, 0);
            // A marker gives a position but no length, so such an entry has nothing to extract,
            // and asking for it prints no message.
            QVERIFY(!reader.extract_file(e).has_value());
        }
        QCOMPARE(capture.lines(), QStringList());
        QVERIFY(reader.python_version.isEmpty());

        // This marker makes detection succeed but leads to no entry, so a detected bundle can
        // still have an empty list.
        PyInstallerExtractor only_pydata(write("pydata.exe", filler(500) + "pydata" + filler(8000)));
        QVERIFY(only_pydata.detect_pyinstaller());
        QVERIFY(only_pydata.extract_entries().isEmpty());
    }

    void member_bytes_data() {
        QTest::addColumn<ArchiveMember>("member");
        QTest::addColumn<bool>("stored_back");  // the bytes as stored come back, not `expected`
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<bool>("decompression_failed");
        const QByteArray text = QByteArray("member content, compressible content; ").repeated(40);
        // An empty flag or stored value lets the builder derive it. Passing stored bytes replaces
        // the data in the archive, while content and storage form stay as stated.
        auto member = [&](MemberStorage storage, std::optional<QByteArray> stored = std::nullopt,
                          std::optional<uint8_t> flag = std::nullopt) {
            return ArchiveMember{"member", text, storage, 'b', flag, stored, std::nullopt};
        };
        const QByteArray zlib = ArchiveBuilder::store(text, MemberStorage::Zlib);
        const QByteArray gzip = ArchiveBuilder::store(text, MemberStorage::Gzip);
        QByteArray bad_check = zlib;
        // The last byte belongs to the check value at the end of a zlib stream. XOR with a nonzero
        // number is sure to change it and leaves the compressed data itself intact.
        bad_check[bad_check.size() - 1] = char(bad_check.back() ^ 0x55);

        QTest::newRow("raw") << member(MemberStorage::Raw) << false << text << false;
        QTest::newRow("zlib") << member(MemberStorage::Zlib) << false << text << false;
        QTest::newRow("raw deflate") << member(MemberStorage::RawDeflate) << false << text << false;
        QTest::newRow("gzip") << member(MemberStorage::Gzip) << false << text << false;
        QTest::newRow("zlib then other bytes") << member(MemberStorage::Zlib, zlib + "trailing bytes") << false << text << false;
        // Decoding stops at the end of the first stream, so "second" must not appear in the
        // result.
        QTest::newRow("first of two gzip streams")
            << member(MemberStorage::Gzip, gzip + ArchiveBuilder::store("second", MemberStorage::Gzip)) << false << text
            << false;
        // An empty result is a success here and must not be mistaken for a failed attempt, which
        // would return the stored bytes and print a line.
        QTest::newRow("empty zlib stream")
            << member(MemberStorage::Zlib, ArchiveBuilder::store({}, MemberStorage::Zlib)) << false << QByteArray()
            << false;
        QTest::newRow("no stream at all") << member(MemberStorage::Zlib, QByteArray("no stream at all, just text")) << true
                                          << QByteArray() << true;
        QTest::newRow("truncated zlib") << member(MemberStorage::Zlib, zlib.left(zlib.size() - 8)) << true << QByteArray() << true;
        QTest::newRow("wrong zlib check value") << member(MemberStorage::Zlib, bad_check) << true << QByteArray() << true;
        // With a flag other than 1 the data is never decoded: the stored bytes come back, and no
        // message is printed since nothing failed.
        QTest::newRow("stream with flag 0") << member(MemberStorage::Zlib, std::nullopt, 0) << true << QByteArray() << false;
        QTest::newRow("stream with flag 2") << member(MemberStorage::Gzip, std::nullopt, 2) << true << QByteArray() << false;
    }
    void member_bytes() {
        QFETCH(ArchiveMember, member);
        QFETCH(bool, stored_back);
        QFETCH(QByteArray, expected);
        QFETCH(bool, decompression_failed);
        ArchiveBuilder builder;
        // The second member gives the first a neighbour directly behind it and makes the file
        // longer than the tail.
        builder.add_member(member).add_member("zz_last", filler(5000), MemberStorage::Raw);
        const QByteArray exe = loader_image();
        const QByteArray stored = builder.layout(exe.size()).stored[0];
        PyInstallerExtractor reader(write("member.exe", builder.append_to(exe)));
        const QList<PyInstallerEntry> entries = reader.extract_entries();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0].compressed_size, stored.size());

        StdoutCapture capture;
        const std::optional<QByteArray> bytes = reader.extract_file(entries[0]);
        const QStringList lines = capture.lines();
        QVERIFY(bytes.has_value());
        // When decoding fails, extract_file still returns a value, the bytes as stored; the
        // printed line is the only sign of it.
        QCOMPARE(*bytes, stored_back ? stored : expected);
        QCOMPARE(lines, decompression_failed ? QStringList{"Decompression failed for member, returning raw data"}
                                             : QStringList());
    }

    void inflation_ceiling_data() {
        // The enum is passed as an int, a type QVariant already knows, and is converted back where
        // the member is added.
        QTest::addColumn<int>("storage");
        QTest::newRow("zlib") << int(MemberStorage::Zlib);
        QTest::newRow("raw deflate") << int(MemberStorage::RawDeflate);
        QTest::newRow("gzip") << int(MemberStorage::Gzip);
    }
    void inflation_ceiling() {
        QFETCH(int, storage);
        // 1048577 bytes, one more than 1 MiB. The zeros shrink to under 5000 stored bytes, so a
        // check of the stored size alone would not notice the member.
        const QByteArray content((1 << 20) + 1, '\0');
        ArchiveBuilder builder;
        builder.add_member("bomb", content, MemberStorage(storage)).add_member("zz_last", filler(5000), MemberStorage::Raw);
        PyInstallerExtractor reader(write("ceiling.exe", builder.append_to(loader_image())));
        const PyInstallerEntry bomb = reader.extract_entries().value(0);
        QVERIFY(bomb.compressed_size < 5000);
        QCOMPARE(bomb.size, content.size());

        // The ceiling is inclusive: a member of exactly that size is read. One byte less, 1048576,
        // refuses it, and then no raw data is handed back in its place.
        reader.max_member_in_memory = content.size();
        QCOMPARE(reader.extract_file(bomb).value_or(QByteArray()), content);
        reader.max_member_in_memory = 1 << 20;
        StdoutCapture capture;
        QVERIFY(!reader.extract_file(bomb).has_value());
        QCOMPARE(capture.lines(),
                 QStringList{"File extraction error for bomb: member larger than 1 MiB: not read into memory"});
    }

    // libdeflate into the stated size, and zlib's streaming attempts, give
    // the same bytes for every form of stored data and every stated size; in
    // memory and on disk alike.
    void known_size_and_streaming_agree_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("stored");
        const QByteArray text = module_like_payload(70000, 7);
        const QByteArray zlib = ArchiveBuilder::store(text, MemberStorage::Zlib);
        QByteArray bad_check = zlib;
        bad_check[bad_check.size() - 1] = char(bad_check.back() ^ 0x55);
        QByteArray broken_inside = zlib;
        // Inverting 16 bytes in the middle leaves the header and the check value as they were, so
        // the damage shows only while decoding or at the final check.
        for (qsizetype i = zlib.size() / 2; i < zlib.size() / 2 + 16; ++i) broken_inside[i] = char(~broken_inside[i]);
        QTest::newRow("zlib") << text << zlib;
        QTest::newRow("zlib in stored blocks") << text << zlib_stored_blocks(text);
        QTest::newRow("zlib then other bytes") << text << QByteArray(zlib + "trailing bytes");
        QTest::newRow("raw deflate") << text << ArchiveBuilder::store(text, MemberStorage::RawDeflate);
        QTest::newRow("gzip") << text << ArchiveBuilder::store(text, MemberStorage::Gzip);
        QTest::newRow("two gzip streams") << text << QByteArray(ArchiveBuilder::store(text, MemberStorage::Gzip) +
                                                                ArchiveBuilder::store("second", MemberStorage::Gzip));
        QTest::newRow("empty zlib stream") << QByteArray() << ArchiveBuilder::store({}, MemberStorage::Zlib);
        // The cut takes the four bytes of the check value and the last four bytes of compressed
        // data.
        QTest::newRow("truncated zlib") << text << zlib.left(zlib.size() - 8);
        QTest::newRow("wrong check value") << text << bad_check;
        QTest::newRow("corrupt in the middle") << text << broken_inside;
        QTest::newRow("no stream at all") << text << QByteArray("no stream at all, just text");
    }
    void known_size_and_streaming_agree() {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, stored);
        const std::optional<QByteArray> reference = zlib_attempts(stored);
        // Only the zlib form matters for inflate_zlib_of_size. For raw deflate and gzip rows this
        // is empty, so that function must decline them at whatever size is stated.
        const std::optional<QByteArray> zlib_form = zlib_attempt(stored, MAX_WBITS);
        // The true size, one below, one above, zero and the largest value the 32-bit field can
        // hold. A wrong statement must not change the bytes a reader gets, only the way they are
        // decoded.
        for (const qint64 stated : {qint64(content.size()), qint64(content.size()) - 1, qint64(content.size()) + 1,
                                    qint64(0), qint64(0xFFFFFFFF)}) {
            // Empty content would give -1, which the unsigned field cannot express.
            if (stated < 0) continue;
            const QString where = QStringLiteral("stated size %1").arg(stated);
            // libdeflate decodes a stream exactly when zlib does to the stated size.
            const bool sized = zlib_form && zlib_form->size() == stated;
            QVERIFY2(inflate_zlib_of_size(stored, stated) == (sized ? zlib_form : std::nullopt), qPrintable(where));
            ArchiveBuilder builder;
            builder.add_member(ArchiveMember{"member", content, MemberStorage::Zlib, 'b', std::nullopt, stored,
                                             uint32_t(stated)})
                .add_member("zz_last", filler(5000), MemberStorage::Raw);
            PyInstallerExtractor reader(write("agree.exe", builder.append_to(loader_image())));
            const PyInstallerEntry entry = reader.extract_entries().value(0);
            // The entry reports the size the TOC states, true or not.
            QCOMPARE(entry.inflated_size, stated);
            // The stated size plays no part in the expected result: it is what plain zlib decodes,
            // or the stored bytes when none of the three formats fits.
            const QByteArray expected = reference.value_or(stored);
            const QStringList lines =
                reference ? QStringList() : QStringList{"Decompression failed for member, returning raw data"};

            StdoutCapture capture;
            const QByteArray in_memory = reader.extract_file(entry).value_or(QByteArray());
            QVERIFY2(capture.lines() == lines, qPrintable(where));
            QVERIFY2(in_memory == expected, qPrintable(where));

            QTemporaryDir target;
            const DiskResult disk = write_to_disk(reader, entry, target.path());
            // The same message is expected on both paths, but here it comes back in the result
            // instead of on standard output.
            QVERIFY2(disk.write.diagnostics == lines, qPrintable(where));
            // Empty bytes are reported as NoData, and no file is left behind; the check after this
            // one expects the file to be missing in that case.
            QVERIFY2(disk.write.outcome == (expected.isEmpty() ? MemberWrite::Outcome::NoData
                                                               : MemberWrite::Outcome::Written),
                     qPrintable(where));
            QVERIFY2(disk.file == (expected.isEmpty() ? std::nullopt : std::optional<QByteArray>(expected)),
                     qPrintable(where));
        }
    }

    // Members beyond the in-memory ceiling (lowered here to 1 MiB) and stored
    // members beyond the size read in one piece go to disk in slices.
    void large_members_stream_to_disk_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("storage");
        // 4 MiB of content, four times the ceiling set in the test, so the compressed rows cannot
        // be inflated in memory.
        const QByteArray module = module_like_payload(4 << 20, 11);
        QTest::newRow("zlib") << module << int(MemberStorage::Zlib);
        QTest::newRow("raw deflate") << module << int(MemberStorage::RawDeflate);
        QTest::newRow("gzip") << module << int(MemberStorage::Gzip);
        QTest::newRow("uncompressed") << module << int(MemberStorage::Raw);
        // Random bytes hardly compress, so the stored form stays near 17 MiB too and the reading
        // side has to go in slices, not just the writing side.
        QTest::newRow("zlib read in slices") << random_payload(17 << 20, 12) << int(MemberStorage::Zlib);
        QTest::newRow("uncompressed read in slices") << random_payload(17 << 20, 13) << int(MemberStorage::Raw);
    }
    void large_members_stream_to_disk() {
        QFETCH(QByteArray, content);
        QFETCH(int, storage);
        ArchiveBuilder builder;
        builder.add_member("big.bin", content, MemberStorage(storage)).add_member("zz_last", "tail", MemberStorage::Raw);
        PyInstallerExtractor reader(write("large.exe", builder.append_to(loader_image())));
        // Set before the reads, as the limit is consulted when a member is extracted. It must not
        // keep the disk path from writing the whole member.
        reader.max_member_in_memory = 1 << 20;
        const PyInstallerEntry entry = reader.extract_entries().value(0);

        QTemporaryDir target;
        const DiskResult disk = write_to_disk(reader, entry, target.path());
        QCOMPARE(disk.write.diagnostics, QStringList());
        QCOMPARE(disk.write.outcome, MemberWrite::Outcome::Written);
        QVERIFY(disk.file == content);

        // The same compressed entry that went to disk is refused in memory. The uncompressed rows
        // are left out, so this test makes no statement about them.
        if (storage != int(MemberStorage::Raw)) {
            StdoutCapture capture;
            QVERIFY(!reader.extract_file(entry).has_value());
            QCOMPARE(capture.lines(),
                     QStringList{"File extraction error for big.bin: member larger than 1 MiB: not read into memory"});
        }
    }

    void member_read_failures_data() {
        QTest::addColumn<bool>("missing_file");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<qint64>("size");
        QTest::newRow("position before the file") << false << qint64(-5) << qint64(10);
        QTest::newRow("file gone") << true << qint64(0) << qint64(10);
        // The file is opened and positioned before the size is looked at.
        QTest::newRow("no size, position before the file") << false << qint64(-5) << qint64(0);
        QTest::newRow("no size, file gone") << true << qint64(0) << qint64(0);
    }
    void member_read_failures() {
        QFETCH(bool, missing_file);
        QFETCH(qint64, position);
        QFETCH(qint64, size);
        // The missing path is only named, never written, so opening it fails.
        const QString path = missing_file ? dir.filePath("gone.exe") : write("present.exe", filler(5000));
        PyInstallerExtractor reader(path);
        // Built by hand, because these positions and sizes are to reach extract_file directly,
        // without the sizing that extract_entries does.
        const PyInstallerEntry entry{"lib/x.pyd", size, size, position, false, "b"};
        StdoutCapture capture;
        const std::optional<QByteArray> bytes = reader.extract_file(entry);
        const QStringList lines = capture.lines();
        QVERIFY(!bytes.has_value());
        // One line for the zero-size rows as well. A fallback entry, also of size 0 but at a valid
        // position in an existing file, prints nothing, so the message here must come from opening
        // or positioning.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith("File extraction error for lib/x.pyd: "), qPrintable(lines[0]));
    }

    void every_call_reopens_the_file() {
        ArchiveBuilder builder;
        builder.add_member("first", filler(5000), MemberStorage::Raw).add_member("second", "zz", MemberStorage::Zlib);
        const QByteArray exe = loader_image();
        const QString path = write("reopen.exe", builder.append_to(exe));
        PyInstallerExtractor reader(path);
        QVERIFY(reader.detect_pyinstaller());
        // The check follows each call, because a reader that kept its file open would show up
        // here; where there is no /proc the list is empty and the check passes.
        QVERIFY(open_handles_to(path).isEmpty());
        const QList<PyInstallerEntry> entries = reader.extract_entries();
        QVERIFY(open_handles_to(path).isEmpty());
        QCOMPARE(entries.size(), 2);

        QFile file(path);
        // ReadWrite overwrites in place. WriteOnly alone would truncate the file and destroy the
        // layout that the entries describe.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(entries[0].position));
        file.write("changed");
        // Closing flushes the change and gives up the test's own descriptor, which open_handles_to
        // would otherwise report below.
        file.close();
        // "changed" covers the first seven bytes, and two of the old x follow. Seeing the new
        // bytes proves that member data is read afresh and not kept from extract_entries.
        QCOMPARE(reader.extract_file(entries[0]).value_or(QByteArray()).left(9), QByteArray("changedxx"));
        QVERIFY(open_handles_to(path).isEmpty());
    }
};

// The reader needs no window system, so a plain QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestBundleReader)
#include "test_bundle_reader.moc"
