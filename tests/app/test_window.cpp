// The main window on real widgets, offscreen, with the scripted ui fake:
// frame, load/close/open/About, the structure tree and selection routing.
#include <QAbstractItemView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QToolBar>
#include <QTextEdit>
#include <QTreeWidget>
#include <QtTest>

#include "app/about_text.h"
#include "app/resource_paths.h"
#include "app/lumen_window.h"
#include "core/constants.h"
#include "analysis/image_insights_job.h"
#include "analysis/imphash.h"
#include "analysis/insights.h"
#include "model/pe_parser.h"
#include "tests/support/archive_builder.h"
#include "tests/support/directory_image.h"
#include "tests/support/pe_builder.h"
#include "ui/fake_ui.h"
#include "views/pyinstaller_widget.h"
#include "views/resource_name_delegate.h"
#include "views/advanced_analysis_widget.h"
#include "views/disassembly_widget.h"
#include "views/imports_exports_widget.h"
#include "views/entropy_plot.h"
#include "views/directories_widget.h"
#include "views/list_page.h"
#include "views/insights_widget.h"
#include "views/pe_info_widget.h"
#include "views/strings_widget.h"
#include "views/resource_viewer.h"
#include "views/yara_scanner_widget.h"

using lumen::LumenWindow;
using lumen::testing::BuilderImport;
using lumen::testing::BuilderResource;
using lumen::testing::BuilderSection;
using lumen::testing::PEBuilder;

namespace {

// Builds small PE images in memory, loads them through the main window and compares what the
// window shows with what went into the image. Before each test, init() writes a rich and a plain
// file into a temporary directory; a typical test then makes a FakeUi and a window and calls
// load_pe_file(), open_file() or sends a drop. The fake answers file dialogs and records message
// boxes, while results are read from the window's public widgets. dump() turns the tree into
// comparable lines, node() finds one item by its path, and PaintCounter tells whether painting
// happened during a load.
QByteArray code_bytes() {
    // push ebp; mov ebp, esp; nop; pop ebp; ret; nop; nop - repeated to 512 bytes.
    const QByteArray unit("\x55\x89\xE5\x90\x5D\xC3\x90\x90", 8);
    // 64 copies of the 8-byte unit make 512 bytes, the size the tree tests expect for .text and
    // .xcode.
    return unit.repeated(64);
}

// Sections .text (code), .rdata, .xcode (executable without the code flag) and
// .bss (no raw data); resources of seven types in mixed order; imports from
// four DLLs, two of them differing only in case; two exports.
PEBuilder rich_builder() {
    // The order of the calls matters to the tests. Sections get indexes 0 to 3 here, and the
    // generated .idata, .edata and .rsrc follow as 4, 5 and 6, which
    // load_fills_tree_status_and_title() relies on. The third place also puts .xcode at RVA
    // 0x3000, the address the disassembly test looks for.
    PEBuilder b;
    b.add_section(".text", code_bytes(), 0x60000020);
    // The explicit length of 19 keeps the text after the embedded NUL: 13 characters, the NUL and
    // 5 more. Without it the byte array would end at "Hello strings".
    b.add_section(".rdata", QByteArray("Hello strings\0World", 19).leftJustified(512, '\0'), 0x40000040);
    b.add_section(".xcode", code_bytes(), 0x60000000);
    // This section goes in as a BuilderSection because it has a virtual size but no data; the tree
    // must show it with 0 bytes, not with its 0x100 bytes of memory.
    BuilderSection bss;
    bss.name = ".bss";
    bss.virtual_size = 0x100;
    bss.characteristics = 0xC0000080;
    b.add_section(bss);
    b.add_resource({uint32_t(24), uint32_t(1), 1033, QByteArray("<assembly/>")});
    // Icon 2 is added before icon 1, so the expected tree, which lists ID 1 first, does not simply
    // repeat the order of these calls.
    b.add_resource({uint32_t(3), uint32_t(2), 1033, QByteArray(40, 'b')});
    b.add_resource({uint32_t(3), uint32_t(1), 1033, QByteArray(30, 'a')});
    b.add_resource({uint32_t(1000), uint32_t(5), 0, QByteArray(7, 'x')});
    b.add_resource({uint32_t(240), uint32_t(1), 0, QByteArray(9, 'y')});
    // A string type and a string name have no number to show, so the tree lists this entry as "ID
    // 0" under "Type 0".
    b.add_resource({QStringLiteral("CUSTOM"), QStringLiteral("BLOB"), 1033, QByteArray(11, 'z')});
    b.add_resource({uint32_t(16), uint32_t(1), 1033, QByteArray(92, 'v')});
    b.add_resource({uint32_t(14), uint32_t(1), 1033, QByteArray(20, 'g')});
    // The second import has an ordinal and no name. It still counts as a function, so the four
    // DLLs give 2 + 1 + 2 + 1 = 6 imports, the number the status bar and the Imports node must
    // show.
    b.add_import("USER32.dll", {BuilderImport{"MessageBoxA", {}}, BuilderImport{{}, uint16_t(5)}});
    b.add_import("kernel32.dll", {BuilderImport{"ExitProcess", {}}});
    b.add_import("KERNEL32.dll",
                 {BuilderImport{"GetProcAddress", {}}, BuilderImport{"LoadLibraryA", {}}});
    b.add_import("advapi32.dll", {BuilderImport{"RegOpenKeyExA", {}}});
    b.add_export({"alpha", 0x1000, {}});
    b.add_export({"beta", 0x1010, {}});
    return b;
}

// One code section and nothing else: no resources, imports or exports. Its .text holds the same
// bytes as the rich file's, so comparing section contents cannot tell the two files apart.
PEBuilder plain_builder() {
    PEBuilder b;
    b.add_section(".text", code_bytes(), 0x60000020);
    return b;
}

// SizeOfRawData of section `index` as the built image stores it.
uint32_t stored_raw_size(const PEBuilder& builder, int index) {
    // A section header is 40 bytes long and holds SizeOfRawData at offset 16. For index 4 the
    // field is therefore read at 4 * 40 + 16 = 176 bytes past the start of the section table. The
    // index must name an existing section, as nothing here checks it.
    const QByteArray image = builder.build();
    const uint32_t at = builder.layout().section_table_offset + 40 * uint32_t(index) + 16;
    return qFromLittleEndian<uint32_t>(image.constData() + at);
}

// "name | type | size" per node, children indented by two spaces.
void dump(QTreeWidgetItem* item, int depth, QStringList& out) {
    // Parents come before their children, and the depth sets the indent: a resource entry under
    // its type group under "Resources" has depth 2 and starts with four spaces. Empty columns
    // leave their separators, so a bare node reads "Sections |  | ".
    out.append(QString(depth * 2, ' ') + item->text(0) + " | " + item->text(1) + " | " + item->text(2));
    for (int i = 0; i < item->childCount(); ++i) dump(item->child(i), depth + 1, out);
}

// An empty tree gives an empty list, so two dumps can be compared before and after an action
// without a special case.
QStringList dump(const QTreeWidget* tree) {
    QStringList out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) dump(tree->topLevelItem(i), 0, out);
    return out;
}

// The node reached by following names from the top level.
QTreeWidgetItem* node(const QTreeWidget* tree, const QStringList& path) {
    // A null current stands for the top level, so the same loop handles the first name and the
    // later ones. The comparison is case-sensitive, which keeps "KERNEL32.dll" and "kernel32.dll"
    // apart, and the first match among siblings wins. An empty path gives null.
    QTreeWidgetItem* current = nullptr;
    for (const QString& name : path) {
        QTreeWidgetItem* next = nullptr;
        const int count = current ? current->childCount() : tree->topLevelItemCount();
        for (int i = 0; i < count && !next; ++i) {
            QTreeWidgetItem* candidate = current ? current->child(i) : tree->topLevelItem(i);
            if (candidate->text(0) == name) next = candidate;
        }
        // Callers that use the result without a check depend on the node being there; those that
        // test for a missing node, such as the Exports check in real_fixtures(), rely on this
        // null.
        if (!next) return nullptr;
        current = next;
    }
    return current;
}

// Counts the paint events of a widget and of every widget inside it; with
// `controls_only`, of those that neither hold an item view nor lie in one.
class PaintCounter : public QObject {
public:
    // The filter goes on the widgets that exist at this moment; children created later are not
    // counted. Build the counter when the widget tree is complete and just before the action to be
    // measured.
    explicit PaintCounter(QWidget* widget, bool controls_only = false) {
        QWidgetList watched = widget->findChildren<QWidget*>();
        watched.prepend(widget);
        for (QWidget* w : watched) {
            // A widget is near a view if a view lies anywhere below it, or if it or one of its
            // ancestors is a view. The first test leaves out containers, the second leaves out
            // viewports, headers and scroll bars, so what remains are controls such as labels and
            // search boxes.
            bool near_view = w->findChild<QAbstractItemView*>() != nullptr;
            for (QWidget* up = w; up && !near_view; up = up->parentWidget())
                near_view = qobject_cast<QAbstractItemView*>(up) != nullptr;
            if (!controls_only || !near_view) w->installEventFilter(this);
        }
    }
    // Grows for as long as the counter lives. Tests take a snapshot and compare later values with
    // it instead of resetting it.
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Counting happens before the widget sees the event. Returning false passes the event on,
        // so the widget still paints and the measurement does not change what is measured.
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// A missing text widget and an empty listing both give an empty string, so a caller that expects a
// listing must check for its content.
QString disassembly_text(const LumenWindow& window) {
    auto* text = window.disasm_widget->findChild<QPlainTextEdit*>();
    return text ? text->toPlainText() : QString();
}

// Lets the HTML be laid out by QTextDocument and compares the resulting text, so tags do not
// matter. Blank lines are dropped and the rest trimmed, which leaves just the wording and its
// order for the tests to check.
QStringList about_plain_lines(const QString& html) {
    QTextDocument document;
    document.setHtml(html);
    QStringList lines;
    for (const QString& line : document.toPlainText().split('\n')) {
        if (!line.trimmed().isEmpty()) lines.append(line.trimmed());
    }
    return lines;
}

}  // namespace

// Qt Test runs the private slots in the order of their declaration. A slot whose name ends in
// _data fills the table for the slot without that ending, and the test body then runs once for
// each row, with init() before each run. Both names must be changed together, or the test loses
// its rows and QFETCH fails.
class WindowTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void frame_has_toolbar_tree_tabs_and_status();
    void data_files_are_looked_for_beside_the_program();
    void window_icon_comes_from_a_candidate_directory();
    void feature_lines_follow_capabilities_data();
    void feature_lines_follow_capabilities();
    void about_box_data();
    void about_box();
    void cancelled_open_does_nothing();
    void open_loads_the_chosen_file();
    void dropped_file_opens_as_open_does_data();
    void dropped_file_opens_as_open_does();
    void drag_without_a_file_is_refused();
    void load_fills_tree_status_and_title();
    void parsed_views_are_painted_within_the_load_data();
    void parsed_views_are_painted_within_the_load();
    void file_without_imports_or_exports_data();
    void file_without_imports_or_exports();
    void bundle_member_count_in_status_data();
    void bundle_member_count_in_status();
    void real_fixtures_data();
    void real_fixtures();
    void failed_load_keeps_previous_state_data();
    void failed_load_keeps_previous_state();
    void selection_routing_data();
    void selection_routing();
    void views_share_the_document_bytes();
    void disassemble_action_switches_to_disassembly();
    void close_data();
    void close();
    void opening_another_file_stops_the_insights_of_the_first();
    void delay_load_imports_reach_the_imports_tab();
    void data_directories_have_nodes_and_tables();

private:
    // Lives as long as the test object, so files written by one test remain for the next; init()
    // rewrites the two shared ones. The directory is removed with the object.
    QTemporaryDir dir_;
    QString rich_path_;
    QString plain_path_;
};

// Runs before each test and each data row. If a check fails here, the test function for that row
// is not run, so test bodies may take both files as present.
void WindowTest::init() {
    QVERIFY(dir_.isValid());
    rich_path_ = dir_.filePath("rich.exe");
    plain_path_ = dir_.filePath("plain.dll");
    QVERIFY(rich_builder().write(rich_path_));
    QVERIFY(plain_builder().write(plain_path_));
}

void WindowTest::frame_has_toolbar_tree_tabs_and_status() {
    // The fake is declared before the window here and in the other tests. Locals are destroyed in
    // reverse order, so the fake outlives the window that uses it.
    lumen::ui::FakeUi fake;
    LumenWindow window;
    QCOMPARE(window.windowTitle(), QStringLiteral("LUMEN of EMBERS"));
    QCOMPARE(window.geometry(), QRect(100, 100, 1400, 900));
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Ready"));
    // No document means a null pe_parser. The other tests use this pointer as the sign of whether
    // a file is loaded.
    QVERIFY(!window.pe_parser);

    const QList<QToolBar*> toolbars = window.findChildren<QToolBar*>();
    QCOMPARE(toolbars.size(), 1);
    QToolBar* toolbar = toolbars.first();
    QVERIFY(!toolbar->isMovable());
    QCOMPARE(toolbar->iconSize(), QSize(32, 32));
    QCOMPARE(window.toolBarArea(toolbar), Qt::TopToolBarArea);
    QStringList actions;
    // Separators have no text, so they are written as "|" to make their places part of the
    // comparison.
    for (QAction* action : toolbar->actions()) actions.append(action->isSeparator() ? "|" : action->text());
    QCOMPARE(actions, (QStringList{"Open PE File", "|", "Close", "|", "About"}));

    // Tab texts as shown: "&&" is a literal ampersand.
    QStringList tabs;
    for (int i = 0; i < window.right_tabs->count(); ++i) {
        tabs.append(window.right_tabs->tabText(i).replace("&&", "&"));
    }
    // A single "&" in a tab text marks a keyboard shortcut and is not drawn. Once the escaped
    // pairs are removed none may be left, which proves that the title's ampersand was doubled and
    // not merely lost by the replacement above.
    QVERIFY(!window.right_tabs->tabText(LumenWindow::kResourcesTab).remove("&&").contains('&'));
    QCOMPARE(tabs, (QStringList{"Resources & Sections", "PE Info", "Imports/Exports", "Strings",
                                "Disassembly", "PyInstaller Bundle", "Advanced Analysis",
                                "YARA Scanner", "Insights", "Directories"}));
    // Each tab's widget sits at the place its name gives it.
    const QList<QPair<int, QWidget*>> placed = {
        {LumenWindow::kResourcesTab, window.resource_viewer},
        {LumenWindow::kPEInfoTab, window.pe_info_widget},
        {LumenWindow::kImportsExportsTab, window.imports_exports_widget},
        {LumenWindow::kStringsTab, window.strings_widget},
        {LumenWindow::kDisassemblyTab, window.disasm_widget},
        {LumenWindow::kBundleTab, window.pyinstaller_widget},
        {LumenWindow::kAdvancedAnalysisTab, window.advanced_analysis_widget},
        {LumenWindow::kYaraTab, window.yara_widget},
        {LumenWindow::kInsightsTab, window.insights_widget},
    };
    // Checks the ten titles and the tab enum against each other: a tab added to one and not the
    // other changes the count. The table above names nine widgets; the Directories tab is reached
    // by its index in data_directories_have_nodes_and_tables().
    QCOMPARE(window.right_tabs->count(), int(LumenWindow::kTabCount));
    for (const auto& [tab, widget] : placed) QCOMPARE(window.right_tabs->widget(tab), widget);

    QCOMPARE(window.tree->columnCount(), 3);
    QCOMPARE(window.tree->headerItem()->text(0), QStringLiteral("Name"));
    QCOMPARE(window.tree->headerItem()->text(1), QStringLiteral("Type"));
    QCOMPARE(window.tree->headerItem()->text(2), QStringLiteral("Size"));
    QCOMPARE(window.tree->columnWidth(0), 200);
    QCOMPARE(window.tree->contextMenuPolicy(), Qt::CustomContextMenu);
    QCOMPARE(window.tree->topLevelItemCount(), 0);

    // A QSplitter becomes the parent of the widgets added to it, so the tab widget's parent is the
    // splitter itself. Index 1 puts the tabs on the right, and the pane at index 0 holds the
    // heading of the tree.
    auto* splitter = qobject_cast<QSplitter*>(window.right_tabs->parentWidget());
    QVERIFY(splitter);
    QCOMPARE(splitter->orientation(), Qt::Horizontal);
    QCOMPARE(splitter->indexOf(window.right_tabs), 1);
    auto* label = splitter->widget(0)->findChild<QLabel*>();
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("PE Structure"));
    QCOMPARE(label->styleSheet(), QStringLiteral("font-weight: bold; font-size: 12pt;"));
}

void WindowTest::data_files_are_looked_for_beside_the_program() {
    // The candidates are an ordered list: the shared data directory first, the program's own
    // directory last. The first path is cleaned because QDir::filePath() leaves ".." in place. The
    // icon test takes last() and so depends on this order.
    const QDir program_dir(QCoreApplication::applicationDirPath());
    QCOMPARE(lumen::resource_candidates("splash.png"),
             (QStringList{QDir::cleanPath(program_dir.filePath("../share/lumen-of-embers/splash.png")),
                          program_dir.filePath("splash.png")}));
}

void WindowTest::window_icon_comes_from_a_candidate_directory() {
    lumen::ui::FakeUi fake;
    const QString beside = lumen::resource_candidates("icon.ico").last();
    // Stops before anything is written if an icon is already there, since this test would
    // otherwise overwrite it and delete it at the end.
    QVERIFY2(!QFile::exists(beside), qPrintable(beside));
    {
        // The case without an icon has to come first. A window without an icon of its own reports
        // the application's icon, so once one has been set for the application this check could no
        // longer see a null icon. The scope destroys this window before the file appears.
        LumenWindow window;
        QVERIFY(window.windowIcon().isNull());
    }

    // An icon beside the program is the window's and the application's icon.
    QImage picture(48, 48, QImage::Format_ARGB32);
    picture.fill(Qt::green);
    QVERIFY(picture.save(beside, "ICO"));
    // The guard removes the icon even when a later check returns early. A file left behind would
    // make the precondition at the top of this test fail on the next run.
    const auto remove = qScopeGuard([&] { QFile::remove(beside); });
    LumenWindow window;
    QVERIFY(!window.windowIcon().isNull());
    // The single size of 48 x 48 is that of the picture saved above, which shows that the icon was
    // read from this file.
    QCOMPARE(window.windowIcon().availableSizes(), QList<QSize>{QSize(48, 48)});
    QCOMPARE(QApplication::windowIcon().availableSizes(), QList<QSize>{QSize(48, 48)});
}

// The four rows are the combinations of the two flags. When both are on, the disassembly line
// comes before the resource line, so the order is tested as well as the presence.
void WindowTest::feature_lines_follow_capabilities_data() {
    QTest::addColumn<bool>("capstone");
    QTest::addColumn<bool>("win32");
    QTest::addColumn<QStringList>("extra");
    QTest::newRow("neither") << false << false << QStringList{};
    QTest::newRow("disassembler") << true << false << QStringList{"✓ Code Disassembly (x86/x64)"};
    QTest::newRow("windows only") << false << true << QStringList{"✓ Resource Modification (Windows)"};
    QTest::newRow("both") << true << true
                          << QStringList{"✓ Code Disassembly (x86/x64)",
                                         "✓ Resource Modification (Windows)"};
}

void WindowTest::feature_lines_follow_capabilities() {
    QFETCH(bool, capstone);
    QFETCH(bool, win32);
    QFETCH(QStringList, extra);
    // These six lines appear whatever the flags are. The function takes the capabilities as
    // arguments, which lets one build check the texts for builds with and without them.
    const QStringList always = {"✓ PE Structure Browsing", "✓ Resource Extraction & Viewing",
                                "✓ Section Analysis & Extraction",
                                "✓ Comprehensive PE Info Dashboard",
                                "✓ Import/Export Function Viewer", "✓ String Extraction & Search"};
    QCOMPARE(lumen::about_feature_lines(capstone, win32), always + extra);
}

void WindowTest::about_box_data() {
    QTest::addColumn<bool>("capstone");
    QTest::addColumn<int>("features");
    // Six lines are always there, the disassembler adds one and Windows another: 6 + 1 + 1 = 8 at
    // most. The Windows part comes from the build, because the window takes just the disassembler
    // flag as an argument.
    QTest::newRow("with disassembler") << true << (lumen::HAS_WIN32 ? 8 : 7);
    QTest::newRow("without disassembler") << false << (lumen::HAS_WIN32 ? 7 : 6);
}

void WindowTest::about_box() {
    QFETCH(bool, capstone);
    QFETCH(int, features);
    lumen::ui::FakeUi fake;
    // The second argument replaces the build's own disassembler capability, so both texts can be
    // tested in one build.
    LumenWindow window(nullptr, capstone);
    window.show_about();
    QCOMPARE(fake.messages.size(), 1);
    const auto message = fake.last_message();
    QCOMPARE(message.kind, lumen::ui::MessageKind::About);
    QCOMPARE(message.title, QStringLiteral("About LUMEN of EMBERS"));
    QCOMPARE(message.parent, static_cast<QWidget*>(&window));
    QVERIFY(message.text.startsWith("<h2>LUMEN of EMBERS</h2>"));

    const QStringList lines = about_plain_lines(message.text);
    const QStringList head = {"LUMEN of EMBERS", "Version 1.0.0", "Brackenfold Software",
                              "A professional PE (Portable Executable) analysis and modification tool.",
                              "Features:"};
    QCOMPARE(lines.mid(0, head.size()), head);
    // The feature lines start right after the five head lines, and one closing line follows them.
    // With 8 features the text has 5 + 8 + 1 = 14 lines, so the size check below catches an extra
    // or a missing line that the slices would miss.
    QCOMPARE(lines.mid(head.size(), features),
             lumen::about_feature_lines(capstone, lumen::HAS_WIN32));
    QCOMPARE(lines.size(), head.size() + features + 1);
    QCOMPARE(lines.last(), QStringLiteral("For security research, reverse engineering, and software analysis."));
    QCOMPARE(lines.contains("✓ Code Disassembly (x86/x64)"), capstone);
}

void WindowTest::cancelled_open_does_nothing() {
    lumen::ui::FakeUi fake;
    LumenWindow window;
    window.load_pe_file(rich_path_);
    // A loaded document gives the cancelled dialog something to disturb; with an empty window, an
    // unwanted clearing would go unnoticed.
    const QStringList tree_before = dump(window.tree);
    // No answer was scripted for the fake, so the dialog ends as if the user had cancelled it.
    window.open_file();
    QCOMPARE(fake.file_dialogs.size(), 1);
    const auto call = fake.file_dialogs.first();
    QCOMPARE(call.kind, QStringLiteral("open"));
    QCOMPARE(call.caption, QStringLiteral("Open PE File"));
    QCOMPARE(call.dir_or_name, QString());
    QCOMPARE(call.filter, QStringLiteral("Executable Files (*.exe *.dll *.sys);;All Files (*)"));
    QCOMPARE(call.parent, static_cast<QWidget*>(&window));
    QVERIFY(fake.messages.isEmpty());
    QCOMPARE(window.windowTitle(), QStringLiteral("LUMEN of EMBERS - rich.exe"));
    QCOMPARE(dump(window.tree), tree_before);
    QVERIFY(window.pe_parser);
    QCOMPARE(window.pe_parser->filepath(), rich_path_);
}

void WindowTest::open_loads_the_chosen_file() {
    lumen::ui::FakeUi fake;
    // The fake returns this path from the next open dialog, as if the user had picked it.
    fake.open_answers = {plain_path_};
    LumenWindow window;
    window.open_file();
    QVERIFY(fake.messages.isEmpty());
    QCOMPARE(window.windowTitle(), QStringLiteral("LUMEN of EMBERS - plain.dll"));
    QVERIFY(window.pe_parser);
    QCOMPARE(window.pe_parser->filepath(), plain_path_);
}

void WindowTest::dropped_file_opens_as_open_does_data() {
    QTest::addColumn<QStringList>("dropped");   // file names in dir_, or "text" for a text file
    QTest::addColumn<QString>("target");        // "window", "search box" or "listing"
    QTest::addColumn<bool>("loads");
    QTest::newRow("a PE file on the window") << QStringList{"rich.exe"} << "window" << true;
    QTest::newRow("on the strings search box") << QStringList{"plain.dll"} << "search box" << true;
    QTest::newRow("on the read-only listing") << QStringList{"plain.dll"} << "listing" << true;
    // With two files dropped, plain.dll must win because it comes first in the list, not because
    // of its name or type.
    QTest::newRow("several: the first opens") << QStringList{"plain.dll", "rich.exe"} << "window" << true;
    // Not a PE file, so the drop itself is accepted and the failure appears as a message box, just
    // as it does with Open.
    QTest::newRow("a text file") << QStringList{"notes.txt"} << "window" << false;
}

// A drop opens its first file with the same status texts, title and error box
// as a file chosen with Open, wherever in the window it lands.
void WindowTest::dropped_file_opens_as_open_does() {
    QFETCH(QStringList, dropped);
    QFETCH(QString, target);
    QFETCH(bool, loads);
    {
        // The scope closes the file, which writes out its buffered bytes before the window reads
        // it. It is written for each row, though just the last row drops it.
        QFile text(dir_.filePath("notes.txt"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("This is just a text file.\n");
    }
    const QString first = dir_.filePath(dropped.first());

    // What Open shows for the same file.
    lumen::ui::FakeUi opened_fake;
    // This window gives the expected values. It finishes its work before the second fake is made,
    // so each fake holds the messages of its own window.
    opened_fake.open_answers = {first};
    LumenWindow opened;
    opened.open_file();

    lumen::ui::FakeUi fake;
    LumenWindow window;
    window.show();
    // The widgets need their final size and visibility before a drop can be aimed at them, so the
    // window is really shown and exposed first.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QWidget* receiver = &window;
    if (target == "search box") {
        // A widget on a hidden tab is not visible, so its tab has to be brought to the front
        // before the check on the receiver below.
        window.right_tabs->setCurrentWidget(window.strings_widget);
        receiver = window.strings_widget->search_box;
    } else if (target == "listing") {
        window.right_tabs->setCurrentWidget(window.disasm_widget);
        // A scrolling text widget takes its drag and mouse events on its viewport, so that is
        // where a real drop would land.
        receiver = window.disasm_widget->disasm_text->viewport();
    }
    QVERIFY(receiver->isVisible());

    QMimeData data;
    QList<QUrl> urls;
    for (const QString& name : dropped) urls.append(QUrl::fromLocalFile(dir_.filePath(name)));
    data.setUrls(urls);
    // File managers often send the path as text along with the URL. A line edit accepts dropped
    // text by itself, so this text tempts the search box to take the drop as input.
    data.setText(first);
    // The events are sent straight to the receiver, so the position is its centre in its own
    // coordinates, not in the window's.
    const QPointF at(receiver->width() / 2, receiver->height() / 2);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(receiver, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(receiver, &drop);
    QVERIFY(drop.isAccepted());

    // Waits, since the load may follow after the drop event has returned. For a file that cannot
    // load, pe_parser is null from the start and proves nothing, so that case also waits for the
    // message box.
    QTRY_VERIFY(bool(window.pe_parser) == loads && (loads || !fake.messages.isEmpty()));
    QCOMPARE(window.statusBar()->currentMessage(), opened.statusBar()->currentMessage());
    QCOMPARE(window.windowTitle(), opened.windowTitle());
    QCOMPARE(dump(window.tree), dump(opened.tree));
    QCOMPARE(fake.messages.size(), opened_fake.messages.size());
    if (loads) {
        QCOMPARE(window.pe_parser->filepath(), first);
        // An empty box shows that the window opened the file and the line edit did not insert the
        // path as text.
        QVERIFY(window.strings_widget->search_box->text().isEmpty());
    } else {
        const auto message = fake.last_message();
        QCOMPARE(message.kind, lumen::ui::MessageKind::Critical);
        QCOMPARE(message.title, QStringLiteral("Error"));
        QCOMPARE(message.text, opened_fake.last_message().text);
        QVERIFY(message.text.startsWith(QStringLiteral("Failed to load PE file:\n")));
        QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Ready"));
    }
}

// Dragged text without a file is not taken by the window.
void WindowTest::drag_without_a_file_is_refused() {
    lumen::ui::FakeUi fake;
    LumenWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QMimeData data;
    // Both contents look close to a file: text that happens to be an existing local path, and a
    // URL that is not a local file. Neither may count as a dropped file.
    data.setText(plain_path_);
    data.setUrls({QUrl(QStringLiteral("https://example.invalid/a.exe"))});
    QDragEnterEvent enter(QPoint(700, 450), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &enter);
    QVERIFY(!enter.isAccepted());
    // Qt would not normally deliver a drop after a refused enter. It is sent anyway, so the drop
    // handling is checked by itself and does not depend on the refusal.
    QDropEvent drop(QPointF(700, 450), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &drop);
    // Gives a load that was put off to the event loop time to happen; without the wait the checks
    // below could pass too early.
    QTest::qWait(50);
    QVERIFY(!window.pe_parser);
    QVERIFY(fake.messages.isEmpty());
}

void WindowTest::load_fills_tree_status_and_title() {
    lumen::ui::FakeUi fake;
    LumenWindow window;
    // The load must leave the user on the tab they were on, so it starts from a tab other than the
    // first; the index is checked again after the load.
    window.right_tabs->setCurrentIndex(LumenWindow::kStringsTab);
    window.load_pe_file(rich_path_);
    QVERIFY2(fake.messages.isEmpty(), qPrintable(fake.last_message().text));

    const PEBuilder builder = rich_builder();
    // The sizes of the generated sections are read back from a built image, so the test does not
    // have to know how the builder lays out imports, exports and resources.
    const auto section_row = [&](const QString& name, int index) {
        return QStringLiteral("  %1 | Section | %2 bytes").arg(name).arg(stored_raw_size(builder, index));
    };
    // Resource groups and DLLs are in plain string order, not numeric or case-blind order. "Type
    // 1000" comes before "Type 240" because '1' sorts before '2', and "advapi32.dll" follows
    // "USER32.dll" because capitals sort before small letters. The two spellings of kernel32 stay
    // separate nodes, each with its own count. Inside a group the entries go by ID.
    const QStringList expected = {
        "PE Header |  | ",
        "Sections |  | ",
        "  .text | Section | 512 bytes",
        "  .rdata | Section | 512 bytes",
        "  .xcode | Section | 512 bytes",
        "  .bss | Section | 0 bytes",
        section_row(".idata", 4),
        section_row(".edata", 5),
        section_row(".rsrc", 6),
        "Resources |  | ",
        "  Icon |  | 2 items",
        "    ID 1 | Icon | 30 bytes",
        "    ID 2 | Icon | 40 bytes",
        "  Icon Group |  | 1 items",
        "    ID 1 | Icon Group | 20 bytes",
        "  Manifest |  | 1 items",
        "    ID 1 | Manifest | 11 bytes",
        "  Type 0 |  | 1 items",
        "    ID 0 | Type 0 | 11 bytes",
        "  Type 1000 |  | 1 items",
        "    ID 5 | Type 1000 | 7 bytes",
        "  Type 240 |  | 1 items",
        "    ID 1 | Type 240 | 9 bytes",
        "  Version Info |  | 1 items",
        "    ID 1 | Version Info | 92 bytes",
        "Imports |  | 6 functions",
        "  KERNEL32.dll | DLL | 2 functions",
        "  USER32.dll | DLL | 2 functions",
        "  advapi32.dll | DLL | 1 functions",
        "  kernel32.dll | DLL | 1 functions",
        "Exports |  | 2 functions",
        "Import Address Table |  | 40 bytes",
    };
    // The 40 bytes of the address table agree with ten 4-byte slots: six functions and a null
    // terminator for each of the four DLLs.
    QCOMPARE(dump(window.tree), expected);

    // Sections and Resources start open so that their children are visible; resource type groups
    // and the imports start closed to keep a large file's tree short.
    QVERIFY(node(window.tree, {"Sections"})->isExpanded());
    QVERIFY(node(window.tree, {"Resources"})->isExpanded());
    QVERIFY(!node(window.tree, {"Resources", "Icon"})->isExpanded());
    QVERIFY(!node(window.tree, {"Imports"})->isExpanded());

    // Section and resource nodes carry their records; no other node carries data.
    const QVariant text_record = node(window.tree, {"Sections", ".text"})->data(0, Qt::UserRole);
    QVERIFY(text_record.canConvert<lumen::SectionEntry>());
    // The record must hold the bytes of this very section, since the viewer and the disassembly
    // get what they show from the node and not from a lookup by name.
    QCOMPARE(text_record.value<lumen::SectionEntry>().data, code_bytes());
    const QVariant icon_record = node(window.tree, {"Resources", "Icon", "ID 2"})->data(0, Qt::UserRole);
    QVERIFY(icon_record.canConvert<lumen::ResourceEntry>());
    QCOMPARE(icon_record.value<lumen::ResourceEntry>().data, QByteArray(40, 'b'));
    for (const QStringList& path : QList<QStringList>{{"PE Header"}, {"Sections"}, {"Resources", "Icon"},
                                                      {"Imports", "USER32.dll"}, {"Exports"}}) {
        QVERIFY2(!node(window.tree, path)->data(0, Qt::UserRole).isValid(), qPrintable(path.join('/')));
    }

    // The number of strings depends on the extraction rules, so it is taken from the document; the
    // six imports are fixed by rich_builder().
    QCOMPARE(window.statusBar()->currentMessage(),
             QStringLiteral("Loaded: rich.exe - %1 strings, 6 imports").arg(window.pe_parser->strings().size()));
    QCOMPARE(window.windowTitle(), QStringLiteral("LUMEN of EMBERS - rich.exe"));
    QCOMPARE(window.right_tabs->currentIndex(), LumenWindow::kStringsTab);
    // Nothing is selected after a load, and the disassembly follows a selection or an explicit
    // request, so its listing must still be empty.
    QVERIFY(disassembly_text(window).isEmpty());

    // Every tab received the document or its path.
    QVERIFY(!window.pe_info_widget->file_info_text->toPlainText().isEmpty());
    QCOMPARE(window.imports_exports_widget->imports.size(), 6);
    QCOMPARE(window.imports_exports_widget->exports.size(), 2);
    QCOMPARE(window.strings_widget->strings.size(), window.pe_parser->strings().size());
    QVERIFY(window.pyinstaller_widget->extractor);
    QCOMPARE(window.pyinstaller_widget->extractor->filepath, rich_path_);
    QVERIFY(!window.advanced_analysis_widget->packer_list->toPlainText().isEmpty());
    QCOMPARE(window.yara_widget->filepath, std::optional<QString>(rich_path_));
    QVERIFY(window.insights_widget->fingerprints_text->toPlainText().contains(
        lumen::imphash(window.pe_parser->imports())));
    // The image-wide values follow from their own thread.
    QTRY_COMPARE(window.insights_widget->section_table->model()->rowCount(), 7);
}

void WindowTest::parsed_views_are_painted_within_the_load_data() {
    QTest::addColumn<int>("tab");
    // True when the tab's controls must be painted before load_pe_file() returns, false when they
    // must wait for the digests.
    QTest::addColumn<bool>("tab_painted_within");
    QTest::newRow("strings: shows the new file at once") << int(LumenWindow::kStringsTab) << true;
    QTest::newRow("imports/exports: shows the new file at once") << int(LumenWindow::kImportsExportsTab) << true;
    QTest::newRow("PE info: waits for the digests") << int(LumenWindow::kPEInfoTab) << false;
    QTest::newRow("insights: wait for the digests") << int(LumenWindow::kInsightsTab) << false;
}

// The tree and a tab that needs no digest are painted while the digests are
// computed, laid out, so that the events after the load paint neither the
// tree nor the tab's controls again; a tab that shows the digests keeps the
// previous file until it has the new one.
void WindowTest::parsed_views_are_painted_within_the_load() {
    QFETCH(int, tab);
    QFETCH(bool, tab_painted_within);
    lumen::ui::FakeUi fake;
    LumenWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // A first file is loaded so that the tab has older content to keep or replace while the second
    // one loads.
    window.load_pe_file(plain_path_);
    window.right_tabs->setCurrentIndex(tab);
    // Lets the first file's background values arrive and their repaints run out. Paints left over
    // from the first load would otherwise be counted as belonging to the second.
    QVERIFY(QTest::qWaitFor([&] { return !window.insights_widget->pending(); }));
    QTest::qWait(20);

    PaintCounter tree(window.tree);
    // Item views inside the tab are left out, so the strict check that nothing is painted again
    // applies to the tab's controls. The tree is an item view itself and is watched in full.
    PaintCounter current(window.right_tabs->currentWidget(), true);
    window.load_pe_file(rich_path_);
    QVERIFY2(fake.messages.isEmpty(), qPrintable(fake.last_message().text));
    QVERIFY(tree.paints > 0);
    // load_pe_file() has returned but the event loop has not run since, so paints counted up to
    // here happened within the load.
    QCOMPARE(current.paints > 0, tab_painted_within);

    // These snapshots separate the paints of the load from those that the event loop delivers
    // during the wait below.
    const int tree_within = tree.paints;
    const int tab_within = current.paints;
    QTest::qWait(50);
    QCOMPARE(tree.paints, tree_within);
    // A tab painted within the load must not be painted a second time. A tab that waits for the
    // digests has not been painted yet, so its first paint has to come now.
    if (tab_painted_within) QCOMPARE(current.paints, tab_within);
    else QVERIFY(current.paints > tab_within);
}

void WindowTest::file_without_imports_or_exports_data() {
    QTest::addColumn<QString>("file_name");
    QTest::newRow("plain name") << QStringLiteral("plain.dll");
    // Placeholder-like text in the name is shown as it is.
    QTest::newRow("percent signs in the name") << QStringLiteral("100%2 sure %1.dll");
}

void WindowTest::file_without_imports_or_exports() {
    QFETCH(QString, file_name);
    // The file is written under the row's name because the name itself is under test: it appears
    // in both the status bar and the title.
    const QString path = dir_.filePath(file_name);
    QVERIFY(plain_builder().write(path));
    lumen::ui::FakeUi fake;
    LumenWindow window;
    window.load_pe_file(path);
    QVERIFY(fake.messages.isEmpty());
    // Sections and Resources stay as nodes even when there is little or nothing in them, whereas
    // Imports, Exports and Import Address Table are left out when the file has none.
    QCOMPARE(dump(window.tree),
             (QStringList{"PE Header |  | ", "Sections |  | ", "  .text | Section | 512 bytes",
                          "Resources |  | "}));
    // The expected text is joined with + and not with arg(). Chained arg() calls would treat the
    // "%1" and "%2" inside the file name as markers and put the counts there, the very mistake the
    // second row is meant to catch.
    QCOMPARE(window.statusBar()->currentMessage(),
             "Loaded: " + file_name + " - " + QString::number(window.pe_parser->strings().size()) +
                 " strings, 0 imports");
    QCOMPARE(window.windowTitle(), "LUMEN of EMBERS - " + file_name);
}

void WindowTest::bundle_member_count_in_status_data() {
    QTest::addColumn<int>("members");  // -1: no archive appended
    QTest::newRow("twelve members") << 12;
    QTest::newRow("one member") << 1;
    QTest::newRow("no archive") << -1;
}

void WindowTest::bundle_member_count_in_status() {
    QFETCH(int, members);
    PEBuilder pe;
    // 16 copies of the 512-byte code make a section of 8192 bytes.
    pe.add_section(".text", code_bytes().repeated(16), 0x60000020);
    QByteArray bytes = pe.build();
    if (members >= 0) {
        lumen::testing::ArchiveBuilder archive;
        for (int i = 0; i < members; ++i) {
            // Names and sizes differ from member to member: the first has 100 bytes, the twelfth
            // 111.
            archive.add_member(QStringLiteral("module_%1.pyc").arg(i).toUtf8(), QByteArray(100 + i, 'm'));
        }
        // The archive goes behind the finished image, so the PE part remains as built and just the
        // file's tail changes.
        bytes = archive.append_to(bytes);
    }
    const QString path = dir_.filePath("bundle.exe");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
    // Closing writes out what is still buffered; the window opens the file by its path and would
    // otherwise see a shorter one.
    file.close();

    lumen::ui::FakeUi fake;
    LumenWindow window;
    window.load_pe_file(path);
    QVERIFY(fake.messages.isEmpty());
    // The bundle part is added when an archive was found and is missing altogether otherwise; the
    // window does not report "0 files". With twelve members the line ends in " | PyInstaller: 12
    // files".
    const QString expected =
        QStringLiteral("Loaded: bundle.exe - %1 strings, 0 imports").arg(window.pe_parser->strings().size()) +
        (members >= 0 ? QStringLiteral(" | PyInstaller: %1 files").arg(members) : QString());
    QCOMPARE(window.statusBar()->currentMessage(), expected);
}

void WindowTest::real_fixtures_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("sections");
    QTest::addColumn<QStringList>("groups");   // resource group rows
    QTest::addColumn<QStringList>("dlls");     // DLL node names
    QTest::addColumn<bool>("exports");
    const QStringList program_groups = {
        "Bitmap |  | 1 items", "Icon |  | 2 items", "Icon Group |  | 1 items",
        "Manifest |  | 1 items", "String Table |  | 1 items", "Type 0 |  | 1 items",
        "Version Info |  | 1 items"};
    const QStringList program_dlls = {"KERNEL32.dll", "USER32.dll", "lumen_exports.dll", "msvcrt.dll"};
    QTest::newRow("lumen32.exe") << "lumen32.exe" << 10 << program_groups << program_dlls << false;
    QTest::newRow("lumen64.exe") << "lumen64.exe" << 11 << program_groups << program_dlls << false;
    // The value -1 leaves the number of sections unchecked for the DLL. Its empty group list is
    // still compared, so the DLL must show no resource groups.
    QTest::newRow("lumen_exports.dll") << "lumen_exports.dll" << -1 << QStringList{} << QStringList{} << true;
}

void WindowTest::real_fixtures() {
    QFETCH(QString, file);
    QFETCH(int, sections);
    QFETCH(QStringList, groups);
    QFETCH(QStringList, dlls);
    QFETCH(bool, exports);
    // LUMEN_FIXTURES_DIR is a string literal from the build, joined to the "/" at compile time, so
    // the tests do not depend on the working directory.
    const QString path = QStringLiteral(LUMEN_FIXTURES_DIR "/") + file;
    lumen::ui::FakeUi fake;
    LumenWindow window;
    window.load_pe_file(path);
    QVERIFY2(fake.messages.isEmpty(), qPrintable(fake.last_message().text));
    QCOMPARE(window.windowTitle(), QStringLiteral("LUMEN of EMBERS - ") + file);
    const lumen::PEParser& document = *window.pe_parser;
    QCOMPARE(window.statusBar()->currentMessage(),
             QStringLiteral("Loaded: %1 - %2 strings, %3 imports")
                 .arg(file)
                 .arg(document.strings().size())
                 .arg(document.imports().size()));

    QTreeWidgetItem* sections_node = node(window.tree, {"Sections"});
    if (sections >= 0) QCOMPARE(sections_node->childCount(), sections);
    // The nodes must follow the order of the section table, since the two lists are compared index
    // by index.
    for (int i = 0; i < sections_node->childCount(); ++i) {
        QCOMPARE(sections_node->child(i)->text(0), document.sections()[i].name);
    }
    // The programs have a .bss section, which takes no room in the file; the size column shows the
    // stored size, not the size in memory.
    if (sections > 0) {
        QCOMPARE(node(window.tree, {"Sections", ".bss"})->text(2), QStringLiteral("0 bytes"));
    }

    QStringList group_rows;
    QTreeWidgetItem* resources_node = node(window.tree, {"Resources"});
    for (int i = 0; i < resources_node->childCount(); ++i) {
        QTreeWidgetItem* group = resources_node->child(i);
        group_rows.append(group->text(0) + " | " + group->text(1) + " | " + group->text(2));
    }
    // Comparing whole rows checks the order and the item counts of the groups in one step.
    QCOMPARE(group_rows, groups);
    if (!groups.isEmpty()) {
        // String-named entries show as "ID 0": the bitmap LOGO and the TEXTFILE GREETING.
        QCOMPARE(node(window.tree, {"Resources", "Bitmap"})->child(0)->text(0), QStringLiteral("ID 0"));
        QCOMPARE(node(window.tree, {"Resources", "Type 0"})->child(0)->text(0), QStringLiteral("ID 0"));
        // Their names show beside those labels and in the tooltips.
        QTreeWidgetItem* logo = node(window.tree, {"Resources", "Bitmap"})->child(0);
        QCOMPARE(logo->data(0, lumen::kBesideTextRole).toString(), QStringLiteral("LOGO"));
        QCOMPARE(logo->toolTip(0), QStringLiteral("Name: LOGO"));
        // LOGO has a numbered type, which its column already shows, so nothing is added beside it.
        // GREETING has a string type as well, so both columns get a text and its tooltip has two
        // lines.
        QVERIFY(logo->data(1, lumen::kBesideTextRole).isNull());
        QTreeWidgetItem* greeting = node(window.tree, {"Resources", "Type 0"})->child(0);
        QCOMPARE(greeting->data(0, lumen::kBesideTextRole).toString(), QStringLiteral("GREETING"));
        QCOMPARE(greeting->data(1, lumen::kBesideTextRole).toString(), QStringLiteral("TEXTFILE"));
        QCOMPARE(greeting->toolTip(0), QStringLiteral("Type: TEXTFILE\nName: GREETING"));
        QCOMPARE(node(window.tree, {"Resources", "Type 0"})->toolTip(0), QStringLiteral("TEXTFILE"));
        QVERIFY(node(window.tree, {"Resources", "Icon"})->child(0)->toolTip(0).isEmpty());
    }

    QTreeWidgetItem* imports_node = node(window.tree, {"Imports"});
    // The import node is examined for rows that list DLLs. The row for the DLL has an empty list,
    // which here means "not checked" and not "must have none".
    if (!dlls.isEmpty()) {
        QVERIFY(imports_node);
        QStringList names;
        for (int i = 0; i < imports_node->childCount(); ++i) names.append(imports_node->child(i)->text(0));
        QCOMPARE(names, dlls);
        QCOMPARE(node(window.tree, {"Imports", "lumen_exports.dll"})->text(2), QStringLiteral("1 functions"));
        QCOMPARE(imports_node->text(2), QStringLiteral("%1 functions").arg(document.imports().size()));
    }
    QTreeWidgetItem* exports_node = node(window.tree, {"Exports"});
    // A file without exports must have no such node at all, so the existence of the node is
    // compared before its text is read.
    QCOMPARE(exports_node != nullptr, exports);
    if (exports) QCOMPARE(exports_node->text(2), QStringLiteral("4 functions"));
}

void WindowTest::failed_load_keeps_previous_state_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("previous");
    // Three kinds of bad file, each tried in an empty window and after a good load, give six rows.
    for (const char* kind : {"text", "missing", "truncated"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1, first load").arg(kind))) << QString(kind) << false;
        QTest::newRow(qPrintable(QStringLiteral("%1 after a good load").arg(kind))) << QString(kind) << true;
    }
}

void WindowTest::failed_load_keeps_previous_state() {
    QFETCH(QString, kind);
    QFETCH(bool, previous);
    QString bad = dir_.filePath("bad.exe");
    if (kind == "text") {
        QFile file(bad);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("This is just a text file.\nNothing to see here.\n");
    } else if (kind == "truncated") {
        QFile file(bad);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The first 0x90 = 144 bytes keep the 64-byte DOS header but break off long before the
        // section data, so the file begins like a PE and then ends too early.
        file.write(rich_builder().build().left(0x90));
    } else {
        // The directories do not exist either, so opening the file fails before there is anything
        // to parse.
        bad = dir_.filePath("does/not/exist.exe");
    }

    lumen::ui::FakeUi fake;
    LumenWindow window;
    if (previous) window.load_pe_file(rich_path_);
    // For a first load this is an empty list and the bare title, so the same comparisons serve
    // both cases.
    const QStringList tree_before = dump(window.tree);
    const QString title_before = window.windowTitle();
    window.right_tabs->setCurrentIndex(LumenWindow::kImportsExportsTab);

    window.load_pe_file(bad);
    QCOMPARE(fake.messages.size(), 1);
    const auto message = fake.last_message();
    QCOMPARE(message.kind, lumen::ui::MessageKind::Critical);
    QCOMPARE(message.title, QStringLiteral("Error"));
    QCOMPARE(message.parent, static_cast<QWidget*>(&window));
    const QString prefix = QStringLiteral("Failed to load PE file:\nFailed to parse PE file: ");
    // Some text must follow the prefix: a message without a reason would match startsWith() but
    // fail the size check.
    QVERIFY2(message.text.startsWith(prefix) && message.text.size() > prefix.size(), qPrintable(message.text));
    // The status goes back to "Ready" even when an earlier document is kept; its "Loaded:" line is
    // not restored, while its title and tree are.
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Ready"));
    QCOMPARE(window.windowTitle(), title_before);
    QCOMPARE(dump(window.tree), tree_before);
    QCOMPARE(window.right_tabs->currentIndex(), LumenWindow::kImportsExportsTab);
    // A failed load must neither drop a good document nor leave a half-built one behind.
    QCOMPARE(bool(window.pe_parser), previous);
    if (previous) {
        QCOMPARE(window.pe_parser->filepath(), rich_path_);
        // The kept document was closed; closing it again is harmless.
        window.close_file();
        QCOMPARE(window.tree->topLevelItemCount(), 0);
    }
}

void WindowTest::selection_routing_data() {
    QTest::addColumn<QStringList>("path");
    QTest::addColumn<int>("tab");
    // Whether merely selecting the node fills the disassembly listing.
    QTest::addColumn<bool>("disassembled");
    QTest::addColumn<QString>("shown");  // what the viewer shows afterwards; empty: cleared
    // Rows with this value expect the selection to bring the viewer to the front; rows with
    // `imports` expect the current tab to stay.
    const int viewer = LumenWindow::kResourcesTab;
    const int imports = LumenWindow::kImportsExportsTab;  // the tab shown before the selection
    // The one row that expects a listing, and only in a build with the disassembler. The view
    // still shows the section without it.
    QTest::newRow("code section") << QStringList{"Sections", ".text"} << viewer << lumen::HAS_CAPSTONE
                                  << "section .text";
    // Executable permission alone does not start a disassembly on selection; the code flag is
    // needed too. An explicit request for the same section does work, as
    // disassemble_action_switches_to_disassembly() shows.
    QTest::newRow("executable, no code flag") << QStringList{"Sections", ".xcode"} << viewer << false
                                              << "section .xcode";
    QTest::newRow("data section") << QStringList{"Sections", ".rdata"} << viewer << false << "section .rdata";
    QTest::newRow("resource") << QStringList{"Resources", "Icon", "ID 1"} << viewer << false << "resource 3/1";
    // "PE Header" shows the header fields in the viewer.
    QTest::newRow("header") << QStringList{"PE Header"} << viewer << false << "";
    QTest::newRow("sections node") << QStringList{"Sections"} << imports << false << "";
    QTest::newRow("type group") << QStringList{"Resources", "Icon"} << imports << false << "";
    QTest::newRow("imports node") << QStringList{"Imports"} << imports << false << "";
    QTest::newRow("dll node") << QStringList{"Imports", "advapi32.dll"} << imports << false << "";
    QTest::newRow("exports node") << QStringList{"Exports"} << imports << false << "";
}

void WindowTest::selection_routing() {
    QFETCH(QStringList, path);
    QFETCH(int, tab);
    QFETCH(bool, disassembled);
    QFETCH(QString, shown);
    lumen::ui::FakeUi fake;
    LumenWindow window;
    window.load_pe_file(rich_path_);
    // Start from a viewer that shows something, on another tab.
    window.tree->setCurrentItem(node(window.tree, {"Resources", "Icon Group", "ID 1"}));
    QVERIFY(window.resource_viewer->current_resource);
    // Selecting the resource above switched to the viewer tab. Moving away again makes a later
    // switch visible, and shows when no switch takes place.
    window.right_tabs->setCurrentIndex(LumenWindow::kImportsExportsTab);

    QTreeWidgetItem* item = node(window.tree, path);
    QVERIFY(item);
    window.tree->setCurrentItem(item);
    QCOMPARE(window.tree->selectedItems(), QList<QTreeWidgetItem*>{item});
    QCOMPARE(window.right_tabs->currentIndex(), tab);
    const lumen::ResourceViewer& viewer = *window.resource_viewer;
    QString actual;
    // At most one of the two records should be set. If a selection left both in place, the
    // resource text would replace the section text and the section rows would fail; with neither
    // set the string stays empty.
    if (viewer.current_section) actual = "section " + viewer.current_section->name;
    if (viewer.current_resource) {
        actual = QStringLiteral("resource %1/%2")
                     .arg(viewer.current_resource->resource_type)
                     .arg(viewer.current_resource->resource_id);
    }
    QCOMPARE(actual, shown);
    const QString listing = disassembly_text(window);
    QCOMPARE(!listing.isEmpty(), disassembled);
    // "push" is the first instruction of the repeated code unit, so finding it shows real
    // disassembly and not a notice.
    if (disassembled) QVERIFY2(listing.contains("push"), qPrintable(listing.left(200)));

    // Dropping the selection clears the viewer and keeps the tab.
    window.tree->clearSelection();
    QVERIFY(!viewer.current_resource && !viewer.current_section);
    QCOMPARE(window.right_tabs->currentIndex(), tab);

    // A new load rebuilds the tree; the selection it drops clears the viewer.
    window.tree->setCurrentItem(item);
    // Selecting the same item again must fill the viewer again for nodes with a section or
    // resource, so the load below has something to clear. For group nodes and the header it stays
    // empty.
    QCOMPARE(viewer.current_resource || viewer.current_section, !shown.isEmpty());
    // This load replaces the tree's items, so `item` must not be used after it.
    window.load_pe_file(plain_path_);
    QVERIFY(!viewer.current_resource && !viewer.current_section);
    QCOMPARE(window.right_tabs->currentIndex(), tab);
    QVERIFY(fake.messages.isEmpty());
}

// The tree, the viewer and the disassembly hold the records they were given:
// their bytes are the document's image, not copies, and stay the file's bytes
// once the document is closed and another one loaded.
void WindowTest::views_share_the_document_bytes() {
    lumen::ui::FakeUi fake;
    LumenWindow window;
    window.load_pe_file(rich_path_);
    QVERIFY(window.pe_parser);
    // QByteArray shares its data, so this copy refers to the document's own buffer and keeps it
    // alive after the close. That is what allows addresses to be compared with `image` until the
    // end of the test. Reading through constData() avoids a private copy.
    const QByteArray file = window.pe_parser->image();
    const char* image = file.constData();
    // Refers to a record inside the document and is valid until close_file(). The checks after the
    // close use just the offset and the bytes taken from it.
    const lumen::SectionEntry& text = window.pe_parser->sections()[0];
    const qsizetype text_offset = qsizetype(text.raw_data_offset);
    const QByteArray text_bytes = file.mid(text_offset, text.data.size());

    QTreeWidgetItem* section_item = node(window.tree, {"Sections", ".text"});
    QVERIFY(section_item);
    // Comparing addresses and not contents is the point: equal bytes in a second buffer would pass
    // a content check but not this one.
    QCOMPARE(section_item->data(0, Qt::UserRole).value<lumen::SectionEntry>().data.constData(), image + text_offset);
    window.tree->setCurrentItem(section_item);
    QVERIFY(window.resource_viewer->current_section);
    QCOMPARE(window.resource_viewer->current_section->data.constData(), image + text_offset);
    QVERIFY(window.disasm_widget->section);
    QCOMPARE(window.disasm_widget->section->data.constData(), image + text_offset);
    // Showing them changed nothing: the document's record still points into its image.
    QCOMPARE(window.pe_parser->sections()[0].data.constData(), image + text_offset);

    window.tree->setCurrentItem(node(window.tree, {"Resources", "Manifest", "ID 1"}));
    QVERIFY(window.resource_viewer->current_resource);
    const QByteArray& manifest = window.resource_viewer->current_resource->data;
    // The test does not work out where the builder put the manifest, so it checks that the whole
    // range lies inside the image. Both ends matter, as a copy elsewhere would fall outside.
    QVERIFY(manifest.constData() >= image && manifest.constData() + manifest.size() <= image + file.size());
    QCOMPARE(manifest, QByteArray("<assembly/>"));

    window.close_file();
    window.load_pe_file(plain_path_);
    QVERIFY(window.disasm_widget->section);
    // The plain file's .text has the same contents, so this check alone would also pass for the
    // wrong section. The address below proves that the listing still holds the first file's
    // record.
    QCOMPARE(window.disasm_widget->section->data, text_bytes);
    QCOMPARE(window.disasm_widget->section->data.constData(), image + text_offset);
    QVERIFY(fake.messages.isEmpty());
}

void WindowTest::disassemble_action_switches_to_disassembly() {
    if (!lumen::HAS_CAPSTONE) QSKIP("built without the disassembler");
    lumen::ui::FakeUi fake;
    LumenWindow window;
    window.load_pe_file(rich_path_);
    // Takes the section record by value from its node. No item is selected, so the tab switch
    // below comes from the request itself.
    const auto section =
        node(window.tree, {"Sections", ".xcode"})->data(0, Qt::UserRole).value<lumen::SectionEntry>();
    window.disassemble_section(section);
    QCOMPARE(window.right_tabs->currentIndex(), LumenWindow::kDisassemblyTab);
    // .xcode is the third section. With one 0x1000 page for each section, .text starts at 0x1000,
    // .rdata at 0x2000 and this one at 0x3000.
    QVERIFY(disassembly_text(window).contains("0x00003000:"));
}

void WindowTest::close_data() {
    QTest::addColumn<bool>("loaded");
    QTest::newRow("with a document") << true;
    QTest::newRow("without a document") << false;
}

void WindowTest::close() {
    QFETCH(bool, loaded);
    lumen::ui::FakeUi fake;
    LumenWindow window;
    if (loaded) {
        window.load_pe_file(rich_path_);
        // Selecting the code section gives the viewer a record and, with the disassembler built
        // in, fills the listing, so there is something to clear or keep.
        window.tree->setCurrentItem(node(window.tree, {"Sections", ".text"}));
    }
    window.right_tabs->setCurrentIndex(LumenWindow::kBundleTab);
    // Taken before the close, since some tabs must be unchanged afterwards. Without a document
    // these are the widgets' initial contents.
    const QString listing = disassembly_text(window);
    const QString analysis = window.advanced_analysis_widget->packer_list->toPlainText();
    const std::optional<QString> scanned = window.yara_widget->filepath;
    // The path is an empty optional until the first load, so this also confirms that the row
    // starts as intended.
    QCOMPARE(scanned.has_value(), loaded);

    window.close_file();
    QVERIFY(fake.messages.isEmpty());
    QVERIFY(!window.pe_parser);
    QCOMPARE(window.tree->topLevelItemCount(), 0);
    QCOMPARE(window.windowTitle(), QStringLiteral("LUMEN of EMBERS"));
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Ready"));
    // Closing leaves the user on the current tab, although that tab may now be empty.
    QCOMPARE(window.right_tabs->currentIndex(), LumenWindow::kBundleTab);

    // The document's tabs are cleared...
    QVERIFY(!window.resource_viewer->current_resource && !window.resource_viewer->current_section);
    QVERIFY(window.imports_exports_widget->imports.isEmpty());
    QVERIFY(window.imports_exports_widget->exports.isEmpty());
    QVERIFY(window.strings_widget->strings.isEmpty());
    QVERIFY(window.insights_widget->fingerprints_text->toPlainText().isEmpty());
    // The rows must go even if the image-wide values were still being computed when the file was
    // closed.
    QCOMPARE(window.insights_widget->section_table->model()->rowCount(), 0);
    // ...the path-based tabs keep the last file.
    QCOMPARE(disassembly_text(window), listing);
    QCOMPARE(window.advanced_analysis_widget->packer_list->toPlainText(), analysis);
    QCOMPARE(window.yara_widget->filepath, scanned);

    // A second close, or a close without any document, has nothing to release and must leave the
    // same idle state.
    window.close_file();
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Ready"));
}

// A file whose image-wide insights take long (many strings to sort into
// groups) is replaced before they are done: its jobs stop, and the tab shows
// the second file's values, not the first's arriving late.
void WindowTest::opening_another_file_stops_the_insights_of_the_first() {
    // Grows to 24 << 20 = 25,165,824 bytes. Each entry ends in the buffer size before it was
    // added, so no two are equal: the first ends in 0 and has 33 bytes, so the second ends in 33.
    // The leading \x01 is not printable and separates the strings. At no more than 40 bytes each,
    // there are over 600,000 of them to sort into groups.
    QByteArray urls;
    while (urls.size() < (24 << 20)) urls += "\x01http://updates.example/a/b/c?q=" + QByteArray::number(urls.size());
    PEBuilder slow;
    slow.add_section(".rdata", urls, 0x40000040);
    const QString slow_path = dir_.filePath("slow.exe");
    QVERIFY(slow.write(slow_path));

    lumen::ui::FakeUi fake;
    LumenWindow window;
    window.load_pe_file(slow_path);
    QVERIFY2(fake.messages.isEmpty(), qPrintable(fake.last_message().text));
    // A reference to what the widget holds at the moment; after the next load it no longer stands
    // for the first file. The watch on the job is therefore taken now.
    const auto& first = window.insights_widget->insights();
    QVERIFY(first && first->pending_image);
    const lumen::JobWatch first_job = first->pending_image->watch();
    // The test means something only if the job is still running at this point. If it fails here,
    // the file is too small for the machine, not the stopping at fault.
    QVERIFY(!first_job.finished());

    window.load_pe_file(rich_path_);
    QTRY_VERIFY(first_job.finished());
    // finished() alone would also be true for a job that ran to its end. This tells that it was
    // stopped early.
    QVERIFY(first_job.ended_by_stop());

    // What the tab shows once its values are in is the second file's alone.
    QTRY_VERIFY_WITH_TIMEOUT(!window.insights_widget->pending(), 20000);
    // The expected values come from the same computation run directly on the second file, and are
    // shown in a separate widget, so the two displays can be compared as text.
    const lumen::PEParser second(rich_path_);
    lumen::Insights expected = lumen::compute_insights(second);
    // The image-wide values arrive separately from the rest. They have to be taken into the result
    // before it is displayed, or the reference would show an unfinished state.
    QVERIFY(expected.take_pending(true));
    lumen::InsightsWidget reference;
    reference.display_insights(expected);
    QCOMPARE(window.insights_widget->fingerprints_text->toPlainText(), reference.fingerprints_text->toPlainText());
    QCOMPARE(window.insights_widget->strings_text->toPlainText(), reference.strings_text->toPlainText());
    QCOMPARE(window.insights_widget->section_table->model()->rowCount(), reference.section_table->model()->rowCount());
    QCOMPARE(window.insights_widget->entropy_plot->map().blocks, expected.entropy.blocks);
}

// A file with delay-load imports lists them after its ordinary imports.
void WindowTest::delay_load_imports_reach_the_imports_tab() {
    lumen::ui::FakeUi fake;
    const QString path = dir_.filePath("directories.dll");
    QFile file(path);
    const QByteArray bytes = lumen::testing::every_directory_image();
    // The comparison of sizes catches a partial write, which would otherwise surface later as a
    // puzzling parse error.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    file.close();
    LumenWindow window;
    window.load_pe_file(path);
    QVERIFY2(fake.messages.isEmpty(), qPrintable(fake.last_message().text));
    // The pointer is used again after the second load, so the view has to survive a change of
    // document.
    const QTableView* table = window.imports_exports_widget->imports_table;
    QCOMPARE(table->model()->rowCount(), 3);
    QStringList functions, loads;
    for (int row = 0; row < 3; ++row) {
        // Column 1 holds the function and column 3 the way it is loaded. An import without a name
        // appears as "Ordinal_" and its number.
        functions.append(table->model()->index(row, 1).data().toString());
        loads.append(table->model()->index(row, 3).data().toString());
    }
    QCOMPARE(functions, (QStringList{"ExitProcess", "DelayedFunc", "Ordinal_42"}));
    QCOMPARE(loads, (QStringList{"", "delay-load", "delay-load"}));
    // A file without them shows the three columns.
    window.load_pe_file(rich_path_);
    // The fourth column exists just for files with delay-load imports, so a second load must take
    // it away again.
    QCOMPARE(table->model()->columnCount(), 3);
}

// Every data directory the image has gets a top-level node after the
// specified ones; selecting it shows its table in the Directories tab. A
// "/N" section name shows the name it stands for as its node's tooltip.
void WindowTest::data_directories_have_nodes_and_tables() {
    lumen::ui::FakeUi fake;
    // The image is used here for one thing more than in the delay-load test: a section whose name
    // is too long for the 8-byte field of its header.
    const QByteArray bytes = lumen::testing::every_directory_image_with_long_section_name();
    const QString path = dir_.filePath("directories-named.dll");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    file.close();
    LumenWindow window;
    window.load_pe_file(path);
    QVERIFY2(fake.messages.isEmpty(), qPrintable(fake.last_message().text));

    QStringList top;
    for (int i = 0; i < window.tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = window.tree->topLevelItem(i);
        top.append(item->text(0) + " | " + item->text(1) + " | " + item->text(2));
    }
    const QStringList expected_top = {
        "PE Header |  | ", "Sections |  | ", "Resources |  | ", "Imports |  | 1 functions",
        "Exception Data |  | 24 bytes", "Base Relocations |  | 16 bytes", "Load Configuration |  | 52 fields",
        "Guard CF Functions |  | 2 entries", "Delay Imports |  | 2 functions", "Bound Imports |  | 2 modules",
        "COFF Symbols |  | 2 symbols"};
    // Just the first eleven nodes are compared; what may follow them is left open.
    QCOMPARE(top.mid(0, expected_top.size()), expected_top);

    // Each table: its node, then a row's cells.
    const QList<std::tuple<QString, int, QStringList>> tables = {
        {"Exception Data", 1, {"0x00001110", "0x00001120"}},
        {"Base Relocations", 2, {"0x00001030", "DIR64", "0x00001000"}},
        {"Guard CF Functions", 1, {"0x00001110"}},
        {"Delay Imports", 0, {"delayed.dll", "DelayedFunc", "7", "0x00001700"}},
        {"Delay Imports", 1, {"delayed.dll", "Ordinal_42", "", "0x00001708"}},
        {"Bound Imports", 0, {"KERNEL32.dll", "0x11111111 (1979-01-28T00:25:53Z)", "NTDLL.DLL"}},
        {"COFF Symbols", 1, {"1", "a_symbol_name_longer_than_eight", "0x00000020", "2", "0x0000", "EXTERNAL"}},
    };
    // Two rows of Delay Imports are listed to cover both kinds: the import by name has the hint 7,
    // the one by ordinal has an empty hint cell. Their slots are 8 bytes apart, 0x1700 and 0x1708,
    // as in a 64-bit image. The 24 bytes of Exception Data are two 12-byte entries, so row 1 is
    // the last.
    for (const auto& [name, row, cells] : tables) {
        QTreeWidgetItem* item = node(window.tree, {name});
        QVERIFY2(item, qPrintable(name));
        // These nodes carry no section or resource record, so they cannot be taken for one when a
        // selection is routed.
        QVERIFY(!item->data(0, Qt::UserRole).isValid());
        window.tree->setCurrentItem(item);
        QCOMPARE(window.right_tabs->currentIndex(), int(LumenWindow::kDirectoriesTab));
        QCOMPARE(window.directories_widget->title_label()->text(), name);
        // Fetched anew for each node because each selection can bring up another page with its own
        // model.
        const QAbstractItemModel* model = window.directories_widget->page()->table()->model();
        QVERIFY2(row < model->rowCount(), qPrintable(name));
        for (int column = 0; column < cells.size(); ++column)
            QCOMPARE(model->index(row, column).data().toString(), cells.at(column));
    }

    // The search looks in every column of a row.
    window.tree->setCurrentItem(node(window.tree, {"Delay Imports"}));
    // The small "o" finds "Ordinal_42", so case does not matter. The text is in the second column,
    // so a search of the first one alone would find nothing.
    window.directories_widget->search_box()->setText("ordinal_42");
    const QAbstractItemModel* model = window.directories_widget->page()->table()->model();
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->index(0, 1).data().toString(), QStringLiteral("Ordinal_42"));
    // The total stays at two while one row is shown, so the label counts matches against the whole
    // table.
    QCOMPARE(window.directories_widget->page()->status_label()->text(), QStringLiteral("1 of 2 entries"));

    // Reached by position: top-level item 1 is Sections, and its child 1 is the section with the
    // long name.
    const QTreeWidgetItem* section = window.tree->topLevelItem(1)->child(1);
    QCOMPARE(section->text(0), QStringLiteral("/4"));
    // The number after the slash is an offset into the COFF string table. The table starts with
    // its own 4-byte size, so offset 4 is the first string, the same name that the COFF Symbols
    // row shows.
    QCOMPARE(section->toolTip(0), QStringLiteral("/4 = a_symbol_name_longer_than_eight"));

    // Close leaves no table behind.
    window.close_file();
    // Both are checked: the stored tables must be gone and no page may remain that still shows
    // one.
    QCOMPARE(window.directories_widget->tables().size(), 0);
    QVERIFY(!window.directories_widget->page());
}

// Supplies main() with an application object for the widgets. The test class is declared in this
// source file and not in a header, so the generated moc code has to be included below it for the
// slots to be found.
QTEST_MAIN(WindowTest)
#include "test_window.moc"
