// The structure tree's context menu: which entries each node gets, and that
// the chosen entry runs its operation on the record under the pointer.
#include <QAction>
#include <QDialog>
#include <QFile>
#include <QMenu>
#include <QTreeWidget>
#include <QtTest>

#include "actions/tree_context_menu.h"
#include "ui/fake_ui.h"
#include "views/resource_viewer.h"

using lumen::ResourceEntry;
using lumen::SectionEntry;
using lumen::ui::FakeUi;

namespace {

// The three values differ in the two bits that can mark a section as code: 0x20000000 (execute)
// and 0x20 (contains code). This one has both, EXECUTE_READ has only the first, and DATA_READ has
// neither.
constexpr uint32_t CODE_EXECUTE_READ = 0x60000020;
constexpr uint32_t EXECUTE_READ = 0x60000000;  // executable, contains-code clear
constexpr uint32_t DATA_READ = 0x40000040;

// Builds a small section record. raw_data_size is set by hand to the length of data, so the two
// must change together.
SectionEntry section(const QString& name, uint32_t characteristics) {
    SectionEntry entry;
    entry.name = name;
    entry.virtual_address = 0x1000;
    entry.characteristics = characteristics;
    entry.data = QByteArray("\x90\x90\xC3", 3);
    entry.raw_data_size = 3;
    return entry;
}

// Compared as a whole list, so the order of the entries and the place of the separator count as
// well as the texts.
const QStringList QUICK_ACTIONS = {"Calculate Hashes",     "Generate YARA Rule",
                                   "Run Strings Analysis", "Convert to Shellcode",
                                   "",                     "Open with Ghidra"};

}  // namespace

// Each test creates a FakeUi first, then adds nodes and calls open_menu_on(). The fake takes the
// place of menus, dialogs and message boxes: it picks the entry named in menu_choice and records
// what was shown, so no test waits for a user.
class TestTreeContextMenu : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void entries_per_node_data();
    void entries_per_node();
    void quick_actions_submenu();
    void no_menu_for_other_nodes();
    void chosen_quick_action_runs_data();
    void chosen_quick_action_runs();
    void disassemble_entry_passes_the_section();
    void viewer_entries_reach_the_viewer_data();
    void viewer_entries_reach_the_viewer();

private:
    QTreeWidgetItem* add(const QString& text, const QVariant& record = {});
    void open_menu_on(QTreeWidgetItem* item, bool disassembler_available = true);

    // Parent of tree_ and viewer_, so deleting it deletes them too.
    QWidget* window_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    lumen::ResourceViewer* viewer_ = nullptr;
    // Filled by the callback that open_menu_on() passes in, one entry for each disassembly
    // request.
    QList<SectionEntry> disassembled_;
};

// Runs before each test and each data row. The fixed tree size leaves room for the few rows a test
// adds, with empty space below them.
void TestTreeContextMenu::init() {
    window_ = new QWidget;
    tree_ = new QTreeWidget(window_);
    tree_->resize(400, 400);
    viewer_ = new lumen::ResourceViewer(window_);
    window_->resize(800, 500);
    window_->show();
    // The test object outlives a single test, so requests left from an earlier one would otherwise
    // be counted again.
    disassembled_.clear();
}

void TestTreeContextMenu::cleanup() {
    delete window_;
    window_ = nullptr;
}

// Appends a top-level node, owned by the tree. A record goes into Qt::UserRole of column 0;
// without one the role stays unset, as for a plain node such as "PE Header".
QTreeWidgetItem* TestTreeContextMenu::add(const QString& text, const QVariant& record) {
    auto* item = new QTreeWidgetItem(tree_, QStringList{text});
    if (record.isValid()) item->setData(0, Qt::UserRole, record);
    return item;
}

// Calls the menu function directly with a point in viewport coordinates: the centre of the item's
// row or, for a null item, a point 5 pixels above the bottom edge, which is empty only while the
// rows don't reach that far.
void TestTreeContextMenu::open_menu_on(QTreeWidgetItem* item, bool disassembler_available) {
    const QPoint position = item ? tree_->visualItemRect(item).center()
                                 : QPoint(10, tree_->viewport()->height() - 5);
    lumen::show_tree_context_menu(
        window_, tree_, position, viewer_,
        [this](const SectionEntry& entry) { disassembled_.append(entry); }, disassembler_available);
}

void TestTreeContextMenu::entries_per_node_data() {
    QTest::addColumn<QVariant>("record");
    QTest::addColumn<bool>("disassembler");
    QTest::addColumn<QStringList>("entries");
    const QStringList section_entries = {"Extract Section...", "", "Quick Actions"};
    const QStringList with_disassemble = section_entries + QStringList{"", "Disassemble in LUMEN"};

    ResourceEntry resource;
    resource.resource_type = 3;
    QTest::newRow("resource") << QVariant::fromValue(resource) << true
                              << QStringList{"Extract...", "Replace...", "Delete"};
    QTest::newRow("code section") << QVariant::fromValue(section(".text", CODE_EXECUTE_READ)) << true
                                  << with_disassemble;
    // The execute bit is enough for the disassemble entry, even with the contains-code bit clear.
    QTest::newRow("executable without code flag")
        << QVariant::fromValue(section("EXEC", EXECUTE_READ)) << true << with_disassemble;
    QTest::newRow("data section") << QVariant::fromValue(section(".data", DATA_READ)) << true
                                  << section_entries;
    // Same record as the "code section" row, and the callback is still passed; the flag alone
    // removes the entry and the separator before it.
    QTest::newRow("code section, no disassembler")
        << QVariant::fromValue(section(".text", CODE_EXECUTE_READ)) << false << section_entries;
}

void TestTreeContextMenu::entries_per_node() {
    QFETCH(QVariant, record);
    QFETCH(bool, disassembler);
    FakeUi fake;
    // A node without a record takes the first row, so the node under test is found only if the
    // position is respected.
    add("PE Header");
    QTreeWidgetItem* item = add("node", record);
    open_menu_on(item, disassembler);
    QCOMPARE(fake.menus.size(), 1);
    QTEST(fake.menus[0], "entries");
}

void TestTreeContextMenu::quick_actions_submenu() {
    FakeUi fake;
    QStringList submenu;
    // Starts as true so that the last check also fails if the callback never runs.
    bool menu_has_parent = true;
    // The entries are read inside the callback, while the menu is being shown, and copied out as
    // plain strings for the checks below.
    fake.on_menu = [&](QMenu& menu) {
        menu_has_parent = menu.parentWidget() != nullptr;
        for (QAction* action : menu.actions()) {
            if (action->text() != "Quick Actions") continue;
            for (QAction* inner : action->menu()->actions()) {
                submenu.append(inner->isSeparator() ? QString() : inner->text());
            }
        }
    };
    open_menu_on(add(".text", QVariant::fromValue(section(".text", CODE_EXECUTE_READ))));
    QCOMPARE(submenu, QUICK_ACTIONS);
    QVERIFY(!menu_has_parent);
}

void TestTreeContextMenu::no_menu_for_other_nodes() {
    FakeUi fake;
    open_menu_on(add("PE Header"));
    QTreeWidgetItem* imports = add("Imports");
    new QTreeWidgetItem(imports, QStringList{"KERNEL32.dll", "DLL"});
    // A child of a collapsed node has no visible rectangle, so its parent must be expanded before
    // the position is computed.
    imports->setExpanded(true);
    open_menu_on(imports->child(0));
    open_menu_on(add("Exports"));
    open_menu_on(nullptr);  // empty space below the items
    QVERIFY(fake.menus.isEmpty());
    QVERIFY(fake.messages.isEmpty());
}

// A row expects a dialog, a message or, when the menu is dismissed, neither. The "ghidra" row
// relies on no Ghidra installation being found.
void TestTreeContextMenu::chosen_quick_action_runs_data() {
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QString>("dialog_title");
    QTest::addColumn<QString>("message_title");
    QTest::newRow("hashes") << "Calculate Hashes" << "Section Hashes - .text" << "";
    QTest::newRow("rule") << "Generate YARA Rule" << "YARA Rule - .text" << "";
    QTest::newRow("strings") << "Run Strings Analysis" << "Strings Analysis - .text" << "";
    QTest::newRow("shellcode") << "Convert to Shellcode" << "Shellcode Formats - .text" << "";
    QTest::newRow("ghidra") << "Open with Ghidra" << "" << "Ghidra Not Found";
    QTest::newRow("dismissed") << "" << "" << "";
}

void TestTreeContextMenu::chosen_quick_action_runs() {
    QFETCH(QString, choice);
    QFETCH(QString, dialog_title);
    QFETCH(QString, message_title);
    FakeUi fake;
    fake.menu_choice = choice;
    QWidget* dialog_parent = nullptr;
    fake.on_dialog = [&](QDialog& dialog) {
        // Noted while the dialog is open, since it need not exist once the menu call has returned.
        dialog_parent = dialog.parentWidget();
        return 0;
    };
    // A decoy with the same flags and bytes: if the wrong record were used, the dialog title would
    // end in "other" instead of ".text".
    add("other", QVariant::fromValue(section("other", CODE_EXECUTE_READ)));
    open_menu_on(add(".text", QVariant::fromValue(section(".text", CODE_EXECUTE_READ))));

    QCOMPARE(fake.dialog_titles, dialog_title.isEmpty() ? QStringList{} : QStringList{dialog_title});
    if (!dialog_title.isEmpty()) QCOMPARE(dialog_parent, window_);
    QCOMPARE(fake.messages.size(), message_title.isEmpty() ? 0 : 1);
    if (!message_title.isEmpty()) {
        QCOMPARE(fake.messages[0].title, message_title);
        QCOMPARE(fake.messages[0].parent, window_);
        const QString text = fake.messages[0].text;
        // The message names a file that the action wrote, which is removed here. The path runs
        // from the first slash to the blank line before "Open": in "x /tmp/a.bin\n\nOpen" start is
        // 2, the end is 12, and the 10 characters between are the path.
        const int start = text.indexOf("/");
        QFile::remove(text.mid(start, text.indexOf("\n\nOpen") - start));
    }
    QVERIFY(disassembled_.isEmpty());
}

// The chosen node is in the second row, so receiving "EXEC" shows that the record came from the
// pointer's position. Checking data as well shows that the bytes arrive with the name.
void TestTreeContextMenu::disassemble_entry_passes_the_section() {
    FakeUi fake;
    fake.menu_choice = "Disassemble in LUMEN";
    add(".text", QVariant::fromValue(section(".text", CODE_EXECUTE_READ)));
    open_menu_on(add("EXEC", QVariant::fromValue(section("EXEC", EXECUTE_READ))));
    QCOMPARE(disassembled_.size(), 1);
    QCOMPARE(disassembled_[0].name, "EXEC");
    QCOMPARE(disassembled_[0].data, QByteArray("\x90\x90\xC3", 3));
}

void TestTreeContextMenu::viewer_entries_reach_the_viewer_data() {
    QTest::addColumn<bool>("is_resource");
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QString>("reaction");  // "save" dialog or a "message"
    QTest::newRow("Extract...") << true << "Extract..." << "save";
    QTest::newRow("Replace...") << true << "Replace..." << "message";
    QTest::newRow("Delete") << true << "Delete" << "message";
    QTest::newRow("Extract Section...") << false << "Extract Section..." << "save";
}

// The same record is given to the viewer and to the tree node, because the menu entries act
// through the viewer. "save" expects one save dialog; "message" expects exactly one message and no
// file dialog at all.
void TestTreeContextMenu::viewer_entries_reach_the_viewer() {
    QFETCH(bool, is_resource);
    QFETCH(QString, choice);
    QFETCH(QString, reaction);
    FakeUi fake;
    fake.menu_choice = choice;
    ResourceEntry resource;
    resource.resource_type = 10;
    resource.resource_id = 7;
    resource.data = "payload";
    resource.size = 7;
    const SectionEntry text = section(".text", CODE_EXECUTE_READ);
    // The selection shows the record in the viewer before the menu opens.
    if (is_resource) {
        viewer_->display_resource(resource);
    } else {
        viewer_->display_section(text);
    }
    open_menu_on(add("node", is_resource ? QVariant::fromValue(resource) : QVariant::fromValue(text)));
    if (reaction == "save") {
        QCOMPARE(fake.file_dialogs.size(), 1);
        QCOMPARE(fake.file_dialogs[0].kind, "save");
    } else {
        QCOMPARE(fake.file_dialogs.size(), 0);
        QCOMPARE(fake.messages.size(), 1);
    }
}

// The class is declared in a .cpp file, so the moc output has to be included after it, under a
// name that matches this file's.
QTEST_MAIN(TestTreeContextMenu)
#include "test_tree_context_menu.moc"
