// The .NET metadata on real widgets, offscreen, with the scripted ui fake:
// the ".NET" branch of the structure tree and the tab it routes to, every
// list with its filter on an assembly mcs compiles, the extraction of an
// embedded managed resource, and the Insights tab's .NET box.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include "app/lumen_window.h"
#include "tests/dotnet/metadata_builder.h"
#include "tests/support/csharp_fixture.h"
#include "ui/fake_ui.h"
#include "views/dotnet_insights_box.h"
#include "views/dotnet_widget.h"
#include "views/insights_widget.h"
#include "views/record_table_model.h"
#include "views/resource_viewer.h"

using lumen::DotnetWidget;
using lumen::LumenWindow;

namespace {

QTreeWidgetItem* top_node(QTreeWidget* tree, const QString& name) {
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(0) == name) return tree->topLevelItem(i);
    return nullptr;
}

// The rows a list shows, each its cells joined by " | ".
QStringList shown_rows(const lumen::RecordTableModel* model) {
    QStringList rows;
    for (int r = 0; r < model->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < model->columnCount(); ++c) cells << model->text(r, c);
        rows << cells.join(QStringLiteral(" | "));
    }
    return rows;
}

// A managed image whose one embedded resource claims 0x7FFFFFF0 bytes:
// the list shows it, and saving it is refused. Every cell 2 bytes wide.
QByteArray image_with_oversized_resource() {
    using namespace lumen::testing;
    MetadataBuilder b;
    const uint32_t mod = b.add_string("huge.dll"), name = b.add_string("huge.bin");
    const uint32_t assembly = b.add_string("huge");
    b.add_row(0x00, row({{2, 0}, {2, mod}, {2, b.add_guid(QByteArray(16, '\x22'))}, {2, 0}, {2, 0}}));
    b.add_row(0x20, row({{4, 0x8004}, {2, 1}, {2, 0}, {2, 0}, {2, 0}, {4, 0}, {2, 0}, {2, assembly}, {2, 0}}));
    // ManifestResource: offset 0 in the resources directory, public, embedded.
    b.add_row(0x28, row({{4, 0}, {4, 1}, {2, name}, {2, 0}}));
    ClrImage image;
    image.metadata = b.build();
    image.resources = QByteArray::fromHex("F0FFFF7F") + QByteArray("tiny", 4);
    return clr_image(image);
}

}  // namespace

class TestDotnetViews : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString program_;
    QString huge_;

    void need_program() {
        if (program_.isEmpty())
            QSKIP("mcs (Debian package mono-mcs) is not installed; the C# fixture cannot be built");
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        huge_ = dir_.filePath("huge.dll");
        QFile huge(huge_);
        QVERIFY(huge.open(QIODevice::WriteOnly));
        huge.write(image_with_oversized_resource());
        huge.close();
        if (lumen::testing::mcs_program().isEmpty()) return;
        const QString out = dir_.filePath("fixture.exe");
        QVERIFY(lumen::testing::compile_csharp_fixture(
            "program.cs", out, lumen::testing::csharp_program_arguments(dir_.filePath("payload.bin"))));
        program_ = out;
    }

    // The branch comes after the specified nodes, with one child per page of
    // the tab; selecting a node shows its page on the ".NET" tab and clears
    // the viewer.
    void tree_branch_routes_to_its_page_data() {
        QTest::addColumn<QString>("node");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("size");
        QTest::newRow(".NET") << ".NET" << int(DotnetWidget::kAssemblyPage) << QString();
        QTest::newRow("references") << "References" << int(DotnetWidget::kReferencesPage) << "2 assemblies";
        QTest::newRow("types") << "Types & Methods" << int(DotnetWidget::kTypesPage) << QString();
        QTest::newRow("member references") << "Member References" << int(DotnetWidget::kMemberRefsPage) << QString();
        QTest::newRow("P/Invoke") << "P/Invoke" << int(DotnetWidget::kPInvokePage) << "1 functions";
        QTest::newRow("resources") << "Managed Resources" << int(DotnetWidget::kResourcesPage) << "1 items";
        QTest::newRow("user strings") << "User Strings" << int(DotnetWidget::kUserStringsPage) << QString();
    }
    void tree_branch_routes_to_its_page() {
        need_program();
        QFETCH(QString, node);
        QFETCH(int, page);
        QFETCH(QString, size);
        lumen::ui::FakeUi fake;
        LumenWindow window;
        window.load_pe_file(program_);
        QVERIFY(window.pe_parser);
        QTreeWidget* tree = window.tree;
        QTreeWidgetItem* top = tree->topLevelItem(tree->topLevelItemCount() - 1);
        QCOMPARE(top->text(0), QStringLiteral(".NET"));
        QCOMPARE(top->childCount(), int(DotnetWidget::kPageCount));
        QTreeWidgetItem* item = node == ".NET" ? top : nullptr;
        for (int i = 0; i < top->childCount() && !item; ++i)
            if (top->child(i)->text(0) == node) item = top->child(i);
        QVERIFY2(item, qPrintable(node));
        if (!size.isEmpty()) QCOMPARE(item->text(2), size);

        // From another tab, with a section on the viewer.
        window.right_tabs->setCurrentIndex(LumenWindow::kStringsTab);
        window.dotnet_widget->show_page(page == 0 ? 1 : 0);
        window.tree->setCurrentItem(top_node(tree, "Sections")->child(0));
        QVERIFY(window.resource_viewer->current_section);
        window.tree->setCurrentItem(item);
        QCOMPARE(window.right_tabs->currentIndex(), int(LumenWindow::kDotNetTab));
        QCOMPARE(window.right_tabs->tabText(LumenWindow::kDotNetTab), QStringLiteral(".NET"));
        QCOMPARE(window.dotnet_widget->pages->currentIndex(), page);
        QVERIFY(!window.resource_viewer->current_section);
        // On screen, the page lists its records.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (page != DotnetWidget::kAssemblyPage) QVERIFY(window.dotnet_widget->models[page]->rowCount() > 0);
    }

    // The tab follows the specified ones while a managed file is loaded; a
    // native file has neither the branch nor the tab, and Close takes both.
    void tab_only_for_managed_files() {
        lumen::ui::FakeUi fake;
        LumenWindow window;
        QCOMPARE(window.right_tabs->count(), int(LumenWindow::kTabCount));
        if (!program_.isEmpty()) {
            window.load_pe_file(program_);
            QCOMPARE(window.right_tabs->count(), int(LumenWindow::kTabCount) + 1);
            QCOMPARE(window.right_tabs->widget(LumenWindow::kDotNetTab), window.dotnet_widget);
            QCOMPARE(window.right_tabs->tabText(LumenWindow::kInsightsTab), QStringLiteral("Insights"));
            // The titles stay whole; the bar scrolls instead.
            QCOMPARE(window.right_tabs->elideMode(), Qt::ElideNone);
            QVERIFY(!window.dotnet_widget->assembly_text->toPlainText().isEmpty());
            window.close_file();
            QCOMPARE(window.right_tabs->count(), int(LumenWindow::kTabCount));
            QCOMPARE(window.right_tabs->elideMode(), Qt::ElideNone);
            QVERIFY(window.dotnet_widget->assembly_text->toPlainText().isEmpty());
            QCOMPARE(window.dotnet_widget->models[DotnetWidget::kTypesPage]->rowCount(), 0);
            window.load_pe_file(program_);
            QCOMPARE(window.right_tabs->count(), int(LumenWindow::kTabCount) + 1);
        }
        window.load_pe_file(QStringLiteral(LUMEN_FIXTURES_DIR "/lumen32.exe"));
        QVERIFY(window.pe_parser);
        QCOMPARE(window.right_tabs->count(), int(LumenWindow::kTabCount));
        QVERIFY(!top_node(window.tree, ".NET"));
        QVERIFY(window.dotnet_widget->assembly_text->toPlainText().isEmpty());
        for (int page = DotnetWidget::kReferencesPage; page < DotnetWidget::kPageCount; ++page)
            QCOMPARE(window.dotnet_widget->models[page]->rowCount(), 0);
        QCOMPARE(window.insights_widget->dotnet_box->text->toPlainText(), QStringLiteral("Not a .NET assembly"));
    }

    // Each list with a search: the rows it keeps, one of which holds `row`.
    void lists_filter_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("row");
        QTest::newRow("references") << int(DotnetWidget::kReferencesPage) << "MSCOR"
                                    << "mscorlib | 4.0.0.0 | neutral | b77a5c561934e089";
        QTest::newRow("nested type") << int(DotnetWidget::kTypesPage) << "inner"
                                     << "Sample.Outer/Inner |  | nested type | 0x100002 |  | ";
        QTest::newRow("method of the nested type") << int(DotnetWidget::kTypesPage) << "twice"
                                                   << "Sample.Outer/Inner | Twice | method";
        QTest::newRow("generic type") << int(DotnetWidget::kTypesPage) << "box`1" << "Sample.Box`1 | Get | method";
        QTest::newRow("WebClient call") << int(DotnetWidget::kMemberRefsPage) << "webclient::download"
                                        << "System.Net.WebClient::DownloadString | method";
        QTest::newRow("P/Invoke") << int(DotnetWidget::kPInvokePage) << "KERNEL32"
                                  << "kernel32.dll | GetModuleHandle | Sample.Program::GetModuleHandle";
        QTest::newRow("resource") << int(DotnetWidget::kResourcesPage) << "payload"
                                  << "payload.bin | public | embedded | 16";
        QTest::newRow("user string") << int(DotnetWidget::kUserStringsPage) << "example.invalid/pay"
                                     << "http://example.invalid/payload";
        QTest::newRow("non-ASCII user string") << int(DotnetWidget::kUserStringsPage)
                                               << QString::fromUtf8("GR\u00DC\u00DF") << QString::fromUtf8("Gr\u00FC\u00DFe \u2603");
    }
    void lists_filter() {
        need_program();
        QFETCH(int, page);
        QFETCH(QString, search);
        QFETCH(QString, row);
        lumen::ui::FakeUi fake;
        DotnetWidget widget;
        widget.show();
        lumen::PEParser document(program_);
        widget.display_metadata(document.dotnet());
        const lumen::RecordTableModel* model = widget.models[page];
        const int all = model->rowCount();
        widget.search_boxes[page]->setText(search);
        const QStringList rows = shown_rows(model);
        QVERIFY2(std::any_of(rows.begin(), rows.end(), [&](const QString& r) { return r.contains(row); }),
                 qPrintable(rows.join('\n')));
        for (const QString& r : rows) QVERIFY2(r.contains(search, Qt::CaseInsensitive), qPrintable(r));
        if (all > 1) QVERIFY(rows.size() < all);
        widget.search_boxes[page]->setText(QString());
        QCOMPARE(model->rowCount(), all);
    }

    // Types are listed by namespace, each type followed by its methods and
    // then by its nested types; the nested type is never at the top level.
    void nested_types_follow_their_parents() {
        need_program();
        DotnetWidget widget;
        lumen::PEParser document(program_);
        widget.display_metadata(document.dotnet());
        // The lists are made once the widget is on screen.
        QCOMPARE(widget.models[DotnetWidget::kTypesPage]->rowCount(), 0);
        widget.show();
        const QStringList rows = shown_rows(widget.models[DotnetWidget::kTypesPage]);
        const auto outer = rows.indexOf(QStringLiteral("Sample.Outer |  | type | 0x100001 |  | "));
        QVERIFY2(outer >= 0, qPrintable(rows.join('\n')));
        qsizetype next_type = outer + 1;
        while (next_type < rows.size() && rows[next_type].contains(QStringLiteral(" | method | "))) ++next_type;
        QVERIFY(next_type < rows.size());
        QVERIFY2(rows[next_type].startsWith(QStringLiteral("Sample.Outer/Inner |  | nested type")),
                 qPrintable(rows.join('\n')));
    }

    // The embedded resource goes through the save dialog to the chosen file,
    // byte for byte; its proposed name is the resource's name.
    void embedded_resource_is_extracted() {
        need_program();
        lumen::ui::FakeUi fake;
        DotnetWidget widget;
        widget.show();
        lumen::PEParser document(program_);
        widget.display_metadata(document.dotnet());
        QVERIFY(!widget.extract_button->isEnabled());
        QTableView* table = widget.tables[DotnetWidget::kResourcesPage];
        table->setCurrentIndex(table->model()->index(0, 0));
        QVERIFY(widget.extract_button->isEnabled());
        const QString target = dir_.filePath("saved.bin");
        fake.save_answers << target;
        widget.extract_button->click();
        QCOMPARE(fake.file_dialogs.size(), 1);
        QCOMPARE(fake.file_dialogs[0].dir_or_name, QStringLiteral("payload.bin"));
        QCOMPARE(fake.last_message().title, QStringLiteral("Success"));
        QFile saved(target);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), lumen::testing::csharp_payload());

        // Cancelled: nothing written, nothing shown.
        const qsizetype shown = fake.messages.size();
        widget.extract_button->click();
        QCOMPARE(fake.messages.size(), shown);
    }

    // A resource whose length prefix claims more than the file holds is
    // listed with that size but not saved: no dialog, a warning.
    void oversized_resource_is_not_saved() {
        lumen::ui::FakeUi fake;
        DotnetWidget widget;
        widget.show();
        lumen::PEParser document(huge_);
        widget.display_metadata(document.dotnet());
        const lumen::RecordTableModel* model = widget.models[DotnetWidget::kResourcesPage];
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->text(0, DotnetWidget::kResourceName), QStringLiteral("huge.bin"));
        QTableView* table = widget.tables[DotnetWidget::kResourcesPage];
        table->setCurrentIndex(table->model()->index(0, 0));
        fake.save_answers << dir_.filePath("never.bin");
        widget.extract_resource();
        QVERIFY(fake.file_dialogs.isEmpty());
        QCOMPARE(fake.last_message().kind, lumen::ui::MessageKind::Warning);
        QVERIFY(!QFile::exists(dir_.filePath("never.bin")));
    }

    // The Insights tab's box: runtime, identity, counts, the TypeRef hash
    // and the obfuscator's marks; its Copy button takes the text.
    void insights_box_data() {
        QTest::addColumn<QString>("line");
        QTest::newRow("runtime") << "Runtime: v4.0.30319 (CLR header 2.5)";
        QTest::newRow("identity") << "Assembly: fixture, Version=5.6.7.8, Culture=neutral, PublicKeyToken=null";
        QTest::newRow("TypeRef hash") << "TypeRef hash: ";
        QTest::newRow("obfuscator mark") << "  attribute ConfusedByAttribute on assembly: Confuser v1.9";
        QTest::newRow("SuppressIldasm")
            << "  attribute System.Runtime.CompilerServices.SuppressIldasmAttribute on assembly";
        QTest::newRow("P/Invoke count") << "1 P/Invoke, 1 resources";
    }
    void insights_box() {
        need_program();
        QFETCH(QString, line);
        lumen::ui::FakeUi fake;
        LumenWindow window;
        window.load_pe_file(program_);
        const QString text = window.insights_widget->dotnet_box->text->toPlainText();
        QVERIFY2(text.contains(line), qPrintable(text));
        // The hash is 64 hex digits and is the one the .NET tab shows.
        const QRegularExpression hash(QStringLiteral("TypeRef hash: ([0-9a-f]{64})\n"));
        const auto match = hash.match(text);
        QVERIFY2(match.hasMatch(), qPrintable(text));
        QVERIFY(window.dotnet_widget->assembly_text->toPlainText().contains(match.captured(1)));
        window.insights_widget->dotnet_box->copy_button->click();
        QCOMPARE(fake.clipboard, text);
    }
};

QTEST_MAIN(TestDotnetViews)
#include "test_dotnet_views.moc"
