// The viewer on loaded documents: the committed mingw-w64 fixtures (icons drawn
// as a green square with a black centre, an 8x8 bitmap, a manifest) and an
// image made with the PE builder, whose resource bytes the test states itself.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <memory>

#include "core/constants.h"
#include "model/pe_parser.h"
#include "tests/support/file_io.h"
#include "tests/support/pe_builder.h"
#include "ui/fake_ui.h"
#include "viewer_test_data.h"
#include "views/hex_view.h"
#include "views/resource_viewer.h"

using namespace lumen;
using namespace lumen::testing;
using lumen::ui::FakeUi;
using lumen::ui::MessageKind;

namespace {

using lumen::testing::read_file;

// LUMEN_FIXTURES_DIR has to expand to a quoted string literal, because it is joined to the slash
// at compile time.
QString fixture(const QString& name) { return QStringLiteral(LUMEN_FIXTURES_DIR "/") + name; }

// Copies the matching entries in the parser's own order, which the callers that index the result
// or take first() depend on. No match gives an empty list, and first() must not be called on that.
QList<ResourceEntry> of_type(const PEParser& parser, uint64_t type) {
    QList<ResourceEntry> found;
    for (const ResourceEntry& entry : parser.resources()) {
        if (entry.resource_type == type) found.append(entry);
    }
    return found;
}

// While the label shows text it has no pixmap, and the image returned here is null.
QImage shown_image(const ResourceViewer& viewer) { return viewer.preview_label->pixmap().toImage(); }

// The point must lie inside the image. The colour comes back opaque, since this QColor constructor
// ignores alpha, so it can be compared with plain RGB colours.
QColor colour_at(const QImage& image, int x, int y) { return QColor(image.pixel(x, y)); }

// Saves the record on display through the fake and returns the written bytes.
QByteArray extract_to(ResourceViewer& viewer, FakeUi& fake, const QString& path) {
    // The answer has to be queued before extract_data() runs, because the save dialog is answered
    // from this list during that call.
    fake.save_answers << path;
    viewer.extract_data();
    // A file that was not written reads as an empty array, which fixture_failed_write relies on.
    return read_file(path);
}

// What Qt's ICO reader makes of an .ico file: QImageReader reports the size and
// pixel format of the directory entry, read() decodes the data behind it.
struct IcoReadBack {
    QSize listed;
    QImage::Format listed_format;
    QImage image;
};

// Reads an icon file in two stages, so that a wrong directory entry can be told apart from image
// data that does not decode. A failed decode leaves the image null while the listed values stay
// filled in.
IcoReadBack read_ico(const QString& path) {
    QImageReader reader(path, "ico");
    // With detection on, the reader could choose another format from the file's content. These
    // checks are about the ICO reader, so the format is fixed.
    reader.setAutoDetectImageFormat(false);
    // Size and format are asked for before read(), while the reader still stands at the first
    // directory entry.
    IcoReadBack back{reader.size(), reader.imageFormat(), QImage()};
    back.image = reader.read();
    return back;
}

// The format Qt's ICO reader lists for an entry of `bits` bits per pixel (it
// lists every paletted depth as Indexed8).
QImage::Format listed_format(int bits) {
    switch (bits) {
    case 24: return QImage::Format_RGB32;
    case 32: return QImage::Format_ARGB32;
    // Depths 1, 4 and 8 all end here, so the listed format cannot tell them apart. The callers
    // therefore also compare the bit count stored in the file.
    default: return QImage::Format_Indexed8;
    }
}

// Loads a built image holding `icon` as RT_ICON 1 and extracts that resource to `path`.
QByteArray extract_built_icon(const QByteArray& icon, const QString& path) {
    // Takes the icon through the whole path: build an image, parse it, display the resource, save
    // it. Failures before the display return an empty array, because QVERIFY and QCOMPARE cannot
    // be used in a function that returns a value. The caller's first comparison then fails.
    PEBuilder builder;
    builder.add_section(".text", QByteArray(0x40, '\xC3')).add_resource({uint32_t(RT_ICON), uint32_t(1), 1033, icon});
    // The image needs a name of its own, as `path` is where the extracted icon goes.
    const QString image_path = path + QStringLiteral(".exe");
    if (!builder.write(image_path)) return QByteArray();
    PEParser parser(image_path);
    const QList<ResourceEntry> icons = of_type(parser, RT_ICON);
    // The parsed bytes must equal the input before the viewer is involved, so a later mismatch
    // points at the extraction and not at the builder or parser.
    if (icons.size() != 1 || icons.first().data != icon) return QByteArray();
    FakeUi fake;
    ResourceViewer viewer;
    viewer.display_resource(icons.first());
    return extract_to(viewer, fake, path);
}

}  // namespace

// Qt Test runs the private slots. A slot ending in _data fills a table for the slot of the same
// name, which then runs once per row; the two slots without a table run once. Column names and
// types must match the QFETCH lines.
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
    void fixture_icons_read_back_data();
    void fixture_icons_read_back();
    void builder_icons_read_back_data();
    void builder_icons_read_back();
    void builder_resources();
};

void TestViewerFixtures::fixture_previews_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("32-bit") << "lumen32.exe";
    QTest::newRow("64-bit") << "lumen64.exe";
}

// One viewer shows all the resources in turn, so the test also checks that a new record replaces
// what the previous one left: picture after picture, then text after picture.
void TestViewerFixtures::fixture_previews() {
    QFETCH(QString, file);
    PEParser parser(fixture(file));
    ResourceViewer viewer;

    const QList<ResourceEntry> icons = of_type(parser, RT_ICON);
    // This count also guards the loop below, which uses the same index for `sizes`. A mismatch
    // returns from the test at once.
    QCOMPARE(icons.size(), 2);
    // Shown at their own sizes, 32x32 and 16x16, never enlarged.
    const QList<QSize> sizes = {QSize(32, 32), QSize(16, 16)};
    for (int i = 0; i < icons.size(); ++i) {
        viewer.display_resource(icons[i]);
        const QImage image = shown_image(viewer);
        QCOMPARE(image.size(), sizes[i]);
        // The corner lies outside the black centre, so it must have the background green.
        QCOMPARE(colour_at(image, 0, 0).rgb(), QColor(0x00, 0xFF, 0x66).rgb());
        QVERIFY(viewer.preview_info->text().startsWith(
            QStringLiteral("%1 x %2 pixels, ").arg(sizes[i].width()).arg(sizes[i].height())));
    }
    viewer.display_resource(icons.first());  // 32x32: the black square fills the middle
    QCOMPARE(colour_at(shown_image(viewer), 16, 16).rgb(), QColor(Qt::black).rgb());

    const QList<ResourceEntry> bitmaps = of_type(parser, RT_BITMAP);
    QCOMPARE(bitmaps.size(), 1);
    viewer.display_resource(bitmaps.first());
    QCOMPARE(shown_image(viewer).size(), QSize(8, 8));
    QCOMPARE(colour_at(shown_image(viewer), 0, 0).rgb(), QColor(0x00, 0x33, 0x11).rgb());
    // A label holds either a picture or a text, so a bitmap on display leaves no summary behind.
    QVERIFY(viewer.preview_label->text().isEmpty());
    QCOMPARE(viewer.preview_info->text(), QStringLiteral("8 x 8 pixels, 24-bit"));

    // These types have no picture of their own. The label must drop the bitmap shown before and
    // give type name, ID and size instead.
    for (const int type : {RT_GROUP_ICON, RT_MANIFEST, RT_VERSION}) {
        const QList<ResourceEntry> entries = of_type(parser, uint64_t(type));
        QCOMPARE(entries.size(), 1);
        const ResourceEntry& entry = entries.first();
        viewer.display_resource(entry);
        QVERIFY(viewer.preview_label->pixmap().isNull());
        // Both values go in through one arg() call, so a percent sign in the type name would not
        // be taken for a placeholder.
        QCOMPARE(viewer.preview_label->text(), QStringLiteral("%1\n\nID: 1\nSize: %2 bytes")
                                                   .arg(RESOURCE_TYPES().value(type), QString::number(entry.size)));
        QVERIFY(viewer.props_text->toPlainText().contains(QStringLiteral("Language: 1033\n")));
    }
    // The manifest's XML and the version resource's strings show over their summaries.
    const ResourceEntry version = of_type(parser, RT_VERSION).first();
    viewer.display_resource(version);
    // The viewer is never shown on screen here, so isVisible() would be false in any case.
    // isHidden() tells whether the widget itself has been hidden.
    QVERIFY(!viewer.preview_text->isHidden());
    QVERIFY2(viewer.preview_text->toPlainText().contains(QStringLiteral("File version (fixed): 1.2.3.4")),
             qPrintable(viewer.preview_text->toPlainText()));
    QVERIFY(viewer.preview_text->toPlainText().contains(QStringLiteral(": Brackenfold Software")));
    const ResourceEntry manifest = of_type(parser, RT_MANIFEST).first();
    viewer.display_resource(manifest);
    QVERIFY(!viewer.preview_text->isHidden());
    QVERIFY(viewer.preview_text->toPlainText().contains(QStringLiteral("<assembly")));
    // The text widget returns its lines joined by \n, so this equality needs a manifest stored
    // with the same line ends.
    QCOMPARE(viewer.preview_text->toPlainText(), QString::fromUtf8(manifest.data));
    QVERIFY(viewer.hex_text->line_text(0).startsWith(QStringLiteral("00000000  ")));
    QVERIFY(manifest.data.contains("assembly"));
}

void TestViewerFixtures::fixture_extraction_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("proposed");
    // Bytes the viewer puts before the resource data. An icon file gets a 6-byte directory header
    // and one 16-byte entry, 22 in all; a bitmap gets the 14-byte file header; 0 means the data is
    // saved as it is.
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
    // The length check rules out bytes after the data, and the next comparison shows that the data
    // follows the header unchanged.
    QCOMPARE(written.size(), entry.data.size() + header_size);
    QCOMPARE(written.mid(header_size), entry.data);
    QCOMPARE(fake.last_message().kind, MessageKind::Information);
    QCOMPARE(fake.last_message().text, QStringLiteral("Resource extracted to:\n") + path);
    // A default QSize is invalid, which marks the rows whose output is not an image.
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
    for (const SectionEntry& section : parser.sections()) {
        viewer.display_section(section);
        // The running number keeps the paths distinct whatever the sections are called. The
        // proposed name, checked below, comes from the section itself.
        const QString path = dir.filePath(QStringLiteral("section_%1.bin").arg(extracted++));
        const QByteArray written = extract_to(viewer, fake, path);
        QCOMPARE(fake.file_dialogs.last().dir_or_name, section.name + QStringLiteral(".bin"));
        QCOMPARE(fake.last_message().text, QStringLiteral("Section extracted to:\n") + path);
        // The bytes of the file itself, read here independently of the loader.
        QCOMPARE(written, image.mid(qsizetype(section.raw_data_offset), qsizetype(section.raw_data_size)));
    }
    // Without a lower bound, an empty section list would pass, since the loop would have compared
    // nothing.
    QVERIFY(extracted >= 10);
}

// A failed save must report the error, leave nothing on disk and keep both the preview and the
// current record as they were.
void TestViewerFixtures::fixture_failed_write() {
    PEParser parser(fixture(QStringLiteral("lumen32.exe")));
    QTemporaryDir dir;
    FakeUi fake;
    ResourceViewer viewer;
    viewer.display_resource(of_type(parser, RT_ICON).first());
    const QImage before = shown_image(viewer);
    // The parent directories do not exist, so the file cannot be opened for writing.
    const QByteArray written = extract_to(viewer, fake, dir.filePath(QStringLiteral("no/such/dir/icon.ico")));
    QVERIFY(written.isEmpty());
    QCOMPARE(fake.last_message().kind, MessageKind::Critical);
    QCOMPARE(fake.last_message().title, QStringLiteral("Error"));
    QVERIFY(fake.last_message().text.startsWith(QStringLiteral("Failed to extract resource:\n")));
    // This covers the missing parents too: the attempt must not have created them.
    QVERIFY(QDir(dir.path()).isEmpty());
    QCOMPARE(shown_image(viewer), before);
    QVERIFY(viewer.current_resource.has_value());
}

void TestViewerFixtures::fixture_icons_read_back_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("32-bit") << "lumen32.exe";
    QTest::newRow("64-bit") << "lumen64.exe";
}

// Checks the generated directory entry against the icon data behind it, both as raw fields and as
// Qt's reader understands them.
void TestViewerFixtures::fixture_icons_read_back() {
    QFETCH(QString, file);
    PEParser parser(fixture(file));
    QTemporaryDir dir;
    FakeUi fake;
    ResourceViewer viewer;
    QList<QSize> sizes;
    for (const ResourceEntry& icon : of_type(parser, RT_ICON)) {
        viewer.display_resource(icon);
        const QString path = dir.filePath(QStringLiteral("icon_%1.ico").arg(icon.resource_id));
        const QByteArray written = extract_to(viewer, fake, path);
        QCOMPARE(written.mid(22), icon.data);
        const IcoReadBack back = read_ico(path);
        QVERIFY2(!back.image.isNull(), qPrintable(path));
        // The entry describes the image the data holds.
        QCOMPARE(back.listed, back.image.size());
        // The bit count sits at offset 14 of the bitmap header, after the header size, width and
        // height of 4 bytes each and the 2-byte plane count.
        const uint16_t bits = qFromLittleEndian<uint16_t>(icon.data.constData() + 14);
        // In the file the bit count is at offset 12, which is 6 bytes of directory header plus 6
        // bytes into the entry.
        QCOMPARE(qFromLittleEndian<uint16_t>(written.constData() + 12), bits);
        QCOMPARE(back.listed_format, listed_format(bits));
        sizes.append(back.image.size());
    }
    // Comparing the whole list at the end also catches a missing icon, which the loop alone would
    // pass over.
    QCOMPARE(sizes, QList<QSize>({QSize(32, 32), QSize(16, 16)}));
}

void TestViewerFixtures::builder_icons_read_back_data() {
    QTest::addColumn<QByteArray>("icon");
    QTest::addColumn<QSize>("size");  // of the entry and of the decoded image
    // Bits per pixel expected in the entry. The PNG rows expect 32, and so do the rows whose
    // bitmap header cannot be used.
    QTest::addColumn<int>("bits");
    // Colour count expected in the entry, a field of one byte. It is 0 for 24 and 32 bits and for
    // PNG, and also for a full 8-bit palette, because 256 does not fit.
    QTest::addColumn<int>("colours");
    QTest::addColumn<bool>("decodes");
    QTest::newRow("1 bit, 16 px") << paletted_icon(16, 16, 1, Qt::white) << QSize(16, 16) << 1 << 2 << true;
    QTest::newRow("4 bits, 32 px") << paletted_icon(32, 32, 4, Qt::blue) << QSize(32, 32) << 4 << 16 << true;
    // The palette is smaller than the depth allows, so the entry must state 3 and not the 16 that
    // 4 bits would give.
    QTest::newRow("4 bits, 3 colours used") << paletted_icon(16, 16, 4, Qt::blue, 3) << QSize(16, 16) << 4 << 3
                                            << true;
    QTest::newRow("8 bits, 48 px") << paletted_icon(48, 48, 8, Qt::red) << QSize(48, 48) << 8 << 0 << true;
    QTest::newRow("8 bits, 256 px") << paletted_icon(256, 256, 8, Qt::red) << QSize(256, 256) << 8 << 0 << true;
    QTest::newRow("24 bits, 16 px") << dib_icon(16, 16, Qt::green, 24) << QSize(16, 16) << 24 << 0 << true;
    QTest::newRow("24 bits, 48 px") << dib_icon(48, 48, Qt::green, 24) << QSize(48, 48) << 24 << 0 << true;
    QTest::newRow("32 bits, 32 px") << dib_icon(32, 32, Qt::red) << QSize(32, 32) << 32 << 0 << true;
    QTest::newRow("32 bits, 256 px") << dib_icon(256, 256, Qt::red) << QSize(256, 256) << 32 << 0 << true;
    QTest::newRow("PNG 48x16") << png_image(48, 16, Qt::blue) << QSize(48, 16) << 32 << 0 << true;
    QTest::newRow("PNG 256 px") << png_image(256, 256, Qt::blue) << QSize(256, 256) << 32 << 0 << true;
    // Cut or foreign data: the entry is read from what is there, nothing past the end.
    QTest::newRow("PNG cut after its size") << png_image(48, 16, Qt::blue).left(24) << QSize(48, 16) << 32 << 0
                                            << false;
    // In a PNG the width and height take bytes 16 to 23. The row above keeps 24 bytes and so still
    // has 48x16; with 23 the height lacks its last byte, and the entry falls back to 256x256 at 32
    // bits.
    QTest::newRow("PNG cut inside its size") << png_image(48, 16, Qt::blue).left(23) << QSize(256, 256) << 32 << 0
                                             << false;
    // An icon's bitmap header states twice the image height, to count the mask as well: 48 gives
    // 24. The 40 bytes are enough to fill the entry, though there are no pixels to decode.
    QTest::newRow("bitmap header alone") << info_header(24, 48, 4) << QSize(24, 24) << 4 << 16 << false;
    // One byte short of the 40-byte header, so none of its fields are used and the fallback values
    // apply, not the 8 bits it states.
    QTest::newRow("bitmap header cut short") << info_header(24, 48, 8).left(39) << QSize(256, 256) << 32 << 0
                                             << false;
    // The header is complete and data follows it, so it is the width of -16 alone that leads to
    // the fallback size.
    QTest::newRow("negative width") << info_header(-16, 32, 32) + QByteArray(2048, 'x') << QSize(256, 256) << 32
                                    << 0 << false;
    // At 300 bytes this is long enough for a header, so the fallback depends on the content and
    // not on the length.
    QTest::newRow("garbage") << QByteArray(300, '\xA5') << QSize(256, 256) << 32 << 0 << false;
}

void TestViewerFixtures::builder_icons_read_back() {
    QFETCH(QByteArray, icon);
    QFETCH(QSize, size);
    QFETCH(int, bits);
    QFETCH(int, colours);
    QFETCH(bool, decodes);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("icon.ico"));
    const QByteArray written = extract_built_icon(icon, path);
    // This comes first for a reason: the icon is never empty, so an empty or too short result
    // stops the test here, before the header bytes are indexed.
    QCOMPARE(written.mid(22), icon);
    QCOMPARE(uint8_t(written[6]), uint8_t(size.width() & 0xFF));  // 0 stands for 256
    QCOMPARE(uint8_t(written[7]), uint8_t(size.height() & 0xFF));
    QCOMPARE(int(uint8_t(written[8])), colours);
    QCOMPARE(qFromLittleEndian<uint16_t>(written.constData() + 10), uint16_t(1));
    QCOMPARE(int(qFromLittleEndian<uint16_t>(written.constData() + 12)), bits);
    // The entry ends with the length of the data at offset 14 and its position at offset 18. With
    // a single entry the data starts right after the header, at 6 + 16 = 22.
    QCOMPARE(qFromLittleEndian<uint32_t>(written.constData() + 14), uint32_t(icon.size()));
    QCOMPARE(qFromLittleEndian<uint32_t>(written.constData() + 18), uint32_t(22));

    const IcoReadBack back = read_ico(path);
    // The listed size and format are compared even for rows that do not decode, since the entry
    // must be readable whatever follows it.
    QCOMPARE(back.listed, size);
    QCOMPARE(back.listed_format, listed_format(bits));
    QCOMPARE(!back.image.isNull(), decodes);
    if (decodes) QCOMPARE(back.image.size(), size);
}

// Puts known bytes through builder, parser and viewer, and checks both the parsed data and what is
// shown for it. The 5-byte icon is too short for a bitmap header, so it must appear as a summary
// and not as a picture.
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
        // A resource stored under a string name is looked up with ID 0, as the bitmap LOGO is.
        uint64_t id;
        QByteArray data;
        QSize shown;  // empty: the summary text; images keep their own size
    };
    const QList<Expected> expected = {
        {RT_BITMAP, 0, bitmap, QSize(10, 20)},
        {RT_ICON, 1, icon, QSize(24, 24)},
        {RT_ICON, 2, png, QSize(64, 32)},
        {RT_ICON, 3, QByteArray(5, '\x28'), QSize()},
        {RT_MANIFEST, 1, manifest, QSize()},
    };
    ResourceViewer viewer;
    for (const Expected& want : expected) {
        const QString name = QStringLiteral("type %1 id %2").arg(want.type).arg(want.id);
        // The iterators come from separate resources() calls, so that method has to return a
        // reference to one list; iterators into two copies could not be compared.
        const auto found = std::find_if(parser.resources().cbegin(), parser.resources().cend(),
                                        [&](const ResourceEntry& entry) {
                                            return entry.resource_type == want.type && entry.resource_id == want.id;
                                        });
        // Must stay ahead of the lines that use `found`, which would otherwise dereference the end
        // iterator.
        QVERIFY2(found != parser.resources().cend(), qPrintable(name));
        QCOMPARE(found->data, want.data);
        viewer.display_resource(*found);
        if (want.shown.isValid()) {
            QCOMPARE(shown_image(viewer).size(), want.shown);
        } else {
            // The same viewer has shown pictures before this, so a null pixmap also proves that
            // the previous one was removed.
            QVERIFY2(viewer.preview_label->pixmap().isNull(), qPrintable(name));
            QVERIFY(viewer.preview_label->text().contains(QStringLiteral("\nSize: %1 bytes").arg(want.data.size())));
        }
    }
}

// Supplies main() with the application object that widgets and pixmaps need. The moc output is
// included after it because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(TestViewerFixtures)
#include "test_viewer_fixtures.moc"
