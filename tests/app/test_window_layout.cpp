// The main window's layout offscreen with the real font: at the default
// 1400x900 every tab title and the structure tree's three headers show whole;
// the disassembly jump box keeps its room at every width.
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyleOptionTab>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest>

#include "app/lumen_window.h"
#include "views/disassembly_widget.h"
#include "views/eliding_label.h"
#include "ui/fake_ui.h"

using lumen::LumenWindow;

namespace {

// The text a tab bar draws for a tab, after any eliding.
QString drawn_tab_text(const QTabBar* bar, int index) {
    // initStyleOption is protected in QTabBar. Naming it through a derived class gets past the
    // access check, and because the resulting pointer is a QTabBar member pointer it can be
    // applied to a plain bar without a cast.
    struct Access : QTabBar {
        static void init(const QTabBar* bar, QStyleOptionTab* option, int index) {
            (bar->*(&Access::initStyleOption))(option, index);
        }
    };
    QStyleOptionTab option;
    Access::init(bar, &option, index);
    return option.text;
}

// Listed in tab index order and compared with the bar's count, so a tab that is added, removed or
// moved needs the same change here. Ampersands are single, as the user reads them.
const QStringList kTabTitles = {"Resources & Sections", "PE Info", "Imports/Exports",
                                "Strings", "Disassembly", "PyInstaller Bundle",
                                "Advanced Analysis", "YARA Scanner", "Insights", "Directories"};

}  // namespace

class WindowLayoutTest : public QObject {
    Q_OBJECT
private slots:
    void default_size_shows_tab_titles_and_tree_headers_data();
    void default_size_shows_tab_titles_and_tree_headers();
    void address_box_holds_a_64_bit_address_data();
    void address_box_holds_a_64_bit_address();
};

void WindowLayoutTest::default_size_shows_tab_titles_and_tree_headers_data() {
    QTest::addColumn<QString>("file");
    // An empty path means that nothing is loaded; the test then skips the checks on tree rows but
    // still checks tabs and headers.
    QTest::newRow("no document") << QString();
    QTest::newRow("lumen32.exe") << QStringLiteral(LUMEN_FIXTURES_DIR "/lumen32.exe");
    QTest::newRow("lumen_exports.dll") << QStringLiteral(LUMEN_FIXTURES_DIR "/lumen_exports.dll");
}

void WindowLayoutTest::default_size_shows_tab_titles_and_tree_headers() {
    QFETCH(QString, file);
    lumen::ui::FakeUi fake;
    LumenWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.size(), QSize(1400, 900));
    if (!file.isEmpty()) {
        window.load_pe_file(file);
        QVERIFY(window.pe_parser);
        // itemBelow follows visible rows only. Each item is expanded before the step, so its
        // children become the next rows and the walk reaches the whole tree.
        for (QTreeWidgetItem* item = window.tree->topLevelItem(0); item; item = window.tree->itemBelow(item))
            item->setExpanded(true);
    }
    // Lets pending layout and resize events run, so that the geometry read below is the settled
    // one.
    QCoreApplication::processEvents();

    const QTabBar* bar = window.right_tabs->tabBar();
    QCOMPARE(bar->count(), kTabTitles.size());
    for (int i = 0; i < bar->count(); ++i) {
        QString title = bar->tabText(i);
        // Qt draws a doubled ampersand as one and takes a single one as a mnemonic mark, so
        // "Resources && Sections" in the bar stands for "Resources & Sections".
        title.replace("&&", "&");
        QCOMPARE(title, kTabTitles[i]);
        // Both sides keep the raw form with doubled ampersands; they differ only if the bar has
        // shortened the title.
        QCOMPARE(drawn_tab_text(bar, i), bar->tabText(i));
        // The specified tabs are in view at this size; one added after them may need the bar's scrolling.
        if (i <= LumenWindow::kInsightsTab) QVERIFY2(bar->rect().contains(bar->tabRect(i)), qPrintable(title));
        QCOMPARE(bar->tabToolTip(i), title);
    }

    const QHeaderView* header = window.tree->header();
    // Every size text shows whole once every node is open.
    if (!file.isEmpty()) {
        const QFontMetrics metrics(window.tree->font());
        for (QTreeWidgetItem* item = window.tree->topLevelItem(0); item; item = window.tree->itemBelow(item)) {
            const QRect cell = window.tree->visualItemRect(item);
            // Right edge of the size column in viewport coordinates. It must stay within the
            // viewport, or a wide enough column would still be cut off.
            const int right = header->sectionViewportPosition(2) + header->sectionSize(2);
            QVERIFY2(cell.isValid(), qPrintable(item->text(0)));
            QVERIFY2(header->sectionSize(2) >= metrics.horizontalAdvance(item->text(2)) + 8 &&
                         right <= window.tree->viewport()->width(),
                     qPrintable(item->text(0) + ": " + item->text(2)));
        }
    }
    QVERIFY(!window.tree->horizontalScrollBar()->isVisible());
    QCOMPARE(window.tree->columnWidth(0), 200);
    for (int column = 0; column < 3; ++column) {
        // The section's size hint covers its header text, so a section at least that wide shows
        // the title uncut.
        QVERIFY2(header->sectionSize(column) >= header->sectionSizeHint(column),
                 qPrintable(window.tree->headerItem()->text(column)));
        QVERIFY(header->sectionViewportPosition(column) >= 0);
        QVERIFY(header->sectionViewportPosition(column) + header->sectionSize(column) <=
                header->viewport()->width());
    }
}

void WindowLayoutTest::address_box_holds_a_64_bit_address_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("info");
    const QString jumped = QStringLiteral("Jumped to 0x00001000 | Showing instructions 0-1000");
    // Two window sizes times two texts give four rows. The 300-character section name makes a
    // label text wider than either window.
    for (const QSize& size : {QSize(800, 600), QSize(1400, 900)}) {
        const QString name = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
        QTest::newRow(qPrintable(name)) << size << jumped;
        QTest::newRow(qPrintable(name + ", long section name"))
            << size << QStringLiteral("Disassembled 123456 instructions | Section: ") + QString(300, 'x');
    }
}

// The jump box keeps room for 18 hexadecimal digits whatever the window's
// width; the info label beside it is cut instead.
void WindowLayoutTest::address_box_holds_a_64_bit_address() {
    QFETCH(QSize, size);
    QFETCH(QString, info);
    lumen::ui::FakeUi fake;
    LumenWindow window(nullptr, true);
    window.resize(size);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The widget's tab must be current, or its children would not be visible or laid out when they
    // are measured.
    window.right_tabs->setCurrentWidget(window.disasm_widget);
    window.disasm_widget->info_label->setText(info);
    QCoreApplication::processEvents();

    QLineEdit* box = window.disasm_widget->address_input;
    QVERIFY(box->isVisible());
    // A 64-bit address takes 16 hexadecimal digits, 18 characters with its 0x prefix; a run of F
    // stands in for the digits' width.
    QVERIFY2(box->width() >= box->fontMetrics().horizontalAdvance(QString(18, 'F')),
             qPrintable(QString::number(box->width())));
    auto* label = static_cast<lumen::ElidingLabel*>(window.disasm_widget->info_label);
    QVERIFY(label->geometry().right() <= window.disasm_widget->width());
    // Checks both directions: the text is whole when the label has its hinted width, and is cut
    // when it has less.
    QCOMPARE(label->shown_text() == info, label->width() >= label->sizeHint().width());
}

QTEST_MAIN(WindowLayoutTest)
#include "test_window_layout.moc"
