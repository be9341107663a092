// The bundle tab through its real widgets and the scripted ui fake: banners,
// the member table and its filter, file-name cleaning and Extract All.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <sys/resource.h>
#include <cerrno>
#include <csignal>
#include <unistd.h>

#include "bundle/extract_all.h"
#include "views/pyinstaller_widget.h"
#include "bundle_fixtures.h"
#include "stdout_capture.h"
#include "tests/support/archive_builder.h"
#include "tests/support/file_io.h"
#include "tests/support/payloads.h"
#include "tests/support/pe_builder.h"
#include "tests/support/table_texts.h"
#include "ui/fake_ui.h"

using namespace lumen;
using namespace lumen::testing;

namespace {

using lumen::testing::read_file;

// The three banner styles are compared as whole strings with styleSheet(), so even a changed space
// in the widget's style fails the tests. Green serves both the initial "No PyInstaller bundle
// detected" text and a successful listing, amber a detection without members, and orange a file
// that is no bundle.
const QString kGreen = "background-color: #1a3a1a; color: #00ff00; padding: 10px; border: 1px solid #00ff00;";
const QString kAmber = "background-color: #3a3a1a; color: #ffaa00; padding: 10px; border: 1px solid #ffaa00;";
const QString kOrange = "background-color: #3a1a1a; color: #ff6600; padding: 10px; border: 1px solid #ff6600;";

// Every regular file below `root`, as relative path -> content, links not followed.
QMap<QString, QByteArray> files_below(const QString& root) {
    // QMap sorts by key, so two maps compare equal whatever order the directory walk returned the
    // files in.
    QMap<QString, QByteArray> files;
    // Hidden and System widen the walk so that dot files and unusual entries also turn up as
    // unexpected files. Without the FollowSymlinks flag the iterator does not descend into linked
    // directories, so a file reached through such a link appears once, under its real path.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        // QDir::Files still reports a link that points to a file, so links are dropped here. The
        // tests that plant links in the target can then compare the map with the extracted files
        // alone.
        if (QFileInfo(path).isSymLink()) continue;
        files.insert(relative, read_file(path, "<missing>"));
    }
    return files;
}

// A loader image followed by 5000 filler bytes and no archive. It stands for a plain executable by
// itself, and several tests append an archive or a marker to it.
QByteArray pe_only() { return loader_image() + QByteArray(5000, 'x'); }

// Files written by this process may grow to `bytes` at most while it lives;
// a write beyond fails as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // Exceeding RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. With the
        // signal ignored, the write returns the error EFBIG instead, which the code under test can
        // handle and report.
        signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        // Starting from a copy of the saved limits keeps rlim_max as it was. Lowering just the
        // soft limit lets the destructor raise it again without privileges.
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        // A constructor cannot return a result, so the outcome is kept for ok(). A test has to
        // check it first, because without the limit the writes would simply succeed.
        ok_ = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    // The limit applies to the whole process, including its worker threads and later tests, so it
    // must be lifted as soon as the scope ends.
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    bool ok_ = false;
};

}  // namespace

// Qt Test runs each private slot as a test, and where a slot with the same name plus _data exists,
// runs it once for each row that one adds. Each test builds its own widget, feeds it through
// analyze_file() or by setting entries directly, and then reads the labels, the table model or the
// target directory. The temporary directory for input files is the one thing they share.
class TestBundleView : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    // Returns the full path so that the call can be passed straight to analyze_file(). The
    // directory outlives the single test, and a name used again, as banner.exe is for each row of
    // banners(), refers to the same path.
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        write_fixture(path, bytes);
        return path;
    }
    // Builds the archive from the same builder function and loader image that the layout test
    // uses, so positions computed there hold for this file too.
    QString twelve_member_bundle() { return write("twelve.exe", twelve_member_builder().append_to(loader_image())); }

private slots:
    void controls_at_construction() {
        PyInstallerWidget widget;
        QCOMPARE(widget.info_label->text(), QStringLiteral("No PyInstaller bundle detected"));
        QCOMPARE(widget.info_label->styleSheet(), kGreen);
        QVERIFY(widget.info_label->wordWrap());
        // The extractor does not exist until a file is analyzed, so a test that adjusts it, as
        // broken_stream() does, has to call analyze_file() first.
        QVERIFY(!widget.extractor);
        QVERIFY(widget.entries.isEmpty());
        QCOMPARE(widget.status_label->text(), QString());

        QTableView* table = widget.files_table;
        QCOMPARE(table->model()->columnCount(), 5);
        QStringList headers;
        for (int c = 0; c < 5; ++c) headers.append(table->model()->headerData(c, Qt::Horizontal).toString());
        QCOMPARE(headers, (QStringList{"Name", "Type", "Size", "Compressed", "Position"}));
        QCOMPARE(table->columnWidth(0), 300);
        QCOMPARE(table->columnWidth(1), 80);
        QCOMPARE(table->columnWidth(2), 100);
        QCOMPARE(table->columnWidth(3), 100);
        QVERIFY(table->horizontalHeader()->stretchLastSection());
        QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(table->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(table->styleSheet(),
                 QStringLiteral("QTableView { background-color: #0a0a0a; color: #00ff00; gridline-color: #00ff00; }"
                                "QTableView::item { color: #00ff00; background-color: #0a0a0a; }"
                                "QTableView::item:selected { background-color: #003300; color: #00ff00; }"
                                "QHeaderView::section { background-color: #dddddd; color: #000000; "
                                "font-weight: bold; border: 1px solid #00ff00; padding: 4px; }"));

        const QList<QPushButton*> buttons = widget.findChildren<QPushButton*>();
        // There must be exactly one button, since extract_all_writes_every_member() clicks
        // whichever button findChild() returns.
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(buttons[0]->text(), QStringLiteral("Extract All..."));
        QCOMPARE(buttons[0]->styleSheet(), QStringLiteral("font-weight: bold; padding: 8px;"));
    }

    void twelve_members_listed_in_position_order() {
        const QByteArray exe = loader_image();
        const ArchiveBuilder builder = twelve_member_builder();
        // Member positions depend on where the archive begins in the file, so the layout is
        // computed for the size of the image it is appended to. The expected numbers then come
        // from the builder and not from the code under test.
        const ArchiveLayout layout = builder.layout(exe.size());
        PyInstallerWidget widget;
        widget.analyze_file(twelve_member_bundle());

        QCOMPARE(widget.info_label->text(),
                 QStringLiteral("✓ PyInstaller Bundle Detected | Python Version: 3.12 | 12 files found"));
        QCOMPARE(widget.info_label->styleSheet(), kGreen);
        QCOMPARE(widget.entries.size(), 12);
        QCOMPARE(widget.files_table->model()->rowCount(), 12);
        QCOMPARE(widget.status_label->text(), QStringLiteral("Displaying 12 of 12 files"));

        // The expected names come in the order in which the builder adds the members, which is
        // also their order by position in the file.
        QStringList names;
        for (const ArchiveMember& member : twelve_members()) names.append(QString::fromLatin1(member.name));
        QCOMPARE(column_texts(widget.files_table, 0), names);
        QCOMPARE(column_texts(widget.files_table, 1),
                 (QStringList{"Script", "Module", "Binary", "Archive", "Data", "Runtime", "Archive", "Data", "Binary",
                              "Module", "Data", "Binary"}));
        // Size is the uncompressed length, Compressed the stored one.
        QCOMPARE(row_texts(widget.files_table, 0),
                 (QStringList{"main", "Script", QStringLiteral("%1 bytes").arg(twelve_members()[0].content.size()),
                              QStringLiteral("Yes (%1)").arg(layout.stored[0].size()),
                              QStringLiteral("0x%1").arg(layout.member_positions[0], 8, 16, QLatin1Char('0')).toUpper()
                                  .replace("0X", "0x")}));
        // A raw member has equal lengths, so both size columns show 5,000 and the flag reads "No".
        // The hexadecimal digits are made upper case before the "0x" is put in front, which keeps
        // the x lower case.
        QCOMPARE(row_texts(widget.files_table, 2),
                 (QStringList{"python312.dll", "Binary", "5,000 bytes", "No (5,000)",
                              QStringLiteral("0x%1").arg(QString::number(layout.member_positions[2], 16).toUpper()
                                                             .rightJustified(8, '0'))}));
        // Each row carries its entry.
        const auto carried = widget.files_table->model()->index(5, 0).data(Qt::UserRole).value<PyInstallerEntry>();
        // Without a filter the row number equals the index in entries, so row 5 must carry
        // entries[5]. Under a filter this no longer holds, which copy_and_record_of_a_row()
        // covers.
        QCOMPARE(carried.name, widget.entries[5].name);
        QCOMPARE(carried.position, widget.entries[5].position);
    }

    // Several codes share a label: "d" and "x" are both Data, "M" and "m" both Module. Case still
    // matters elsewhere, as "z" is Archive but "Z" is Zip file. A code without a label, here "q",
    // is shown as it stands.
    void type_column_data() {
        QTest::addColumn<QString>("typecode");
        QTest::addColumn<QString>("shown");
        QTest::newRow("s") << "s" << "Script";
        QTest::newRow("M") << "M" << "Module";
        QTest::newRow("b") << "b" << "Binary";
        QTest::newRow("z") << "z" << "Archive";
        QTest::newRow("d") << "d" << "Data";
        QTest::newRow("o") << "o" << "Runtime";
        QTest::newRow("PYZ") << "PYZ" << "PYZ Archive";
        QTest::newRow("m, a module too") << "m" << "Module";
        QTest::newRow("x") << "x" << "Data";
        QTest::newRow("Z") << "Z" << "Zip file";
        QTest::newRow("l") << "l" << "Splash screen";
        QTest::newRow("n") << "n" << "Symbolic link";
        QTest::newRow("other") << "q" << "q";
    }
    void type_column() {
        QFETCH(QString, typecode);
        QFETCH(QString, shown);
        PyInstallerWidget widget;
        // Setting entries and calling display_entries() bypasses the parser, so codes can be tried
        // without building an archive for each. The last field is the type code and the fourth the
        // position.
        widget.entries = {PyInstallerEntry{"member", 1, 1, 0, false, typecode}};
        widget.display_entries();
        QCOMPARE(cell_text(widget.files_table, 0, 1), shown);
    }

    // Positions are upper-case hexadecimal padded with zeros to eight characters, and longer
    // values are not cut. The minus sign counts towards the eight: -0x10 becomes "-0000010", one
    // sign and seven digits, and then gets the "0x" in front.
    void position_column_data() {
        QTest::addColumn<qint64>("position");
        QTest::addColumn<QString>("shown");
        QTest::newRow("zero") << qint64(0) << "0x00000000";
        QTest::newRow("eight digits") << qint64(0xABCDEF) << "0x00ABCDEF";
        QTest::newRow("wider than eight") << qint64(0x123456789) << "0x123456789";
        QTest::newRow("before the file") << qint64(-0x10) << "0x-0000010";
    }
    void position_column() {
        QFETCH(qint64, position);
        QFETCH(QString, shown);
        PyInstallerWidget widget;
        widget.entries = {PyInstallerEntry{"member", 1, 1, position, false, "b"}};
        widget.display_entries();
        QCOMPARE(cell_text(widget.files_table, 0, 4), shown);
    }

    void banners_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("banner");
        QTest::addColumn<QString>("style");
        QTest::addColumn<QStringList>("names");
        QByteArray fallback(9000, 'x');
        // The replacement length equals the 16 characters of the name, so the buffer keeps its
        // size of 9000 and the marker at 3000 does not shift.
        fallback.replace(1000, 16, "base_library.zip");
        // The length 4 is given explicitly because the marker ends in a zero byte, at which a
        // plain C string would stop.
        fallback.replace(3000, 4, QByteArray("PYZ\0", 4));
        QTest::newRow("not a bundle") << pe_only() << "✗ No PyInstaller bundle detected in this file" << kOrange
                                      << QStringList();
        QTest::newRow("detected without members")
            << QByteArray(pe_only() + "pydata") << "✓ PyInstaller Detected (PYZ archive) | Full extraction requires pyinstxtractor tool"
            << kAmber << QStringList();
        QTest::newRow("fallback members") << fallback
                                          << "✓ PyInstaller Bundle Detected | Python Version: Unknown | 2 files found"
                                          << kGreen << QStringList{"PYZ Archive (Python modules)", "base_library.zip"};
        // An archive with a Python version but no members is detected, yet leaves nothing to list.
        // It gets the same amber banner as the file that merely contains a marker.
        QTest::newRow("TOC that yields nothing")
            << ArchiveBuilder().set_python_version(311).append_to(pe_only())
            << "✓ PyInstaller Detected (PYZ archive) | Full extraction requires pyinstxtractor tool" << kAmber
            << QStringList();
    }
    void banners() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, banner);
        QFETCH(QString, style);
        QFETCH(QStringList, names);
        PyInstallerWidget widget;
        // The full bundle is analyzed first so that the second analysis has twelve rows to clear.
        // Rows left over from it would show up in the name column and in the size of entries.
        widget.analyze_file(twelve_member_bundle());
        widget.analyze_file(write("banner.exe", bytes));
        QCOMPARE(widget.info_label->text(), banner);
        QCOMPARE(widget.info_label->styleSheet(), style);
        QCOMPARE(column_texts(widget.files_table, 0), names);
        QCOMPARE(widget.entries.size(), names.size());
        // Only a listing writes the status line.
        QCOMPARE(widget.status_label->text(), names.isEmpty() ? QStringLiteral("Displaying 12 of 12 files")
                                                             : QStringLiteral("Displaying 2 of 2 files"));
        if (!names.isEmpty()) {
            // The scan for markers knows no lengths, so the sizes read "Unknown" and the
            // compression flag "Yes". The positions are the offsets of the markers: 3000 is 0xBB8
            // and 1000 is 0x3E8, with the PYZ row listed first.
            QCOMPARE(column_texts(widget.files_table, 2), (QStringList{"Unknown", "Unknown"}));
            QCOMPARE(column_texts(widget.files_table, 3), (QStringList{"Yes", "Yes"}));
            QCOMPARE(column_texts(widget.files_table, 4), (QStringList{"0x00000BB8", "0x000003E8"}));
        }
    }

    void uncompressed_member_shows_its_size_twice() {
        QByteArray big(1234567, '\0');
        for (qsizetype i = 0; i < big.size(); i += 4096) big[i] = char(i);
        ArchiveBuilder builder;
        // Raw storage makes the stored length equal to the real one, so both columns must show
        // 1234567, each with its thousands separators.
        builder.add_member("big.bin", big, MemberStorage::Raw).add_member("last", "tail bytes", MemberStorage::Raw);
        PyInstallerWidget widget;
        widget.analyze_file(write("big.exe", builder.append_to(loader_image())));
        QCOMPARE(cell_text(widget.files_table, 0, 2), QStringLiteral("1,234,567 bytes"));
        QCOMPARE(cell_text(widget.files_table, 0, 3), QStringLiteral("No (1,234,567)"));
    }

    // The search is a case-insensitive substring match on the name, and the matches keep their
    // table order. "pyz" finds PYZ-00.pyz but not pyimod01_archive, and "/" finds the three names
    // that contain a directory.
    void filter_data() {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("pyz") << "pyz" << QStringList{"PYZ-00.pyz"};
        QTest::newRow("PYZ") << "PYZ" << QStringList{"PYZ-00.pyz"};
        QTest::newRow("DlL") << "DlL" << QStringList{"python312.dll", "VCRUNTIME140.dll"};
        QTest::newRow("slash") << "/" << QStringList{"certifi/cacert.pem", "lib/data.json", "docs/readme.txt"};
        QTest::newRow("nothing matches") << "zzz" << QStringList();
        QTest::newRow("empty") << "" << QStringList{"main", "pyimod01_archive", "python312.dll", "base_library.zip",
                                                    "certifi/cacert.pem", "pyi_rth_inspect", "PYZ-00.pyz",
                                                    "lib/data.json", "VCRUNTIME140.dll", "struct", "docs/readme.txt",
                                                    "app.manifest"};
    }
    void filter() {
        QFETCH(QString, search);
        QFETCH(QStringList, names);
        PyInstallerWidget widget;
        widget.analyze_file(twelve_member_bundle());
        // QLineEdit emits textChanged only when the text really changes. A new box is already
        // empty, so the row with an empty search first sets "x", and emptying it again then
        // triggers the filter.
        widget.search_box->setText(search.isEmpty() ? QStringLiteral("x") : QString());
        widget.search_box->setText(search);
        QCOMPARE(column_texts(widget.files_table, 0), names);
        QCOMPARE(widget.status_label->text(), QStringLiteral("Displaying %1 of 12 files").arg(names.size()));
    }

    // Typing narrows from the rows on display and erasing widens again: each
    // text lists what a fresh search for it lists.
    void typing_and_erasing_give_the_rows_of_a_fresh_search() {
        const QString bundle = twelve_member_bundle();
        PyInstallerWidget typed;
        typed.analyze_file(bundle);
        // The texts grow, shrink, become empty and jump from one word to another. Going from
        // "pyth" to "py" or from "lib/" to "l" must bring back rows that the longer text had
        // removed.
        for (const QString text : {"p", "py", "pyt", "pyth", "py", "", "l", "li", "lib/", "l", ".", ".d", ".dl"}) {
            typed.search_box->setText(text);
            PyInstallerWidget fresh;
            // The text is set before the analysis so that no earlier search can influence the rows
            // of this widget. Analysis lists every member whatever the box says, so the filter has
            // to be applied by hand afterwards.
            fresh.search_box->setText(text);
            fresh.analyze_file(bundle);
            fresh.filter_entries(text);
            QCOMPARE(column_texts(typed.files_table, PyInstallerWidget::kName),
                     column_texts(fresh.files_table, PyInstallerWidget::kName));
            QCOMPARE(typed.status_label->text(), fresh.status_label->text());
        }
        // A new file is searched whole, not within the rows of the last one.
        typed.search_box->setText("python");
        QCOMPARE(column_texts(typed.files_table, PyInstallerWidget::kName), QStringList{"python312.dll"});
        // The second file holds a single member whose name also begins with "pyth". Rows kept from
        // the first bundle would show python312.dll instead of python_other.dll.
        ArchiveBuilder other;
        other.add_member("python_other.dll", QByteArray(5000, 'o'), MemberStorage::Raw);
        typed.analyze_file(write("other.exe", other.append_to(loader_image())));
        typed.search_box->setText("pyth");
        QCOMPARE(column_texts(typed.files_table, PyInstallerWidget::kName), QStringList{"python_other.dll"});
    }

    // The style sheet reaches the member table: green text on black.
    void table_is_drawn_green_on_black() {
        PyInstallerWidget widget;
        widget.entries = {PyInstallerEntry{"member_with_a_name.pyc", 1, 1, 0, false, "s"}};
        widget.display_entries();
        widget.resize(900, 400);
        widget.show();
        // Painting needs a window that is really on the screen, so the test waits for it before
        // grabbing pixels.
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        QTableView* table = widget.files_table;
        const QImage image = table->viewport()->grab().toImage();
        const QRect cell = table->visualRect(table->model()->index(0, PyInstallerWidget::kName));
        QVERIFY(cell.isValid());
        // visualRect() gives logical pixels while the grabbed image is in device pixels. On a
        // display with a ratio of 2, the logical point (10, 5) is the image pixel (20, 10).
        const qreal ratio = image.devicePixelRatio();
        // Three pixels inside the right edge lies beyond the end of the short name, so this
        // samples the cell background and not a letter.
        QCOMPARE(image.pixelColor(QPoint(int((cell.right() - 3) * ratio), int(cell.center().y() * ratio))),
                 QColor("#0a0a0a"));
        // Smoothing blends the edges of the letters, so no fixed pixel can be expected to be pure
        // green. One strongly green pixel in the cell is enough, and the background #0a0a0a, with
        // a green value of 10, stays far below the threshold of 200.
        bool green_text = false;
        for (int x = cell.left(); x < cell.right() && !green_text; ++x) {
            for (int y = cell.top(); y < cell.bottom() && !green_text; ++y) {
                const QColor c = image.pixelColor(QPoint(int(x * ratio), int(y * ratio)));
                green_text = c.green() > 200 && c.red() < 40 && c.blue() < 40;
            }
        }
        QVERIFY(green_text);
    }

    // Copy takes the current cell's text; the Name cell carries its member.
    void copy_and_record_of_a_row() {
        ui::FakeUi fake;
        PyInstallerWidget widget;
        widget.analyze_file(twelve_member_bundle());
        // The filter leaves two rows, python312.dll and VCRUNTIME140.dll. Row 1 is therefore
        // entries[8], and a lookup in entries by row number would return the wrong member.
        widget.search_box->setText("dll");
        QTableView* table = widget.files_table;
        table->setFocus();
        table->setCurrentIndex(table->model()->index(1, PyInstallerWidget::kName));
        QTest::keySequence(table, QKeySequence::Copy);
        QCOMPARE(fake.clipboard, QStringLiteral("VCRUNTIME140.dll"));
        // The selection covers whole rows, so making one cell current must select its row,
        // although Copy takes just that cell.
        QCOMPARE(table->selectionModel()->selectedRows(), QModelIndexList{table->model()->index(1, 0)});
        const auto carried =
            table->model()->index(1, PyInstallerWidget::kName).data(Qt::UserRole).value<PyInstallerEntry>();
        QCOMPARE(carried.name, QStringLiteral("VCRUNTIME140.dll"));
        table->setCurrentIndex(table->model()->index(0, PyInstallerWidget::kSize));
        QTest::keySequence(table, QKeySequence::Copy);
        // The copied text is the formatted one from the display, "5,000 bytes" for this row, not
        // the bare number.
        QCOMPARE(fake.clipboard, cell_text(table, 0, PyInstallerWidget::kSize));
    }

    // Analysis neither applies nor clears the search text: the box keeps "dll" while all twelve
    // rows are shown, until the text changes again or the filter is called.
    void analysis_lists_all_whatever_the_search_text() {
        PyInstallerWidget widget;
        widget.search_box->setText("dll");
        widget.analyze_file(twelve_member_bundle());
        QCOMPARE(widget.files_table->model()->rowCount(), 12);
        QCOMPARE(widget.search_box->text(), QStringLiteral("dll"));
        QCOMPARE(widget.status_label->text(), QStringLiteral("Displaying 12 of 12 files"));
    }

    void sanitize_filename_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("cleaned");
        QTest::newRow("plain") << "lib/module.pyd" << "lib/module.pyd";
        // Each reserved character becomes one underscore, so the length of the name is unchanged.
        // Control and other unprintable characters, in the rows further down, are dropped without
        // a replacement.
        QTest::newRow("seven reserved") << "a<b>c:d\"e|f?g*h" << "a_b_c_d_e_f_g_h";
        QTest::newRow("dots and spaces at the ends") << " ..name.. " << "name";
        QTest::newRow("inner dots and spaces kept") << "a . b" << "a . b";
        // Trimming removes the leading ".." and stops at the slash, so a parent step remains
        // inside the result. Cleaning alone does not confine a path; hostile_names_stay_inside()
        // checks that extraction puts this member at "evil" within the target.
        QTest::newRow("parent steps") << "../../evil" << "/../evil";
        QTest::newRow("drive") << "C:/x" << "C_/x";
        // A name that has nothing left after trimming needs some file name, and the empty name
        // below gets the same substitute.
        QTest::newRow("only dots and spaces") << ". . ." << "extracted_file";
        QTest::newRow("empty") << "" << "extracted_file";
        QTest::newRow("control characters") << QString("a\tb\nc") + QChar(0) + "d" << "abcd";
        // The no-break space is dropped, whereas the ordinary space inside "a . b" is kept.
        QTest::newRow("no-break space") << QString("a") + QChar(0x00A0) + "b" << "ab";
        QTest::newRow("zero-width space (format)") << QString("a") + QChar(0x200B) + "b" << "ab";
        QTest::newRow("line separator") << QString("a") + QChar(0x2028) + "b" << "ab";
        QTest::newRow("private use") << QString("a") + QChar(0xE000) + "b" << "ab";
        QTest::newRow("unassigned") << QString("a") + QChar(0x0378) + "b" << "ab";
        // Half of a surrogate pair is not a character and is dropped. The emoji in the next row is
        // a complete pair and must survive, so the pair has to be judged as one unit.
        QTest::newRow("lone surrogate") << QString("a") + QChar(0xD800) + "b" << "ab";
        QTest::newRow("letters beyond ASCII") << QString::fromUtf8("café/😀.txt") << QString::fromUtf8("café/😀.txt");
        // Unprintable characters must go before the ends are trimmed. Trimming first would stop at
        // the control character and leave ".x", while dropping it first gives "..x" and then "x".
        QTest::newRow("dot after a dropped control") << QString(".") + QChar(1) + ".x" << "x";
    }
    void sanitize_filename() {
        QFETCH(QString, name);
        QFETCH(QString, cleaned);
        QCOMPARE(PyInstallerWidget::_sanitize_filename(name), cleaned);
    }

    void extract_all_writes_every_member() {
        ui::FakeUi fake;
        QTemporaryDir target;
        // The fake returns this path in place of the user's choice in the directory dialog, so the
        // click below runs through without waiting.
        fake.directory_answers = {target.path()};
        PyInstallerWidget widget;
        widget.analyze_file(twelve_member_bundle());
        // Capturing begins just before the click, so the lines hold the output of the extraction
        // and not that of the analysis.
        StdoutCapture capture;
        widget.findChild<QPushButton*>()->click();
        const QStringList lines = capture.lines();

        QCOMPARE(fake.file_dialogs.size(), 1);
        QCOMPARE(fake.file_dialogs[0].kind, QStringLiteral("directory"));
        QCOMPARE(fake.file_dialogs[0].caption, QStringLiteral("Select Extraction Directory"));
        QCOMPARE(fake.file_dialogs[0].dir_or_name, QString());
        // A clean run prints nothing; the other tests expect one line for each member that had a
        // problem.
        QCOMPARE(lines, QStringList());
        QMap<QString, QByteArray> expected;
        // The map is keyed by the untouched member names, which works because the names are unique
        // and cleaning does not alter them. Slashes in them become directories.
        for (const ArchiveMember& member : twelve_members()) expected.insert(QString::fromLatin1(member.name), member.content);
        QCOMPARE(files_below(target.path()), expected);
        QCOMPARE(widget.status_label->text(), QStringLiteral("Extracted 12 files to %1").arg(target.path()));
#ifdef Q_OS_WIN
        // On Windows the target folder is opened in Explorer afterwards, while elsewhere no
        // program is started.
        QCOMPARE(fake.launches.size(), 1);
        QCOMPARE(fake.launches[0].program, QStringLiteral("explorer"));
#else
        QVERIFY(fake.launches.isEmpty());
#endif
    }

    // Runtime options are stored with no bytes: listed as 0 bytes and written
    // as empty files, not as the TOC and cookie bytes that follow them.
    void zero_length_members_extract_empty() {
        ArchiveBuilder builder;
        builder.add_member({"main", "print('hi')", MemberStorage::Zlib, 's', {}, {}, {}})
            .add_member({"pyi-runtime-tmpdir", {}, MemberStorage::Raw, 'o', {}, {}, {}})
            .add_member({"pyi-contents-directory _internal", {}, MemberStorage::Raw, 'o', {}, {}, {}})
            .add_member("python312.dll", QByteArray(5000, 'D'), MemberStorage::Raw);
        ui::FakeUi fake;
        QTemporaryDir target;
        fake.directory_answers = {target.path()};
        PyInstallerWidget widget;
        widget.analyze_file(write("options.exe", builder.append_to(loader_image())));
        QCOMPARE(widget.files_table->model()->rowCount(), 4);
        // The first four columns are enough here, as the position is not the point. With no stored
        // bytes the flag is a bare "No", without a length in brackets.
        QCOMPARE(row_texts(widget.files_table, 1).mid(0, 4),
                 (QStringList{"pyi-runtime-tmpdir", "Runtime", "0 bytes", "No"}));
        QCOMPARE(row_texts(widget.files_table, 2).mid(0, 4),
                 (QStringList{"pyi-contents-directory _internal", "Runtime", "0 bytes", "No"}));

        StdoutCapture capture;
        widget.extract_all();
        QCOMPARE(capture.lines(), QStringList());
        QCOMPARE(files_below(target.path()),
                 (QMap<QString, QByteArray>{{"main", "print('hi')"},
                                            {"pyi-runtime-tmpdir", QByteArray()},
                                            {"pyi-contents-directory _internal", QByteArray()},
                                            {"python312.dll", QByteArray(5000, 'D')}}));
        QCOMPARE(widget.status_label->text(), QStringLiteral("Extracted 4 files to %1").arg(target.path()));
    }

    void extract_all_without_members_or_directory() {
        ui::FakeUi fake;
        PyInstallerWidget widget;
        // Without entries there is nothing to extract, so the user is not even asked for a
        // directory.
        widget.extract_all();
        QVERIFY(fake.file_dialogs.isEmpty());

        widget.analyze_file(twelve_member_bundle());
        // Analyzing a file without a bundle must empty the entries of the previous one. If it did
        // not, the next call would open the dialog for members of a file that is no longer loaded.
        widget.analyze_file(write("plain.exe", pe_only()));
        widget.extract_all();
        QVERIFY(fake.file_dialogs.isEmpty());

        widget.analyze_file(twelve_member_bundle());
        widget.extract_all();  // the fake answers "cancelled"
        // The count of one shows that neither of the earlier calls opened a dialog. After the
        // cancelled one the status line still holds the text of the listing.
        QCOMPARE(fake.file_dialogs.size(), 1);
        QCOMPARE(widget.status_label->text(), QStringLiteral("Displaying 12 of 12 files"));
        QVERIFY(fake.launches.isEmpty());
    }

    void hostile_names_stay_inside() {
        QTemporaryDir base;
        const QString outside = base.filePath("outside");
        // The target lies two levels below "a", so that "../../evil" followed literally would land
        // in "a" itself, where the last check of this test looks for it.
        const QString target = base.filePath("a/b/target");
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(QDir().mkpath(target + "/real"));
        QVERIFY(QFile::link(outside, target + "/escape"));
        // Neither outside/file nor outside/nothing exists, so writing through one of these two
        // links would create a file there and be noticed.
        QVERIFY(QFile::link(outside + "/file", target + "/linkfile"));
        QVERIFY(QFile::link(outside + "/nothing", target + "/dangling"));
        // This link stays within the target, so it is the one that extraction may follow:
        // inside/ok is expected at real/ok.
        QVERIFY(QFile::link(target + "/real", target + "/inside"));

        ArchiveBuilder builder;
        // The members mix names to be corrected with names to be refused. Parent steps, the
        // leading slash and the drive colon are cleaned and written inside the target. A path
        // through a file, a path through the outward link and the two file links must each fail
        // without stopping the rest.
        builder.add_member("../../evil", "evil", MemberStorage::Zlib)
            .add_member("/abs", "abs", MemberStorage::Raw)
            .add_member("C:/x", "drive", MemberStorage::Gzip)
            .add_member("dup/name", "first", MemberStorage::Raw)
            .add_member("dup/name", "second", MemberStorage::RawDeflate)
            .add_member("plain", "a file", MemberStorage::Raw)
            .add_member("plain/inner", "needs a directory", MemberStorage::Raw)
            .add_member("escape/payload", "through a link", MemberStorage::Raw)
            .add_member("linkfile", "onto a link", MemberStorage::Raw)
            .add_member("dangling", "onto a dangling link", MemberStorage::Raw)
            .add_member("inside/ok", "through an inner link", MemberStorage::Raw)
            .add_member("zz_last", QByteArray(5000, 'z'), MemberStorage::Zlib);

        ui::FakeUi fake;
        fake.directory_answers = {target};
        PyInstallerWidget widget;
        widget.analyze_file(write("hostile.exe", builder.append_to(pe_only())));
        QCOMPARE(widget.entries.size(), 12);
        StdoutCapture capture;
        widget.extract_all();
        const QStringList lines = capture.lines();

        // Four refused members give four lines, in table order, and each line must carry a reason
        // after its prefix.
        QCOMPARE(lines.size(), 4);
        const QStringList failed{"plain/inner", "escape/payload", "linkfile", "dangling"};
        for (int i = 0; i < failed.size(); ++i) {
            QVERIFY2(lines[i].startsWith(QStringLiteral("Failed to extract %1: ").arg(failed[i])), qPrintable(lines[i]));
            QVERIFY2(lines[i].size() > QStringLiteral("Failed to extract %1: ").arg(failed[i]).size(), qPrintable(lines[i]));
        }
        // Of the two members called dup/name the later one wins, so the contents must be written
        // in table order.
        const QMap<QString, QByteArray> expected{{"evil", "evil"},      {"abs", "abs"},       {"C_/x", "drive"},
                                                 {"dup/name", "second"}, {"plain", "a file"}, {"real/ok", "through an inner link"},
                                                 {"zz_last", QByteArray(5000, 'z')}};
        QCOMPARE(files_below(target), expected);
        // Twelve members minus four failures gives 8, although only seven files exist: the count
        // is of successful writes, and dup/name was written twice.
        QCOMPARE(widget.status_label->text(), QStringLiteral("Extracted 8 files to %1").arg(target));
        // System is included so that dangling links or other special entries in the outside
        // directory would be listed too.
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                 QStringList());
        QCOMPARE(QDir(base.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList{"a", "outside"}));
        QCOMPARE(QDir(base.filePath("a")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{"b"});
    }

    void hard_link_in_target_is_replaced_not_written_through() {
        QTemporaryDir base;
        const QString outside = base.filePath("outside.txt");
        const QString target = base.filePath("target");
        QVERIFY(QDir().mkpath(target));
        write_fixture(outside, "kept as it was");
        // A hard link is an ordinary directory entry that shares its data with outside.txt, so a
        // test for symbolic links does not notice it. Opening it for writing would overwrite the
        // contents of both names; extraction has to put a new file under this name instead.
        QCOMPARE(::link(QFile::encodeName(outside).constData(),
                        QFile::encodeName(target + "/hard").constData()), 0);

        ArchiveBuilder builder;
        builder.add_member("hard", "member bytes", MemberStorage::Zlib);
        ui::FakeUi fake;
        fake.directory_answers = {target};
        PyInstallerWidget widget;
        widget.analyze_file(write("hardlink.exe", builder.append_to(pe_only())));
        widget.extract_all();

        QCOMPARE(files_below(target), (QMap<QString, QByteArray>{{"hard", "member bytes"}}));
        // The outside file is read directly, since files_below() covers the target alone.
        QFile kept(outside);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("kept as it was"));
    }

    void name_of_dots_and_spaces_becomes_extracted_file() {
        // Each digit equals its own offset, so the expected contents can be read off: four bytes
        // from position 2 are "2345", and three from position 7 are "789".
        const QString path = write("dots.bin", QByteArray("0123456789"));
        ui::FakeUi fake;
        QTemporaryDir target;
        fake.directory_answers = {target.path()};
        PyInstallerWidget widget;
        // The extractor and entries are set by hand because this file holds no archive. Extraction
        // needs nothing else from the analysis.
        widget.extractor = std::make_unique<PyInstallerExtractor>(path);
        // Trimming leaves nothing of the first name and just "/" of the second, which names no
        // file either. Both members therefore go to extracted_file, the later "789" replaces
        // "2345", and the count is still 2.
        widget.entries = {PyInstallerEntry{". . .", 4, 4, 2, false, "b"}, PyInstallerEntry{"../..", 3, 3, 7, false, "b"}};
        widget.extract_all();
        QCOMPARE(files_below(target.path()), (QMap<QString, QByteArray>{{"extracted_file", "789"}}));
        QCOMPARE(widget.status_label->text(), QStringLiteral("Extracted 2 files to %1").arg(target.path()));
    }

    void members_before_the_file_are_listed_and_passed_over() {
        // The archive claims to begin 100 bytes before the file, so the first two members start at
        // -100, shown as 0x-0000064. The twin of 1,000 bytes ends at 900, which is 0x384, the
        // position of the one member that lies within the file.
        const QByteArray bytes = bundle_starting_before_the_file(100);
        ui::FakeUi fake;
        QTemporaryDir target;
        fake.directory_answers = {target.path()};
        PyInstallerWidget widget;
        widget.analyze_file(write("before.exe", bytes));
        QCOMPARE(widget.files_table->model()->rowCount(), 3);
        QCOMPARE(row_texts(widget.files_table, 0), (QStringList{"before", "Binary", "Unknown", "No", "0x-0000064"}));
        QCOMPARE(row_texts(widget.files_table, 1),
                 (QStringList{"twin", "Binary", "1,000 bytes", "No (1,000)", "0x-0000064"}));
        QCOMPARE(column_texts(widget.files_table, 4)[2], QStringLiteral("0x00000384"));

        StdoutCapture capture;
        widget.extract_all();
        const QStringList lines = capture.lines();
        // Members that start before the file are reported as read errors, with a prefix different
        // from the "Failed to extract" of a refused write. They are left out of the count and
        // leave no file.
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].startsWith("File extraction error for before: "), qPrintable(lines[0]));
        QVERIFY2(lines[1].startsWith("File extraction error for twin: "), qPrintable(lines[1]));
        // Its TOC lengths bound it: the TOC and cookie after it are not part of it.
        QCOMPARE(files_below(target.path()), (QMap<QString, QByteArray>{{"inside", bytes.mid(900, 5000)}}));
        QCOMPARE(widget.status_label->text(), QStringLiteral("Extracted 1 files to %1").arg(target.path()));
    }

    void fallback_members_extract_nothing() {
        QByteArray fallback(9000, 'x');
        fallback.replace(1000, 16, "base_library.zip");
        fallback.replace(3000, 4, QByteArray("PYZ\0", 4));
        ui::FakeUi fake;
        QTemporaryDir target;
        fake.directory_answers = {target.path()};
        PyInstallerWidget widget;
        widget.analyze_file(write("fallback.exe", fallback));
        // The members found by their markers are listed, so extraction does ask for a directory,
        // but their lengths are unknown and nothing is written. The status line must then say 0
        // files and not keep the text of the listing.
        QCOMPARE(widget.entries.size(), 2);
        widget.extract_all();
        QCOMPARE(widget.status_label->text(), QStringLiteral("Extracted 0 files to %1").arg(target.path()));
        QVERIFY(files_below(target.path()).isEmpty());
    }

    // Whatever order the workers finish in, the lines come in table order and
    // the count is that of the files written.
    void lines_and_count_follow_the_table() {
        ArchiveBuilder builder;
        QStringList expected_lines;
        QMap<QString, QByteArray> expected_files;
        for (int i = 0; i < 240; ++i) {
            const QByteArray name = "m" + QByteArray::number(i);
            // Sizes run from 1,000 to 24,183 bytes and each seed differs, so the work per member
            // varies and contents swapped between members would be noticed.
            const QByteArray content = module_like_payload(1000 + 97 * i, quint32(i));
            // For i = 3 this adds "m0/inner", while m0 is already a file. The index i - 3 is a
            // multiple of 7 and so never in this branch itself, which guarantees that the file in
            // the way exists. Of the 240 members 34 fail like this, which leaves 206 files.
            if (i % 7 == 3) {
                // A path through an earlier member's file.
                builder.add_member("m" + QByteArray::number(i - 3) + "/inner", content, MemberStorage::Zlib);
                expected_lines.append(QStringLiteral("Failed to extract m%1/inner: ").arg(i - 3));
            } else if (i % 5 == 1) {
                // The stored bytes are replaced by text that is no compressed stream. Such a
                // member prints a line but still counts as written, with the stored bytes as its
                // content: m1 holds "not a stream m1".
                builder.add_member(ArchiveMember{name, content, MemberStorage::Zlib, 'b', std::nullopt,
                                                 "not a stream " + name, std::nullopt});
                expected_lines.append(QStringLiteral("Decompression failed for %1, returning raw data").arg(QString(name)));
                expected_files.insert(QString(name), "not a stream " + name);
            } else {
                // The remainder picks the storage kinds in turn, so the cast relies on the enum
                // having the values 0 to 3.
                builder.add_member(name, content, MemberStorage(i % 4));
                expected_files.insert(QString(name), content);
            }
        }
        ui::FakeUi fake;
        QTemporaryDir target;
        fake.directory_answers = {target.path()};
        PyInstallerWidget widget;
        widget.analyze_file(write("ordered.exe", builder.append_to(pe_only())));
        QCOMPARE(widget.entries.size(), 240);
        StdoutCapture capture;
        widget.extract_all();
        const QStringList lines = capture.lines();

        QCOMPARE(lines.size(), expected_lines.size());
        // Comparing line by line is what checks the order. The 34 failures and 42 decompression
        // notices are interleaved as the members are, so lines printed as the workers finish would
        // not match.
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QVERIFY2(lines[i].startsWith(expected_lines[i]), qPrintable(lines[i] + " / " + expected_lines[i]));
        }
        QCOMPARE(files_below(target.path()), expected_files);
        QCOMPARE(widget.status_label->text(),
                 QStringLiteral("Extracted %1 files to %2").arg(expected_files.size()).arg(target.path()));
    }

    // A stream that breaks off after more than the in-memory ceiling leaves no
    // file and counts as failed; below the ceiling it goes on to the other
    // formats and, failing those, to the stored bytes.
    void broken_stream_data() {
        QTest::addColumn<qint64>("ceiling");
        QTest::addColumn<bool>("failed");
        // The ceiling of 1 MiB is well under the 4 MiB of content, so output has already gone past
        // it when the stream breaks.
        QTest::newRow("broken beyond the ceiling") << qint64(1 << 20) << true;
        QTest::newRow("broken below the ceiling") << MAX_INFLATED_MEMBER_SIZE << false;
    }
    void broken_stream() {
        QFETCH(qint64, ceiling);
        QFETCH(bool, failed);
        const QByteArray content = module_like_payload(4 << 20, 21);
        QByteArray stored = ArchiveBuilder::store(content, MemberStorage::Zlib);
        // Inverting 64 bytes from three quarters on leaves a valid beginning, so inflating
        // produces much output before it meets the damage. A stream broken at its start would not
        // reach the ceiling.
        for (qsizetype i = stored.size() * 3 / 4; i < stored.size() * 3 / 4 + 64; ++i) stored[i] = char(~stored[i]);
        ArchiveBuilder builder;
        // The intact members on both sides show that the broken one affects neither what comes
        // before it nor what comes after it.
        builder.add_member("first", "first member", MemberStorage::Zlib)
            .add_member(ArchiveMember{"big.bin", content, MemberStorage::Zlib, 'b', std::nullopt, stored, std::nullopt})
            .add_member("last", "last member", MemberStorage::Gzip);
        ui::FakeUi fake;
        QTemporaryDir target;
        fake.directory_answers = {target.path()};
        PyInstallerWidget widget;
        widget.analyze_file(write("broken.exe", builder.append_to(pe_only())));
        // Analysis creates the extractor, so the ceiling can be set only after it and must be set
        // before extraction starts.
        widget.extractor->max_member_in_memory = ceiling;
        StdoutCapture capture;
        widget.extract_all();
        const QStringList lines = capture.lines();

        QCOMPARE(lines.size(), 1);
        QMap<QString, QByteArray> expected{{"first", "first member"}, {"last", "last member"}};
        // The two outcomes differ in the file count as well: two files if the member failed, three
        // if its stored bytes were written, and one printed line in either case.
        if (failed) {
            QVERIFY2(lines[0].startsWith("Failed to extract big.bin: "), qPrintable(lines[0]));
        } else {
            QCOMPARE(lines[0], QStringLiteral("Decompression failed for big.bin, returning raw data"));
            expected.insert("big.bin", stored);
        }
        QCOMPARE(files_below(target.path()), expected);
        QCOMPARE(widget.status_label->text(), QStringLiteral("Extracted %1 files to %2").arg(expected.size()).arg(target.path()));
    }

    // A write that fails part-way (the file system full) removes the partial
    // file and counts the member as failed, inflated whole or in slices.
    void full_file_system_leaves_no_partial_file() {
        // At 3 MiB the content exceeds the limit of 2 MiB set below, whichever way it is stored,
        // while the two small members fit.
        const QByteArray content = module_like_payload(3 << 20, 31);
        ArchiveBuilder builder;
        builder.add_member("small", "fits", MemberStorage::Zlib)
            .add_member("whole.bin", content, MemberStorage::Zlib)
            .add_member("sliced.bin", content, MemberStorage::RawDeflate)
            .add_member("stored.bin", content, MemberStorage::Raw)
            .add_member("small2", "fits too", MemberStorage::Gzip);
        ui::FakeUi fake;
        QTemporaryDir target;
        fake.directory_answers = {target.path()};
        PyInstallerWidget widget;
        // The archive must be written before the limit applies, because it contains a raw copy of
        // the content and would itself exceed 2 MiB.
        widget.analyze_file(write("full.exe", builder.append_to(pe_only())));
        QStringList lines;
        {
            // The block ends the limit before the checks run. The limit is declared before the
            // capture, so the capture is closed first, and the lines are copied to the outer list
            // while it still exists.
            const FileSizeLimit limit(2 << 20);
            QVERIFY(limit.ok());
            StdoutCapture capture;
            widget.extract_all();
            lines = capture.lines();
        }
        QCOMPARE(lines.size(), 3);
        const QStringList failed{"whole.bin", "sliced.bin", "stored.bin"};
        for (int i = 0; i < failed.size(); ++i) {
            // The whole message is compared here. The reason has to be that of the failed write,
            // EFBIG, and not one left behind by removing the partial file.
            QCOMPARE(lines[i], QStringLiteral("Failed to extract %1: %2").arg(failed[i], qt_error_string(EFBIG)));
        }
        QCOMPARE(files_below(target.path()), (QMap<QString, QByteArray>{{"small", "fits"}, {"small2", "fits too"}}));
        QCOMPARE(widget.status_label->text(), QStringLiteral("Extracted 2 files to %1").arg(target.path()));
    }

    // Members that may meet on the file system share a group, which runs in
    // table order; all others run apart.
    void path_groups_data() {
        // Expected groups are written as member indices joined by commas, with a bar between
        // groups: "0,2|1" means that members 0 and 2 run in order, apart from member 1. Groups are
        // ordered by their first member.
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("groups");
        // Sharing a directory is no conflict, so lib/x and lib/y stay apart. Grouping them would
        // take away most of the parallel work in a bundle with few directories.
        QTest::newRow("apart") << QStringList{"a", "b", "lib/x", "lib/y"} << "0|1|2|3";
        QTest::newRow("same name") << QStringList{"a", "b", "a"} << "0,2|1";
        QTest::newRow("file, then a path through it") << QStringList{"a", "b", "a/x"} << "0,2|1";
        // a/x and a/y would be independent by themselves, but the later file "a" collides with
        // both and so joins them into one group.
        QTest::newRow("paths through, then the file") << QStringList{"a/x", "a/y", "b", "a"} << "0,1,3|2";
        // The file a/b lies on the path of a/b/c, so those two meet. a/c has just the directory
        // "a" in common with them and runs apart.
        QTest::newRow("deeper") << QStringList{"a/b/c", "a/b", "a/c"} << "0,1|2";
        // Some file systems ignore case, so Lib/X and lib/x count as the same file. LIB/y is
        // merely another file in that directory.
        QTest::newRow("case") << QStringList{"Lib/X", "lib/x", "LIB/y"} << "0,1|2";
        // Windows drops trailing dots and spaces from names, so "a. " may be the same entry as "a"
        // and must not run beside a/x.
        QTest::newRow("trailing dots and spaces") << QStringList{"a. ", "a/x", "b"} << "0,1|2";
        // The same é is written once as a single code point and once as e with a combining accent.
        // Some file systems treat the two spellings as one name.
        QTest::newRow("normal forms") << QStringList{QString::fromUtf8("caf\u00e9"), QString::fromUtf8("cafe\u0301")}
                                      << "0,1";
    }
    void path_groups() {
        QFETCH(QStringList, paths);
        QFETCH(QString, groups);
        QList<QStringList> components;
        // path_groups() takes paths already split into components, so "a/b/c" is passed as the
        // list a, b, c.
        for (const QString& path : paths) components.append(path.split('/'));
        QStringList shown;
        for (const std::vector<qsizetype>& group : lumen::path_groups(components)) {
            QStringList members;
            for (qsizetype member : group) members.append(QString::number(member));
            shown.append(members.join(','));
        }
        QCOMPARE(shown.join('|'), groups);
    }
};

// QTEST_MAIN supplies main() and, with the widgets module in use, creates the QApplication that
// the widgets need. The moc file is included below because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_MAIN(TestBundleView)
#include "test_bundle_view.moc"
