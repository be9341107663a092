// The viewer on loaded documents: the committed mingw-w64 fixtures (icons drawn
// as a green square with a black centre, an 8x8 bitmap, a manifest) and an
// image made with the PE builder, whose resource bytes the test states itself.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "model/constants.h"
#include "model/pe_parser.h"
#include "tests/support/pe_builder.h"
#include "ui/fake_ui.h"
#include "viewer_test_data.h"
#include "views/resource_viewer.h"

using namespace lumen;
using namespace lumen::testing;
using lumen::ui::FakeUi;
using lumen::ui::MessageKind;

namespace {

QString fixture(const QString& name) { return QStringLiteral(LUMEN_FIXTURES_DIR "/") + name; }

QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<ResourceEntry> of_type(const PEParser& parser, uint64_t type) {
    QList<ResourceEntry> found;
    for (const ResourceEntry& entry : parser.resources) {
        if (entry.resource_type == type) found.append(entry);
    }
    return found;
}

QImage shown_image(const ResourceViewer& viewer) { return viewer.preview_label->pixmap().toImage(); }

QColor colour_at(const QImage& image, int x, int y) { return QColor(image.pixel(x, y)); }

// Saves the record on display through the fake and returns the written bytes.
QByteArray extract_to(ResourceViewer& viewer, FakeUi& fake, const QString& path) {
    fake.save_answers << path;
    viewer.extract_data();
    return read_file(path);
}

}  // namespace

class TestViewerFixtures : public QObject {
    Q_OBJECT

private slots:
    void fixture_previews_data();
    void fixture_previews();
    void fixture_extraction_data();
    void fixture_extraction();
    void fixture_section_byte_for_byte_data();
    void fixture_section_byte_for_byte();
    void fixture_failed_write();
    void builder_resources();
};

void TestViewerFixtures::fixture_previews_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("32-bit") << "lumen32.exe";
    QTest::newRow("64-bit") << "lumen64.exe";
}

void TestViewerFixtures::fixture_previews() {
    QFETCH(QString, file);
    PEParser parser(fixture(file));
    ResourceViewer viewer;

    const QList<ResourceEntry> icons = of_type(parser, RT_ICON);
    QCOMPARE(icons.size(), 2);
    for (const ResourceEntry& icon : icons) {
        viewer.display_resource(icon);
        const QImage image = shown_image(viewer);
        QCOMPARE(image.size(), QSize(380, 380));
        QCOMPARE(colour_at(image, 4, 4).rgb(), QColor(0x00, 0xFF, 0x66).rgb());
    }
    viewer.display_resource(icons.first());  // 32x32: the black square fills the middle
    QCOMPARE(colour_at(shown_image(viewer), 190, 190).rgb(), QColor(Qt::black).rgb());

    const QList<ResourceEntry> bitmaps = of_type(parser, RT_BITMAP);
    QCOMPARE(bitmaps.size(), 1);
    viewer.display_resource(bitmaps.first());
    QCOMPARE(shown_image(viewer).size(), QSize(380, 380));
    QCOMPARE(colour_at(shown_image(viewer), 4, 4).rgb(), QColor(0x00, 0x33, 0x11).rgb());
    QVERIFY(viewer.preview_label->text().isEmpty());

    for (const int type : {RT_GROUP_ICON, RT_MANIFEST, RT_VERSION}) {
        const QList<ResourceEntry> entries = of_type(parser, uint64_t(type));
        QCOMPARE(entries.size(), 1);
        const ResourceEntry& entry = entries.first();
        viewer.display_resource(entry);
        QVERIFY(viewer.preview_label->pixmap().isNull());
        QCOMPARE(viewer.preview_label->text(), QStringLiteral("%1\n\nID: 1\nSize: %2 bytes")
                                                   .arg(RESOURCE_TYPES().value(type), QString::number(entry.size)));
        QVERIFY(viewer.props_text->toPlainText().contains(QStringLiteral("Language: 1033\n")));
    }
    const ResourceEntry manifest = of_type(parser, RT_MANIFEST).first();
    viewer.display_resource(manifest);
    QVERIFY(viewer.hex_text->toPlainText().startsWith(QStringLiteral("00000000  ")));
    QVERIFY(manifest.data.contains("assembly"));
}

void TestViewerFixtures::fixture_extraction_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("proposed");
    QTest::addColumn<int>("header_size");
    QTest::addColumn<QSize>("decoded");  // what Qt reads back from the written file; empty: not an image
    QTest::newRow("32-bit icon") << "lumen32.exe" << RT_ICON << "resource_1.ico" << 22 << QSize(32, 32);
    QTest::newRow("64-bit icon") << "lumen64.exe" << RT_ICON << "resource_1.ico" << 22 << QSize(32, 32);
    QTest::newRow("32-bit bitmap") << "lumen32.exe" << RT_BITMAP << "resource_0.bmp" << 14 << QSize(8, 8);
    QTest::newRow("64-bit manifest") << "lumen64.exe" << RT_MANIFEST << "resource_1.xml" << 0 << QSize();
    QTest::newRow("32-bit version") << "lumen32.exe" << RT_VERSION << "resource_1.bin" << 0 << QSize();
}

void TestViewerFixtures::fixture_extraction() {
    QFETCH(QString, file);
    QFETCH(int, type);
    QFETCH(QString, proposed);
    QFETCH(int, header_size);
    QFETCH(QSize, decoded);
    PEParser parser(fixture(file));
    const ResourceEntry entry = of_type(parser, uint64_t(type)).first();
    QTemporaryDir dir;
    const QString path = dir.filePath(proposed);
    FakeUi fake;
    ResourceViewer viewer;
    viewer.display_resource(entry);
    const QByteArray written = extract_to(viewer, fake, path);

    QCOMPARE(fake.file_dialogs.size(), 1);
    QCOMPARE(fake.file_dialogs[0].dir_or_name, proposed);
    QCOMPARE(written.size(), entry.data.size() + header_size);
    QCOMPARE(written.mid(header_size), entry.data);
    QCOMPARE(fake.last_message().kind, MessageKind::Information);
    QCOMPARE(fake.last_message().text, QStringLiteral("Resource extracted to:\n") + path);
    if (decoded.isValid()) {
        // The synthesised header makes a file an image viewer opens.
        QCOMPARE(QImage(path).size(), decoded);
    }
}

void TestViewerFixtures::fixture_section_byte_for_byte_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("32-bit") << "lumen32.exe";
    QTest::newRow("64-bit") << "lumen64.exe";
}

void TestViewerFixtures::fixture_section_byte_for_byte() {
    QFETCH(QString, file);
    PEParser parser(fixture(file));
    const QByteArray image = read_file(fixture(file));
    QTemporaryDir dir;
    FakeUi fake;
    ResourceViewer viewer;
    int extracted = 0;
    for (const SectionEntry& section : parser.sections) {
        viewer.display_section(section);
        const QString path = dir.filePath(QStringLiteral("section_%1.bin").arg(extracted++));
        const QByteArray written = extract_to(viewer, fake, path);
        QCOMPARE(fake.file_dialogs.last().dir_or_name, section.name + QStringLiteral(".bin"));
        QCOMPARE(fake.last_message().text, QStringLiteral("Section extracted to:\n") + path);
        // The bytes of the file itself, read here independently of the loader.
        QCOMPARE(written, image.mid(qsizetype(section.raw_data_offset), qsizetype(section.raw_data_size)));
    }
    QVERIFY(extracted >= 10);
}

void TestViewerFixtures::fixture_failed_write() {
    PEParser parser(fixture(QStringLiteral("lumen32.exe")));
    QTemporaryDir dir;
    FakeUi fake;
    ResourceViewer viewer;
    viewer.display_resource(of_type(parser, RT_ICON).first());
    const QImage before = shown_image(viewer);
    const QByteArray written = extract_to(viewer, fake, dir.filePath(QStringLiteral("no/such/dir/icon.ico")));
    QVERIFY(written.isEmpty());
    QCOMPARE(fake.last_message().kind, MessageKind::Critical);
    QCOMPARE(fake.last_message().title, QStringLiteral("Error"));
    QVERIFY(fake.last_message().text.startsWith(QStringLiteral("Failed to extract resource:\n")));
    QVERIFY(QDir(dir.path()).isEmpty());
    QCOMPARE(shown_image(viewer), before);
    QVERIFY(viewer.current_resource.has_value());
}

void TestViewerFixtures::builder_resources() {
    const QByteArray icon = dib_icon(24, 24, Qt::red);
    const QByteArray png = png_image(64, 32, Qt::blue);
    const QByteArray bitmap = dib_bitmap(10, 20, Qt::green);
    const QByteArray manifest = QByteArrayLiteral("<?xml version=\"1.0\"?><assembly/>");
    PEBuilder builder;
    builder.add_section(".text", QByteArray(0x40, '\xC3'))
        .add_resource({uint32_t(RT_ICON), uint32_t(1), 1033, icon})
        .add_resource({uint32_t(RT_ICON), uint32_t(2), 1033, png})
        .add_resource({uint32_t(RT_BITMAP), QStringLiteral("LOGO"), 1033, bitmap})
        .add_resource({uint32_t(RT_MANIFEST), uint32_t(1), 0, manifest})
        .add_resource({uint32_t(RT_ICON), uint32_t(3), 1033, QByteArray(5, '\x28')});
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("built.exe"));
    QVERIFY(builder.write(path));
    PEParser parser(path);

    struct Expected {
        uint64_t type;
        uint64_t id;
        QByteArray data;
        QSize shown;  // empty: the summary text
    };
    const QList<Expected> expected = {
        {RT_BITMAP, 0, bitmap, QSize(190, 380)},
        {RT_ICON, 1, icon, QSize(380, 380)},
        {RT_ICON, 2, png, QSize(380, 190)},
        {RT_ICON, 3, QByteArray(5, '\x28'), QSize()},
        {RT_MANIFEST, 1, manifest, QSize()},
    };
    ResourceViewer viewer;
    for (const Expected& want : expected) {
        const QString name = QStringLiteral("type %1 id %2").arg(want.type).arg(want.id);
        const auto found = std::find_if(parser.resources.cbegin(), parser.resources.cend(),
                                        [&](const ResourceEntry& entry) {
                                            return entry.resource_type == want.type && entry.resource_id == want.id;
                                        });
        QVERIFY2(found != parser.resources.cend(), qPrintable(name));
        QCOMPARE(found->data, want.data);
        viewer.display_resource(*found);
        if (want.shown.isValid()) {
            QCOMPARE(shown_image(viewer).size(), want.shown);
        } else {
            QVERIFY2(viewer.preview_label->pixmap().isNull(), qPrintable(name));
            QVERIFY(viewer.preview_label->text().contains(QStringLiteral("\nSize: %1 bytes").arg(want.data.size())));
        }
    }
}

QTEST_MAIN(TestViewerFixtures)
#include "test_viewer_fixtures.moc"
