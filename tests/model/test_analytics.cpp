// Records, string extraction, entropy and file hashes.
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include "model/analytics.h"
#include "core/constants.h"
#include "model/file_hash.h"
#include "model/records.h"
#include "tests/support/string_list.h"

using namespace lumen;
using lumen::testing::extract_strings;

namespace {

// Tab, line feed and 0x7F fall outside this range, so they end a run just as zero does. The cast
// makes bytes from 0x80 up compare as 128 to 255 where char is signed.
bool is_printable(char c) { return uchar(c) >= 0x20 && uchar(c) <= 0x7E; }

// The extraction rule taken literally, one byte at a time.
QList<StringEntry> reference_strings(const QByteArray& d, int min_length) {
    // Two separate passes fill the list: first the ascii runs, then the unicode ones, each by
    // rising offset. compare_entries matches by index, so this order is part of what is tested.
    QList<StringEntry> out;
    const qsizetype n = d.size();
    for (qsizetype i = 0; i < n;) {
        if (!is_printable(d[i])) {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < n && is_printable(d[j])) ++j;
        if (j - i >= min_length) out.append({QString::fromLatin1(d.mid(i, j - i)), uint64_t(i), {}, "ascii", std::nullopt});
        // Jumps past the whole run even when it was too short, so no tail of a run is reported as
        // a string of its own.
        i = j;
    }
    // Every offset is tried, odd or even, and bytes already used by an ascii run count again. In
    // "ABCD\0E\0F\0G\0" offsets 0 to 2 fail because a letter follows, and offset 3 gives DEFG.
    for (qsizetype p = 0; p < n;) {
        QString value;
        qsizetype q = p;
        // A unit counts only with its zero byte present, so a printable last byte of the buffer
        // never joins a unicode run.
        while (q + 1 < n && is_printable(d[q]) && d[q + 1] == 0) {
            value.append(QChar(d[q]));
            q += 2;
        }
        // min_length must be at least 1. With 0 an empty value would pass, p = q would leave p
        // where it is, and the loop would not end.
        if (value.size() >= min_length) {
            out.append({value, uint64_t(p), {}, "unicode", std::nullopt});
            p = q;
        } else {
            ++p;
        }
    }
    return out;
}

QString describe(const StringEntry& e) {
    // The value and the section go into one arg() call, which fills both places at once. Extracted
    // text that happens to contain "%4" is therefore not replaced by the section.
    return QStringLiteral("%1@%2:%3 [%4]").arg(e.encoding).arg(e.offset).arg(e.value.left(24), e.section);
}

// Compares entry by entry and names the first difference.
void compare_entries(const QList<StringEntry>& got, const QList<StringEntry>& want) {
    // Only the common length is walked, so a missing or extra entry shows up as the first shifted
    // pair, with its offset, before the bare size check below. A failure returns from this helper
    // alone; a loop that calls it goes on.
    for (qsizetype i = 0; i < std::min(got.size(), want.size()); ++i) {
        if (got[i].offset != want[i].offset || got[i].value != want[i].value ||
            got[i].encoding != want[i].encoding || got[i].section != want[i].section)
            QFAIL(qPrintable(QStringLiteral("entry %1 differs: got %2, want %3")
                                 .arg(i)
                                 .arg(describe(got[i]), describe(want[i]))));
    }
    QCOMPARE(got.size(), want.size());
}

// Puts a zero after each byte, which is little-endian UTF-16 for ASCII text. There is no byte
// order mark and no terminator, so the result is exactly twice as long.
QByteArray utf16(const QByteArray& text) {
    QByteArray out;
    for (const char c : text) {
        out.append(c);
        out.append('\0');
    }
    return out;
}

// Bytes drawn so that runs of both kinds and their borders come up often.
QByteArray random_buffer(QRandomGenerator& rng, qsizetype size, int zero_percent, int printable_percent) {
    QByteArray b(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        // One roll from 0 to 99 picks the kind of byte. With 30 and 45, rolls 0 to 29 give zero,
        // 30 to 74 one of the 95 printable values, and 75 to 99 any byte, which may again be zero
        // or printable.
        const int roll = int(rng.bounded(100));
        if (roll < zero_percent) b[i] = 0;
        else if (roll < zero_percent + printable_percent) b[i] = char(0x20 + rng.bounded(0x5F));
        else b[i] = char(rng.bounded(256));
    }
    return b;
}

QString write_file(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    // Failure is told by an empty path, which callers check before use. On success the file is
    // closed when f goes out of scope, and that flushes buffered bytes before anyone reads the
    // path.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return {};
    return path;
}

}  // namespace

// Qt Test runs each private slot as a test, after the slot of the same name plus _data has filled
// its table. QFETCH finds columns by name, so names and types must agree in both slots.
class TestAnalytics : public QObject {
    Q_OBJECT

private slots:
    void resource_types_table() {
        const auto& types = RESOURCE_TYPES();
        // Ids 1 to 24 without the gaps 13, 15 and 18 make 21. The other two ids checked below, 0
        // and 25, lie just outside that range.
        QCOMPARE(types.size(), 21);
        for (int missing : {0, 13, 15, 18, 25}) QVERIFY(!types.contains(missing));
        QCOMPARE(types.value(RT_STRING), QStringLiteral("String Table"));
        QCOMPARE(types.value(RT_GROUP_CURSOR), QStringLiteral("Cursor Group"));
        QCOMPARE(types.value(RT_PLUGPLAY), QStringLiteral("Plug and Play"));
        QCOMPARE(types.value(RT_MANIFEST), QStringLiteral("Manifest"));
    }

    void type_name_data() {
        QTest::addColumn<quint64>("type");
        QTest::addColumn<QString>("name");
        QTest::newRow("manifest") << quint64(24) << "Manifest";
        QTest::newRow("icon") << quint64(3) << "Icon";
        // An id without a table row is shown as "Type " and its decimal number.
        QTest::newRow("no row 13") << quint64(13) << "Type 13";
        QTest::newRow("named type") << quint64(0) << "Type 0";
        QTest::newRow("240") << quint64(240) << "Type 240";
        // The low 32 bits of this id are 3, so cutting it to 32 bits on the way would wrongly give
        // "Icon".
        QTest::newRow("beyond 32 bits") << quint64(0x100000003ull) << "Type 4294967299";
    }
    void type_name() {
        QFETCH(quint64, type);
        QFETCH(QString, name);
        ResourceEntry r;
        r.resource_type = type;
        QCOMPARE(r.type_name(), name);
    }

    void section_predicates() {
        SectionEntry s;
        s.characteristics = 0x60000020;
        QVERIFY(s.is_executable() && s.is_readable() && s.contains_code());
        QVERIFY(!s.is_writable() && !s.contains_initialized_data() && !s.contains_uninitialized_data());
        // Together with the first value, this makes every predicate but is_readable() return both
        // true and false; that one is true for both.
        s.characteristics = 0xC00000C0;
        QVERIFY(s.is_writable() && s.is_readable() && s.contains_initialized_data() &&
                s.contains_uninitialized_data());
        QVERIFY(!s.is_executable() && !s.contains_code());
    }

    void extract_strings_cases_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QStringList>("expected");  // "encoding@offset:value"
        QTest::newRow("empty") << QByteArray() << QStringList{};
        QTest::newRow("three letters") << QByteArray("ABC") << QStringList{};
        QTest::newRow("four letters") << QByteArray("ABCD") << QStringList{"ascii@0:ABCD"};
        QTest::newRow("tab splits") << QByteArray("ABCD\tEFGH") << QStringList{"ascii@0:ABCD", "ascii@5:EFGH"};
        QTest::newRow("line feed splits") << QByteArray("ABCD\nEFGH") << QStringList{"ascii@0:ABCD", "ascii@5:EFGH"};
        // The literal is split because a hex escape takes in all hex digits after it, and E and F
        // would be read as part of \x7F.
        QTest::newRow("0x7F splits") << QByteArray("ABCD\x7F" "EFGH") << QStringList{"ascii@0:ABCD", "ascii@5:EFGH"};
        QTest::newRow("0xE9 splits") << QByteArray("ABCD\xE9" "EFGH") << QStringList{"ascii@0:ABCD", "ascii@5:EFGH"};
        QTest::newRow("space and tilde are printable") << QByteArray(" ~ ~") << QStringList{"ascii@0: ~ ~"};
        QTest::newRow("utf16 Hello") << utf16("Hello") << QStringList{"unicode@0:Hello"};
        // The explicit length is needed: built from the pointer alone, the array would stop at the
        // first zero and be empty here.
        QTest::newRow("utf16 odd start") << QByteArray("\0A\0B\0C\0D\0", 9) << QStringList{"unicode@1:ABCD"};
        // Two zeros keep the strings apart. With just one, D and its zero would lead straight into
        // W, and the unicode run would be DWXYZ at offset 3.
        QTest::newRow("ascii then utf16")
            << (QByteArray("ABCD\0\0", 6) + utf16("WXYZ")) << QStringList{"ascii@0:ABCD", "unicode@6:WXYZ"};
        QTest::newRow("utf16 starts on the last ascii letter")
            << QByteArray("ABCD\0E\0F\0G\0", 11) << QStringList{"ascii@0:ABCD", "unicode@3:DEFG"};
        QTest::newRow("three utf16 units") << QByteArray("A\0B\0C\0", 6) << QStringList{};
        QTest::newRow("last unit lacks its zero") << QByteArray("A\0B\0C\0D", 7) << QStringList{};
        // The first run takes 8 bytes and the control byte sits at 8, so the second run starts at
        // the odd offset 9.
        QTest::newRow("utf16 runs at both parities")
            << (utf16("abcd") + QByteArray("\x01", 1) + utf16("efgh"))
            << QStringList{"unicode@0:abcd", "unicode@9:efgh"};
    }
    void extract_strings_cases() {
        QFETCH(QByteArray, data);
        QFETCH(QStringList, expected);
        QStringList got;
        for (const StringEntry& e : extract_strings(data)) {
            QVERIFY(e.section.isEmpty());
            got << QStringLiteral("%1@%2:%3").arg(e.encoding).arg(e.offset).arg(e.value);
        }
        QCOMPARE(got, expected);
    }

    void extract_strings_matches_reference_on_random_data_data() {
        QTest::addColumn<int>("zero_percent");
        QTest::addColumn<int>("printable_percent");
        QTest::addColumn<int>("min_length");
        QTest::newRow("uniform bytes") << 0 << 0 << 4;
        QTest::newRow("text-like") << 5 << 85 << 4;
        QTest::newRow("utf16-like") << 45 << 50 << 4;
        QTest::newRow("utf16-like, min 1") << 45 << 50 << 1;
        QTest::newRow("utf16-like, min 2") << 40 << 50 << 2;
        QTest::newRow("mixed, min 7") << 30 << 50 << 7;
        QTest::newRow("long text, min 70") << 1 << 98 << 70;
    }
    void extract_strings_matches_reference_on_random_data() {
        QFETCH(int, zero_percent);
        QFETCH(int, printable_percent);
        QFETCH(int, min_length);
        // The seed comes from the row, so a failing round can be repeated. The first row gives 4,
        // the second 5 * 131 + 85 * 7 + 4 = 1254.
        QRandomGenerator rng(uint(zero_percent * 131 + printable_percent * 7 + min_length));
        for (int round = 0; round < 300; ++round) {
            // Sizes run from 0 to 699, so an empty buffer can come up too.
            const QByteArray data =
                random_buffer(rng, qsizetype(rng.bounded(700)), zero_percent, printable_percent);
            compare_entries(extract_strings(data, min_length), reference_strings(data, min_length));
        }
    }

    // Buffers above the chunk size (4 MiB) are scanned by several threads;
    // runs that cross chunk borders must come out whole and once.
    void extract_strings_large_buffer_matches_reference() {
        QRandomGenerator rng(7);
        // A little over two chunks, which gives two inner borders, at 4 and 8 MiB, and a shorter
        // last chunk of uneven length.
        QByteArray data = random_buffer(rng, 9 * 1024 * 1024 + 37, 30, 45);
        const qsizetype chunk = 4 * 1024 * 1024;
        const QByteArray wide = utf16("crossing-the-border");
        // Every replacement below puts in as many bytes as it takes out; otherwise the buffer
        // would shift and later offsets would miss their border.
        for (qsizetype border : {chunk, 2 * chunk}) {
            data.replace(border - 3, 6, "QWERTY");
            data.replace(border - 101, 9, "\x01" "ABCDEFGH");
            // The text has 19 units, or 38 bytes. Ten units lie before the border and nine after
            // it, so neither side alone holds the whole string.
            data.replace(border - 20, wide.size(), wide);  // even start across the border
            // The control byte cuts off any random run before it, so the next text starts exactly
            // at border - 1000.
            data.replace(border - 1001, 1, "\x01");
            data.replace(border - 1000, wide.size(), wide);
            data.replace(border + 500, 1, "\x02");
            data.replace(border + 501, wide.size(), wide);  // odd start just past it
        }
        // A single ascii run with 70000 bytes on each side of the second border.
        data.replace(2 * chunk - 70000, 140000, QByteArray(140000, 'x'));
        data.replace(data.size() - 10, 10, "0123456789");  // ends exactly at the end
        // With a minimum of 1 even a lone printable byte is an entry, so one lost or doubled at a
        // border shows up.
        for (int min_length : {4, 1})
            compare_entries(extract_strings(data, min_length), reference_strings(data, min_length));
    }

    // Values of one extraction share storage; each must behave as its own string.
    void extracted_values_are_independent() {
        const QByteArray data = QByteArray("first\x01second\x01third\x01") + utf16("wide one") + "\x01" + utf16("wide two");
        QList<StringEntry> list = extract_strings(data);
        // The ascii values come first, so indexes 0 to 2 are first, second and third, and 3 and 4
        // are the wide ones.
        QCOMPARE(list.size(), 5);
        // utf16() promises a zero after the last unit, so reading at index size() is valid, and it
        // must not show a neighbour's text.
        for (const StringEntry& e : list) QCOMPARE(e.value.utf16()[e.value.size()], ushort(0));
        QString kept = list[1].value;
        // Copied before the list is changed, so the later check of this copy also proves that
        // editing list[3] did not write through to it.
        QString wide = list[3].value;
        list[0].value.append(QStringLiteral("-and-more-text-than-fits"));
        list[0].value[0] = QLatin1Char('F');
        // Old and new text have the same length, so no growth forces a new buffer; only detaching
        // from the shared data protects the copy.
        list[3].value.replace(0, 4, QStringLiteral("WIDE"));
        QCOMPARE(list[0].value, QStringLiteral("First-and-more-text-than-fits"));
        QCOMPARE(list[1].value, QStringLiteral("second"));
        QCOMPARE(list[2].value, QStringLiteral("third"));
        QCOMPARE(list[3].value, QStringLiteral("WIDE one"));
        QCOMPARE(list[4].value, QStringLiteral("wide two"));
        list.clear();
        // The last holders of the storage may grow their values in place.
        kept.append(QStringLiteral("-appended-after-the-list-is-gone"));
        wide.append(QLatin1Char('!'));
        QCOMPARE(kept, QStringLiteral("second-appended-after-the-list-is-gone"));
        QCOMPARE(wide, QStringLiteral("wide one!"));
    }

    void extract_strings_adversarial_data() {
        QTest::addColumn<QByteArray>("data");
        // Lengths just below, at and above 64 and 128, so that runs end on either side of those
        // borders.
        for (int n : {62, 63, 64, 65, 127, 128, 129, 200}) {
            // The two letters after the control byte form a second run that counts only for
            // minimums 1 and 2.
            QTest::addRow("ascii run %d", n) << (QByteArray(n, 'a') + QByteArray("\x01zz", 3));
            QTest::addRow("ascii run %d to the end", n) << (QByteArray("\x01", 1) + QByteArray(n, 'a'));
            QTest::addRow("utf16 run %d at odd offset", n) << ("\x05" + utf16(QByteArray(n, 'b')));
            // Without its zero the last letter is no unit: 64 letters give a unicode run of 63,
            // which a minimum of 64 rejects.
            QTest::addRow("utf16 run %d without last zero", n) << utf16(QByteArray(n, 'b')).chopped(1);
        }
        QTest::newRow("all zero") << QByteArray(300, '\0');
        // Holds abcde at offset 1 and fghi at 13; the closing j has no zero. A minimum of 5 keeps
        // only the first.
        QTest::newRow("zero-printable ladder") << QByteArray("\0a\0b\0c\0d\0e\0\x01\0f\0g\0h\0i\0j", 22);
        // Each pair is an ascii run of two, while its second letter and the zero make a unicode
        // run of just one unit.
        QTest::newRow("printable pairs") << QByteArray("AB\0CD\0EF\0GH\0IJ\0", 15);
        // A zero in second place is not enough. The units 0x80, 0xFF and 0x7F are not printable,
        // which leaves a alone at 4 and bcde at 8.
        QTest::newRow("high bytes with zeros") << QByteArray("\x80\0\xff\0a\0\x7f\0b\0c\0d\0e\0", 16);
    }
    void extract_strings_adversarial() {
        QFETCH(QByteArray, data);
        for (int min_length : {1, 2, 3, 4, 5, 64})
            compare_entries(extract_strings(data, min_length), reference_strings(data, min_length));
    }

    void entropy_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<double>("entropy");
        QByteArray half, all;
        for (int v = 0; v < 128; ++v) half.append(char(v));
        for (int v = 0; v < 256; ++v) all.append(char(v));
        // There is no byte to divide by here, and the result must still be a plain 0.
        QTest::newRow("empty") << QByteArray() << 0.0;
        QTest::newRow("one repeated byte") << QByteArray(1000, '\x90') << 0.0;
        QTest::newRow("128 values once") << half << 7.0;
        QTest::newRow("256 values once") << all << 8.0;
        QByteArray reversed = all;
        std::reverse(reversed.begin(), reversed.end());
        // Each value occurs 4 times in 1024 bytes, so the shares equal those of the row with each
        // value once; order must not matter.
        QTest::newRow("256 values four times, mixed order") << (all + reversed + reversed + all) << 8.0;
        QTest::newRow("two values") << (QByteArray(50, 'a') + QByteArray(50, 'b')) << 1.0;
        // 3/4 * log2(4/3) + 1/4 * log2(4) is about 0.3113 + 0.5.
        QTest::newRow("three to one") << (QByteArray(3, 'a') + QByteArray(1, 'b')) << 0.8112781244591328;
    }
    void entropy() {
        QFETCH(QByteArray, data);
        QFETCH(double, entropy);
        // QCOMPARE allows doubles a tiny relative difference, which shrinks to nothing at zero, so
        // the 0.0 rows need an exact 0.
        QCOMPARE(calculate_entropy(data), entropy);
    }

    void hashes_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("md5");
        QTest::addColumn<QString>("sha1");
        QTest::addColumn<QString>("sha256");
        QTest::newRow("empty") << QByteArray() << "d41d8cd98f00b204e9800998ecf8427e"
                               << "da39a3ee5e6b4b0d3255bfef95601890afd80709"
                               << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
        QTest::newRow("abc") << QByteArray("abc") << "900150983cd24fb0d6963f7d28e17f72"
                             << "a9993e364706816aba3e25717850c26c9cd0d89d"
                             << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    }
    void hashes() {
        QFETCH(QByteArray, content);
        QFETCH(QString, md5);
        QFETCH(QString, sha1);
        QFETCH(QString, sha256);
        QTemporaryDir dir;
        const QString path = write_file(dir, "f.bin", content);
        QVERIFY(!path.isEmpty());
        const FileHashes h = calculate_hashes(path);
        QCOMPARE(h.md5, md5);
        QCOMPARE(h.sha1, sha1);
        QCOMPARE(h.sha256, sha256);
    }

    // Sizes on both sides of the threaded reader and around its 1 MiB chunks.
    void hashes_and_counts_of_larger_files_data() {
        QTest::addColumn<qsizetype>("size");
        QTest::newRow("one byte") << qsizetype(1);
        QTest::newRow("just under the threaded size") << qsizetype(4 * 1024 * 1024 - 1);
        // No tail remains after the last full chunk, unlike the next row, whose last chunk has
        // 12345 bytes.
        QTest::newRow("exactly five chunks") << qsizetype(5 * 1024 * 1024);
        QTest::newRow("many chunks and a tail") << qsizetype(13 * 1024 * 1024 + 12345);
    }
    void hashes_and_counts_of_larger_files() {
        QFETCH(qsizetype, size);
        // The braces matter: with parentheses this line would declare a function named rng.
        QRandomGenerator rng{quint32(size)};
        QByteArray content(size, Qt::Uninitialized);
        // Values stop at 199, so the counts for 200 to 255 stay zero and the entropy stays below
        // 8.
        for (qsizetype i = 0; i < size; ++i) content[i] = char(rng.bounded(200));
        QTemporaryDir dir;
        const QString path = write_file(dir, "big.bin", content);
        QVERIFY(!path.isEmpty());
        const FileDigest d = digest_file(path, true);
        QCOMPARE(d.hashes.md5, QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex()));
        QCOMPARE(d.hashes.sha1, QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex()));
        QCOMPARE(d.hashes.sha256,
                 QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()));
        QCOMPARE(d.bytes_read, uint64_t(size));
        // Counting during the stream gives exactly the whole-buffer entropy.
        QCOMPARE(entropy_from_counts(d.counts, d.bytes_read), calculate_entropy(content));
        QCOMPARE(calculate_hashes(path).md5, d.hashes.md5);

        // The pass that keeps the file image computes the same, and the image
        // holds exactly the file's bytes.
        FileDigester digester(path, true);
        // The image is read first, since finish() then returns the digest of that same pass.
        const QByteArray image = digester.read_image();
        const FileDigest kept = digester.finish();
        QVERIFY(image == content);
        QCOMPARE(kept.hashes.md5, d.hashes.md5);
        QCOMPARE(kept.hashes.sha1, d.hashes.sha1);
        QCOMPARE(kept.hashes.sha256, d.hashes.sha256);
        QCOMPARE(kept.bytes_read, uint64_t(size));
        QVERIFY(kept.counts == d.counts);
    }

    void hashes_of_unreadable_paths_fail_with_the_system_message() {
        QTemporaryDir dir;
        try {
            calculate_hashes(dir.filePath("absent.bin"));
            QFAIL("no exception for a missing file");
        } catch (const std::runtime_error& e) {
            // Expects the system's English text for a missing file, so the test depends on the
            // platform and its message language.
            QVERIFY2(QString::fromUtf8(e.what()).contains("No such file or directory"), e.what());
        }
        // The directory exists but cannot be read as a file. Only the exception type is checked
        // here, not its text.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, calculate_hashes(dir.path()));
    }
};

// Runs without a GUI application, so no display is needed. The moc file is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestAnalytics)
#include "test_analytics.moc"
