// The window at small sizes with a real file, through real widgets: whole
// tab titles with scroll buttons, no button clipped on any tab, the hex page
// on one line per row, and Insights boxes that show all their text under the
// page's one scroll bar, which starts at the top for each file.
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStyleOptionTab>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTreeWidget>
#include <QtTest>

#include "app/lumen_window.h"
#include "ui/fake_ui.h"
#include "views/entropy_plot.h"
#include "views/hex_page.h"
#include "views/hex_view.h"
#include "views/insights_widget.h"
#include "views/resource_viewer.h"

using lumen::LumenWindow;

namespace {

const QString kFixture = QStringLiteral(LUMEN_FIXTURES_DIR "/lumen32.exe");

// The text a tab bar draws for a tab, after any eliding.
QString drawn_tab_text(const QTabBar* bar, int index) {
    struct Access : QTabBar {
        static void init(const QTabBar* bar, QStyleOptionTab* option, int index) {
            (bar->*(&Access::initStyleOption))(option, index);
        }
    };
    QStyleOptionTab option;
    Access::init(bar, &option, index);
    return option.text;
}

void add_sizes() {
    QTest::addColumn<QSize>("size");
    for (const QSize& size : {QSize(800, 600), QSize(1024, 768), QSize(1400, 900)})
        QTest::newRow(qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()))) << size;
}

struct Window {
    lumen::ui::FakeUi fake;
    LumenWindow window;
    bool ready = false;  // shown, loaded and every Insights value in
    explicit Window(QSize size) {
        window.resize(size);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) return;
        window.load_pe_file(kFixture);
        ready = QTest::qWaitFor([&] { return !window.insights_widget->pending(); });
    }
    void show_tab(int index) {
        window.right_tabs->setCurrentIndex(index);
        QTest::qWait(30);
    }
};

}  // namespace

class TestSmallScreens : public QObject {
    Q_OBJECT

private slots:
    void tab_titles_whole_data() { add_sizes(); }
    void tab_titles_whole();
    void buttons_whole_data() { add_sizes(); }
    void buttons_whole();
    void insights_boxes_show_all_their_text_data() { add_sizes(); }
    void insights_boxes_show_all_their_text();
    void insights_start_at_the_top_for_a_new_file();
    void hex_rows_stay_on_one_line();
    void tree_columns_whole_data();
    void tree_columns_whole();
    void entropy_labels_never_overlap_data();
    void entropy_labels_never_overlap();
};

void TestSmallScreens::tab_titles_whole() {
    QFETCH(QSize, size);
    Window w(size);
    QVERIFY(w.ready && w.window.pe_parser);
    QTabBar* bar = w.window.right_tabs->tabBar();
    QVERIFY(bar->usesScrollButtons());
    for (int i = 0; i < bar->count(); ++i) {
        QString title = bar->tabText(i);
        QCOMPARE(drawn_tab_text(bar, i), title);
        QCOMPARE(bar->tabToolTip(i), title.replace(QStringLiteral("&&"), QStringLiteral("&")));
        // The current tab is scrolled into view.
        w.show_tab(i);
        QVERIFY2(bar->rect().intersects(bar->tabRect(i)), qPrintable(title));
    }
}

// Every visible button of every tab is at least as wide as its text needs and lies inside its tab.
void TestSmallScreens::buttons_whole() {
    QFETCH(QSize, size);
    Window w(size);
    QVERIFY(w.ready && w.window.pe_parser);
    // The viewer's pages first, then every tab.
    lumen::ResourceViewer& viewer = *w.window.resource_viewer;
    for (int page = 0; page < viewer.tabs->count() + w.window.right_tabs->count(); ++page) {
        const bool viewer_page = page < viewer.tabs->count();
        w.show_tab(viewer_page ? int(LumenWindow::kResourcesTab) : page - viewer.tabs->count());
        if (viewer_page) {
            viewer.tabs->setCurrentIndex(page);
            QTest::qWait(30);
        }
        QWidget* tab = w.window.right_tabs->currentWidget();
        for (QPushButton* button : tab->findChildren<QPushButton*>()) {
            if (!button->isVisible()) continue;
            const QString name = QStringLiteral("%1 / \"%2\"").arg(w.window.right_tabs->tabText(w.window.right_tabs->currentIndex()), button->text());
            QVERIFY2(button->width() >= button->sizeHint().width(),
                     qPrintable(name + QStringLiteral(": %1 < %2").arg(button->width()).arg(button->sizeHint().width())));
            // Inside the tab, or inside the page a scroll area holds.
            QWidget* within = tab;
            for (QWidget* up = button->parentWidget(); up && up != tab; up = up->parentWidget()) {
                if (auto* area = qobject_cast<QScrollArea*>(up)) within = area->widget();
            }
            const QRect in_page(button->mapTo(within, QPoint(0, 0)), button->size());
            QVERIFY2(within->rect().contains(in_page), qPrintable(name));
        }
    }
}

void TestSmallScreens::insights_boxes_show_all_their_text() {
    QFETCH(QSize, size);
    Window w(size);
    QVERIFY(w.ready && w.window.pe_parser);
    w.show_tab(LumenWindow::kInsightsTab);
    lumen::InsightsWidget& insights = *w.window.insights_widget;
    auto* page = insights.findChild<QScrollArea*>();
    QVERIFY(page);
    // Sideways only as far as the narrowest the boxes can be; at 1024 wide and more, not at all.
    QCOMPARE(page->horizontalScrollBar()->maximum(),
             std::max(0, page->widget()->minimumSizeHint().width() - page->viewport()->width()));
    if (size.width() >= 1024) QCOMPARE(page->horizontalScrollBar()->maximum(), 0);
    const QList<QPlainTextEdit*> boxes = {insights.fingerprints_text, insights.build_text, insights.version_text,
                                          insights.strings_text, insights.notes_text, insights.mitigations_text};
    for (QPlainTextEdit* box : boxes) {
        QVERIFY(!box->toPlainText().isEmpty());
        // Nothing to scroll inside a box: every line is on the page, once the layout has settled.
        QTRY_COMPARE(box->verticalScrollBar()->maximum(), 0);
        QCOMPARE(box->horizontalScrollBar()->maximum(), 0);
        QVERIFY(box->width() <= page->widget()->width());
    }
    // A digest too long for the box wraps onto further lines rather than being cut.
    const QString fingerprints = insights.fingerprints_text->toPlainText();
    QVERIFY(fingerprints.contains(QStringLiteral("TLSH:")));
    // The section table shows every row without a scroll bar of its own.
    QTRY_COMPARE(insights.section_table->verticalScrollBar()->maximum(), 0);
    QVERIFY(insights.section_table->model()->rowCount() > 0);
}

void TestSmallScreens::insights_start_at_the_top_for_a_new_file() {
    Window w(QSize(800, 600));
    QVERIFY(w.ready && w.window.pe_parser);
    w.show_tab(LumenWindow::kInsightsTab);
    auto* page = w.window.insights_widget->findChild<QScrollArea*>();
    QScrollBar* bar = page->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    bar->setValue(bar->maximum());
    QVERIFY(bar->value() > 0);
    w.window.load_pe_file(QStringLiteral(LUMEN_FIXTURES_DIR "/lumen64.exe"));
    QCOMPARE(bar->value(), 0);
}

void TestSmallScreens::hex_rows_stay_on_one_line() {
    Window w(QSize(800, 600));
    QVERIFY(w.ready && w.window.pe_parser);
    QTreeWidgetItem* sections = w.window.tree->topLevelItem(1);
    w.window.tree->setCurrentItem(sections->child(0));
    lumen::ResourceViewer& viewer = *w.window.resource_viewer;
    viewer.tabs->setCurrentWidget(viewer.hex_page);
    QTest::qWait(30);
    lumen::HexView& hex = *viewer.hex_text;
    // A row wider than the view scrolls sideways instead of wrapping: all of it can be reached.
    const int row_width = lumen::HexView::kLineColumns * hex.fontMetrics().horizontalAdvance('0');
    QVERIFY(hex.viewport()->width() + hex.horizontalScrollBar()->maximum() >= row_width);
    // A narrower pane (the splitter dragged to the right).
    auto* splitter = qobject_cast<QSplitter*>(w.window.right_tabs->parentWidget());
    QVERIFY(splitter);
    splitter->setSizes({500, 300});
    QTest::qWait(30);
    QVERIFY(hex.viewport()->width() < row_width);
    QVERIFY(hex.viewport()->width() + hex.horizontalScrollBar()->maximum() >= row_width);
    QCOMPARE(hex.line_count(), (qsizetype(viewer.current_section->data.size()) + 15) / 16);
    QCOMPARE(hex.line_text(0).size(), 76);
}

void TestSmallScreens::tree_columns_whole_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("1024x768") << QSize(1024, 768);
    QTest::newRow("1400x900") << QSize(1400, 900);
}

// As loaded no name, type or size is cut; with every node open names and
// sizes still show whole (a type may give way, whole in its tooltip).
void TestSmallScreens::tree_columns_whole() {
    QFETCH(QSize, size);
    Window w(size);
    QVERIFY(w.ready && w.window.pe_parser);
    QTreeWidget* tree = w.window.tree;
    const QFontMetrics metrics(tree->font());
    QHeaderView* header = tree->header();
    for (const bool all_open : {false, true}) {
    if (all_open) {
        for (QTreeWidgetItem* item = tree->topLevelItem(0); item; item = tree->itemBelow(item)) item->setExpanded(true);
        QTest::qWait(30);
    }
    QVERIFY(header->sectionViewportPosition(2) + header->sectionSize(2) <= tree->viewport()->width());
    for (QTreeWidgetItem* item = tree->topLevelItem(0); item; item = tree->itemBelow(item)) {
        for (int column = 0; column < 3; ++column) {
            if (all_open && column == 1) continue;
            const QRect cell = tree->visualRect(tree->indexFromItem(item, column));
            const int indent = column == 0 ? cell.left() - header->sectionViewportPosition(0) : 0;
            QVERIFY2(header->sectionSize(column) - indent >= metrics.horizontalAdvance(item->text(column)) + 8,
                     qPrintable(QStringLiteral("%1, column %2").arg(item->text(0)).arg(column)));
        }
    }
    }
    QCOMPARE(tree->columnWidth(0), 200);
}

void TestSmallScreens::entropy_labels_never_overlap_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("sections");
    QTest::addColumn<int>("spacing");  // bytes from one section's start to the next
    QTest::addColumn<bool>("all_named");
    QTest::newRow("crowded, narrow") << 300 << 40 << 256 << false;
    QTest::newRow("crowded, wide") << 1000 << 40 << 256 << false;
    QTest::newRow("spread, wide") << 1000 << 4 << 200000 << true;
    QTest::newRow("one tiny section at the end") << 400 << 1 << 1048000 << false;
}

// Names sit on rows under the plot, never over one another nor past the
// widget's edges; where there is room every section is named.
void TestSmallScreens::entropy_labels_never_overlap() {
    QFETCH(int, width);
    QFETCH(int, sections);
    QFETCH(int, spacing);
    QFETCH(bool, all_named);
    lumen::EntropyMap map;
    map.file_size = 1 << 20;
    map.block_size = 4096;
    map.blocks = QList<double>(256, 5.0);
    for (int i = 0; i < sections; ++i) {
        const uint64_t offset = uint64_t(i + 1) * uint64_t(spacing);
        map.sections.append({QStringLiteral(".sect%1").arg(i), offset, 128, 4.0, i % 3 == 0});
    }
    lumen::EntropyPlot plot;
    plot.resize(width, 240);
    plot.set_map(map);
    const QList<lumen::EntropyPlot::SectionLabel> labels = plot.section_labels();
    QVERIFY(!labels.isEmpty() || !all_named);
    if (all_named) QCOMPARE(labels.size(), sections);
    for (int i = 0; i < labels.size(); ++i) {
        QVERIFY2(QRectF(plot.rect()).contains(labels[i].rect), qPrintable(labels[i].name));
        for (int j = i + 1; j < labels.size(); ++j)
            QVERIFY2(!labels[i].rect.intersects(labels[j].rect), qPrintable(labels[i].name + " / " + labels[j].name));
    }
    QVERIFY(!plot.grab().isNull());  // and it paints
}

QTEST_MAIN(TestSmallScreens)
#include "test_small_screens.moc"
