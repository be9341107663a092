// The strings filter over scanned tables: the arena search against a plain
// loop over the entries, narrowing from an earlier result, and the
// vectorised byte search against a plain one.
#include <QRandomGenerator>
#include <QtTest>
#include <string>

#include "model/string_search.h"
#include "model/strings_scan.h"

using namespace lumen;

namespace {

// Printable text of mixed case and spaces, runs of both encodings, runs and
// gaps longer than 254, and strings that touch (one non-printable byte apart).
QByteArray random_section(QRandomGenerator& rng, qsizetype size) {
    static const char alphabet[] = "abcKEkeABrn  xyZ.~";
    QByteArray b;
    while (b.size() < size) {
        const int kind = int(rng.bounded(10));
        const int length = kind == 0 ? 250 + int(rng.bounded(400)) : 1 + int(rng.bounded(20));
        const bool wide = rng.bounded(4) == 0;
        for (int k = 0; k < length; ++k) {
            b.append(alphabet[rng.bounded(int(sizeof alphabet) - 1)]);
            if (wide) b.append('\0');
        }
        const int gap = kind == 1 ? 300 + int(rng.bounded(300)) : 1 + int(rng.bounded(3));
        for (int k = 0; k < gap; ++k) b.append(char(rng.bounded(3) == 0 ? 0 : 0x80 + rng.bounded(0x7F)));
    }
    return b;
}

StringTable scanned(const QList<QByteArray>& sections) {
    std::vector<strings_scan::NamedBuffer> buffers;
    QStringList names;
    for (qsizetype i = 0; i < sections.size(); ++i) names.append(QStringLiteral(".s%1").arg(i));
    for (qsizetype i = 0; i < sections.size(); ++i) buffers.push_back({&sections[i], names[i]});
    return strings_scan::extract_table(buffers, 4);
}

// The filter's rule taken literally, entry by entry, over the entries'
// lower-cased values.
QList<qsizetype> plain_loop(const QList<StringEntry>& lowered, const StringQuery& q) {
    QList<qsizetype> rows;
    const QString needle = q.search.toLower();
    for (qsizetype i = 0; i < lowered.size(); ++i) {
        const StringEntry& e = lowered[i];
        if (e.value.size() >= q.min_length && (q.encoding.isEmpty() || e.encoding == q.encoding) &&
            e.value.contains(needle))
            rows.append(i);
    }
    return rows;
}

const QStringList kSearches = {
    QString(), " ", "k", "ke", "KE", "e ", "abc", "ab ", "  ", "zz", "xyz.", "~", ".~a", "nothing here",
    "kekekekekekekekekekek", QString::fromUtf8("\xC3\xA9"), QString::fromUtf8("\xE2\x84\xAA" "e"),
};

}  // namespace

class TestStringSearch : public QObject {
    Q_OBJECT
private slots:
    void arena_filter_equals_plain_loop_data() {
        QTest::addColumn<QList<QByteArray>>("sections");
        QRandomGenerator rng(11);
        QTest::newRow("one section") << QList<QByteArray>{random_section(rng, 20000)};
        QTest::newRow("sections, one empty, one without strings")
            << QList<QByteArray>{random_section(rng, 9000), QByteArray(), QByteArray(700, '\x01'),
                                 random_section(rng, 30000)};
        // Past a megabyte the scan and the search run on worker threads.
        QTest::newRow("large section") << QList<QByteArray>{random_section(rng, 3 << 20)};
        QTest::newRow("one long run") << QList<QByteArray>{QByteArray("KeKe").repeated(70000) + "\x01" "abc ke"};
    }
    void arena_filter_equals_plain_loop() {
        QFETCH(QList<QByteArray>, sections);
        const StringTable table = scanned(sections);
        QVERIFY(!table.isEmpty());
        QList<StringEntry> lowered;
        for (StringEntry e : table) {
            e.value = e.value.toLower();
            lowered.append(e);
        }
        // The widest Offset and Section texts, with and without the scan's index.
        uint64_t greatest = 0;
        QStringList names;
        for (const StringEntry& e : lowered) {
            greatest = std::max(greatest, e.offset);
            if (!names.contains(e.section)) names.append(e.section);
        }
        for (const StringTable& t : {table, StringTable(lowered)}) {
            QCOMPARE(t.greatest_offset(), greatest);
            QCOMPARE(t.section_names(), names);
        }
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
                        const StringQuery w{wider, QString(), 4};
                        if (!q.narrows(w)) continue;
                        const QList<qsizetype> from = find_strings(table, w);
                        if (find_strings(table, q, &from) != want)
                            QFAIL(qPrintable(QStringLiteral("\"%1\" narrowed from \"%2\"").arg(search, wider)));
                    }
                }
            }
        }
    }

    void other_encodings_match_nothing() {
        const StringTable table = scanned({QByteArray("Hello world\x01")});
        QCOMPARE(find_strings(table, StringQuery{QString(), "ascii", 4}), (QList<qsizetype>{0}));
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
        QTest::newRow("erased") << "K" << "" << 8 << false;
        QTest::newRow("other text") << "Kx" << "" << 8 << false;
        QTest::newRow("shorter minimum") << "Ke" << "" << 4 << false;
    }
    void narrows() {
        QFETCH(QString, search);
        QFETCH(QString, encoding);
        QFETCH(int, minimum);
        QFETCH(bool, narrows);
        QCOMPARE((StringQuery{search, encoding, minimum}.narrows(StringQuery{"Ke", QString(), 8})), narrows);
        QVERIFY(!(StringQuery{"Ke", QString(), 8}.narrows(StringQuery{"Ke", "ascii", 8})));
    }

    void find_bytes_equals_plain_find() {
        QRandomGenerator rng(3);
        for (int round = 0; round < 3000; ++round) {
            const int size = int(rng.bounded(80));
            std::string text;
            for (int i = 0; i < size; ++i) text += char('a' + rng.bounded(3));
            const int n = 1 + int(rng.bounded(12));
            std::string needle;
            if (size && rng.bounded(2)) {
                const int at = int(rng.bounded(size));
                needle = text.substr(size_t(at), size_t(n));  // often ends at the text's end
            } else {
                for (int i = 0; i < n; ++i) needle += char('a' + rng.bounded(3));
            }
            const size_t want = text.find(needle);
            const qint64 got = find_bytes(text.data(), text.size(), needle.data(), needle.size());
            QCOMPARE(got, want == std::string::npos ? qint64(-1) : qint64(want));
        }
    }
};

QTEST_MAIN(TestStringSearch)
#include "test_string_search.moc"
