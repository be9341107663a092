// The headers' section digests: MD5 and SHA-256 as Qt's own implementation
// computes them, entropy, a section over an earlier one's very bytes named
// instead of hashed, and the budget that stops hashing sections that
// describe ever different ranges; the job gives what the function gives.
#include <QCryptographicHash>
#include <QtTest>
#include <array>
#include <cmath>

#include "report/section_digests.h"

using lumen::SectionEntry;
using lumen::report::SectionDigest;
using lumen::report::section_digests;

namespace {

using Ranges = QList<std::pair<qsizetype, qsizetype>>;  // offset, length

// Sections over slices of `image`, one per (offset, length).
QList<SectionEntry> slices(const QByteArray& image, const Ranges& ranges) {
    QList<SectionEntry> sections;
    for (const auto& [offset, length] : ranges) {
        SectionEntry s;
        s.name = QStringLiteral(".s%1").arg(sections.size());
        s.data = QByteArray::fromRawData(image.constData() + offset, length);
        sections.append(s);
    }
    return sections;
}

// Shannon entropy in bits per byte, plainly.
double entropy_of(const QByteArray& data) {
    if (data.isEmpty()) return 0.0;
    std::array<qsizetype, 256> counts{};
    for (const char c : data) ++counts[uint8_t(c)];
    double entropy = 0.0;
    for (const qsizetype count : counts)
        if (count) entropy -= double(count) / double(data.size()) * std::log2(double(count) / double(data.size()));
    return entropy;
}

QString qt_hex(const QByteArray& data, QCryptographicHash::Algorithm algorithm) {
    return QString::fromLatin1(QCryptographicHash::hash(data, algorithm).toHex());
}

}  // namespace

class SectionDigestsTest : public QObject {
    Q_OBJECT
private slots:
    void digests_and_repeats_data();
    void digests_and_repeats();
    void budget_stops_hashing();
};

void SectionDigestsTest::digests_and_repeats_data() {
    QTest::addColumn<Ranges>("ranges");
    QTest::addColumn<QList<qsizetype>>("same_as");  // -1: hashed
    using Same = QList<qsizetype>;
    // Large enough for the digests to be split over threads.
    QTest::newRow("distinct") << Ranges{{0, 3 << 20}, {3 << 20, 1 << 20}, {4 << 20, 100}} << Same{-1, -1, -1};
    QTest::newRow("the same bytes twice")
        << Ranges{{0, 1 << 20}, {1 << 20, 4096}, {0, 1 << 20}, {1 << 20, 4096}} << Same{-1, -1, 0, 1};
    QTest::newRow("same start, other length") << Ranges{{0, 4096}, {0, 4095}} << Same{-1, -1};
    QTest::newRow("empty sections") << Ranges{{0, 0}, {16, 0}, {0, 0}} << Same{-1, -1, 0};
}

void SectionDigestsTest::digests_and_repeats() {
    QFETCH(QList<qsizetype>, same_as);
    QFETCH(Ranges, ranges);
    QByteArray image(5 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < image.size(); ++i) image[i] = char((i * 2654435761u) >> 13);
    std::fill(image.begin(), image.begin() + 4096, 'A');  // a run of one byte value
    const QList<SectionEntry> sections = slices(image, ranges);
    const std::vector<SectionDigest> digests = section_digests(sections, image.size());
    QCOMPARE(digests.size(), size_t(sections.size()));
    for (qsizetype i = 0; i < sections.size(); ++i) {
        const SectionDigest& d = digests[size_t(i)];
        if (same_as[i] >= 0) {
            QCOMPARE(d.same_as, std::optional<qsizetype>(same_as[i]));
            QVERIFY(!d.hashed);
            continue;
        }
        QVERIFY(!d.same_as);
        QVERIFY(d.hashed);
        QCOMPARE(d.md5, qt_hex(sections[i].data, QCryptographicHash::Md5));
        QCOMPARE(d.sha256, qt_hex(sections[i].data, QCryptographicHash::Sha256));
        QCOMPARE(d.entropy, entropy_of(sections[i].data));
    }
    // The job computes the same.
    const auto job = lumen::report::start_section_digests(sections, image.size());
    const std::vector<SectionDigest>& from_job = job.result();
    QCOMPARE(from_job.size(), digests.size());
    for (size_t i = 0; i < digests.size(); ++i) {
        QCOMPARE(from_job[i].md5, digests[i].md5);
        QCOMPARE(from_job[i].sha256, digests[i].sha256);
        QCOMPARE(from_job[i].entropy, digests[i].entropy);
        QCOMPARE(from_job[i].same_as, digests[i].same_as);
    }
}

void SectionDigestsTest::budget_stops_hashing() {
    // An empty image leaves a budget of 64 MiB: four different ranges of a
    // byte less than 16 MiB leave room for 4 bytes, the fifth is not hashed,
    // a repeat of the first is still named and 4 bytes more fit exactly.
    constexpr qsizetype kPiece = (16 << 20) - 1;
    const QByteArray image(kPiece + 8, 'x');
    const QList<SectionEntry> sections = slices(image, {{0, kPiece}, {1, kPiece}, {2, kPiece}, {3, kPiece},
                                                        {4, kPiece}, {0, kPiece}, {5, 4}});
    const std::vector<SectionDigest> digests = section_digests(sections, 0);
    for (size_t i = 0; i < 4; ++i) QVERIFY2(digests[i].hashed && !digests[i].md5.isEmpty(), qPrintable(QString::number(i)));
    QVERIFY(!digests[4].hashed && !digests[4].same_as);
    QVERIFY(digests[4].md5.isEmpty() && digests[4].sha256.isEmpty());
    QCOMPARE(digests[5].same_as, std::optional<qsizetype>(0));
    QVERIFY(digests[6].hashed);
    QCOMPARE(digests[6].md5, qt_hex(QByteArray("xxxx"), QCryptographicHash::Md5));
}

QTEST_GUILESS_MAIN(SectionDigestsTest)
#include "test_section_digests.moc"
