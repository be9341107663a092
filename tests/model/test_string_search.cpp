// The strings filter over scanned tables: the arena search against a plain
// loop over the entries, narrowing from an earlier result, and the
// vectorised byte search against a plain one.
#include <QRandomGenerator>
#include <QtTest>
#include <string>

#include "model/string_search.h"
#include "model/strings_scan.h"
#include "core/shared_bytes.h"

using namespace lumen;

namespace {

// Printable text of mixed case and spaces, runs of both encodings, runs and
// gaps longer than 254, and strings that touch (one non-printable byte apart).
QByteArray random_section(QRandomGenerator& rng, qsizetype size) {
    // The set spans the printable range from space to '~' and holds k, K, e and E, so the searches
    // for "ke" meet mixed case often.
    static const char alphabet[] = "abcKEkeABrn  xyZ.~";
    QByteArray b;
    // Runs and gaps are appended whole, so the result is at least `size` bytes and usually
    // somewhat more; callers may index up to `size` without a check.
    while (b.size() < size) {
        const int kind = int(rng.bounded(10));
        // One run in ten has 250 to 649 characters; the others have 1 to 20, so some fall below
        // the scan's minimum of 4 and must not be listed.
        const int length = kind == 0 ? 250 + int(rng.bounded(400)) : 1 + int(rng.bounded(20));
        const bool wide = rng.bounded(4) == 0;
        for (int k = 0; k < length; ++k) {
            // `sizeof` counts the literal's terminating zero, hence the - 1: without it a NUL
            // could land inside a run and split it.
            b.append(alphabet[rng.bounded(int(sizeof alphabet) - 1)]);
            // A zero after each character makes the run UTF-16LE text: "ab" becomes 61 00 62 00.
            if (wide) b.append('\0');
        }
        const int gap = kind == 1 ? 300 + int(rng.bounded(300)) : 1 + int(rng.bounded(3));
        // A gap byte is 0 or lies in 0x80 to 0xFE, so none is printable and a gap cannot extend
        // the run before it as plain ASCII.
        for (int k = 0; k < gap; ++k) b.append(char(rng.bounded(3) == 0 ? 0 : 0x80 + rng.bounded(0x7F)));
    }
    return b;
}

// Scans the sections as ".s0", ".s1" and so on, without file offsets. The buffers point into
// `sections`, which therefore has to stay alive and unchanged until extract_table returns.
StringTable scanned(const QList<QByteArray>& sections) {
    std::vector<strings_scan::NamedBuffer> buffers;
    QStringList names;
    // The name list is finished before the first buffer is made, so no append can move the names
    // while a buffer refers to them.
    for (qsizetype i = 0; i < sections.size(); ++i) names.append(QStringLiteral(".s%1").arg(i));
    for (qsizetype i = 0; i < sections.size(); ++i) buffers.push_back({&sections[i], names[i]});
    // 4 is the shortest string listed, and also the smallest minimum that the arena test's queries
    // ask for.
    return strings_scan::extract_table(buffers, 4);
}

// The filter's rule taken literally, entry by entry, over the entries'
// lower-cased values.
QList<qsizetype> plain_loop(const QList<StringEntry>& lowered, const StringQuery& q) {
    // The caller passes values that are already lower-cased and the needle is lowered here, so the
    // comparison ignores case. Rows come out in ascending order, which the comparisons with
    // find_strings rely on.
    QList<qsizetype> rows;
    const QString needle = q.search.toLower();
    for (qsizetype i = 0; i < lowered.size(); ++i) {
        const StringEntry& e = lowered[i];
        // An empty encoding accepts both kinds, and an empty needle is contained in any string, so
        // a default search filters by length alone.
        if (e.value.size() >= q.min_length && (q.encoding.isEmpty() || e.encoding == q.encoding) &&
            e.value.contains(needle))
            rows.append(i);
    }
    return rows;
}

// The last two entries are not ASCII. U+00E9 occurs in no scanned string, while the Kelvin sign
// U+212A lower-cases to a plain k, so that search must find what "ke" finds. Its literal is split
// because "\xAAe" would be read as one longer hex escape.
const QStringList kSearches = {
    QString(), " ", "k", "ke", "KE", "e ", "abc", "ab ", "  ", "zz", "xyz.", "~", ".~a", "nothing here",
    "kekekekekekekekekekek", QString::fromUtf8("\xC3\xA9"), QString::fromUtf8("\xE2\x84\xAA" "e"),
};

}  // namespace

// The expected rows come from plain code in this class or above it, so a mistake in the fast paths
// cannot hide in the expectation.
class TestStringSearch : public QObject {
    Q_OBJECT
private slots:
    // The rows draw from one generator with a fixed seed, so runs repeat exactly, but adding or
    // reordering a row changes the bytes of those after it.
    void arena_filter_equals_plain_loop_data() {
        QTest::addColumn<QList<QByteArray>>("sections");
        QRandomGenerator rng(11);
        QTest::newRow("one section") << QList<QByteArray>{random_section(rng, 20000)};
        QTest::newRow("sections, one empty, one without strings")
            << QList<QByteArray>{random_section(rng, 9000), QByteArray(), QByteArray(700, '\x01'),
                                 random_section(rng, 30000)};
        // Past a megabyte the scan and the search run on worker threads.
        QTest::newRow("large section") << QList<QByteArray>{random_section(rng, 3 << 20)};
        // 70000 repeats of four characters make a single string of 280000, followed after one
        // non-printable byte by a short one. The literal is split so that the hex escape does not
        // swallow "abc".
        QTest::newRow("one long run") << QList<QByteArray>{QByteArray("KeKe").repeated(70000) + "\x01" "abc ke"};
    }
    void arena_filter_equals_plain_loop() {
        QFETCH(QList<QByteArray>, sections);
        const StringTable table = scanned(sections);
        // With an empty table the comparisons below would pass without testing anything.
        QVERIFY(!table.isEmpty());
        QList<StringEntry> lowered;
        // Each entry is copied so that its value can be lowered for plain_loop while the table
        // keeps its own text.
        for (StringEntry e : table) {
            e.value = e.value.toLower();
            lowered.append(e);
        }
        // The widest Offset and Section texts, with and without the scan's index.
        uint64_t greatest = 0;
        // Names are expected in order of first appearance and only for sections that list a
        // string: in the second data row neither the empty ".s1" nor ".s2", filled with 0x01, is
        // expected.
        QStringList names;
        for (const StringEntry& e : lowered) {
            greatest = std::max(greatest, e.offset);
            if (!names.contains(e.section)) names.append(e.section);
        }
        // The first table comes from the scan, the second is built from a plain list of entries;
        // both have to answer alike.
        for (const StringTable& t : {table, StringTable(lowered)}) {
            QCOMPARE(t.greatest_offset(), greatest);
            QCOMPARE(t.section_names(), names);
        }
        // Three encodings, four minimums and 17 searches give 204 queries for a data row, each
        // checked directly and then by narrowing.
        for (const QString& encoding : {QString(), QString("ascii"), QString("unicode")}) {
            for (const qsizetype minimum : {4, 8, 16, 32}) {
                for (const QString& search : kSearches) {
                    const StringQuery q{search, encoding, minimum};
                    const QList<qsizetype> want = plain_loop(lowered, q);
                    if (find_strings(table, q) != want)
                        QFAIL(qPrintable(QStringLiteral("search \"%1\", encoding \"%2\", minimum %3")
                                             .arg(search, encoding)
                                             .arg(minimum)));
                    // Narrowing from every wider query gives the same rows.
                    for (const QString& wider : kSearches) {
                        // The wider query has no encoding and the lowest minimum, so whether `q`
                        // narrows it depends on the search text alone.
                        const StringQuery w{wider, QString(), 4};
                        // A pair that does not narrow is skipped, since the earlier rows could
                        // lack matches of `q`: "k" cannot be answered from the rows of "ke".
                        if (!q.narrows(w)) continue;
                        const QList<qsizetype> from = find_strings(table, w);
                        if (find_strings(table, q, &from) != want)
                            QFAIL(qPrintable(QStringLiteral("\"%1\" narrowed from \"%2\"").arg(search, wider)));
                    }
                }
            }
        }
    }

    // Sections whose bytes overlap are scanned once as their union; each
    // still lists exactly what a scan of its own bytes finds (strings cut at
    // its edges, UTF-16 runs at either parity), in the same order, and the
    // filter finds the same rows as a plain loop over those lists.
    void overlapping_sections_list_each_ones_own_strings_data() {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("area");
        QTest::addColumn<int>("sections");
        QTest::addColumn<int>("longest");
        // The values are the seed, the bytes of image, the number of sections and the greatest
        // section size: here 40 sections of up to 300 bytes over about 6000.
        QTest::newRow("short sections, often cutting runs") << 1u << 6000 << 40 << 300;
        QTest::newRow("wide sections") << 2u << 20000 << 12 << 20000;
        QTest::newRow("many small") << 3u << 3000 << 200 << 64;
        // Past a megabyte the union is scanned on worker threads.
        QTest::newRow("large union") << 4u << (3 << 20) << 6 << (1 << 20);
    }
    void overlapping_sections_list_each_ones_own_strings() {
        QFETCH(quint32, seed);
        QFETCH(int, area);
        QFETCH(int, sections);
        QFETCH(int, longest);
        QRandomGenerator rng(seed);
        const QByteArray image = random_section(rng, area);
        QList<QByteArray> slices;
        std::vector<strings_scan::NamedBuffer> buffers;
        QStringList names;
        std::vector<uint64_t> offsets;
        for (int i = 0; i < sections; ++i) {
            const uint64_t size = 1 + rng.bounded(longest);
            // random_section returns at least `area` bytes, so the offset lies inside the image;
            // the length drawn above may still reach past its end.
            const uint64_t offset = rng.bounded(quint32(area));
            // Some repeat an earlier section's range, some share its start or end.
            const int shape = int(rng.bounded(8));
            uint64_t from = offset, length = size;
            // At this point the last slice belongs to section i - 1, so shape 0 repeats that
            // section's range exactly. The length is that of the slice itself and not the size
            // drawn for it.
            if (shape == 0 && i > 0) from = offsets[size_t(i - 1)], length = uint64_t(slices.last().size());
            // Shape 1 keeps the previous start but its own size, so one range is a prefix of the
            // other.
            if (shape == 1 && i > 0) from = offsets[size_t(i - 1)];
            slices.append(shared_slice(image, from, length));
            offsets.push_back(from);
            names.append(QStringLiteral(".s%1").arg(i));
        }
        // An empty section among them.
        slices.insert(sections / 2, QByteArray());
        // Slices, offsets and names are parallel lists; the empty section goes in at the same
        // index in each, or later sections would get a neighbour's offset or name.
        offsets.insert(offsets.begin() + sections / 2, 0);
        names.insert(sections / 2, QStringLiteral(".empty"));
        // The buffers are built after the insertion because they hold pointers into `slices`,
        // which an insertion would move.
        for (qsizetype i = 0; i < slices.size(); ++i) buffers.push_back({&slices[i], names[i], offsets[size_t(i)]});
        const StringTable table = strings_scan::extract_table(buffers, 4);

        // The expectation scans each section by itself and joins the lists in section order, so no
        // bytes are shared between sections there.
        QList<StringEntry> want;
        for (qsizetype i = 0; i < slices.size(); ++i) {
            for (StringEntry e : strings_scan::extract_table({{&slices[i], names[i], offsets[size_t(i)]}}, 4)) want.append(e);
        }
        // The layouts do cut strings at sections' starts.
        const auto printable = [](char c) { return c >= 0x20 && c <= 0x7E; };
        // A string at offset 0 of its section whose preceding image byte is printable was cut by
        // the section's edge. The test for a file offset above 0 comes first, as it keeps the
        // index from becoming -1.
        QVERIFY(std::any_of(want.begin(), want.end(), [&](const StringEntry& e) {
            return e.offset == 0 && *e.file_offset > 0 && printable(image[qsizetype(*e.file_offset) - 1]);
        }));
        // Equal sizes are settled first so that table.at(i) below stays in range.
        QCOMPARE(table.size(), want.size());
        for (qsizetype i = 0; i < want.size(); ++i) {
            const StringEntry got = table.at(i);
            if (got.value != want[i].value || got.offset != want[i].offset || got.section != want[i].section ||
                got.encoding != want[i].encoding || got.file_offset != want[i].file_offset || table.length(i) != want[i].value.size())
                QFAIL(qPrintable(QStringLiteral("row %1: \"%2\" at %3 of %4 (%5), want \"%6\" at %7 of %8 (%9)")
                                     .arg(i).arg(got.value).arg(got.offset).arg(got.section, got.encoding, want[i].value)
                                     .arg(want[i].offset).arg(want[i].section, want[i].encoding)));
        }
        // The runs cover the rows in order; a run shown before holds strings
        // listed earlier at the same place.
        qsizetype next = 0;
        const QList<StringTable::Run> runs = table.runs();
        // Without one such run the check of repeated strings in the loop below would have nothing
        // to look at.
        QVERIFY(std::any_of(runs.begin(), runs.end(), [](const StringTable::Run& r) { return r.shown_before; }));
        for (const StringTable::Run& run : runs) {
            // A run starts where the one before ended, so the runs leave no gap and do not
            // overlap; the sum is compared with the table's size after the loop.
            QCOMPARE(run.first, next);
            next += run.count;
            if (!run.shown_before) continue;
            // Long runs are sampled: 700 rows are visited in steps of 100, while a run shorter
            // than 14 is checked row by row.
            for (qsizetype r = run.first; r < run.first + run.count; r += std::max<qsizetype>(1, run.count / 7)) {
                const StringEntry e = table.at(r);
                // The search stops at the run's first row, so a string cannot count as its own
                // earlier showing. The section is not compared, because the earlier row may belong
                // to another one.
                const auto earlier = std::find_if(want.begin(), want.begin() + run.first, [&](const StringEntry& w) {
                    return w.file_offset == e.file_offset && w.value == e.value && w.encoding == e.encoding;
                });
                QVERIFY2(earlier != want.begin() + run.first, qPrintable(e.value));
            }
        }
        QCOMPARE(next, want.size());
        uint64_t greatest = 0, greatest_file = 0;
        QList<StringEntry> lowered;
        for (StringEntry e : want) {
            greatest = std::max(greatest, e.offset);
            greatest_file = std::max(greatest_file, *e.file_offset);
            e.value = e.value.toLower();
            lowered.append(e);
        }
        QCOMPARE(table.greatest_offset(), greatest);
        QCOMPARE(table.greatest_file_offset(), greatest_file);
        for (const QString& search : kSearches) {
            for (const qsizetype minimum : {4, 16}) {
                const StringQuery q{search, QString(), minimum};
                const QList<qsizetype> rows = plain_loop(lowered, q);
                if (find_strings(table, q) != rows) QFAIL(qPrintable(QStringLiteral("search \"%1\", minimum %2").arg(search).arg(minimum)));
                // The same answer in the form that computes rows by position; its size and a
                // sample of at most 99 rows are compared with the plain list.
                const StringRows virtual_rows = find_string_rows(table, q);
                QCOMPARE(virtual_rows.size(), rows.size());
                for (qsizetype k = 0; k < rows.size(); k += std::max<qsizetype>(1, rows.size() / 50))
                    QCOMPARE(virtual_rows.row(k), rows[k]);
                // Narrowed from the rows of a wider search.
                const QList<qsizetype> every = find_strings(table, StringQuery{QString(), QString(), 1});
                QCOMPARE(find_strings(table, q, &every), rows);
            }
        }
        // A test of the text finds the rows whose own (cut) text passes.
        const auto ends_in_letter = [](const char* text, uint64_t length) { return text[length - 1] >= 'a'; };
        QList<qsizetype> letter;
        // The expected rows are judged on lower-cased values, so the predicate has to be given
        // lower-cased text: a string ending in K counts as ending in a letter.
        for (qsizetype i = 0; i < lowered.size(); ++i)
            if (lowered[i].value.back() >= QLatin1Char('a')) letter.append(i);
        QCOMPARE(find_strings_where(table, ends_in_letter), letter);
    }

    void other_encodings_match_nothing() {
        const StringTable table = scanned({QByteArray("Hello world\x01")});
        QCOMPARE(find_strings(table, StringQuery{QString(), "ascii", 4}), (QList<qsizetype>{0}));
        // An encoding the scan does not produce filters everything out; it is not treated like the
        // empty one.
        QCOMPARE(find_strings(table, StringQuery{QString(), "other", 4}), QList<qsizetype>{});
        QCOMPARE(find_strings(StringTable(), StringQuery{}), QList<qsizetype>{});
    }

    void narrows_data() {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<int>("minimum");
        QTest::addColumn<bool>("narrows");
        // Against the query "Ke", any encoding, minimum 8.
        QTest::newRow("typed on") << "Kern" << "" << 8 << true;
        QTest::newRow("typed before") << "aKe" << "" << 8 << true;
        QTest::newRow("other case") << "kE" << "" << 8 << true;
        QTest::newRow("one encoding") << "Ke" << "unicode" << 8 << true;
        QTest::newRow("longer minimum") << "Ke" << "" << 16 << true;
        // Fewer characters can match rows the earlier search dropped, so its result is no valid
        // starting point.
        QTest::newRow("erased") << "K" << "" << 8 << false;
        QTest::newRow("other text") << "Kx" << "" << 8 << false;
        // Strings of 4 to 7 characters are missing from a result made with minimum 8.
        QTest::newRow("shorter minimum") << "Ke" << "" << 4 << false;
    }
    void narrows() {
        QFETCH(QString, search);
        QFETCH(QString, encoding);
        QFETCH(int, minimum);
        QFETCH(bool, narrows);
        QCOMPARE((StringQuery{search, encoding, minimum}.narrows(StringQuery{"Ke", QString(), 8})), narrows);
        // Going from one encoding back to any would need rows that the earlier query had left out.
        QVERIFY(!(StringQuery{"Ke", QString(), 8}.narrows(StringQuery{"Ke", "ascii", 8})));
    }

    void find_bytes_equals_plain_find() {
        QRandomGenerator rng(3);
        // An alphabet of three letters makes partial matches frequent, and sizes from 0 to 79 put
        // matches at many distances from the end of the text.
        for (int round = 0; round < 3000; ++round) {
            const int size = int(rng.bounded(80));
            std::string text;
            for (int i = 0; i < size; ++i) text += char('a' + rng.bounded(3));
            const int n = 1 + int(rng.bounded(12));
            std::string needle;
            // The test of `size` also protects the bounded draw below from an upper limit of 0.
            if (size && rng.bounded(2)) {
                const int at = int(rng.bounded(size));
                // substr shortens the needle at the end of the text: size 10, start 8 and n 5 give
                // two bytes. The start is below `size`, so the needle is not empty.
                needle = text.substr(size_t(at), size_t(n));  // often ends at the text's end
            } else {
                // A random needle may be absent or longer than the text, including an empty text.
                for (int i = 0; i < n; ++i) needle += char('a' + rng.bounded(3));
            }
            const size_t want = text.find(needle);
            const qint64 got = find_bytes(text.data(), text.size(), needle.data(), needle.size());
            // std::string reports a miss as npos and find_bytes as -1, so the miss is translated
            // before comparing.
            QCOMPARE(got, want == std::string::npos ? qint64(-1) : qint64(want));
        }
    }
};

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// after it.
QTEST_MAIN(TestStringSearch)
#include "test_string_search.moc"
