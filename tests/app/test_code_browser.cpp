// Browsing the code analysis in the disassembly tab of a real window: the
// functions list after the background analysis and its filter, following a
// call into another section and coming back, the notes beside the lines,
// "Where is this used?" from the imports, exports and strings, and what a
// new load or a close does to what is shown.
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QtTest>
#include <algorithm>

#include "app/lumen_window.h"
#include "core/constants.h"
#include "core/format.h"
#include "tests/support/pe_builder.h"
#include "ui/fake_ui.h"
#include "views/code_browser.h"
#include "views/code_history.h"
#include "views/disassembly_widget.h"
#include "views/imports_exports_widget.h"
#include "views/indicators_view.h"
#include "views/insights_widget.h"
#include "views/list_page.h"
#include "views/listing_text.h"
#include "views/reference_list.h"
#include "views/result_source_label.h"
#include "views/strings_widget.h"
#include "views/where_used.h"

using lumen::CodeBrowser;
using lumen::LumenWindow;
using lumen::testing::PEBuilder;

namespace {

constexpr uint32_t kImageBase = 0x400000;
// Where the fixture's instructions lie (see code_fixture).
constexpr uint32_t kMain = 0x1000, kCallHelper = 0x1000, kCallImport = 0x1005, kPushString = 0x100B;
constexpr uint32_t kHelper = 0x2000, kHelperCallImport = 0x2001;
constexpr uint32_t kString = 0x3000;
const QByteArray kImportDll = "KERNEL32.dll";
// An import the indicator table names, so that its callers become evidence.
const QByteArray kImportName = "IsDebuggerPresent";
const QByteArray kStringText = "hello-code-browser";

QByteArray le32(uint32_t value) {
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = char((value >> (8 * i)) & 0xFF);
    return bytes;
}

// A 32-bit image: main in .text calls helper in .code2 and the import, and
// pushes the address of a string in .rdata; helper calls the import too.
PEBuilder code_fixture(uint32_t iat_slot) {
    const QByteArray call_import = QByteArray("\xFF\x15", 2) + le32(kImageBase + iat_slot);
    const QByteArray main_code = QByteArray("\xE8", 1) + le32(kHelper - (kCallHelper + 5)) + call_import +
                                 QByteArray("\x68", 1) + le32(kImageBase + kString) + QByteArray("\x58\xC3", 2);
    const QByteArray helper_code = QByteArray("\x55", 1) + call_import + QByteArray("\x5D\xC3", 2);
    PEBuilder b;
    b.set_image_base(kImageBase);
    b.set_entry_point(kMain);
    b.add_section(".text", main_code, 0x60000020);
    b.add_section(".code2", helper_code, 0x60000020);
    b.add_section(".rdata", kStringText + QByteArray(16, '\0'), 0x40000040);
    b.add_import(kImportDll, {{kImportName, {}}});
    b.add_export({"helper", kHelper, {}});
    return b;
}

// The fixture with its calls pointing at the IAT slot it ends up with.
bool write_code_fixture(const QString& path) {
    const uint32_t slot = code_fixture(0).layout().import_address_rvas.value(0);
    return slot != 0 && code_fixture(slot).layout().import_address_rvas.value(0) == slot &&
           code_fixture(slot).write(path);
}

CodeBrowser* browser_of(const LumenWindow& window) { return window.disasm_widget->browser; }

bool analysed(const LumenWindow& window) { return bool(browser_of(window)->analysis()); }

std::optional<uint64_t> caret(const LumenWindow& window) { return window.disasm_widget->caret_address(); }

// The text line of the listing that shows `address`, or -1.
int line_of(const LumenWindow& window, uint32_t address) {
    const auto* text = window.disasm_widget->disasm_text;
    for (int line = 0; line < text->document()->blockCount(); ++line) {
        const int entry = window.disasm_widget->entry_at_line(line);
        if (entry >= 0 && window.disasm_widget->full_disasm.address(entry) == address) return line;
    }
    return -1;
}

void double_click_line(LumenWindow& window, int line) {
    auto* text = window.disasm_widget->disasm_text;
    const QTextCursor cursor(text->document()->findBlockByNumber(line));
    QTest::mouseDClick(text->viewport(), Qt::LeftButton, {}, text->cursorRect(cursor).center());
}

QStringList column_texts(const QTableView* table, int column) {
    QStringList texts;
    for (int row = 0; row < table->model()->rowCount(); ++row)
        texts << table->model()->index(row, column).data().toString();
    return texts;
}

// Right-clicks row `row` of `table` with the fake choosing `choice` (empty:
// nothing); returns whether the entry was enabled and its tooltip.
std::pair<bool, QString> where_used_at(lumen::ui::FakeUi& fake, QTableView* table, int row, const QString& choice) {
    std::pair<bool, QString> seen{false, QStringLiteral("<no entry>")};
    fake.menu_choice = choice;
    fake.on_menu = [&seen](QMenu& menu) {
        for (QAction* action : menu.actions())
            if (action->text() == QLatin1String("Where is this used?")) seen = {action->isEnabled(), action->toolTip()};
    };
    const QRect cell = table->visualRect(table->model()->index(row, 0));
    emit table->customContextMenuRequested(cell.center());
    fake.on_menu = {};
    fake.menu_choice.clear();
    return seen;
}

int row_with(const QTableView* table, int column, const QString& text) {
    return int(column_texts(table, column).indexOf(text));
}

}  // namespace

class CodeBrowserTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString fixture_;
    QString other_;

private slots:
    void initTestCase();
    void functions_list_fills_and_filters();
    void following_a_call_and_coming_back();
    void annotations_name_what_operands_address();
    void where_is_this_used_data();
    void where_is_this_used();
    void new_load_and_close();
    void callers_become_indicator_evidence();
    void history_keeps_the_latest_places();
};

void CodeBrowserTest::initTestCase() {
    if (!lumen::HAS_CAPSTONE) QSKIP("built without Capstone");
    QVERIFY(dir_.isValid());
    fixture_ = dir_.filePath(QStringLiteral("calls.exe"));
    QVERIFY(write_code_fixture(fixture_));
    other_ = dir_.filePath(QStringLiteral("other.exe"));
    PEBuilder other;
    other.add_section(".text", QByteArray("\x55\x89\xE5\x5D\xC3", 5), 0x60000020);
    QVERIFY(other.write(other_));
}

void CodeBrowserTest::functions_list_fills_and_filters() {
    lumen::ui::FakeUi fake;
    LumenWindow window;
    window.load_pe_file(fixture_);
    CodeBrowser* browser = browser_of(window);
    // Until the job is picked up the tab says it is still working.
    QCOMPARE(browser->state_label->text(), QStringLiteral("Analysing code\u2026"));
    QVERIFY(!browser->uses_unavailable_reason().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(analysed(window), 20000);

    const auto& functions = browser->analysis()->functions();
    QTableView* table = browser->functions_list->table();
    QStringList names;
    for (const auto& function : functions) names << function.name;
    QVERIFY(names.size() >= 2);
    QCOMPARE(column_texts(table, CodeBrowser::kFunctionName), names);
    QCOMPARE(column_texts(table, CodeBrowser::kFunctionStart).at(1), lumen::hex_address(functions[1].start));
    QCOMPARE(browser->source_label->source_file(), fixture_);

    // The filter keeps the names holding its text, whatever the case.
    const QString wanted = browser->analysis()->function_at(kHelper)->name;
    browser->functions_filter->setText(wanted.toUpper());
    QStringList kept;
    for (const QString& name : names)
        if (name.contains(wanted, Qt::CaseInsensitive)) kept << name;
    QCOMPARE(column_texts(table, CodeBrowser::kFunctionName), kept);
    QCOMPARE(browser->functions_list->status_label()->text(),
             QStringLiteral("Displaying %1 of %2 functions").arg(kept.size()).arg(names.size()));

    // Choosing a function lists its start, in its own section.
    table->setCurrentIndex(table->model()->index(row_with(table, CodeBrowser::kFunctionName, wanted), 0));
    QCOMPARE(window.disasm_widget->section->name, QStringLiteral(".code2"));
    QCOMPARE(caret(window), std::optional<uint64_t>(kHelper));
    browser->functions_filter->clear();
    QCOMPARE(table->model()->rowCount(), names.size());
}

void CodeBrowserTest::following_a_call_and_coming_back() {
    lumen::ui::FakeUi fake;
    LumenWindow window;
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    window.load_pe_file(fixture_);
    QTRY_VERIFY_WITH_TIMEOUT(analysed(window), 20000);
    CodeBrowser* browser = browser_of(window);
    window.right_tabs->setCurrentIndex(LumenWindow::kDisassemblyTab);
    QVERIFY(browser->go_to(kMain));
    QCOMPARE(window.disasm_widget->section->name, QStringLiteral(".text"));

    // The call's target is in another section: that section is listed.
    double_click_line(window, line_of(window, kCallHelper));
    QCOMPARE(window.disasm_widget->section->name, QStringLiteral(".code2"));
    QCOMPARE(caret(window), std::optional<uint64_t>(kHelper));
    QVERIFY(browser->back_button->isEnabled());
    QVERIFY(!browser->forward_button->isEnabled());
    // The references pane shows the call that came here.
    const auto& rows = browser->line_references->rows();
    const auto call = std::find_if(rows.begin(), rows.end(), [](const lumen::ReferenceRow& row) {
        return row.incoming && row.reference.from == kCallHelper;
    });
    QVERIFY(call != rows.end());
    QCOMPARE(call->reference.kind, lumen::code::ReferenceKind::call);
    QVERIFY(browser->line_references->title_label()->text().endsWith(QStringLiteral(": %1").arg(rows.size())));

    window.disasm_widget->disasm_text->setFocus();
    QTest::keyClick(window.disasm_widget->disasm_text, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(window.disasm_widget->section->name, QStringLiteral(".text"));
    QCOMPARE(caret(window), std::optional<uint64_t>(kCallHelper));
    QVERIFY(browser->forward_button->isEnabled());
    QTest::keyClick(window.disasm_widget->disasm_text, Qt::Key_Right, Qt::AltModifier);
    QCOMPARE(caret(window), std::optional<uint64_t>(kHelper));
    browser->back_button->click();
    QCOMPARE(caret(window), std::optional<uint64_t>(kCallHelper));

    // A line that refers to data it cannot list says so and stays.
    double_click_line(window, line_of(window, kPushString));
    QCOMPARE(caret(window), std::optional<uint64_t>(kPushString));
    QVERIFY(browser->state_label->text().contains(lumen::hex_address(kString)));
}

void CodeBrowserTest::annotations_name_what_operands_address() {
    lumen::ui::FakeUi fake;
    LumenWindow window;
    window.load_pe_file(fixture_);
    auto* text = static_cast<lumen::ListingText*>(window.disasm_widget->disasm_text);
    CodeBrowser* browser = browser_of(window);
    QTRY_VERIFY_WITH_TIMEOUT(analysed(window), 20000);
    QVERIFY(browser->go_to(kMain));
    const QString listed = text->toPlainText();
    const QString import_line = text->document()->findBlockByNumber(line_of(window, kCallImport)).text();

    QVERIFY(text->annotation(line_of(window, kCallImport)).contains(QString(kImportDll + '!' + kImportName)));
    QVERIFY(text->annotation(line_of(window, kCallHelper))
                .contains(browser->analysis()->function_at(kHelper)->name));
    QVERIFY(text->annotation(line_of(window, kPushString)).contains(QString(kStringText)));
    // Drawn beside the lines: the listed text is the sweep's own.
    QCOMPARE(listed, window.disasm_widget->full_disasm.lines(0, window.disasm_widget->full_disasm.size())
                         .join(QLatin1Char('\n')));
    QVERIFY(!import_line.contains(QString(kImportName)));

    // A listing that is no part of the analysed document gets no notes.
    browser->show_analysis(browser->analysis(), {});
    QVERIFY(text->annotation(line_of(window, kCallImport)).isEmpty());
}

void CodeBrowserTest::where_is_this_used_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QList<uint32_t>>("uses");
    QTest::newRow("import: its IAT slot") << "import" << QList<uint32_t>{kCallImport, kHelperCallImport};
    QTest::newRow("export: its address") << "export" << QList<uint32_t>{kCallHelper};
    QTest::newRow("string: its first byte") << "string" << QList<uint32_t>{kPushString};
}

void CodeBrowserTest::where_is_this_used() {
    QFETCH(QString, source);
    QFETCH(QList<uint32_t>, uses);
    lumen::ui::FakeUi fake;
    LumenWindow window;
    window.load_pe_file(fixture_);
    QTableView* table = nullptr;
    int row = -1;
    if (source == "import") {
        table = window.imports_exports_widget->imports_table;
        row = row_with(table, lumen::ImportsExportsWidget::kImportFunction, QString(kImportName));
    } else if (source == "export") {
        table = window.imports_exports_widget->exports_table;
        row = row_with(table, lumen::ImportsExportsWidget::kExportFunction, QStringLiteral("helper"));
    } else {
        table = window.strings_widget->strings_table;
        row = row_with(table, lumen::StringsWidget::kString, QString(kStringText));
    }
    QVERIFY(row >= 0);

    // Disabled, saying why, while the analysis runs.
    const auto [enabled_while_running, tip_while_running] = where_used_at(fake, table, row, QString());
    QVERIFY(!enabled_while_running);
    QCOMPARE(tip_while_running, browser_of(window)->uses_unavailable_reason());
    QVERIFY(!tip_while_running.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(analysed(window), 20000);

    const auto [enabled, tip] = where_used_at(fake, table, row, QStringLiteral("Where is this used?"));
    QVERIFY(enabled);
    QCOMPARE(window.right_tabs->currentIndex(), int(LumenWindow::kDisassemblyTab));
    CodeBrowser* browser = browser_of(window);
    QCOMPARE(browser->reference_pages->currentIndex(), int(CodeBrowser::kUsesPage));
    QList<uint32_t> listed;
    for (const lumen::ReferenceRow& use : browser->uses->rows()) listed << use.reference.from;
    QCOMPARE(listed, uses);
    // The first use is listed at once; activating another goes there.
    QCOMPARE(caret(window), std::optional<uint64_t>(uses.first()));
    QTableView* list = browser->uses->table();
    emit list->activated(list->model()->index(int(uses.size()) - 1, 0));
    QCOMPARE(caret(window), std::optional<uint64_t>(uses.last()));
}

void CodeBrowserTest::new_load_and_close() {
    lumen::ui::FakeUi fake;
    LumenWindow window;
    window.load_pe_file(fixture_);
    QTRY_VERIFY_WITH_TIMEOUT(analysed(window), 20000);
    CodeBrowser* browser = browser_of(window);
    QVERIFY(browser->go_to(kMain));
    QVERIFY(browser->go_to(kHelper));

    // Another file: nothing of the first is left, its own analysis follows.
    window.load_pe_file(other_);
    QVERIFY(!browser->analysis());
    QCOMPARE(browser->functions_list->table()->model()->rowCount(), 0);
    QVERIFY(browser->source_label->isHidden());
    QVERIFY(!browser->back_button->isEnabled());
    QCOMPARE(browser->state_label->text(), QStringLiteral("Analysing code\u2026"));
    QTRY_VERIFY_WITH_TIMEOUT(analysed(window), 20000);
    QCOMPARE(browser->source_label->source_file(), other_);
    QVERIFY(!browser->source_label->is_stale());
    QVERIFY(browser->uses_unavailable_reason().isEmpty());

    // Closed: what was made stays, marked as the previous file's; a load
    // closed before its analysis is done leaves none.
    window.close_file();
    QVERIFY(browser->analysis());
    QVERIFY(browser->source_label->is_stale());
    window.load_pe_file(fixture_);
    window.close_file();
    QVERIFY(!browser->analysis());
    QVERIFY(!browser->uses_unavailable_reason().isEmpty());
    QTest::qWait(100);
    QVERIFY(!browser->analysis());
}

void CodeBrowserTest::callers_become_indicator_evidence() {
    lumen::ui::FakeUi fake;
    LumenWindow window;
    window.load_pe_file(fixture_);
    const auto evidence_kinds = [&window] {
        QStringList kinds;
        const auto& indicators = window.insights_widget->indicators_view->indicators();
        if (!indicators) return kinds;
        for (const lumen::Indicator& indicator : indicators->list)
            if (indicator.id == QLatin1String("antidebug.debugger_present"))
                for (const lumen::IndicatorEvidence& evidence : indicator.evidence)
                    kinds << lumen::evidence_kind_name(evidence.kind) + QLatin1Char(' ') + evidence.text;
        return kinds;
    };
    // Before the analysis the import alone is the evidence.
    QVERIFY2(window.insights_widget->indicators_view->indicators(), "the indicator table was not found");
    QCOMPARE(evidence_kinds().filter(QStringLiteral("code ")), QStringList());
    QVERIFY(!evidence_kinds().filter(QStringLiteral("import ")).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(analysed(window), 20000);
    const auto* analysis = browser_of(window)->analysis().get();
    const QString callers = analysis->function_at(kMain)->name + QStringLiteral(", ") +
                            analysis->function_at(kHelper)->name;
    QCOMPARE(evidence_kinds().filter(QStringLiteral("code ")),
             QStringList(QStringLiteral("code %1!%2 called by %3")
                             .arg(QString(kImportDll), QString(kImportName), callers)));
}

void CodeBrowserTest::history_keeps_the_latest_places() {
    lumen::CodeHistory history;
    const uint32_t left = uint32_t(lumen::CodeHistory::kPlaces) + 44;
    for (uint32_t place = 0; place < left; ++place) history.leave(place);
    // Back walks the places from the latest, as far as the bound kept them.
    QList<uint32_t> visited;
    uint32_t here = left;
    while (const std::optional<uint32_t> place = history.back(here)) visited << (here = *place);
    QCOMPARE(visited.size(), qsizetype(lumen::CodeHistory::kPlaces));
    QCOMPARE(visited.first(), left - 1);
    QCOMPARE(visited.last(), left - uint32_t(lumen::CodeHistory::kPlaces));
    QCOMPARE(history.forward(here), std::optional<uint32_t>(visited.at(visited.size() - 2)));
    // Going somewhere new forgets the way forward.
    history.leave(7);
    QVERIFY(!history.can_go_forward());
    QCOMPARE(history.back(9), std::optional<uint32_t>(7));
}

QTEST_MAIN(CodeBrowserTest)
#include "test_code_browser.moc"
