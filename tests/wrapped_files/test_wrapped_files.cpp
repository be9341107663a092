// Wrapped and carved files on real widgets: builder-made stubs with a PE in
// the overlay, a ZIP after the stub and, where the tools are installed, a
// CAB and a 7z; the tree's nodes, the member list and its filter, "Open
// carved file" from the image with nothing written, the saves through the
// safe path, and the Insights line. A carved document is compared with the
// same bytes loaded from a file.
#include <QAction>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTreeWidget>
#include <QtTest>

#include "app/lumen_window.h"
#include "core/format.h"
#include "core/shared_bytes.h"
#include "report/file_report.h"
#include "tests/support/file_io.h"
#include "tests/support/pe_builder.h"
#include "tests/support/program_run.h"
#include "tests/support/zip_builder.h"
#include "ui/fake_ui.h"
#include "views/advanced_analysis_widget.h"
#include "views/insights_widget.h"
#include "views/wrapped_files_widget.h"
#include "wrappers/wrappers.h"

using lumen::LumenWindow;
using lumen::PEParser;
using lumen::WrappedFilesWidget;
using lumen::testing::PEBuilder;

namespace {

using lumen::testing::read_file;
using lumen::testing::write_file;

// The PE carved from the overlay: a section of its own, one import and a
// certificate table after its sections, which the overlay reading names.
QByteArray inner_pe() {
    PEBuilder b;
    b.set_pe32_plus(true).add_section(".inner", QByteArray(0x300, '\x90'));
    b.add_import("KERNEL32.dll", {{"ExitProcess", std::nullopt}});
    b.set_certificate_table(PEBuilder::win_certificate(QByteArray(24, '\x30')));
    return b.build();
}

QByteArray stub_with_overlay(const QByteArray& overlay) {
    PEBuilder b;
    b.add_section(".text", QByteArray(0x200, '\xC3'));
    b.set_overlay(overlay);
    return b.build();
}

// Every file below `root`, relative to it.
QStringList files_below(const QString& root) {
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) found << QDir(root).relativeFilePath(it.next());
    found.sort();
    return found;
}

QTreeWidgetItem* top_node(QTreeWidget* tree, const QString& text) {
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(0) == text) return tree->topLevelItem(i);
    return nullptr;
}

QStringList row_texts(const QTreeWidgetItem* item) {
    return {item->text(0), item->text(1), item->text(2)};
}

QStringList member_names(QTableView* table) {
    QStringList names;
    for (int r = 0; r < table->model()->rowCount(); ++r) names << table->model()->index(r, 0).data().toString();
    return names;
}

}  // namespace

class TestWrappedFiles : public QObject {
    Q_OBJECT

private slots:
    void init();
    void carved_document_equals_the_file();
    void nodes_name_what_is_wrapped_data();
    void nodes_name_what_is_wrapped();
    void members_are_listed_and_filtered();
    void open_carved_file_loads_from_the_image();
    void save_carved_file_writes_its_bytes();
    void hostile_member_names_stay_inside();
    void insights_line_leads_to_the_node();
    void nsis_installer_files_are_extracted();

private:
    // Loads `bytes` as `name` in the window and waits for the wrapper scan.
    QString load(LumenWindow& window, const QString& name, const QByteArray& bytes);
    QTemporaryDir dir_;
    std::unique_ptr<lumen::ui::FakeUi> fake_;
};

void TestWrappedFiles::init() {
    fake_.reset();  // the old fake restores the Qt services as it goes
    fake_ = std::make_unique<lumen::ui::FakeUi>();
}

QString TestWrappedFiles::load(LumenWindow& window, const QString& name, const QByteArray& bytes) {
    const QString path = dir_.filePath(name);
    if (!write_file(path, bytes)) return {};
    window.load_pe_file(path);
    if (!QTest::qWaitFor([&] { return window.wrapped_files_widget->scan().has_value(); }, 20000)) return {};
    return path;
}

// The document over a slice of the parent's image holds what a load of the
// same bytes from a file holds: records, digests and the report, whose path
// alone differs; and the slice shares the parent's buffer.
void TestWrappedFiles::carved_document_equals_the_file() {
    const QByteArray inner = inner_pe();
    const QByteArray outer = stub_with_overlay(QByteArray(16, 'x') + inner);
    const QString outer_path = dir_.filePath("parent.exe");
    const QString inner_path = dir_.filePath("inner.exe");
    QVERIFY(write_file(outer_path, outer));
    QVERIFY(write_file(inner_path, inner));
    const PEParser parent(outer_path);
    const lumen::WrapperScan scan = lumen::scan_wrappers(parent);
    QCOMPARE(scan.carved.size(), 1);
    const lumen::CarvedItem& item = scan.carved.first();
    QCOMPARE(item.offset, uint64_t(outer.indexOf(inner)));

    const QString name = lumen::carved_file_name(outer_path, item);
    const PEParser carved(lumen::shared_slice(parent.image(), item.offset, item.size), name, outer_path);
    const PEParser from_file(inner_path);
    QCOMPARE(carved.image().constData(), parent.image().constData() + item.offset);
    QCOMPARE(carved.filepath(), outer_path + "@" + lumen::hex_address(item.offset));
    QCOMPARE(carved.carved_from(), outer_path);
    QVERIFY(!from_file.from_memory());
    QCOMPARE(carved.image(), from_file.image());
    QCOMPARE(carved.sections().size(), from_file.sections().size());
    for (qsizetype i = 0; i < carved.sections().size(); ++i) {
        QCOMPARE(carved.sections()[i].name, from_file.sections()[i].name);
        QCOMPARE(carved.sections()[i].data, from_file.sections()[i].data);
    }
    QCOMPARE(carved.imports().size(), from_file.imports().size());
    QCOMPARE(carved.imports().first().function, from_file.imports().first().function);
    QCOMPARE(carved.strings().size(), from_file.strings().size());
    QVERIFY(carved.pe_info() && from_file.pe_info());
    QCOMPARE(carved.pe_info()->md5, from_file.pe_info()->md5);
    QCOMPARE(carved.pe_info()->sha1, from_file.pe_info()->sha1);
    QCOMPARE(carved.pe_info()->sha256, from_file.pe_info()->sha256);
    QCOMPARE(carved.pe_info()->entropy, from_file.pe_info()->entropy);
    QCOMPARE(carved.pe_info()->filesize, from_file.pe_info()->filesize);

    lumen::report::ReportOptions options;
    options.insights = true;
    QJsonObject from_memory = QJsonDocument::fromJson(lumen::report::report_document(carved, options)).object();
    QJsonObject on_disk = QJsonDocument::fromJson(lumen::report::report_document(from_file, options)).object();
    QCOMPARE(from_memory.take("path").toString(), name);
    QCOMPARE(on_disk.take("path").toString(), inner_path);
    QVERIFY(!on_disk.isEmpty());
    QCOMPARE(QJsonDocument(from_memory).toJson(), QJsonDocument(on_disk).toJson());
}

void TestWrappedFiles::nodes_name_what_is_wrapped_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("wrapper");  // the wrapper node's texts, "" for none
    QTest::addColumn<QString>("type");
    QTest::newRow("PE in the overlay") << "pe" << "" << "PE";
    QTest::newRow("ZIP after the stub") << "zip" << "ZIP SFX (overlay)|Wrapper|" << "ZIP";
    QTest::newRow("CAB after the stub") << "cab" << "Microsoft CAB (overlay)|Wrapper|" << "CAB";
    QTest::newRow("7z after the stub") << "7z" << "7-Zip SFX (overlay)|Wrapper|" << "7z";
}

// One child per wrapper and per carved file, with its kind, place and size.
void TestWrappedFiles::nodes_name_what_is_wrapped() {
    QFETCH(QString, format);
    QFETCH(QString, wrapper);
    QFETCH(QString, type);
    QByteArray payload;
    if (format == "pe") payload = inner_pe();
    if (format == "zip") payload = lumen::testing::stored_zip(0);
    if (format == "cab" || format == "7z") {
        const QString tool = format == "cab" ? "gcab" : "7z";
        if (QStandardPaths::findExecutable(tool).isEmpty()) QSKIP(qPrintable(tool + " is not installed"));
        QVERIFY(write_file(dir_.filePath("member.txt"), "member text\n"));
        const QString archive = "a." + format;
        QFile::remove(dir_.filePath(archive));
        const QStringList arguments = format == "cab" ? QStringList{"-c", "-z", archive, "member.txt"}
                                                      : QStringList{"a", "-bd", archive, "member.txt"};
        QVERIFY(lumen::testing::program_succeeds(tool, arguments, dir_.path()));
        payload = read_file(dir_.filePath(archive));
        QVERIFY(!payload.isEmpty());
    }
    const QByteArray bytes = stub_with_overlay(payload);
    LumenWindow window;
    QVERIFY(!load(window, "wrapped-" + format + ".exe", bytes).isEmpty());
    QTreeWidgetItem* node = top_node(window.tree, "Wrapped Files");
    QVERIFY(node);
    const lumen::WrapperScan& scan = *window.wrapped_files_widget->scan();
    QCOMPARE(node->text(2), QStringLiteral("%1 items").arg(scan.wrappers.size() + scan.carved.size()));
    int child = 0;
    if (!wrapper.isEmpty()) {
        const QStringList expected = wrapper.split('|');
        QCOMPARE(row_texts(node->child(child++)), expected);
    }
    QCOMPARE(node->childCount(), child + 1);
    const uint64_t offset = uint64_t(bytes.size() - payload.size());
    QCOMPARE(row_texts(node->child(child)),
             (QStringList{type + " at " + lumen::hex_address(offset), "Carved",
                          QString::number(payload.size()) + " bytes"}));
    QVERIFY(window.right_tabs->indexOf(window.wrapped_files_widget) >= 0);

    // The carved node shows its details on the tab; only a PE can be opened.
    window.tree->setCurrentItem(node->child(child));
    QCOMPARE(window.right_tabs->currentWidget(), window.wrapped_files_widget);
    const QString details = window.wrapped_files_widget->details_text->toPlainText();
    QVERIFY2(details.contains("Offset: " + lumen::hex_address(offset)), qPrintable(details));
    QVERIFY(details.contains("Location: overlay"));
    QCOMPARE(window.wrapped_files_widget->open_button->isVisibleTo(window.wrapped_files_widget), format == "pe");
    QCOMPARE(window.wrapped_files_widget->members_table->isVisibleTo(window.wrapped_files_widget), format != "pe");
    if (format != "pe") {
        QCOMPARE(member_names(window.wrapped_files_widget->members_table),
                 QStringList{format == "zip" ? "a.txt" : "member.txt"});
        return;
    }
    // The button on the details opens it as the context menu does.
    const QString parent = window.pe_parser->filepath();
    window.wrapped_files_widget->open_button->click();
    QCOMPARE(window.pe_parser->carved_from(), parent);
    QCOMPARE(window.pe_parser->image(), payload);
}

// The archive's members in the one list, narrowed by its search box.
void TestWrappedFiles::members_are_listed_and_filtered() {
    const QByteArray zip = lumen::testing::stored_zip(0, {{"readme.txt", "r"}, {"bin/tool.exe", "t"}, {"bin/data.bin", "d"}});
    LumenWindow window;
    QVERIFY(!load(window, "members.exe", stub_with_overlay(zip)).isEmpty());
    QTreeWidgetItem* node = top_node(window.tree, "Wrapped Files");
    QVERIFY(node && node->childCount() == 2);
    window.tree->setCurrentItem(node->child(1));
    WrappedFilesWidget* view = window.wrapped_files_widget;
    QCOMPARE(member_names(view->members_table), (QStringList{"readme.txt", "bin/tool.exe", "bin/data.bin"}));
    QCOMPARE(view->members_status->text(), QStringLiteral("Displaying 3 of 3 members"));
    view->search_box->setText("BIN/");
    QCOMPARE(member_names(view->members_table), (QStringList{"bin/tool.exe", "bin/data.bin"}));
    QCOMPARE(view->members_status->text(), QStringLiteral("Displaying 2 of 3 members"));
    // Another node clears the list and its search.
    window.tree->setCurrentItem(node->child(0));
    QVERIFY(!view->members_table->isVisibleTo(view));
    QVERIFY(view->search_box->text().isEmpty());
}

void TestWrappedFiles::open_carved_file_loads_from_the_image() {
    const QByteArray inner = inner_pe();
    const QByteArray bytes = stub_with_overlay(QByteArray(8, 'p') + inner);
    // A temp directory of the test's own, so that only this program's files could show up there.
    const QString temp = dir_.filePath("tmp");
    QVERIFY(QDir().mkpath(temp));
    const QByteArray old_temp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temp));
    struct RestoreTemp {
        QByteArray value;
        ~RestoreTemp() { value.isNull() ? void(qunsetenv("TMPDIR")) : void(qputenv("TMPDIR", value)); }
    } restore{old_temp};
    QCOMPARE(QDir::tempPath(), temp);
    LumenWindow window;
    const QString parent = load(window, "opener.exe", bytes);
    QVERIFY(!parent.isEmpty());
    // What Advanced Analysis says of the same bytes read from a file.
    const QString reference_path = dir_.filePath("inner-reference.exe");
    QVERIFY(write_file(reference_path, inner));
    lumen::AdvancedAnalysisWidget reference;
    reference.analyze(PEParser(reference_path).pe(), reference_path, 0.0);
    QVERIFY(reference.overlay_label->text().contains("certificate table"));
    const QStringList temp_before = files_below(QDir::tempPath());
    const QStringList dir_before = files_below(dir_.path());
    QTreeWidgetItem* node = top_node(window.tree, "Wrapped Files");
    QVERIFY(node);
    QTreeWidgetItem* carved = node->child(0);

    // From the node's context menu, as from the button on its details.
    fake_->menu_choice = "Open carved file";
    window.show_context_menu(window.tree->visualItemRect(carved).center());
    QCOMPARE(fake_->menus.size(), 1);
    QCOMPARE(fake_->menus.first(), (QStringList{"Open carved file", "Save carved file..."}));
    const QString name = parent + "@" + lumen::hex_address(uint64_t(bytes.indexOf(inner)));
    QVERIFY(window.pe_parser);
    QCOMPARE(window.pe_parser->filepath(), name);
    QCOMPARE(window.pe_parser->carved_from(), parent);
    QCOMPARE(window.pe_parser->image(), inner);
    QCOMPARE(window.pe_parser->sections().first().name, QStringLiteral(".inner"));
    QCOMPARE(window.pe_parser->imports().first().function, QStringLiteral("ExitProcess"));
    QVERIFY(top_node(window.tree, "Imports"));
    QVERIFY2(window.windowTitle().endsWith("opener.exe@" + lumen::hex_address(uint64_t(bytes.indexOf(inner))) +
                                           " (carved from opener.exe)"),
             qPrintable(window.windowTitle()));
    QVERIFY(fake_->messages.isEmpty());
    QCOMPARE(window.advanced_analysis_widget->overlay_label->text(), reference.overlay_label->text());
    // The inner PE wraps nothing: its scan leaves no node and no tab.
    QTRY_VERIFY(window.wrapped_files_widget->scan().has_value());
    QVERIFY(!top_node(window.tree, "Wrapped Files"));
    QCOMPARE(window.right_tabs->indexOf(window.wrapped_files_widget), -1);
    // Nothing was written, and no file of the shown name exists.
    QCOMPARE(files_below(QDir::tempPath()), temp_before);
    QCOMPARE(files_below(dir_.path()), dir_before);
    QVERIFY(!QFileInfo::exists(name));
}

void TestWrappedFiles::save_carved_file_writes_its_bytes() {
    const QByteArray inner = inner_pe();
    LumenWindow window;
    QVERIFY(!load(window, "saver.exe", stub_with_overlay(QByteArray(4, 'q') + inner + QByteArray(30, 'z'))).isEmpty());
    window.tree->setCurrentItem(top_node(window.tree, "Wrapped Files")->child(0));
    const QString target = dir_.filePath("saved-inner.bin");
    fake_->save_answers = {target};
    window.wrapped_files_widget->save_button->click();
    QCOMPARE(fake_->file_dialogs.size(), 1);
    QVERIFY(fake_->file_dialogs.first().dir_or_name.startsWith("saver.exe@0x"));
    QCOMPARE(read_file(target), inner);
    QVERIFY(window.wrapped_files_widget->status_label->text().startsWith("Saved "));
    // A path that cannot be written is said so, and leaves nothing.
    const QString blocked = dir_.filePath("no-such-dir/inner.bin");
    fake_->save_answers = {blocked};
    window.wrapped_files_widget->save_button->click();
    QVERIFY(window.wrapped_files_widget->status_label->text().startsWith("Saving failed: "));
    QVERIFY(!QFileInfo::exists(blocked));
}

// Extract all and Save member write below the chosen directory only, names
// cleaned; a member that fails is not counted as extracted.
void TestWrappedFiles::hostile_member_names_stay_inside() {
    const QByteArray zip = lumen::testing::stored_zip(
        0, {{"../escape.txt", "a"}, {"/etc/absolute.txt", "b"}, {"sub/../../up.txt", "c"}, {"ok.txt", "d"}});
    LumenWindow window;
    QVERIFY(!load(window, "hostile.exe", stub_with_overlay(zip)).isEmpty());
    QTreeWidgetItem* node = top_node(window.tree, "Wrapped Files");
    window.tree->setCurrentItem(node->child(node->childCount() - 1));
    WrappedFilesWidget* view = window.wrapped_files_widget;
    QCOMPARE(view->members_table->model()->rowCount(), 4);

    QTemporaryDir outside;
    const QString chosen = QDir(outside.path()).filePath("chosen");
    QVERIFY(QDir().mkpath(chosen));
    fake_->directory_answers = {chosen};
    view->extract_all_button->click();
    QCOMPARE(files_below(outside.path()),
             (QStringList{"chosen/escape.txt", "chosen/etc/absolute.txt", "chosen/ok.txt", "chosen/sub/up.txt"}));
    QCOMPARE(read_file(QDir(chosen).filePath("ok.txt")), QByteArray("d"));
    QCOMPARE(view->status_label->text(), QStringLiteral("Extracted 4 files to %1").arg(chosen));

    // One member, on its own, below another directory.
    const QString single = QDir(outside.path()).filePath("single");
    QVERIFY(QDir().mkpath(single));
    view->members_table->selectRow(2);
    QVERIFY(view->save_member_button->isEnabled());
    fake_->directory_answers = {single};
    view->save_member_button->click();
    QCOMPARE(files_below(single), QStringList{"sub/up.txt"});
    QCOMPARE(view->status_label->text(), QStringLiteral("Extracted 1 files to %1").arg(single));

    // A member whose path is taken by a directory fails and is not counted.
    const QString blocked = QDir(outside.path()).filePath("blocked");
    QVERIFY(QDir().mkpath(QDir(blocked).filePath("ok.txt")));
    view->members_table->selectRow(3);
    fake_->directory_answers = {blocked};
    view->save_member_button->click();
    QCOMPARE(view->status_label->text(), QStringLiteral("Extracted 0 files to %1 (1 not extracted)").arg(blocked));
}

// Insights says what Advanced Analysis says, and its link selects the node.
void TestWrappedFiles::insights_line_leads_to_the_node() {
    LumenWindow window;
    QVERIFY(!load(window, "insights.exe", stub_with_overlay(lumen::testing::stored_zip(0))).isEmpty());
    const QString line = window.advanced_analysis_widget->wrappers_label->text();
    QVERIFY(line.startsWith("Wrappers: ZIP SFX (overlay)"));
    QLabel* link = window.insights_widget->wrappers_label;
    QVERIFY(link->isVisibleTo(window.insights_widget));
    QTextDocument shown;
    shown.setHtml(link->text());
    QCOMPARE(shown.toPlainText(), line);
    emit link->linkActivated("#wrappers");
    QCOMPARE(window.tree->currentItem(), top_node(window.tree, "Wrapped Files"));
    QCOMPARE(window.right_tabs->currentWidget(), window.wrapped_files_widget);
    QVERIFY(window.wrapped_files_widget->details_text->toPlainText().startsWith(line));
    window.close_file();
    QVERIFY(!link->isVisibleTo(window.insights_widget));
    QCOMPARE(window.right_tabs->indexOf(window.wrapped_files_widget), -1);
}

// An NSIS installer's node lists its files under their output directories,
// and Extract all writes them byte for byte below the chosen directory.
void TestWrappedFiles::nsis_installer_files_are_extracted() {
    if (QStandardPaths::findExecutable("makensis").isEmpty()) QSKIP("makensis is not installed (Debian: nsis)");
    QTemporaryDir work;
    const QByteArray one = "first file\n", two = QByteArray(70000, 'x') + "end";
    QVERIFY(QDir(work.path()).mkpath("sub"));
    QVERIFY(write_file(QDir(work.path()).filePath("one.txt"), one));
    QVERIFY(write_file(QDir(work.path()).filePath("sub/two.bin"), two));
    QVERIFY(write_file(QDir(work.path()).filePath("setup.nsi"),
                       "SetCompressor /SOLID lzma\nOutFile \"setup.exe\"\nInstallDir \"$PROGRAMFILES\\x\"\n"
                       "Section\nSetOutPath \"$INSTDIR\"\nFile \"one.txt\"\n"
                       "SetOutPath \"$INSTDIR\\sub\"\nFile \"sub/two.bin\"\nSectionEnd\n"));
    QVERIFY(lumen::testing::program_succeeds("makensis", {"-V1", "setup.nsi"}, work.path()));
    LumenWindow window;
    QVERIFY(!load(window, "setup.exe", read_file(QDir(work.path()).filePath("setup.exe"))).isEmpty());
    QTreeWidgetItem* node = top_node(window.tree, "Wrapped Files");
    QVERIFY(node && node->childCount() >= 1);
    QCOMPARE(node->child(0)->text(0), QStringLiteral("NSIS installer (overlay)"));
    window.tree->setCurrentItem(node->child(0));
    WrappedFilesWidget* view = window.wrapped_files_widget;
    QCOMPARE(member_names(view->members_table), (QStringList{"$INSTDIR\\one.txt", "$INSTDIR\\sub\\two.bin"}));

    QTemporaryDir outside;
    const QString chosen = QDir(outside.path()).filePath("chosen");
    QVERIFY(QDir().mkpath(chosen));
    fake_->directory_answers = {chosen};
    view->extract_all_button->click();
    QCOMPARE(files_below(outside.path()), (QStringList{"chosen/$INSTDIR/one.txt", "chosen/$INSTDIR/sub/two.bin"}));
    QCOMPARE(read_file(QDir(chosen).filePath("$INSTDIR/one.txt")), one);
    QCOMPARE(read_file(QDir(chosen).filePath("$INSTDIR/sub/two.bin")), two);
    QCOMPARE(view->status_label->text(), QStringLiteral("Extracted 2 files to %1").arg(chosen));
}

QTEST_MAIN(TestWrappedFiles)
#include "test_wrapped_files.moc"
