// Our ssdeep and TLSH, fed piece by piece and over chunks side by side,
// against libfuzzy's and libtlsh's digests of the same bytes: the fixtures,
// builder images, and a seeded table of random inputs from empty to a few
// MiB, with the short and low-variance inputs where the references give a
// short digest or none.
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QtTest>
#include <memory>

#include <fuzzy.h>
#include <tlsh.h>

#include "analysis/fuzzy_digest_job.h"
#include "analysis/fuzzy_hashes.h"
#include "analysis/ssdeep_digest.h"
#include "analysis/tlsh_digest.h"
#include "tests/support/directory_image.h"
#include "tests/support/payloads.h"
#include "tests/support/pe_builder.h"

using namespace lumen;

namespace {

std::string library_ssdeep(const QByteArray& bytes) {
    fuzzy_state* state = fuzzy_new();
    if (!state) return "no state";
    if (!bytes.isEmpty()) fuzzy_update(state, reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    char result[FUZZY_MAX_RESULT] = {};
    const int status = fuzzy_digest(state, result, 0);
    fuzzy_free(state);
    return status == 0 ? std::string(result) : std::string("failed");
}

std::string library_tlsh(const QByteArray& bytes) {
    Tlsh tlsh;
    if (!bytes.isEmpty()) tlsh.update(reinterpret_cast<const uint8_t*>(bytes.constData()), unsigned(bytes.size()));
    tlsh.final();
    const char* hash = tlsh.getHash();
    return hash ? std::string(hash) : std::string();
}

const uint8_t* bytes_of(const QByteArray& bytes) { return reinterpret_cast<const uint8_t*>(bytes.constData()); }

// Feeds `bytes` to `digest` in pieces of growing odd sizes, so piece
// borders fall everywhere, the first ones inside the first windows.
template <class Digest>
Digest& fed_in_pieces(Digest& digest, const QByteArray& bytes) {
    qsizetype at = 0;
    for (qsizetype piece = 1; at < bytes.size(); piece = piece * 3 + 1) {
        const qsizetype n = std::min(piece, bytes.size() - at);
        digest.update(bytes_of(bytes) + at, size_t(n));
        at += n;
    }
    return digest;
}

template <class Digest>
std::string in_pieces(const QByteArray& bytes) {
    Digest digest;
    return fed_in_pieces(digest, bytes).finish();
}

// Every way we compute both digests, against the libraries.
void compare_with_libraries(const QByteArray& bytes) {
    const std::string ssdeep = library_ssdeep(bytes);
    const std::string tlsh = library_tlsh(bytes);
    QCOMPARE(in_pieces<SsdeepDigest>(bytes), ssdeep);
    QCOMPARE(in_pieces<TlshDigest>(bytes), tlsh);
    const auto size = size_t(bytes.size());
    for (unsigned threads : {1u, 3u, 8u}) {
        QCOMPARE(ssdeep_of(bytes_of(bytes), size, threads), ssdeep);
        QCOMPARE(tlsh_of(bytes_of(bytes), size, threads), tlsh);
    }
    // Chunk borders everywhere, small inputs too.
    for (size_t chunk : {size_t(1), size_t(7), size_t(4099)}) {
        QCOMPARE(ssdeep_in_chunks(bytes_of(bytes), size, chunk, 4), ssdeep);
        QCOMPARE(tlsh_in_chunks(bytes_of(bytes), size, chunk, 4), tlsh);
    }
    // TLSH's checksum chain run apart, fed in pieces as a read feeds it.
    TlshChecksum chain;
    fed_in_pieces(chain, bytes);
    QCOMPARE(tlsh_with_checksum(bytes_of(bytes), size, 4, [&chain] { return chain.value(); }), tlsh);
}

enum class Shape { random, alphabet, periodic, runs };

// `size` bytes from `seed`: random over all values, over the first
// `parameter` values, repeating a pattern of `parameter` bytes, or runs of
// one value about `parameter` long.
QByteArray generated(Shape shape, qsizetype size, int parameter, quint32 seed) {
    QRandomGenerator random(seed);
    QByteArray out(size, '\0');
    auto* p = reinterpret_cast<uint8_t*>(out.data());
    switch (shape) {
    case Shape::random:
        for (qsizetype i = 0; i < size; ++i) p[i] = uint8_t(random.generate());
        break;
    case Shape::alphabet:
        for (qsizetype i = 0; i < size; ++i) p[i] = uint8_t(random.bounded(parameter));
        break;
    case Shape::periodic: {
        QByteArray pattern(parameter, '\0');
        for (char& c : pattern) c = char(random.generate());
        for (qsizetype i = 0; i < size; ++i) out[i] = pattern[i % parameter];
        break;
    }
    case Shape::runs:
        for (qsizetype i = 0; i < size;) {
            const qsizetype n = std::min<qsizetype>(size - i, 1 + random.bounded(2 * parameter));
            std::memset(p + i, int(random.bounded(256)), size_t(n));
            i += n;
        }
        break;
    }
    return out;
}

}  // namespace

Q_DECLARE_METATYPE(Shape)

class TestFuzzyDigests : public QObject {
    Q_OBJECT

private slots:
    void fixtures_and_builder_images_data() {
        QTest::addColumn<QByteArray>("bytes");
        const QDir fixtures(QStringLiteral(LUMEN_FIXTURES_DIR));
        for (const QString& name : {QStringLiteral("lumen32.exe"), QStringLiteral("lumen64.exe"),
                                    QStringLiteral("lumen_debug.exe"), QStringLiteral("lumen_exports.dll"),
                                    QStringLiteral("signed/lumen32_signed.exe")}) {
            QFile file(fixtures.filePath(name));
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(name));
            QTest::newRow(qPrintable(name)) << file.readAll();
        }
        QTest::newRow("every directory") << testing::every_directory_image();
        testing::PEBuilder small;
        small.add_section(".text", QByteArray(64, '\xC3'));
        QTest::newRow("small builder image") << small.build();
        testing::PEBuilder module;
        module.add_section(".text", testing::module_like_payload(3 << 20, 7));
        module.add_section(".data", testing::random_payload(300 << 10, 8));
        module.set_overlay(QByteArray(200 << 10, '\0'));
        QTest::newRow("3 MiB module with an overlay") << module.build();
    }
    void fixtures_and_builder_images() {
        QFETCH(QByteArray, bytes);
        QVERIFY(!bytes.isEmpty());
        compare_with_libraries(bytes);
    }

    void seeded_inputs_data() {
        QTest::addColumn<Shape>("shape");
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<int>("parameter");
        QTest::addColumn<quint32>("seed");
        // Short inputs: no TLSH below 256 bytes; ssdeep's shortest digests.
        for (qsizetype size : {0, 1, 6, 7, 8, 63, 64, 255, 256, 257})
            QTest::addRow("random %lld", qlonglong(size)) << Shape::random << size << 0 << quint32(size + 1);
        // Around TLSH's length scale steps and ssdeep's block size choices.
        for (qsizetype size : {656, 657, 3199, 3200, 6144, 6145, 12289, 196608, 196609})
            QTest::addRow("random %lld", qlonglong(size)) << Shape::random << size << 0 << quint32(size);
        // Low variance: too few buckets in use, q3 = 0, no triggers at all.
        for (int values : {1, 2, 3, 4, 16})
            QTest::addRow("%d values, 64 KiB", values) << Shape::alphabet << qsizetype(64 << 10) << values << 11u;
        QTest::newRow("one run, 1 MiB") << Shape::runs << qsizetype(1 << 20) << (2 << 20) << 12u;
        for (int period : {1, 2, 5, 7, 8, 13, 64})
            QTest::addRow("period %d, 40 KiB", period) << Shape::periodic << qsizetype(40 << 10) << period << 13u;
        QTest::newRow("period 4099, 3 MiB") << Shape::periodic << qsizetype(3 << 20) << 4099 << 14u;
        QTest::newRow("runs of 50, 300 KiB") << Shape::runs << qsizetype(300 << 10) << 50 << 15u;
        QTest::newRow("runs of 4000, 2.5 MiB") << Shape::runs << qsizetype(5 << 19) << 4000 << 16u;
        // Sizes of a few MiB: several chunks side by side, borders inside
        // windows and pieces.
        QRandomGenerator sizes(20261221);
        for (int k = 0; k < 6; ++k) {
            const qsizetype size = 1 + qsizetype(sizes.bounded(6 << 20));
            const Shape shape = k % 2 ? Shape::alphabet : Shape::random;
            QTest::addRow("seeded %d: %lld bytes", k, qlonglong(size)) << shape << size << 1 + int(sizes.bounded(255))
                                                                    << sizes.generate();
        }
        for (int k = 0; k < 12; ++k) {
            const qsizetype size = qsizetype(sizes.bounded(20000));
            QTest::addRow("seeded small %d: %lld bytes", k, qlonglong(size))
                << Shape::alphabet << size << 1 + int(sizes.bounded(255)) << sizes.generate();
        }
    }
    void seeded_inputs() {
        QFETCH(Shape, shape);
        QFETCH(qsizetype, size);
        QFETCH(int, parameter);
        QFETCH(quint32, seed);
        compare_with_libraries(generated(shape, size, parameter, seed));
    }

    // The hashers the insights use, in either build, give the libraries'
    // texts with TLSH's version prefix; the whole-buffer forms agree.
    void hashers_and_buffer_forms_agree() {
        const QByteArray bytes = generated(Shape::alphabet, 5 << 20, 200, 99);
        SsdeepHasher ssdeep;
        TlshHasher tlsh;
        ssdeep.update(bytes_of(bytes), size_t(bytes.size()));
        tlsh.update(bytes_of(bytes), size_t(bytes.size()));
        const QString expected_ssdeep = QString::fromStdString(library_ssdeep(bytes));
        const QString expected_tlsh = QStringLiteral("T1") + QString::fromStdString(library_tlsh(bytes));
        QCOMPARE(ssdeep.finish(), expected_ssdeep);
        QCOMPARE(tlsh.finish(), expected_tlsh);
        QCOMPARE(ssdeep_of_buffer(bytes_of(bytes), size_t(bytes.size()), 4, {}), expected_ssdeep);
        QCOMPARE(tlsh_of_buffer(bytes_of(bytes), size_t(bytes.size()), 4, {}), expected_tlsh);
        const FuzzyDigests both = fuzzy_digests(bytes);
        QCOMPARE(both.ssdeep, expected_ssdeep);
        QCOMPARE(both.tlsh, expected_tlsh);
        QCOMPARE(both.length, uint64_t(bytes.size()));
        // TLSH's checksum from a reader of the file's pass, finished after
        // the job started; a reader dropped unfinished leaves TLSH empty.
        auto reader = std::make_unique<TlshChecksumReader>();
        const FuzzyDigestJob job(bytes, JobPriority::normal, reader->checksum());
        reader->consume(bytes_of(bytes), 1000);
        reader->consume(bytes_of(bytes) + 1000, size_t(bytes.size()) - 1000);
        reader->finish();
        QCOMPARE(job.result().tlsh, expected_tlsh);
        QCOMPARE(job.result().ssdeep, expected_ssdeep);
        reader = std::make_unique<TlshChecksumReader>();
        const FuzzyDigestJob unfinished(bytes, JobPriority::normal, reader->checksum());
        reader.reset();
        QVERIFY(unfinished.result().tlsh.isEmpty());
        QCOMPARE(unfinished.result().ssdeep, expected_ssdeep);
    }

    void stopped_digests_are_empty() {
        const QByteArray bytes = generated(Shape::random, 4 << 20, 0, 5);
        StopSource source;
        source.request_stop();
        for (unsigned threads : {1u, 4u}) {
            QVERIFY(ssdeep_of(bytes_of(bytes), size_t(bytes.size()), threads, source.token()).empty());
            QVERIFY(tlsh_of(bytes_of(bytes), size_t(bytes.size()), threads, source.token()).empty());
        }
        const FuzzyDigests stopped = fuzzy_digests(bytes, source.token());
        QVERIFY(stopped.ssdeep.isEmpty() && stopped.tlsh.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestFuzzyDigests)
#include "test_fuzzy_digests.moc"
