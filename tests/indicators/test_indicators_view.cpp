// The indicators on the Insights tab, through real widgets: the summary's
// counts and five strongest links, the list's filter and status line,
// copying rows, asking for the evidence, and the message shown when the
// data file did not load.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QtTest>

#include "app/evidence_navigation.h"
#include "app/lumen_window.h"
#include "ui/fake_ui.h"
#include "views/dotnet_widget.h"
#include "views/imports_exports_widget.h"
#include "tests/support/csharp_fixture.h"
#include "views/hex_page.h"
#include "views/hex_view.h"
#include "views/resource_viewer.h"
#include "views/strings_widget.h"
#include <QTabWidget>
#include <QTreeWidget>
#include "views/indicators_view.h"
#include "views/insights_widget.h"
#include "tests/indicators/indicators_test_support.h"

using namespace lumen;
using namespace lumen::testing;

namespace {

// Checks the indicator widgets by feeding them hand-made or fixture data and reading back labels,
// table models, clipboard text and emitted signals. The helpers build one indicator with a single
// import as evidence and a set of seven in display order; tests pass these to display_indicators
// first and act on the view afterwards. Later tests load a program into the whole window and hand
// evidence to show_evidence, which must open the right tab and select the right row. Each test
// creates its own widgets, so no state carries over.
Indicator make(const QString& id, Severity severity, int weight, const QString& reason, const QString& evidence) {
    Indicator i;
    i.id = id;
    i.category = QStringLiteral("process injection");
    i.technique = QStringLiteral("T1055");
    i.severity = severity;
    i.weight = weight;
    i.reason = reason;
    IndicatorEvidence e;
    e.kind = IndicatorEvidence::Kind::import;
    e.dll = QStringLiteral("KERNEL32.dll");
    e.name = evidence;
    e.text = QStringLiteral("KERNEL32.dll!") + evidence;
    i.evidence.append(e);
    return i;
}

// Weight rises with k while severity falls: k = 0 is high with weight 0, k = 6 is low with weight
// 60. The expected order 6, 5, 4 and so on therefore proves that weight decides the order, not
// severity.
Indicators sample() {
    QList<Indicator> list;
    for (int k = 0; k < 7; ++k)
        list.append(make(QStringLiteral("rule.%1").arg(k), k < 2 ? Severity::high : k < 5 ? Severity::medium : Severity::low,
                         10 * k, QStringLiteral("Reason number %1").arg(k), QStringLiteral("Func%1").arg(k)));
    return ordered_indicators(list);
}

}  // namespace

class TestIndicatorsView : public QObject {
    Q_OBJECT

private slots:
    void summary_counts_and_strongest_links() {
        IndicatorsView view;
        view.display_indicators(sample());
        // Only the first 40 characters are compared, which is exactly this literal with its two
        // trailing spaces, so whatever the label says after the counts is left open.
        QCOMPARE(view.counts_label->text().left(40), QStringLiteral("High: 2   Medium: 3   Low: 2   Info: 0  "));
        QCOMPARE(view.strongest_labels.size(), 5);
        // Strongest first: weights 60, 50, 40, 30, 20.
        for (int i = 0; i < 5; ++i) {
            // The view is never shown, so isVisible would be false for each label; isHidden tells
            // whether the label itself was hidden.
            QVERIFY(!view.strongest_labels[i]->isHidden());
            // Position i holds k = 6 - i, so the first label names reason 6 and the fifth names
            // reason 2.
            QVERIFY2(view.strongest_labels[i]->text().contains(QStringLiteral("Reason number %1").arg(6 - i)),
                     qPrintable(view.strongest_labels[i]->text()));
            QVERIFY(view.strongest_labels[i]->text().contains(QStringLiteral("KERNEL32.dll!Func%1").arg(6 - i)));
        }
        QSignalSpy asked(&view, &IndicatorsView::evidence_requested);
        // The link carries the zero-based position in the ordered list. Position 1 is k = 5 with
        // weight 50, hence Func5 below. The signal is emitted by hand in place of a mouse click.
        emit view.strongest_labels[1]->linkActivated(QStringLiteral("#1"));
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0][0].value<IndicatorEvidence>().name, QStringLiteral("Func5"));
    }

    // The five labels exist whatever the number of indicators, so the ones without an indicator
    // must be hidden rather than left empty.
    void fewer_than_five_hide_the_rest() {
        IndicatorsView view;
        view.display_indicators(ordered_indicators({make("a.b", Severity::info, 1, "Only one", "F")}));
        QVERIFY(!view.strongest_labels[0]->isHidden());
        for (int i = 1; i < 5; ++i) QVERIFY(view.strongest_labels[i]->isHidden());
    }

    void filter_narrows_the_list() {
        IndicatorsView view;
        view.display_indicators(sample());
        QCOMPARE(view.table->model()->rowCount(), 7);
        QCOMPARE(view.status_label->text(), QStringLiteral("7 of 7 indicators"));
        // Matches the reason column of one row. Each setText replaces the filter text, so every
        // count below is taken from all seven rows and not from the previous result.
        view.filter_box->setText(QStringLiteral("number 3"));
        QCOMPARE(view.table->model()->rowCount(), 1);
        QCOMPARE(view.status_label->text(), QStringLiteral("1 of 7 indicators"));
        view.filter_box->setText(QStringLiteral("FUNC"));  // the evidence column, ignoring case
        QCOMPARE(view.table->model()->rowCount(), 7);
        // Matches the severity column: k = 2, 3 and 4 are the medium ones.
        view.filter_box->setText(QStringLiteral("medium"));
        QCOMPARE(view.table->model()->rowCount(), 3);
    }

    void rows_are_copied_whole() {
        ui::FakeUi fake;
        IndicatorsView view;
        view.display_indicators(sample());
        // Row 0 is the strongest indicator, k = 6, which is why the copied text says low.
        view.table->selectRow(0);
        view.copy_button->click();
        // The copied form is one line for the indicator and an indented line for its evidence,
        // with no newline at the end.
        QCOMPARE(fake.clipboard, QStringLiteral("[low] process injection (T1055) rule.6: Reason number 6\n"
                                                "    import: KERNEL32.dll!Func6"));
        // With nothing selected, every row shown.
        view.table->clearSelection();
        // Leaves k = 0 and 1. Copying without a selection must follow the filter, so two high
        // entries and no medium one reach the clipboard.
        view.filter_box->setText(QStringLiteral("high"));
        view.copy_button->click();
        QCOMPARE(fake.clipboard.count(QLatin1String("[high]")), 2);
        QVERIFY(!fake.clipboard.contains(QLatin1String("[medium]")));
    }

    void activating_a_row_asks_for_its_evidence() {
        IndicatorsView view;
        view.display_indicators(sample());
        // After filtering, k = 2 is row 0 of the model although it is fifth in the ordered list.
        // Using the visible row number as a list position would give Func6 instead.
        view.filter_box->setText(QStringLiteral("number 2"));
        QSignalSpy asked(&view, &IndicatorsView::evidence_requested);
        emit view.table->activated(view.table->model()->index(0, IndicatorsView::kReason));
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0][0].value<IndicatorEvidence>().name, QStringLiteral("Func2"));
    }

    void unavailable_table_says_why() {
        IndicatorsView view;
        view.set_unavailable(QStringLiteral("indicators.json: capability 3: bad"));
        QCOMPARE(view.counts_label->text(), QStringLiteral("Indicators unavailable: indicators.json: capability 3: bad"));
        // Displaying nothing must not wipe the reason set before it, so the message has to survive
        // this call.
        view.display_indicators(std::nullopt);
        QCOMPARE(view.counts_label->text(), QStringLiteral("Indicators unavailable: indicators.json: capability 3: bad"));
        QCOMPARE(view.table->model()->rowCount(), 0);
    }

    void cleared_by_nothing() {
        IndicatorsView view;
        view.display_indicators(sample());
        // The view is filled first, so that the checks below see old rows and labels being removed
        // and not just an untouched view.
        view.display_indicators(std::nullopt);
        QCOMPARE(view.table->model()->rowCount(), 0);
        QVERIFY(!view.copy_button->isEnabled());
        for (QLabel* label : view.strongest_labels) QVERIFY(label->isHidden());
    }

    void evidence_is_shown_where_it_is() {
        ui::FakeUi fake;
        LumenWindow window;
        window.load_pe_file(QStringLiteral(LUMEN_FIXTURES_DIR "/lumen32.exe"));
        // QVERIFY leaves the test on failure, so the parser is not dereferenced below when loading
        // failed.
        QVERIFY(window.pe_parser);
        IndicatorEvidence import;
        import.kind = IndicatorEvidence::Kind::import;
        import.dll = window.pe_parser->imports().first().dll;
        import.name = window.pe_parser->imports().first().function;
        show_evidence(window, import);
        QCOMPARE(window.right_tabs->currentIndex(), int(LumenWindow::kImportsExportsTab));
        QCOMPARE(window.imports_exports_widget->imports_search->text(), import.name);
        // Checked as at least one row, because a search for a name may leave more rows than the
        // one asked for.
        QVERIFY(window.imports_exports_widget->imports_model->rowCount() >= 1);

        IndicatorEvidence string;
        string.kind = IndicatorEvidence::Kind::string;
        string.name = QStringLiteral("Lumen fixture");
        show_evidence(window, string);
        QCOMPARE(window.right_tabs->currentIndex(), int(LumenWindow::kStringsTab));
        QCOMPARE(window.strings_widget->search_box->text(), string.name);

        // An offset inside .text selects the section and puts the hex dump on its line.
        const SectionEntry text = window.pe_parser->sections().first();
        IndicatorEvidence offset;
        offset.kind = IndicatorEvidence::Kind::offset;
        offset.offset = text.raw_data_offset + 0x40;
        show_evidence(window, offset);
        QCOMPARE(window.right_tabs->currentIndex(), int(LumenWindow::kResourcesTab));
        QCOMPARE(window.tree->currentItem()->text(0), text.name);
        QCOMPARE(window.resource_viewer->tabs->currentWidget(), window.resource_viewer->hex_page);
        QCOMPARE(window.resource_viewer->hex_text->top_line(), qsizetype(4));
        QCOMPARE(window.resource_viewer->hex_text->selection_start(), qsizetype(0x40));

        // An offset in the headers: the summary.
        offset.offset = 0x10;
        // Offset 0x10 lies in the DOS header, before any section's raw data, so there is no
        // section to select.
        show_evidence(window, offset);
        QCOMPARE(window.right_tabs->currentIndex(), int(LumenWindow::kPEInfoTab));

        // The window shows the fixture's indicators on its Insights tab.
        QVERIFY(window.insights_widget->indicators_view->indicators());
        QVERIFY(!window.insights_widget->indicators_view->indicators()->list.isEmpty());
    }

    // .NET evidence selects its row in the .NET tab's list: a member
    // reference of the downloader, a P/Invoke declaration of the injector.
    void dotnet_evidence_is_shown_in_its_list_data() {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("page");
        QTest::newRow("member reference") << "downloader.cs" << int(IndicatorEvidence::Kind::member_ref)
                                          << int(DotnetWidget::kMemberRefsPage);
        QTest::newRow("P/Invoke") << "injector.cs" << int(IndicatorEvidence::Kind::pinvoke) << int(DotnetWidget::kPInvokePage);
    }
    void dotnet_evidence_is_shown_in_its_list() {
        QFETCH(QString, fixture);
        QFETCH(int, kind);
        QFETCH(int, page);
        // Declared before the window so that it is destroyed after it: the directory holding the
        // program outlives the window that loaded it.
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("fixture.exe"));
        if (!lumen::testing::compile_csharp_fixture(fixture, program))
            QSKIP("mcs (Debian package mono-mcs) is not installed; the C# fixture cannot be built");
        ui::FakeUi fake;
        LumenWindow window;
        window.load_pe_file(program);
        QVERIFY(window.insights_widget->indicators_view->indicators());
        // Collects the evidence of the wanted kind from all indicators, as copies, so the
        // reference taken below points into this list and not into the window.
        QList<IndicatorEvidence> found;
        for (const Indicator& i : window.insights_widget->indicators_view->indicators()->list)
            for (const IndicatorEvidence& e : i.evidence)
                if (int(e.kind) == kind) found.append(e);
        QVERIFY(!found.isEmpty());
        // The last of them: its row is not simply the first one listed.
        const IndicatorEvidence& e = found.last();
        show_evidence(window, e);
        QCOMPARE(window.right_tabs->currentWidget(), static_cast<QWidget*>(window.dotnet_widget));
        QCOMPARE(window.dotnet_widget->pages->currentIndex(), page);
        QCOMPARE(window.dotnet_widget->search_boxes[page]->text(), e.name);
        // Several rows can share the searched name, so the text in the box is not enough: exactly
        // one row must also be selected.
        const QModelIndexList selected = window.dotnet_widget->tables[page]->selectionModel()->selectedRows();
        QCOMPARE(selected.size(), qsizetype(1));
        // The low 24 bits of a metadata token are a row number counted from 1, while record_at
        // counts from 0. A token of 0x0A000005 gives 5, so record 4 is expected. Comparing records
        // rather than view rows keeps the check independent of the filter.
        QCOMPARE(window.dotnet_widget->models[page]->record_at(selected[0].row()), qsizetype(e.token & 0xFFFFFF) - 1);
    }

    void first_on_the_insights_page() {
        InsightsWidget insights;
        QVERIFY(insights.indicators_view);
        // Above every other box of the page.
        insights.resize(1200, 900);
        insights.show();
        // The layout places the boxes when the page is shown; before that their positions would
        // not be meaningful to compare.
        QVERIFY(QTest::qWaitForWindowExposed(&insights));
        // Both positions are mapped to the page itself, since the two widgets may have different
        // parents.
        const int top = insights.indicators_view->mapTo(&insights, QPoint(0, 0)).y();
        const int fingerprints = insights.fingerprints_text->mapTo(&insights, QPoint(0, 0)).y();
        QVERIFY(top < fingerprints);
    }
};

QTEST_MAIN(TestIndicatorsView)
#include "test_indicators_view.moc"
