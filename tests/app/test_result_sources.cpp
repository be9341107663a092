// Results the tabs keep across loads - the disassembly listing, the YARA scan
// and the bundle tab's last extraction line - name the file (and section)
// they came from, and say so once another file is loaded or the file closed.
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTreeWidget>
#include <QtTest>

#include "app/lumen_window.h"
#include "core/constants.h"
#include "tests/support/archive_builder.h"
#include "tests/support/file_io.h"
#include "tests/support/pe_builder.h"
#include "ui/fake_ui.h"
#include "views/disassembly_widget.h"
#include "views/pyinstaller_widget.h"
#include "views/result_source_label.h"
#include "views/yara_scanner_widget.h"

using lumen::LumenWindow;
using lumen::ResultSourceLabel;
using lumen::testing::ArchiveBuilder;
using lumen::testing::MemberStorage;
using lumen::testing::PEBuilder;

namespace {

using lumen::testing::write_file;

// push ebp; mov ebp, esp; nop; pop ebp; ret; nop; nop, with a marker YARA finds.
QByteArray code_section() { return QByteArray("\x55\x89\xE5\x90\x5D\xC3\x90\x90", 8).repeated(64) + "NEEDLE"; }

// Over 4 KiB, so that the bundle reader looks at it without complaint.
QByteArray image() {
    PEBuilder b;
    b.add_section(".text", code_section(), 0x60000020);
    b.add_section(".data", QByteArray(5000, 'd'), 0xC0000040);
    return b.build();
}

QTreeWidgetItem* text_section_node(const QTreeWidget* tree) {
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = tree->topLevelItem(i);
        if (top->text(0) != QLatin1String("Sections")) continue;
        for (int j = 0; j < top->childCount(); ++j)
            if (top->child(j)->text(0) == QLatin1String(".text")) return top->child(j);
    }
    return nullptr;
}

// What a label says, or "<hidden>" when it is not shown.
QString shown(const ResultSourceLabel* label) { return label->isHidden() ? QStringLiteral("<hidden>") : label->text(); }

}  // namespace

class ResultSourcesTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString bundle_path_, other_path_, rule_path_;

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        bundle_path_ = dir_.filePath(QStringLiteral("first.exe"));
        other_path_ = dir_.filePath(QStringLiteral("second.exe"));
        rule_path_ = dir_.filePath(QStringLiteral("needle.yar"));
        ArchiveBuilder archive;
        archive.add_member("main", "print('first')", MemberStorage::Zlib)
            .add_member("python312.dll", QByteArray(5000, 'D'), MemberStorage::Raw);
        QVERIFY(write_file(bundle_path_, archive.append_to(image())));
        QVERIFY(write_file(other_path_, image()));
        QVERIFY(write_file(rule_path_, "rule needle {\n  strings:\n    $s = \"NEEDLE\"\n  condition:\n    $s\n}\n"));
    }

    void disassembly_says_how_to_get_a_listing() {
        lumen::ui::FakeUi fake;
        LumenWindow window(nullptr, lumen::HAS_CAPSTONE);
        if (!lumen::HAS_CAPSTONE) QSKIP("built without Capstone: the tab is only a notice");
        const auto* text = window.disasm_widget->disasm_text;
        QVERIFY(text->toPlainText().isEmpty());
        QVERIFY2(text->placeholderText().contains(QStringLiteral("Select an executable code section")),
                 qPrintable(text->placeholderText()));
        QVERIFY(text->placeholderText().contains(QStringLiteral("\"Disassemble in LUMEN\"")));
        QVERIFY(window.disasm_widget->source_label->isHidden());
    }

    void kept_results_name_their_file() {
        lumen::ui::FakeUi fake;
        LumenWindow window(nullptr, lumen::HAS_CAPSTONE);
        window.load_pe_file(bundle_path_);
        QVERIFY(window.pe_parser);

        const ResultSourceLabel* listing = window.disasm_widget->source_label;
        const ResultSourceLabel* scan = window.yara_widget->results_source;
        const ResultSourceLabel* extraction = window.pyinstaller_widget->extraction_source;
        QVERIFY(extraction);
        QCOMPARE(scan != nullptr, lumen::HAS_YARA);  // without the library the tab is only a notice

        // Results of the first file name it, unmarked.
        if (lumen::HAS_CAPSTONE) {
            window.tree->setCurrentItem(text_section_node(window.tree));
            QCOMPARE(shown(listing), QStringLiteral("Listing of first.exe, section .text"));
            QVERIFY(!listing->is_stale());
        }
        if (lumen::HAS_YARA) {
            fake.open_answers = {rule_path_};
            window.yara_widget->load_rule_btn->click();
            window.yara_widget->scan_btn->click();
            QVERIFY(window.yara_widget->results_text->toPlainText().contains(QStringLiteral("Rule: needle")));
            QCOMPARE(shown(scan), QStringLiteral("Scan of first.exe"));
        }
        QTemporaryDir target;
        fake.directory_answers = {target.path()};
        window.pyinstaller_widget->extract_all();
        QCOMPARE(window.pyinstaller_widget->status_label->text(),
                 QStringLiteral("Extracted 2 files to %1").arg(target.path()));
        QCOMPARE(shown(extraction), QStringLiteral("Last extraction from first.exe"));

        // Another file: the kept results say they belong to the previous one.
        window.load_pe_file(other_path_);
        QCOMPARE(window.pe_parser->filepath(), other_path_);
        const QString previous = QStringLiteral(" - from a previously loaded file; second.exe is open now");
        if (lumen::HAS_CAPSTONE) {
            QCOMPARE(shown(listing), QStringLiteral("Listing of first.exe, section .text") + previous);
            QVERIFY(listing->is_stale());
        }
        if (lumen::HAS_YARA) QCOMPARE(shown(scan), QStringLiteral("Scan of first.exe") + previous);
        // The extraction line stays (the new file is no bundle), and so does its source.
        QCOMPARE(window.pyinstaller_widget->status_label->text(),
                 QStringLiteral("Extracted 2 files to %1").arg(target.path()));
        QCOMPARE(shown(extraction), QStringLiteral("Last extraction from first.exe") + previous);

        // A new listing is the open file's again; closing marks what is left.
        if (lumen::HAS_CAPSTONE) {
            window.tree->setCurrentItem(text_section_node(window.tree));
            QCOMPARE(shown(listing), QStringLiteral("Listing of second.exe, section .text"));
        }
        window.close_file();
        const QString closed = QStringLiteral(" - from a previously loaded file; no file is open");
        if (lumen::HAS_CAPSTONE) QCOMPARE(shown(listing), QStringLiteral("Listing of second.exe, section .text") + closed);
        if (lumen::HAS_YARA) QCOMPARE(shown(scan), QStringLiteral("Scan of first.exe") + closed);

        // Loading the bundle again replaces the extraction line, and its source goes with it.
        window.load_pe_file(bundle_path_);
        QVERIFY(window.pyinstaller_widget->status_label->text().startsWith(QStringLiteral("Displaying")));
        QCOMPARE(shown(extraction), QStringLiteral("<hidden>"));
        if (lumen::HAS_YARA) QCOMPARE(shown(scan), QStringLiteral("Scan of first.exe"));
    }
};

QTEST_MAIN(ResultSourcesTest)
#include "test_result_sources.moc"
