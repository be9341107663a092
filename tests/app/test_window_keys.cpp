// The main window's keyboard shortcuts and its open dialog: what the dialog
// asks for, what it remembers between opens, and that its all-files choice
// lists files whose names have no extension.
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QListView>
#include <QTabWidget>
#include <QToolBar>
#include <QAction>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include "app/lumen_window.h"
#include "app/open_dialog.h"
#include "tests/support/pe_builder.h"
#include "ui/fake_ui.h"

using lumen::LumenWindow;
using lumen::testing::PEBuilder;

namespace {

const QString EXECUTABLES = QStringLiteral("Executable Files (*.exe *.dll *.sys)");
const QString ALL_FILES = QStringLiteral("All Files (*)");

// The names a real, non-native open dialog lists in `dir` with `filter` chosen.
QStringList listed_names(const QString& dir, const QString& filter) {
    QFileDialog dialog(nullptr, QStringLiteral("Open PE File"), dir, lumen::OPEN_FILE_FILTER);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.selectNameFilter(filter);
    auto* model = dialog.findChild<QFileSystemModel*>();
    auto* list = dialog.findChild<QListView*>(QStringLiteral("listView"));
    if (!model || !list) return {QStringLiteral("<no file list>")};
    QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
    loaded.wait(2000);
    QStringList names;
    const QModelIndex root = list->rootIndex();
    QTest::qWait(50);
    for (int row = 0; row < list->model()->rowCount(root); ++row) {
        const QModelIndex index = list->model()->index(row, 0, root);
        if (list->isRowHidden(row)) continue;
        names.append(index.data().toString());
    }
    names.sort();
    return names;
}

}  // namespace

class WindowKeysTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString sample_path_;

private slots:
    void initTestCase();
    void shortcuts_data();
    void shortcuts();
    void tab_shortcuts();
    void toolbar_tooltips_name_the_keys();
    void open_dialog_remembers_folder_and_filter();
    void all_files_lists_names_without_extension_data();
    void all_files_lists_names_without_extension();
};

void WindowKeysTest::initTestCase() {
    QVERIFY(dir_.isValid());
    // Samples are often named by their hash, without an extension.
    sample_path_ = dir_.filePath(QStringLiteral("0f343b0931126a20f133d67c2b018a3b"));
    PEBuilder b;
    b.add_section(".text", QByteArray(64, '\x90'));
    QVERIFY(b.write(sample_path_));
}

void WindowKeysTest::shortcuts_data() {
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QString>("effect");

    QTest::newRow("Ctrl+O opens") << QKeySequence(Qt::CTRL | Qt::Key_O) << "open dialog";
    QTest::newRow("Ctrl+W closes the file") << QKeySequence(Qt::CTRL | Qt::Key_W) << "closed";
    QTest::newRow("Ctrl+Q quits") << QKeySequence(Qt::CTRL | Qt::Key_Q) << "window closed";
    QTest::newRow("F1 shows About") << QKeySequence(Qt::Key_F1) << "about";
}

void WindowKeysTest::shortcuts() {
    QFETCH(QKeySequence, keys);
    QFETCH(QString, effect);

    lumen::ui::FakeUi fake;
    LumenWindow window;
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    window.load_pe_file(sample_path_);
    QVERIFY(window.pe_parser);
    QVERIFY(window.tree->topLevelItemCount() > 0);

    QTest::keySequence(&window, keys);

    QCOMPARE(fake.file_dialogs.size(), effect == "open dialog" ? 1 : 0);
    QCOMPARE(bool(window.pe_parser), effect != "closed");
    QCOMPARE(window.tree->topLevelItemCount() == 0, effect == "closed");
    QCOMPARE(window.isVisible(), effect != "window closed");
    QCOMPARE(fake.messages.size(), effect == "about" ? 1 : 0);
    if (effect == "about") QCOMPARE(fake.last_message().kind, lumen::ui::MessageKind::About);
}

void WindowKeysTest::tab_shortcuts() {
    lumen::ui::FakeUi fake;
    LumenWindow window;
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Tabs added after the specified nine have no key of their own.
    QVERIFY(window.right_tabs->count() >= 9);
    // Backwards, so each key must move the tab rather than leave it in place.
    for (int tab = 8; tab >= 0; --tab) {
        QTest::keySequence(&window, QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + tab)));
        QCOMPARE(window.right_tabs->currentIndex(), tab);
    }
}

void WindowKeysTest::toolbar_tooltips_name_the_keys() {
    lumen::ui::FakeUi fake;
    LumenWindow window;
    QStringList tips;
    for (const QToolBar* toolbar : window.findChildren<QToolBar*>())
        for (const QAction* action : toolbar->actions())
            if (!action->isSeparator()) tips << action->text() + " | " + action->toolTip();
    QCOMPARE(tips, (QStringList{"Open PE File | Open PE File (Ctrl+O)", "Close | Close (Ctrl+W)", "About | About (F1)"}));
}

void WindowKeysTest::open_dialog_remembers_folder_and_filter() {
    lumen::ui::FakeUi fake;
    LumenWindow window;

    // First open: Qt's default folder and the first filter; the user switches
    // to all files and picks the hash-named sample.
    fake.open_filter_answers = {ALL_FILES};
    fake.open_answers = {sample_path_};
    window.open_file();
    QCOMPARE(fake.file_dialogs.size(), 1);
    QCOMPARE(fake.file_dialogs[0].dir_or_name, QString());
    QCOMPARE(fake.file_dialogs[0].selected_filter, QString());
    QCOMPARE(fake.file_dialogs[0].filter, EXECUTABLES + ";;" + ALL_FILES);
    QVERIFY(window.pe_parser);
    QCOMPARE(window.pe_parser->filepath(), sample_path_);

    // Next open starts in that folder on that filter; a cancel changes neither.
    window.open_file();
    QCOMPARE(fake.file_dialogs.size(), 2);
    QCOMPARE(fake.file_dialogs[1].dir_or_name, QDir(dir_.path()).absolutePath());
    QCOMPARE(fake.file_dialogs[1].selected_filter, ALL_FILES);

    fake.open_filter_answers = {EXECUTABLES};
    window.open_file();  // cancelled after switching the filter back
    window.open_file();
    QCOMPARE(fake.file_dialogs.size(), 4);
    QCOMPARE(fake.file_dialogs[3].dir_or_name, QDir(dir_.path()).absolutePath());
    QCOMPARE(fake.file_dialogs[3].selected_filter, ALL_FILES);

    // A new window (a new run of the program) starts afresh: nothing was kept on disk.
    LumenWindow another;
    another.open_file();
    QCOMPARE(fake.file_dialogs.size(), 5);
    QCOMPARE(fake.file_dialogs[4].dir_or_name, QString());
    QCOMPARE(fake.file_dialogs[4].selected_filter, QString());
}

void WindowKeysTest::all_files_lists_names_without_extension_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("listed");

    QTest::newRow("all files") << ALL_FILES
                               << QStringList{"0f343b0931126a20f133d67c2b018a3b", "driver.sys", "tool.exe"};
    QTest::newRow("executables") << EXECUTABLES << QStringList{"driver.sys", "tool.exe"};
}

void WindowKeysTest::all_files_lists_names_without_extension() {
    QFETCH(QString, filter);
    QFETCH(QStringList, listed);

    QTemporaryDir folder;
    QVERIFY(QFile::copy(sample_path_, folder.filePath(QStringLiteral("0f343b0931126a20f133d67c2b018a3b"))));
    QVERIFY(QFile::copy(sample_path_, folder.filePath(QStringLiteral("tool.exe"))));
    QVERIFY(QFile::copy(sample_path_, folder.filePath(QStringLiteral("driver.sys"))));
    QTRY_COMPARE(listed_names(folder.path(), filter), listed);
}

QTEST_MAIN(WindowKeysTest)
#include "test_window_keys.moc"
