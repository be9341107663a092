// Reads of the image at RVAs and file offsets, as the directory readers of
// the load make them: the same bytes as pecoff's reads through the open file,
// slices of the image where one run of file bytes holds them, and still
// there once the file is closed.
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "model/image_reader.h"
#include "model/pe_parser.h"
#include "tests/support/pe_builder.h"

using namespace lumen;
using namespace lumen::testing;

namespace {

constexpr uint32_t kFirst = 0x1000;   // the first section: 0x200 raw bytes, mapped to 0x1000
constexpr uint32_t kSecond = 0x2000;  // the second section: 0x200 raw bytes

QByteArray counting(qsizetype size, int from) {
    QByteArray b(size, '\0');
    for (qsizetype i = 0; i < size; ++i) b[i] = char((from + i) & 0xFF);
    return b;
}

// Whether `part` points into `whole`'s buffer.
bool inside(const QByteArray& part, const QByteArray& whole) {
    return part.constData() >= whole.constData() && part.constData() + part.size() <= whole.constData() + whole.size();
}

}  // namespace

class TestImageReader : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    std::unique_ptr<PEParser> doc;

private slots:
    void initTestCase() {
        PEBuilder b;
        // Zeros from 0x1200 up to the second section.
        const BuilderSection first{".text", counting(0x200, 1), 0x60000020, 0x1000u, std::nullopt, std::nullopt};
        b.add_section(first);
        b.add_section(".data", counting(0x200, 0x80), 0xC0000040);
        const QString path = dir.filePath(QStringLiteral("image.exe"));
        QVERIFY(b.write(path));
        doc = std::make_unique<PEParser>(path);
        QCOMPARE(doc->sections().size(), 2);
        QCOMPARE(doc->sections()[1].virtual_address, uint64_t(kSecond));
    }

    void at_rva_reads_as_the_loader_maps_data() {
        QTest::addColumn<quint64>("rva");
        QTest::addColumn<quint64>("size");
        QTest::addColumn<bool>("one_run");
        QTest::newRow("inside a section") << quint64(kFirst + 0x10) << quint64(16) << true;
        QTest::newRow("a whole section's raw data") << quint64(kFirst) << quint64(0x200) << true;
        QTest::newRow("the headers") << quint64(0) << quint64(2) << true;
        QTest::newRow("into the zero-filled tail") << quint64(kFirst + 0x1F0) << quint64(0x20) << false;
        QTest::newRow("from the zeros into the next section") << quint64(kSecond - 8) << quint64(0x18) << false;
        QTest::newRow("across a whole zero-filled tail") << quint64(kFirst + 0x100) << quint64(0x1000) << false;
        QTest::newRow("past the end of the image") << quint64(kSecond + 0x1F0) << quint64(0x2000) << false;
        QTest::newRow("outside the image") << quint64(0x100000) << quint64(4) << false;
        QTest::newRow("nothing, outside the image") << quint64(0x100000) << quint64(0) << false;
    }
    void at_rva_reads_as_the_loader_maps() {
        QFETCH(quint64, rva);
        QFETCH(quint64, size);
        QFETCH(bool, one_run);
        const ImageReader reader(doc->image(), doc->pe());
        const auto expected = doc->pe().read_rva(rva, size);
        const auto got = reader.at_rva(rva, size);
        QCOMPARE(bool(got), bool(expected));
        if (!got) return;
        QCOMPARE(*got, QByteArray(reinterpret_cast<const char*>(expected->data()), qsizetype(expected->size())));
        QCOMPARE(inside(*got, doc->image()), one_run);
    }

    void in_section_stays_in_the_raw_data() {
        const ImageReader reader(doc->image(), doc->pe());
        const auto tail = reader.in_section(kFirst + 0x1F0, 0x100);
        QVERIFY(tail);
        QCOMPARE(*tail, counting(0x10, 1 + 0x1F0));  // cut at the raw data's end, not read on as zeros
        QVERIFY(inside(*tail, doc->image()));
        QVERIFY(!reader.in_section(kFirst + 0x200, 4));  // the zero-filled tail is no raw data
        QCOMPARE(*reader.in_section(kSecond, 4), counting(4, 0x80));
        QCOMPARE(reader.at_offset(doc->image().size() - 3, 16), doc->image().right(3));
        QVERIFY(reader.at_offset(doc->image().size(), 16).isEmpty());
    }

    void reads_outlive_the_open_file() {
        const ImageReader reader(doc->image(), doc->pe());
        const QByteArray before = *reader.at_rva(kFirst + 0x1F0, 0x20);
        doc->close();
        QVERIFY(!doc->pe().read_rva(kFirst, 4));
        QCOMPARE(*reader.at_rva(kFirst + 0x1F0, 0x20), before);
    }
};

QTEST_GUILESS_MAIN(TestImageReader)
#include "test_image_reader.moc"
