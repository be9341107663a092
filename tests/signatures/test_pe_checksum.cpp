// The PE checksum: the sum worked out by hand on small buffers, the values
// mingw-w64's linker and osslsigncode stored in real files, and a file
// changed after its checksum was set.
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "pecoff/checksum.h"
#include "pecoff/file_handle.h"
#include "pecoff/pe_file.h"

using pecoff::ChecksumStatus;

namespace {

// The bytes are held by a shared owner that goes to the handle together with the pointer into it,
// so the buffer does not depend on the caller's array. A failed open returns null and its error
// text is dropped.
std::unique_ptr<pecoff::PEFile> open_bytes(const QByteArray& bytes) {
    auto owner = std::make_shared<QByteArray>(bytes);
    auto handle = pecoff::FileHandle::over_memory(reinterpret_cast<const uint8_t*>(owner->constData()),
                                                  uint64_t(owner->size()), owner);
    std::string error;
    return pecoff::PEFile::open(std::move(handle), "image", error);
}

QByteArray fixture(const QString& name) {
    QFile f(QStringLiteral(LUMEN_FIXTURES_DIR "/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The PE header's offset is read from the low two bytes at 0x3C, enough for headers below 64 KiB.
// 24 bytes of signature and COFF header follow, and the checksum is 64 bytes into the optional
// header in PE32 and PE32+ alike: a header at 0x80 gives 128 + 24 + 64 = 216, or 0xD8.
qsizetype field_offset(const QByteArray& b) {
    return qsizetype(uint8_t(b[0x3C]) | uint8_t(b[0x3D]) << 8) + 24 + 64;
}

}  // namespace

class TestPeChecksum : public QObject {
    Q_OBJECT

private slots:
    void sums_by_hand_data();
    void sums_by_hand();
    void any_split_gives_the_same_sum();
    void large_buffers_data();
    void large_buffers();
    void stored_by_producers_data();
    void stored_by_producers();
    void osslsigncode_checksum();
};

void TestPeChecksum::sums_by_hand_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<quint64>("field");
    QTest::addColumn<quint32>("expected");
    // Words are little-endian; the field's four bytes count as zero; the
    // carry out of bit 15 is added back; the length is added last.
    QTest::newRow("empty") << QByteArray() << quint64(100) << quint32(0);
    // A field at 100 lies past the end, so nothing is zeroed: 0x0201 + 0x0403 = 0x0604, plus the
    // length 4 gives 0x0608.
    QTest::newRow("two words") << QByteArray::fromHex("01020304") << quint64(100)
                               << quint32(0x0201 + 0x0403 + 4);
    QTest::newRow("carry folded back") << QByteArray::fromHex("ffffffff") << quint64(100)
                                       << quint32(0xFFFF + 4);  // 0xFFFF + 0xFFFF = 0x1FFFE -> 0xFFFF
    QTest::newRow("odd last byte") << QByteArray::fromHex("ffff010005") << quint64(100)
                                   << quint32(0x0006 + 5);  // 0xFFFF + 1 -> 0x0001, + 0x0005
    // The field covers bytes 2 to 5, so the two middle words vanish: 0x0010 + 0x0020 + 8 = 0x38.
    QTest::newRow("field counted as zero") << QByteArray::fromHex("1000aabbccdd2000") << quint64(2)
                                           << quint32(0x0010 + 0x0020 + 8);
    QTest::newRow("field at an odd offset") << QByteArray::fromHex("0102aabbccdd0304") << quint64(1)
                                            << quint32(0x0001 + 0xDD00 + 0x0403 + 8);  // bytes 1-4 zero
    // The field would end at byte 6 of a 4-byte buffer. The two bytes that exist still count as
    // zero, and nothing past the end may be read.
    QTest::newRow("field cut by the end") << QByteArray::fromHex("0700aabb") << quint64(2)
                                          << quint32(0x0007 + 4);
}

void TestPeChecksum::sums_by_hand() {
    QFETCH(QByteArray, bytes);
    QFETCH(quint64, field);
    QFETCH(quint32, expected);
    QCOMPARE(
        pecoff::compute_checksum(reinterpret_cast<const uint8_t*>(bytes.constData()), uint64_t(bytes.size()), field),
        expected);
}

// Piece sizes of 1, 3, 7 and 9999 end updates in the middle of a word and inside the field, so the
// accumulator has to carry the odd byte and its position from one update to the next.
void TestPeChecksum::any_split_gives_the_same_sum() {
    const QByteArray b = fixture("lumen64.exe");
    QVERIFY(!b.isEmpty());
    const auto* data = reinterpret_cast<const uint8_t*>(b.constData());
    const uint64_t field = uint64_t(field_offset(b));
    const uint32_t whole = pecoff::compute_checksum(data, uint64_t(b.size()), field);
    for (const uint64_t piece : {1ull, 3ull, 7ull, 4096ull, 9999ull}) {
        pecoff::ChecksumAccumulator acc(field);
        for (uint64_t at = 0; at < uint64_t(b.size()); at += piece)
            acc.update(data + at, std::min<uint64_t>(piece, uint64_t(b.size()) - at));
        QCOMPARE(acc.finish(), whole);
    }
}

// The routine word by word, folding after every word, as the reference
// the summing in bulk must agree with.
static uint32_t folded_word_by_word(const QByteArray& b, uint64_t field) {
    // The sum is at most 0xFFFF after each fold. Adding one more word gives at most 0x1FFFE, which
    // folds to 0xFFFF, so one fold per word is enough.
    uint32_t sum = 0;
    for (qsizetype i = 0; i < b.size(); i += 2) {
        // Reads a zero for the field's four bytes and for a position past the end, which pads the
        // last word of an odd length.
        auto byte = [&](qsizetype k) {
            return k < b.size() && (uint64_t(k) < field || uint64_t(k) >= field + 4) ? uint8_t(b[k]) : uint8_t(0);
        };
        sum += uint32_t(byte(i)) | uint32_t(byte(i + 1)) << 8;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    // The length is added after the last fold and is not folded itself, so the result can exceed
    // 16 bits.
    return sum + uint32_t(b.size());
}

void TestPeChecksum::large_buffers_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<quint64>("field");
    // Big enough that the bulk sum empties its lanes several times; words
    // of 0xFFFF fill them fastest.
    QByteArray noise(3 << 20, Qt::Uninitialized);
    // A fixed seed makes the noise the same on each run. It must not be zero, because the xorshift
    // steps below would then give zeros for ever.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (char& c : noise) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        c = char(state >> 24);
    }
    QTest::newRow("noise, field near the start") << noise << quint64(0xD8);
    // The length becomes 3145725. The field at 0x10001 touches three words, the first and last of
    // them by one byte each.
    QTest::newRow("noise, odd length, field at an odd offset") << noise.left(noise.size() - 3) << quint64(0x10001);
    QTest::newRow("all ones") << QByteArray(2 << 20, char(0xFF)) << quint64(0x98);
    // 65536 words less the two of the field leave 65534 words of 0xFFFF. Folding ends at 0xFFFF,
    // not 0, so a plain remainder by 0xFFFF would be wrong: expected is 0xFFFF + 0x20000 =
    // 0x2FFFF. The row of zeros is the opposite case and must stay at 0 plus the length.
    QTest::newRow("all ones but the field, sum a multiple of 0xFFFF") << QByteArray(0x20000, char(0xFF)) << quint64(8);
    QTest::newRow("zeros") << QByteArray(1 << 20, '\0') << quint64(0x98);
}

void TestPeChecksum::large_buffers() {
    QFETCH(QByteArray, bytes);
    QFETCH(quint64, field);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    const uint32_t expected = folded_word_by_word(bytes, field);
    QCOMPARE(pecoff::compute_checksum(data, uint64_t(bytes.size()), field), expected);
    pecoff::ChecksumAccumulator acc(field);
    // The pieces grow as 1, 4, 13, 40, 121, so updates start at 0, 1, 5, 18 and 58, on odd and
    // even offsets. `at` advances by the old piece before the next size is worked out; std::min
    // trims the last piece.
    for (uint64_t at = 0, piece = 1; at < uint64_t(bytes.size()); at += piece, piece = piece * 3 + 1)
        acc.update(data + at, std::min<uint64_t>(piece, uint64_t(bytes.size()) - at));
    QCOMPARE(acc.finish(), expected);
}

void TestPeChecksum::stored_by_producers_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<int>("state");
    const int matches = int(ChecksumStatus::State::matches), differs = int(ChecksumStatus::State::differs),
              not_set = int(ChecksumStatus::State::not_set);
    // mingw-w64's ld sets the checksum of the fixtures it links.
    for (const char* f : {"lumen32.exe", "lumen64.exe", "lumen_debug.exe", "lumen_exports.dll"})
        QTest::addRow("%s as linked", f) << f << "" << matches;
    QTest::newRow("one byte changed") << "lumen32.exe" << "flip" << differs;
    QTest::newRow("one byte appended") << "lumen64.exe" << "append" << differs;
    // A stored value of zero means no checksum was set, which is a state of its own and not a
    // mismatch.
    QTest::newRow("field zero") << "lumen32.exe" << "zero" << not_set;
    QTest::newRow("osslsigncode-signed") << "signed/lumen32_signed.exe" << "" << matches;
}

void TestPeChecksum::stored_by_producers() {
    QFETCH(QString, file);
    QFETCH(QString, edit);
    QFETCH(int, state);
    QByteArray b = fixture(file);
    QVERIFY(!b.isEmpty());
    const qsizetype field = field_offset(b);
    // Each edit leaves the stored field alone except "zero", so "flip" and "append" make the
    // computed sum move away from the stored one.
    if (edit == "flip") b[0x420] = char(b[0x420] ^ 1);
    if (edit == "append") b.append('\x01');
    if (edit == "zero") b.replace(field, 4, QByteArray(4, '\0'));
    auto pe = open_bytes(b);
    QVERIFY(pe);
    // The library's own way to the field must agree with the test's before the values are
    // compared.
    QCOMPARE(pecoff::checksum_field_offset(*pe), uint64_t(field));
    const auto status = pecoff::check_checksum(*pe);
    QVERIFY(status);
    QCOMPARE(int(status->state), state);
    QCOMPARE(status->stored, pe->optional_header().checksum);
    // The sum must be computed in each state, also when no checksum is stored.
    QCOMPARE(status->computed, pecoff::compute_checksum(reinterpret_cast<const uint8_t*>(b.constData()),
                                                        uint64_t(b.size()), uint64_t(field)));
}

// osslsigncode rewrites the checksum when it signs and prints it when it
// verifies; both must be what we compute over the signed file.
void TestPeChecksum::osslsigncode_checksum() {
    if (QStandardPaths::findExecutable("osslsigncode").isEmpty())
        QSKIP("osslsigncode is needed (scripts/setup.sh --test installs it)");
    const QString file = QStringLiteral(LUMEN_FIXTURES_DIR "/signed/lumen32_signed.exe");
    QProcess p;
    // Standard error is read together with standard output, so the checksum line is found on
    // either, and a failure prints all that the tool said.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("osslsigncode", {"verify", "-in", file});
    QVERIFY(p.waitForFinished(60000));
    const QString out = QString::fromUtf8(p.readAll());
    static const QRegularExpression line("PE checksum\\s*:\\s*([0-9A-Fa-f]+)");
    const auto m = line.match(out);
    QVERIFY2(m.hasMatch(), qPrintable(out));
    std::string error;
    auto pe = pecoff::PEFile::open(file.toStdString(), error);
    QVERIFY2(pe, error.c_str());
    const auto status = pecoff::check_checksum(*pe);
    QVERIFY(status);
    // The tool prints the value in hexadecimal, hence base 16. Together with the next check this
    // ties three values to one: printed, computed and stored.
    QCOMPARE(status->computed, m.captured(1).toUInt(nullptr, 16));
    QCOMPARE(status->stored, status->computed);
}

QTEST_GUILESS_MAIN(TestPeChecksum)
#include "test_pe_checksum.moc"
