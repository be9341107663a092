// The splash screen (painted fallback, drawn-over splash.png, candidate order)
// and the window's dark theme, rendered offscreen.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>
#include <algorithm>
#include <functional>

#include "app/lumen_window.h"
#include "app/splash.h"
#include "app/theme.h"
#include "stdout_capture.h"
#include "ui/fake_ui.h"

using lumen::create_splash;

namespace {

// The cut-off of 200 on all three channels takes the solid part of white strokes and drops their
// dim anti-aliased edges. Pure green (0, 255, 0), pure blue (0, 0, 255) and the (10, 10, 10)
// background fail it, so border, skull and test pictures do not count as text.
bool is_white(QRgb p) { return qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200; }
// Anti-aliased thin strokes of the skull stay well below full green.
bool is_green(QRgb p) { return qGreen(p) > 120 && qRed(p) < 60 && qBlue(p) < 60; }

// Rows in which some pixel of `rect` satisfies `test`.
QList<int> rows_where(const QImage& image, const QRect& rect, const std::function<bool(QRgb)>& test) {
    // The result is in ascending order and holds a row at most once, however many of its pixels
    // match. `rect` has to lie within the image, since QImage::pixel has no meaningful answer for
    // a point outside it.
    QList<int> rows;
    // QRect's bottom() and right() are inclusive, hence `<=`: QRect(10, 10, 780, 580) covers rows
    // 10 to 589 and columns 10 to 789.
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            if (test(image.pixel(x, y))) {
                rows.append(y);
                break;
            }
        }
    }
    return rows;
}

// Both ends of the band count, and an empty list gives false. That makes this the check that
// something was drawn at all, which a loop over the rows cannot prove.
bool any_row_in(const QList<int>& rows, int top, int bottom) {
    return std::any_of(rows.begin(), rows.end(), [&](int y) { return y >= top && y <= bottom; });
}

// Builds the splash without showing it and reads its pixmap. A null splash gives a null image, so
// a caller's size comparison fails instead of crashing. RGB32 drops the alpha channel, which lets
// pixels be compared with plain opaque colours.
QImage splash_image(const QStringList& candidates, QString* printed = nullptr) {
    // Has to exist before create_splash runs, because the message about the chosen picture is
    // printed during that call.
    StdoutCapture capture;
    std::unique_ptr<QSplashScreen> splash = create_splash(candidates);
    const QString text = capture.text();
    if (printed) *printed = text;
    return splash ? splash->pixmap().toImage().convertToFormat(QImage::Format_RGB32) : QImage();
}

// An empty string means the picture could not be saved, so callers check for it. QImage::save
// creates no folders: when `name` contains a subfolder, the caller must have made it first.
QString write_image(const QTemporaryDir& dir, const QString& name, int width, int height,
                    const QColor& colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = dir.filePath(name);
    return image.save(path, "PNG") ? path : QString();
}

}  // namespace

// Qt Test runs a slot ending in `_data` to fill the table for the slot of the same name without
// that ending, then runs the latter once per row. The pairs must therefore keep matching names.
// The tests share no members, so each sets up what it needs itself.
class SplashThemeTest : public QObject {
    Q_OBJECT
private slots:
    void fallback_is_painted_where_expected();
    void splash_png_is_fitted_and_drawn_over_data();
    void splash_png_is_fitted_and_drawn_over();
    void candidates_are_tried_in_order_data();
    void candidates_are_tried_in_order();
    void splash_stays_on_top();
    void window_applies_theme_and_tree_sheet();
    void style_sheet_rules_data();
    void style_sheet_rules();
    void themed_buttons_in_dialogs_data();
    void themed_buttons_in_dialogs();
    void one_line_boxes_have_a_frame();
};

void SplashThemeTest::fallback_is_painted_where_expected() {
    QTemporaryDir dir;
    QString printed;
    // The temporary directory is empty, so the one candidate names a file that does not exist.
    const QImage image = splash_image({dir.filePath("splash.png")}, &printed);
    QCOMPARE(printed, QStringLiteral("⚠ splash.png not found, creating fallback splash\n"));
    QCOMPARE(image.size(), QSize(800, 600));

    // Background outside and inside the border.
    for (const QPoint& p : {QPoint(1, 1), QPoint(798, 598), QPoint(20, 20), QPoint(600, 450)}) {
        // The first two points lie outside the border line and the last two inside it; (600, 450)
        // falls in the gap between the skull, which ends by row 430, and the organisation band
        // from row 520.
        QCOMPARE(QColor(image.pixel(p)), QColor(10, 10, 10));
    }
    // The 3-pixel green border around x 5..795, y 5..595.
    for (const QPoint& p : {QPoint(5, 300), QPoint(795, 300), QPoint(400, 5), QPoint(400, 595),
                            QPoint(4, 100), QPoint(6, 100)}) {
        // A 3-pixel line centred on x 5 covers columns 4 to 6, so the points at x 4 and x 6
        // confirm its width and not just its position.
        QCOMPARE(QColor(image.pixel(p)), QColor(0, 255, 0));
    }

    // White text only in the title, organisation and version bands.
    const QRect inside(10, 10, 780, 580);
    // `inside` starts at 10 to leave out the green border, which would otherwise put every row
    // into the green scan below.
    const QList<int> white = rows_where(image, inside, is_white);
    // This loop passes on an empty list, so it rules out stray white but not missing text; the
    // four band checks after it cover that.
    for (int y : white) {
        QVERIFY2((y >= 100 && y <= 260) || (y >= 520 && y <= 560) || (y >= 570 && y <= 590),
                 qPrintable(QStringLiteral("white pixel in row %1").arg(y)));
    }
    // The title band is split at row 180 so that both of its lines must be present; one line alone
    // cannot satisfy both checks.
    QVERIFY(any_row_in(white, 100, 180));  // "LUMEN"
    QVERIFY(any_row_in(white, 181, 260));  // "OF EMBERS"
    QVERIFY(any_row_in(white, 520, 560));  // organisation
    QVERIFY(any_row_in(white, 570, 590));  // version line

    // The green skull: baselines 300..420 starting at x 280, nowhere else inside the border.
    const QList<int> green = rows_where(image, inside, is_green);
    QVERIFY(!green.isEmpty());
    // The range is wider than the baselines because glyphs rise above the first one, at 300, and
    // may dip below the last one, at 420.
    for (int y : green) QVERIFY2(y >= 280 && y <= 430, qPrintable(QString::number(y)));
    // A width of 270 from x 10 ends at column 279, just left of where the skull's text starts.
    QVERIFY(rows_where(image, QRect(10, 10, 270, 580), is_green).isEmpty());
    QVERIFY(any_row_in(green, 285, 305));  // first line: underscores on baseline 300
    QVERIFY(any_row_in(green, 405, 425));  // last line on baseline 420
}

void SplashThemeTest::splash_png_is_fitted_and_drawn_over_data() {
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("shown");
    QTest::newRow("exact 800x600") << QSize(800, 600) << QSize(800, 600);
    QTest::newRow("1600x1200 halved") << QSize(1600, 1200) << QSize(800, 600);
    QTest::newRow("1000x500 wide") << QSize(1000, 500) << QSize(800, 400);
    QTest::newRow("500x1000 tall") << QSize(500, 1000) << QSize(300, 600);
    QTest::newRow("400x300 enlarged") << QSize(400, 300) << QSize(800, 600);
}

void SplashThemeTest::splash_png_is_fitted_and_drawn_over() {
    QFETCH(QSize, source);
    QFETCH(QSize, shown);
    QTemporaryDir dir;
    // Blue matches neither the white of the text nor the fallback's near-black background, so
    // overlay and picture can be told apart.
    const QString path = write_image(dir, "splash.png", source.width(), source.height(), Qt::blue);
    QVERIFY(!path.isEmpty());

    QString printed;
    const QImage image = splash_image({path}, &printed);
    QCOMPARE(printed, QStringLiteral("✓ Loaded splash from: %1\n").arg(path));
    QCOMPARE(image.size(), shown);
    // Blue near two opposite corners shows that the picture fills the whole pixmap, with no bars
    // left beside a wide or tall one.
    QCOMPARE(QColor(image.pixel(2, 2)), QColor(Qt::blue));
    QCOMPARE(QColor(image.pixel(shown.width() - 3, shown.height() - 3)), QColor(Qt::blue));

    // Name in y 40..100, organisation in y h-100..h-50, nothing white elsewhere.
    const int h = shown.height();
    // The lower band is measured from the bottom edge, so it moves with the fitted height: rows
    // 500 to 550 at 600 high, but 300 to 350 for the 800x400 case.
    const QList<int> white = rows_where(image, image.rect(), is_white);
    for (int y : white) {
        QVERIFY2((y >= 40 && y <= 100) || (y >= h - 100 && y <= h - 50),
                 qPrintable(QStringLiteral("white pixel in row %1").arg(y)));
    }
    QVERIFY(any_row_in(white, 40, 100));
    QVERIFY(any_row_in(white, h - 100, h - 50));
}

void SplashThemeTest::candidates_are_tried_in_order_data() {
    // Each candidate: "missing", "corrupt", or a colour name for a good 800x600 file.
    QTest::addColumn<QStringList>("candidates");
    QTest::addColumn<int>("used");  // index of the candidate shown, -1 for the fallback
    QTest::newRow("corrupt then good") << QStringList{"corrupt", "red"} << 1;
    QTest::newRow("missing then good") << QStringList{"missing", "red"} << 1;
    // Two usable files in different colours show that the search stops at the first one instead of
    // letting a later one replace it.
    QTest::newRow("first good wins") << QStringList{"blue", "red"} << 0;
    QTest::newRow("missing, corrupt, good") << QStringList{"missing", "corrupt", "blue"} << 2;
    QTest::newRow("all unusable") << QStringList{"corrupt", "missing"} << -1;
    QTest::newRow("no candidates") << QStringList{} << -1;
}

void SplashThemeTest::candidates_are_tried_in_order() {
    QFETCH(QStringList, candidates);
    QFETCH(int, used);
    QTemporaryDir dir;
    QStringList paths;
    for (int i = 0; i < candidates.size(); ++i) {
        // Each candidate gets a folder of its own, such as c0/splash.png and c1/splash.png. The
        // file names are equal, so the folder in the printed path tells which one was used.
        const QString sub = QStringLiteral("c%1").arg(i);
        QVERIFY(QDir(dir.path()).mkpath(sub));
        const QString name = sub + "/splash.png";
        const QString path = dir.filePath(name);
        if (candidates[i] == "corrupt") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The file starts with the PNG signature but holds no picture, so neither its
            // existence nor its first bytes are enough: decoding has to fail before the next
            // candidate is tried. The QFile closes at the end of this block, which puts the bytes
            // on disk before the splash is built.
            file.write("\x89PNG\r\n\x1a\n this is not a picture");
        } else if (candidates[i] != "missing") {
            QVERIFY(!write_image(dir, name, 800, 600, QColor(candidates[i])).isEmpty());
        }
        // Missing files are listed as well, which keeps `paths` and `candidates` aligned so that
        // `used` indexes both.
        paths.append(path);
    }

    QString printed;
    const QImage image = splash_image(paths, &printed);
    // Good pictures and the fallback are both 800x600, so the size does not tell them apart; the
    // message and the pixel below do.
    QCOMPARE(image.size(), QSize(800, 600));
    if (used < 0) {
        QCOMPARE(printed, QStringLiteral("⚠ splash.png not found, creating fallback splash\n"));
        QCOMPARE(QColor(image.pixel(20, 20)), QColor(10, 10, 10));
    } else {
        QCOMPARE(printed, QStringLiteral("✓ Loaded splash from: %1\n").arg(paths[used]));
        // Row 20 lies above the name band, which starts at row 40, so this pixel shows the picture
        // and not the text drawn over it.
        QCOMPARE(QColor(image.pixel(20, 20)), QColor(candidates[used]));
    }
}

void SplashThemeTest::splash_stays_on_top() {
    // An empty list still has to give a splash, the painted fallback.
    std::unique_ptr<QSplashScreen> splash = create_splash(QStringList{});
    QVERIFY(splash);
    QVERIFY(splash->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // create_splash leaves showing the splash to its caller.
    QVERIFY(!splash->isVisible());
}

void SplashThemeTest::window_applies_theme_and_tree_sheet() {
    // Declared before the window so that it is destroyed after it; the other window tests keep the
    // same order.
    lumen::ui::FakeUi fake;
    lumen::LumenWindow window;
    // Compares with the functions' results only; the content of both sheets is pinned by
    // style_sheet_rules.
    QCOMPARE(window.styleSheet(), lumen::dark_theme_style_sheet());
    QCOMPARE(window.tree->styleSheet(), lumen::structure_tree_style_sheet());
}

// The rules are written in the normalised form that style_sheet_rules builds, and the lists are
// compared whole. A rule added, removed or moved in a sheet needs the same change here. Order
// matters in Qt style sheets: between equally specific rules the later one wins, so a pressed
// button that is also hovered gets #005500 because `:pressed` follows `:hover`.
void SplashThemeTest::style_sheet_rules_data() {
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<QStringList>("rules");
    QTest::newRow("window theme")
        << lumen::dark_theme_style_sheet()
        << QStringList{
               "QMainWindow { background-color: #0a0a0a; }",
               "QWidget { background-color: #141414; color: #00ff00; font-family: 'Courier New', monospace; }",
               "QTreeWidget { background-color: #0a0a0a; color: #00ff00; border: 1px solid #00ff00; "
               "selection-background-color: #003300; }",
               "QTreeWidget::item:selected { background-color: #003300; color: #00ff00; }",
               "QTreeWidget::item:hover { background-color: #001a00; }",
               "QLabel { color: #00ff00; }",
               "QPushButton { background-color: #1a1a1a; color: #00ff00; border: 1px solid #00ff00; "
               "padding: 5px 15px; min-width: 80px; }",
               "QPushButton:hover { background-color: #003300; }",
               "QPushButton:pressed { background-color: #005500; }",
               "QPushButton:disabled { background-color: #0a0a0a; color: #444444; border: 1px solid #444444; }",
               "QToolBar { background-color: #0a0a0a; border-bottom: 1px solid #00ff00; spacing: 5px; "
               "padding: 5px; }",
               "QToolBar QToolButton { background-color: #1a1a1a; color: #00ff00; border: 1px solid #00ff00; "
               "padding: 5px; }",
               "QToolBar QToolButton:hover { background-color: #003300; }",
               "QStatusBar { background-color: #0a0a0a; color: #00ff00; border-top: 1px solid #00ff00; }",
               "QTabWidget::pane { border: 1px solid #00ff00; background-color: #141414; }",
               "QTabBar::tab { background-color: #0a0a0a; color: #00ff00; border: 1px solid #00ff00; "
               "padding: 5px 15px; margin-right: 2px; }",
               "QTabBar::tab:selected { background-color: #003300; }",
               "QTabBar::tab:hover { background-color: #001a00; }",
               "QTextEdit { background-color: #0a0a0a; color: #00ff00; border: 1px solid #00ff00; }",
               "QGroupBox { border: 1px solid #00ff00; margin-top: 10px; padding-top: 10px; }",
               "QGroupBox::title { color: #00ff00; subcontrol-origin: margin; subcontrol-position: top left; "
               "padding: 0 5px; }",
               // Added after the rules above: framed one-line boxes and
               // drop-downs, and the size of the tab titles.
               "QLineEdit { background-color: #0a0a0a; color: #00ff00; border: 1px solid #00ff00; padding: 2px; }",
               "QLineEdit:focus { background-color: #001a00; }",
               "QComboBox { background-color: #0a0a0a; color: #00ff00; border: 1px solid #00ff00; "
               "padding: 2px 4px; }",
               "QComboBox:focus { background-color: #001a00; }",
               "QComboBox QAbstractItemView { background-color: #0a0a0a; color: #00ff00; border: 1px solid "
               "#00ff00; selection-background-color: #003300; }",
               "QTabBar { font-size: 7pt; }"};
    // This sheet is set on the tree itself, and Qt lets a widget's own sheet win over one
    // inherited from its window.
    QTest::newRow("structure tree")
        << lumen::structure_tree_style_sheet()
        << QStringList{
               "QTreeWidget { background-color: #0a0a0a; color: #00ff00; border: 1px solid #00ff00; }",
               "QTreeWidget::item { color: #00ff00; background-color: #0a0a0a; padding: 2px; }",
               "QTreeWidget::item:selected { background-color: #003300; color: #00ff00; }",
               "QTreeWidget::item:hover { background-color: #001a00; }",
               "QHeaderView::section { background-color: #1a1a1a; color: #00ff00; font-weight: bold; "
               "border: 1px solid #00ff00; padding: 4px; }"};
}

// Every rule with its properties, in order, whitespace normalised.
void SplashThemeTest::style_sheet_rules() {
    QFETCH(QString, sheet);
    QFETCH(QStringList, rules);
    QStringList found;
    // Splitting at the closing brace leaves one selector and its properties per block: "QLabel {\n
    // color: #00ff00;\n}" becomes "QLabel { color: #00ff00; }" in `found`. The split knows nothing
    // of quotes or comments, so a brace or semicolon inside a value would cut it, and a comment
    // would end up in the selector.
    for (const QString& block : sheet.split('}', Qt::SkipEmptyParts)) {
        const QString rule = block.simplified();
        // Whitespace after the last closing brace forms a block of its own.
        if (rule.isEmpty()) continue;
        const qsizetype brace = rule.indexOf('{');
        // Fails both for a block without an opening brace (-1) and for one without a selector (0).
        QVERIFY2(brace > 0, qPrintable(rule));
        QStringList properties;
        for (const QString& property : rule.mid(brace + 1).split(';', Qt::SkipEmptyParts)) {
            // The semicolon lost in the split is put back, so a last property written without one
            // compares equal.
            if (!property.trimmed().isEmpty()) properties.append(property.trimmed() + ';');
        }
        found.append(rule.left(brace).trimmed() + " { " + properties.join(' ') + " }");
    }
    // Also fails when the counts differ.
    QCOMPARE(found, rules);
}

void SplashThemeTest::themed_buttons_in_dialogs_data() {
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QColor>("border");
    QTest::addColumn<QColor>("background");
    QTest::newRow("enabled") << true << QColor(0x00, 0xff, 0x00) << QColor(0x1a, 0x1a, 0x1a);
    QTest::newRow("disabled") << false << QColor(0x44, 0x44, 0x44) << QColor(0x0a, 0x0a, 0x0a);
}

void SplashThemeTest::themed_buttons_in_dialogs() {
    QFETCH(bool, enabled);
    QFETCH(QColor, border);
    QFETCH(QColor, background);
    lumen::ui::FakeUi fake;
    lumen::LumenWindow window;
    // As a child of the window the dialog inherits its style sheet, which is what this test relies
    // on. It is declared after the window, so it is destroyed first and detaches itself before the
    // window deletes its children.
    QDialog dialog(&window);
    auto* button = new QPushButton(QStringLiteral("Scan"), &dialog);
    button->setEnabled(enabled);
    button->setGeometry(10, 10, 160, 40);
    dialog.resize(200, 80);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    const QImage dialog_image = dialog.grab().toImage();
    // The button covers x 10 to 169 and y 10 to 49, so (190, 70) shows the dialog's own
    // background.
    QCOMPARE(QColor(dialog_image.pixel(190, 70)), QColor(0x14, 0x14, 0x14));
    const QImage image = button->grab().toImage();
    // Coordinates are now the button's own: at 160 wide, columns 0 and 159 are its outer edges,
    // and row 20 is halfway down.
    QCOMPARE(QColor(image.pixel(0, 20)), border);
    QCOMPARE(QColor(image.pixel(159, 20)), border);
    // Past the 1-pixel border, yet far enough into the corner to miss the centred caption.
    QCOMPARE(QColor(image.pixel(3, 3)), background);
}

// The search boxes and drop-downs of the tabs stand out from the background.
void SplashThemeTest::one_line_boxes_have_a_frame() {
    lumen::ui::FakeUi fake;
    lumen::LumenWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    int checked = 0;
    for (int tab = 0; tab < window.right_tabs->count(); ++tab) {
        // A tab's page has to be current before its boxes are grabbed, so that they have been laid
        // out at their real size.
        window.right_tabs->setCurrentIndex(tab);
        QWidget* page = window.right_tabs->currentWidget();
        QList<QWidget*> boxes;
        for (QLineEdit* box : page->findChildren<QLineEdit*>()) {
            // An editable drop-down contains a line edit of its own; the frame belongs to the
            // drop-down, which is added below.
            if (!box->parentWidget()->inherits("QComboBox")) boxes.append(box);
        }
        for (QComboBox* box : page->findChildren<QComboBox*>()) boxes.append(box);
        for (QWidget* box : boxes) {
            // Skips boxes hidden within their page, which have no visible frame to check.
            if (!box->isVisibleTo(page)) continue;
            const QImage image = box->grab().toImage();
            const int middle = image.height() / 2;
            QCOMPARE(QColor(image.pixel(0, middle)), QColor(0x00, 0xff, 0x00));
            QCOMPARE(QColor(image.pixel(image.width() - 1, middle)), QColor(0x00, 0xff, 0x00));
            QCOMPARE(QColor(image.pixel(image.width() / 2, 0)), QColor(0x00, 0xff, 0x00));
            ++checked;
        }
    }
    // Without this count the test would pass if no box were found.
    QVERIFY(checked >= 4);  // the strings, imports and disassembly boxes at least
}

// Supplies main() with a QApplication, which widgets and pixmaps need. The .moc file is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(SplashThemeTest)
#include "test_splash_theme.moc"
