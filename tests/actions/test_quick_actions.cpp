// The quick-action dialogs driven through the scripted ui: what each dialog
// shows, what its buttons copy and save, and the Ghidra hand-off.
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QtTest>

#include "actions/quick_actions.h"
#include "core/constants.h"
#include "model/pe_parser.h"
#include "tests/support/file_io.h"
#include "tests/support/table_texts.h"
#include "ui/fake_ui.h"

#ifdef LUMEN_HAVE_YARA
#include <yara.h>
#endif

using lumen::QuickActions;
using lumen::SectionEntry;
using lumen::testing::cell_text;
using lumen::ui::FakeUi;
using lumen::ui::MessageKind;

namespace {

using lumen::testing::read_file;

SectionEntry section_of(const QString& name, const QByteArray& data) {
    SectionEntry section;
    section.name = name;
    section.virtual_address = 0x1000;
    section.raw_data_size = static_cast<uint64_t>(data.size());
    section.characteristics = 0x60000020;
    section.data = data;
    return section;
}

QByteArray pattern(int n) {
    QByteArray bytes;
    for (int i = 0; i < n; ++i) bytes.append(static_cast<char>((i * 7 + 3) & 0xFF));
    return bytes;
}

QPushButton* button(QDialog& dialog, const QString& text) {
    for (QPushButton* candidate : dialog.findChildren<QPushButton*>()) {
        if (candidate->text() == text) return candidate;
    }
    return nullptr;
}

// Button texts in layout order (left to right).
QStringList button_texts(QDialog& dialog) {
    QList<QPushButton*> buttons = dialog.findChildren<QPushButton*>();
    std::sort(buttons.begin(), buttons.end(),
              [](QPushButton* a, QPushButton* b) { return a->geometry().x() < b->geometry().x(); });
    QStringList texts;
    for (QPushButton* b : buttons) texts.append(b->text());
    return texts;
}

// Lays out a dialog offscreen so button geometry reflects the layout order.
void lay_out(QDialog& dialog) {
    dialog.show();
    QCoreApplication::processEvents();
}

SectionEntry fixture_text_section(const QString& file) {
    lumen::PEParser parser(QStringLiteral(LUMEN_FIXTURES_DIR "/") + file);
    for (const SectionEntry& section : parser.sections()) {
        if (section.name == ".text") return section;
    }
    return {};
}

}  // namespace

class TestQuickActions : public QObject {
    Q_OBJECT
private slots:
    void hash_dialog_data();
    void hash_dialog();
    void rule_dialog_uses_the_generated_text();
    void digest_and_hex_lines_do_not_wrap_data();
    void digest_and_hex_lines_do_not_wrap();
    void rule_save_cancel_and_failure();
    void rule_from_fixture_compiles_and_matches();
    void save_and_export_cancel_and_failure_data();
    void save_and_export_cancel_and_failure();
    void shellcode_dialog_shows_and_copies_data();
    void shellcode_dialog_shows_and_copies();
    void shellcode_save_data();
    void shellcode_save();
    void strings_dialog_data();
    void strings_dialog();
    void strings_dialog_cuts_a_huge_string_in_its_cell_only();
    void ghidra_hand_off_data();
    void ghidra_hand_off();
    void ghidra_launch_failure_keeps_the_file();
    void ghidra_files_are_new_and_private();

private:
    QTemporaryDir dir_;
    QStringList temp_files_;

private slots:
    void cleanupTestCase();
};

void TestQuickActions::cleanupTestCase() {
    for (const QString& path : temp_files_) QFile::remove(path);
}

void TestQuickActions::hash_dialog_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("5000 bytes") << pattern(5000);
}

void TestQuickActions::hash_dialog() {
    QFETCH(QByteArray, data);
    FakeUi fake;
    QWidget parent;
    const SectionEntry section = section_of(".text", data);
    const QString report = QuickActions::_hash_report_text(".text", data);
    int result = -1;
    fake.on_dialog = [&](QDialog& dialog) {
        lay_out(dialog);
        const auto boxes = dialog.findChildren<QTextEdit*>();
        [&] {
            QCOMPARE(dialog.parentWidget(), &parent);
            QCOMPARE(dialog.size(), QSize(500, 250));
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes[0]->toPlainText(), report);
            QVERIFY(boxes[0]->isReadOnly());
            QCOMPARE(boxes[0]->font().family(), "Courier");
            QCOMPARE(boxes[0]->font().pointSize(), 10);
            QCOMPARE(button_texts(dialog), (QStringList{"Copy All", "Close"}));
        }();
        button(dialog, "Copy All")->click();
        button(dialog, "Close")->click();
        result = dialog.result();
        return result;
    };
    QuickActions::calculate_section_hash(section, &parent);
    QCOMPARE(fake.dialog_titles, QStringList{"Section Hashes - .text"});
    QCOMPARE(fake.clipboard, report);
    QCOMPARE(result, int(QDialog::Accepted));
    QVERIFY(fake.messages.isEmpty());
    QVERIFY(report.contains(QStringLiteral("Size: %1 bytes\n").arg(data.size())));
}

void TestQuickActions::rule_dialog_uses_the_generated_text() {
    FakeUi fake;
    QWidget parent;
    const SectionEntry section = section_of(".text", pattern(100));
    const QString rule =
        QuickActions::_yara_rule_text(".text", section.data, QDate::currentDate());
    const QString path = dir_.filePath("rule.yar");
    fake.save_answers = {path};
    fake.on_dialog = [&](QDialog& dialog) {
        lay_out(dialog);
        [&] {
            QCOMPARE(dialog.size(), QSize(600, 400));
            QCOMPARE(button_texts(dialog),
                     (QStringList{"Copy to Clipboard", "Save to File...", "Close"}));
            const auto boxes = dialog.findChildren<QTextEdit*>();
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes[0]->toPlainText(), rule);
            QVERIFY(!boxes[0]->isReadOnly());
            QCOMPARE(boxes[0]->font().family(), "Courier");
            QCOMPARE(boxes[0]->font().pointSize(), 10);
            // The user edits the rule; the buttons ignore it.
            boxes[0]->setPlainText("rule Edited { condition: true }");
        }();
        button(dialog, "Copy to Clipboard")->click();
        button(dialog, "Save to File...")->click();
        [&] { QVERIFY(dialog.isVisible()); }();  // stays open after the save
        button(dialog, "Close")->click();
        return dialog.result();
    };
    QuickActions::generate_yara_rule(section, &parent);
    QCOMPARE(fake.dialog_titles, QStringList{"YARA Rule - .text"});
    QCOMPARE(fake.clipboard, rule);
    QCOMPARE(QString::fromLocal8Bit(read_file(path)), rule);

    QCOMPARE(fake.file_dialogs.size(), 1);
    QCOMPARE(fake.file_dialogs[0].kind, "save");
    QCOMPARE(fake.file_dialogs[0].caption, "Save YARA Rule");
    QCOMPARE(fake.file_dialogs[0].dir_or_name, "_text.yar");
    QCOMPARE(fake.file_dialogs[0].filter, "YARA Rules (*.yar);;All Files (*.*)");
    QCOMPARE(fake.file_dialogs[0].parent, &parent);
    QCOMPARE(fake.messages.size(), 1);
    QCOMPARE(fake.messages[0].kind, MessageKind::Information);
    QCOMPARE(fake.messages[0].title, "Success");
    QCOMPARE(fake.messages[0].text, "YARA rule saved to:\n" + path);
}

void TestQuickActions::digest_and_hex_lines_do_not_wrap_data() {
    QTest::addColumn<QString>("dialog_kind");
    QTest::newRow("hashes") << "hashes";
    QTest::newRow("YARA rule") << "rule";
}

// Each line of the hash report and of the rule is one line on screen, and the
// box scrolls far enough sideways to show the longest one whole.
void TestQuickActions::digest_and_hex_lines_do_not_wrap() {
    QFETCH(QString, dialog_kind);
    FakeUi fake;
    QWidget parent;
    const SectionEntry section = section_of(".text", pattern(5000));
    bool shown = false;
    fake.on_dialog = [&](QDialog& dialog) {
        lay_out(dialog);
        shown = true;
        [&] {
            const auto boxes = dialog.findChildren<QTextEdit*>();
            QCOMPARE(boxes.size(), 1);
            QTextEdit* box = boxes[0];
            int longest = 0;
            for (QTextBlock block = box->document()->begin(); block.isValid(); block = block.next()) {
                QCOMPARE(block.layout()->lineCount(), 1);
                longest = qMax(longest, box->fontMetrics().horizontalAdvance(block.text()));
            }
            QVERIFY(longest > box->viewport()->width());  // the digest or hex line is the wide one
            QVERIFY(box->horizontalScrollBar()->maximum() + box->viewport()->width() >= longest);
        }();
        return int(QDialog::Accepted);
    };
    if (dialog_kind == "hashes") QuickActions::calculate_section_hash(section, &parent);
    else QuickActions::generate_yara_rule(section, &parent);
    QVERIFY(shown);
}

void TestQuickActions::rule_save_cancel_and_failure() {
    FakeUi fake;
    QWidget parent;
    QuickActions::_save_yara_rule("rule x {}", "/4", &parent);  // no answer: cancelled
    QCOMPARE(fake.file_dialogs.size(), 1);
    QCOMPARE(fake.file_dialogs[0].dir_or_name, "_4.yar");  // a bare name, not "/4.yar"
    QVERIFY(fake.messages.isEmpty());

    fake.save_answers = {dir_.filePath("missing/dir/rule.yar")};
    QuickActions::_save_yara_rule("rule x {}", ".text", &parent);
    QCOMPARE(fake.messages.size(), 1);
    QCOMPARE(fake.messages[0].kind, MessageKind::Critical);
    QCOMPARE(fake.messages[0].title, "Error");
    QVERIFY2(fake.messages[0].text.startsWith("Failed to save YARA rule:\n"),
             qPrintable(fake.messages[0].text));
    QVERIFY(fake.messages[0].text.size() > QString("Failed to save YARA rule:\n").size());
    QVERIFY(!QFile::exists(dir_.filePath("missing/dir/rule.yar")));

    // A section name with a lone surrogate cannot be encoded: the save fails
    // and writes nothing.
    const QString unencodable =
        QuickActions::_yara_rule_text(QStringLiteral(".t") + QChar(0xD800), "x", QDate(2025, 1, 1));
    const QString path = dir_.filePath("unencodable.yar");
    fake.save_answers = {path};
    QuickActions::_save_yara_rule(unencodable, ".text", &parent);
    QCOMPARE(fake.messages.size(), 2);
    QCOMPARE(fake.messages[1].kind, MessageKind::Critical);
    QVERIFY(fake.messages[1].text.startsWith("Failed to save YARA rule:\n"));
    QVERIFY(!QFile::exists(path));
}

void TestQuickActions::save_and_export_cancel_and_failure_data() {
    QTest::addColumn<bool>("shellcode");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("failure");
    QTest::newRow("shellcode") << true << "Save Shellcode" << "Failed to save shellcode:\n";
    QTest::newRow("strings") << false << "Export Strings" << "Failed to export strings:\n";
}

void TestQuickActions::save_and_export_cancel_and_failure() {
    QFETCH(bool, shellcode);
    QFETCH(QString, caption);
    QFETCH(QString, failure);
    FakeUi fake;
    QWidget parent;
    lumen::StringEntry entry;
    entry.value = "Hello";
    entry.encoding = "ascii";
    const auto run = [&] {
        if (shellcode) {
            QuickActions::_save_shellcode(pattern(16), ".text", &parent);
        } else {
            QuickActions::_export_strings({entry}, ".text", &parent);
        }
    };
    run();  // no answer: cancelled
    QCOMPARE(fake.file_dialogs.size(), 1);
    QCOMPARE(fake.file_dialogs[0].caption, caption);
    QVERIFY(fake.messages.isEmpty());

    const QString path = dir_.filePath("missing/dir/out.bin");
    fake.save_answers = {path};
    run();
    QCOMPARE(fake.messages.size(), 1);
    QCOMPARE(fake.messages[0].kind, MessageKind::Critical);
    QCOMPARE(fake.messages[0].title, "Error");
    QCOMPARE(fake.messages[0].parent, &parent);
    QVERIFY2(fake.messages[0].text.startsWith(failure), qPrintable(fake.messages[0].text));
    QVERIFY(fake.messages[0].text.size() > failure.size());  // the system's own description
    QVERIFY(!QFile::exists(path));
}

#ifdef LUMEN_HAVE_YARA
namespace {
int count_matches(YR_SCAN_CONTEXT*, int message, void*, void* user_data) {
    if (message == CALLBACK_MSG_RULE_MATCHING) ++*static_cast<int*>(user_data);
    return CALLBACK_CONTINUE;
}
}  // namespace
#endif

void TestQuickActions::rule_from_fixture_compiles_and_matches() {
#ifndef LUMEN_HAVE_YARA
    QSKIP("built without libyara");
#else
    const QByteArray fixture = read_file(QStringLiteral(LUMEN_FIXTURES_DIR "/lumen32.exe"));
    QVERIFY(!fixture.isEmpty());
    const SectionEntry text = fixture_text_section("lumen32.exe");
    QVERIFY(text.data.size() > 32);
    const QByteArray rule =
        QuickActions::_yara_rule_text(text.name, text.data, QDate::currentDate()).toUtf8();

    QCOMPARE(yr_initialize(), ERROR_SUCCESS);
    YR_COMPILER* compiler = nullptr;
    QCOMPARE(yr_compiler_create(&compiler), ERROR_SUCCESS);
    const int errors = yr_compiler_add_string(compiler, rule.constData(), nullptr);
    YR_RULES* rules = nullptr;
    if (errors == 0) yr_compiler_get_rules(compiler, &rules);
    yr_compiler_destroy(compiler);
    QCOMPARE(errors, 0);
    QVERIFY(rules);

    int in_section = 0, in_file = 0, in_other = 0;
    const QByteArray other(4096, '\xCC');
    auto scan = [&](const QByteArray& data, int* matches) {
        return yr_rules_scan_mem(rules, reinterpret_cast<const uint8_t*>(data.constData()),
                                 static_cast<size_t>(data.size()), 0, count_matches, matches, 0);
    };
    const int r1 = scan(text.data, &in_section);
    const int r2 = scan(fixture, &in_file);
    const int r3 = scan(other, &in_other);
    yr_rules_destroy(rules);
    yr_finalize();
    QCOMPARE(r1, ERROR_SUCCESS);
    QCOMPARE(r2, ERROR_SUCCESS);
    QCOMPARE(r3, ERROR_SUCCESS);
    QCOMPARE(in_section, 1);
    QCOMPARE(in_file, 1);
    QCOMPARE(in_other, 0);
#endif
}

void TestQuickActions::shellcode_dialog_shows_and_copies_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("info");
    QTest::newRow("no bytes") << 0 << "Showing first 0 bytes of 0 total | color: #888;";
    QTest::newRow("5000 bytes") << 5000 << "Showing first 1024 bytes of 5000 total | color: #888;";
}

void TestQuickActions::shellcode_dialog_shows_and_copies() {
    QFETCH(int, size);
    QFETCH(QString, info);
    FakeUi fake;
    QWidget parent;
    const SectionEntry section = section_of(".text", pattern(size));
    const auto formats = QuickActions::_shellcode_formats(section.data.left(1024));
    fake.on_dialog = [&](QDialog& dialog) {
        lay_out(dialog);
        auto* tabs = dialog.findChild<QTabWidget*>();
        [&] {
            QCOMPARE(dialog.size(), QSize(700, 500));
            QCOMPARE(button_texts(dialog),
                     (QStringList{"Copy Current Format", "Save to File...", "Close"}));
            QVERIFY(tabs);
            QCOMPARE(tabs->count(), 4);
            for (int i = 0; i < 4; ++i) {
                QCOMPARE(tabs->tabText(i), formats[i].first);
                auto* box = qobject_cast<QTextEdit*>(tabs->widget(i));
                QVERIFY(box);
                QCOMPARE(box->toPlainText(), formats[i].second);
                QVERIFY(box->isReadOnly());
                QCOMPARE(box->font().family(), "Courier");
                QCOMPARE(box->font().pointSize(), 9);
            }
            QStringList labels;
            for (QLabel* label : dialog.findChildren<QLabel*>()) {
                labels.append(label->text() + " | " + label->styleSheet());
            }
            QVERIFY(labels.contains(QString::fromUtf8("\u26A0\uFE0F Warning: Only use extracted code as "
                                                      "shellcode if it's position-independent! | "
                                                      "color: #ff6600; font-weight: bold; padding: 10px;")));
            QVERIFY2(labels.contains(info), qPrintable(labels.join("; ")));
        }();
        button(dialog, "Copy Current Format")->click();
        [&] { QCOMPARE(fake.clipboard, formats[0].second); }();
        tabs->setCurrentIndex(2);
        button(dialog, "Copy Current Format")->click();
        return 0;
    };
    QuickActions::convert_to_shellcode(section, &parent);
    QCOMPARE(fake.dialog_titles, QStringList{"Shellcode Formats - .text"});
    QCOMPARE(fake.clipboard, formats[2].second);  // the hex string
}

void TestQuickActions::shellcode_save_data() {
    QTest::addColumn<QString>("file_name");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray cap = pattern(1024);
    const QByteArray c_text = (QuickActions::_c_array_text(cap) + "\n").toLocal8Bit();
    const QByteArray py_text =
        ("#!/usr/bin/env python3\n\n" + QuickActions::_byte_literal_text(cap) + "\n").toLocal8Bit();
    QTest::newRow("a.h") << "a.h" << c_text;
    QTest::newRow("a.py") << "a.py" << py_text;
    QTest::newRow("a.H") << "a.H" << cap;
    QTest::newRow("a.bin") << "a.bin" << cap;
}

void TestQuickActions::shellcode_save() {
    QFETCH(QString, file_name);
    QFETCH(QByteArray, expected);
    FakeUi fake;
    QWidget parent;
    const QString path = dir_.filePath(file_name);
    fake.save_answers = {path};
    fake.on_dialog = [&](QDialog& dialog) {
        button(dialog, "Save to File...")->click();
        return 0;
    };
    QuickActions::convert_to_shellcode(section_of(".text", pattern(5000)), &parent);
    QCOMPARE(read_file(path), expected);
    QCOMPARE(fake.file_dialogs.size(), 1);
    QCOMPARE(fake.file_dialogs[0].caption, "Save Shellcode");
    QCOMPARE(fake.file_dialogs[0].dir_or_name, ".text_shellcode.bin");
    QCOMPARE(fake.file_dialogs[0].filter,
             "Binary (*.bin);;C Header (*.h);;Python (*.py);;All Files (*.*)");
    QCOMPARE(fake.last_message().title, "Success");
    QCOMPARE(fake.last_message().text, "Shellcode saved to:\n" + path);
}

void TestQuickActions::strings_dialog_data() {
    QTest::addColumn<int>("count");
    QTest::newRow("no bytes") << 0;
    QTest::newRow("600 strings") << 600;
}

void TestQuickActions::strings_dialog() {
    QFETCH(int, count);
    FakeUi fake;
    QWidget parent;
    // Each string "s%04d" (5 letters) is followed by a zero byte.
    QByteArray data;
    for (int i = 0; i < count; ++i) data += QStringLiteral("s%1").arg(i, 4, 10, QLatin1Char('0')).toLatin1() + '\0';
    const QString path = dir_.filePath(QStringLiteral("strings%1.txt").arg(count));
    fake.save_answers = {path};
    fake.on_dialog = [&](QDialog& dialog) {
        lay_out(dialog);
        [&] {
            QCOMPARE(dialog.size(), QSize(800, 600));
            QCOMPARE(button_texts(dialog), (QStringList{"Export to File...", "Close"}));
            auto* label = dialog.findChild<QLabel*>();
            QVERIFY(label);
            QCOMPARE(label->text(), QStringLiteral("Found %1 strings in .data").arg(count));
            QCOMPARE(label->styleSheet(), "font-weight: bold; padding: 5px;");
            QCOMPARE(label->textFormat(), Qt::PlainText);  // the name is the file's text
            auto* table = dialog.findChild<QTableView*>();
            QVERIFY(table);
            QCOMPARE(table->model()->columnCount(), 3);
            QCOMPARE(table->model()->headerData(0, Qt::Horizontal).toString(), "String");
            QCOMPARE(table->model()->headerData(1, Qt::Horizontal).toString(), "Offset");
            QCOMPARE(table->model()->headerData(2, Qt::Horizontal).toString(), "Encoding");
            QCOMPARE(table->columnWidth(0), 500);
            QVERIFY(table->horizontalHeader()->stretchLastSection());
            QCOMPARE(table->model()->rowCount(), qMin(count, 500));
            if (count > 0) {
                QCOMPARE(cell_text(table, 499, 0), "s0499");
                QCOMPARE(cell_text(table, 499, 1), "0x00000BB2");  // 499 * 6
                QCOMPARE(cell_text(table, 499, 2), "ascii");
            }
        }();
        button(dialog, "Export to File...")->click();
        return 0;
    };
    QuickActions::run_strings_analysis(section_of(".data", data), &parent);
    QCOMPARE(fake.dialog_titles, QStringList{"Strings Analysis - .data"});
    QCOMPARE(fake.file_dialogs.size(), 1);
    QCOMPARE(fake.file_dialogs[0].caption, "Export Strings");
    QCOMPARE(fake.file_dialogs[0].dir_or_name, ".data_strings.txt");
    QCOMPARE(fake.file_dialogs[0].filter, "Text Files (*.txt);;All Files (*.*)");
    QCOMPARE(fake.last_message().text, "Strings exported to:\n" + path);

    const QString report = QString::fromUtf8(read_file(path));
    const QStringList lines = report.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), count);
    if (count > 0) {
        QCOMPARE(lines[0], "[0x00000000] (ascii) s0000");
        QCOMPARE(lines[599], "[0x00000E0A] (ascii) s0599");  // 599 * 6
    } else {
        QVERIFY(QFile::exists(path));
        QVERIFY(report.isEmpty());
    }
}

void TestQuickActions::strings_dialog_cuts_a_huge_string_in_its_cell_only() {
    FakeUi fake;
    QWidget parent;
    const QByteArray huge = QByteArray("Long").repeated(750) + "End";
    const QString path = dir_.filePath(QStringLiteral("huge_strings.txt"));
    fake.save_answers = {path};
    fake.on_dialog = [&](QDialog& dialog) {
        [&] {
            auto* table = dialog.findChild<QTableView*>();
            QVERIFY(table);
            QCOMPARE(cell_text(table, 0, 0), QString::fromLatin1(huge.left(256)) + QChar(0x2026));
            const QString tooltip = table->model()->index(0, 0).data(Qt::ToolTipRole).toString();
            QVERIFY2(tooltip.contains("3003 characters: LongLong"), qPrintable(tooltip));
            QCOMPARE(cell_text(table, 1, 0), "short");
            QVERIFY(table->model()->index(1, 0).data(Qt::ToolTipRole).toString().isEmpty());
        }();
        button(dialog, "Export to File...")->click();
        return 0;
    };
    QuickActions::run_strings_analysis(section_of(".data", huge + '\0' + "short"), &parent);
    QCOMPARE(read_file(path), "[0x00000000] (ascii) " + huge + "\n[0x00000BBC] (ascii) short\n");
}

void TestQuickActions::ghidra_hand_off_data() {
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("started");
    QTest::addColumn<int>("paths_checked");
    QTest::newRow("/opt") << QStringList{"/opt/ghidra/ghidraRun"} << "/opt/ghidra/ghidraRun" << 2;
    QTest::newRow("/opt and /Applications")
        << QStringList{"/opt/ghidra/ghidraRun", "/Applications/ghidra/ghidraRun"}
        << "/opt/ghidra/ghidraRun" << 2;
    QTest::newRow("Windows path first")
        << QStringList{"C:\\ghidra\\ghidraRun.bat", "/opt/ghidra/ghidraRun"}
        << "C:\\ghidra\\ghidraRun.bat" << 1;
    QTest::newRow("/Applications") << QStringList{"/Applications/ghidra/ghidraRun"}
                                   << "/Applications/ghidra/ghidraRun" << 3;
    QTest::newRow("none") << QStringList{} << "" << 3;
}

void TestQuickActions::ghidra_hand_off() {
    QFETCH(QStringList, present);
    QFETCH(QString, started);
    QFETCH(int, paths_checked);
    FakeUi fake;
    QWidget parent;
    for (const QString& path : present) fake.existing_paths.insert(path);
    const QByteArray data = pattern(5000);
    QuickActions::open_with_ghidra(section_of(".text", data), &parent);

    QCOMPARE(fake.path_queries, QuickActions::GHIDRA_LAUNCHERS().mid(0, paths_checked));
    QCOMPARE(fake.messages.size(), 1);
    const auto message = fake.messages[0];
    QString temp_path;
    if (started.isEmpty()) {
        QVERIFY(fake.launches.isEmpty());
        QCOMPARE(message.kind, MessageKind::Warning);
        QCOMPARE(message.title, "Ghidra Not Found");
        const QString head = "Ghidra not found in standard locations.\n\nSection saved to:\n";
        const QString tail = "\n\nOpen this file manually in Ghidra.";
        QVERIFY(message.text.startsWith(head) && message.text.endsWith(tail));
        temp_path = message.text.mid(head.size(), message.text.size() - head.size() - tail.size());
    } else {
        QCOMPARE(fake.launches.size(), 1);
        QCOMPARE(fake.launches[0].program, started);
        QCOMPARE(fake.launches[0].arguments.size(), 1);
        temp_path = fake.launches[0].arguments[0];
        QCOMPARE(message.kind, MessageKind::Information);
        QCOMPARE(message.title, "Ghidra Launched");
        QCOMPARE(message.text, "Opening .text in Ghidra...\n\nTemporary file: " + temp_path);
    }
    temp_files_.append(temp_path);
    QVERIFY(QFileInfo(temp_path).isAbsolute());
    QVERIFY(temp_path.endsWith(".bin"));
    QCOMPARE(read_file(temp_path), data);  // all n bytes, not capped
}

void TestQuickActions::ghidra_launch_failure_keeps_the_file() {
    FakeUi fake;
    fake.existing_paths.insert("/opt/ghidra/ghidraRun");
    fake.launch_succeeds = false;
    QuickActions::open_with_ghidra(section_of(".text", QByteArray()), nullptr);
    QCOMPARE(fake.launches.size(), 1);
    const QString temp_path = fake.launches[0].arguments.value(0);
    temp_files_.append(temp_path);
    QCOMPARE(fake.messages.size(), 1);
    QCOMPARE(fake.messages[0].kind, MessageKind::Critical);
    QCOMPARE(fake.messages[0].title, "Error");
    QCOMPARE(fake.messages[0].text, "Failed to open in Ghidra:\nCould not start /opt/ghidra/ghidraRun");
    QVERIFY(QFile::exists(temp_path));
    QCOMPARE(QFileInfo(temp_path).size(), 0);
}

void TestQuickActions::ghidra_files_are_new_and_private() {
    FakeUi fake;
    fake.existing_paths.insert("/opt/ghidra/ghidraRun");
    // The section name never enters the file's path.
    const SectionEntry section = section_of("../x", pattern(64));
    QuickActions::open_with_ghidra(section, nullptr);
    QuickActions::open_with_ghidra(section, nullptr);
    QCOMPARE(fake.launches.size(), 2);
    const QString first = fake.launches[0].arguments.value(0);
    const QString second = fake.launches[1].arguments.value(0);
    temp_files_ << first << second;
    QVERIFY(first != second);
    for (const QString& path : {first, second}) {
        const QFileInfo info(path);
        QCOMPARE(info.canonicalPath(), QFileInfo(QDir::tempPath()).canonicalFilePath());
        QVERIFY(!path.contains(".."));
        QVERIFY(info.fileName().endsWith(".bin"));
        QCOMPARE(read_file(path), section.data);
        QVERIFY(!(info.permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther)));
    }
}

QTEST_MAIN(TestQuickActions)
#include "test_quick_actions.moc"
