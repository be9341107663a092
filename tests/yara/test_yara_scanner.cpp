// The YARA Scanner tab on the real libyara: rule file and directory loads,
// the per-file fall-back, failures, the scan report and when Scan is enabled.
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include "tests/support/file_io.h"
#include "ui/fake_ui.h"
#include "views/yara_scanner_widget.h"

using lumen::YARAScannerWidget;
using lumen::ui::FakeUi;
using lumen::ui::MessageKind;

namespace {

using lumen::testing::write_file;

// One stylesheet string serves two places: the rules label after a load without skipped files, and
// the results box after a scan without matches. The comparisons are exact, spaces and semicolon
// included.
const QString GREEN = QStringLiteral("color: #00ff00;");
const QString GREEN_REPORT =
    QStringLiteral("✓ No YARA rules matched\n\nThe file does not match any loaded detection rules.");
// Offsets counted from zero: ALPHA starts at 3 and 12, BETA at 21 (0x15). report_lines() has these
// numbers written out, and string_line() works them out again from this text, so changing a single
// character before BETA breaks report_lines().
const QString TARGET_TEXT = QStringLiteral("xx ALPHA yy ALPHA zz BETA ww");

// Builds a rule with one string, $s, as its whole condition, so it matches exactly when the needle
// occurs. The needle goes between the quotes unescaped, so it must not contain a quote or a
// backslash. The closing newline lets results be joined into one file or put after an include
// line.
QByteArray rule(const QByteArray& name, const QByteArray& needle) {
    return "rule " + name + " {\n  strings:\n    $s = \"" + needle + "\"\n  condition:\n    $s\n}\n";
}

const QByteArray BROKEN_RULE = "rule broken {\n  strings:\n    $s = \"ALPHA\"\n  condition:\n    $s and\n}\n";

// The line that lists where `needle` lies in the target, as "$s" of rule().
QString string_line(const QString& needle) {
    // The search resumes one character after the last hit, so overlapping hits would be listed
    // too, and it ends when indexOf() returns -1. ALPHA gives 3 and 12, printed as 0x00000003 and
    // 0x0000000C: only the digits are upper-cased, because the "0x" is added afterwards.
    QStringList offsets;
    for (qsizetype at = TARGET_TEXT.indexOf(needle); at >= 0; at = TARGET_TEXT.indexOf(needle, at + 1))
        offsets.append(QStringLiteral("0x%1").arg(QString::number(at, 16).toUpper().rightJustified(8, '0')));
    // ALPHA gives "  $s at 0x00000003, 0x0000000C (2 matches)", while BETA, found once, ends in
    // "(1 match)". There is no limit on the listed offsets here, so this helper fits only needles
    // that occur at most ten times.
    return QStringLiteral("  $s at %1 (%2 %3)")
        .arg(offsets.join(", "))
        .arg(offsets.size())
        .arg(offsets.size() == 1 ? "match" : "matches");
}

// Report lines of matching rules ("name=NEEDLE", made by rule()) that have no
// metadata and one matched string each.
QString report(const QStringList& rules) {
    // The headline counts the entries passed in, so a caller lists only the rules it expects to
    // match, in the order of the report. The empty string becomes the blank line under the
    // headline.
    QStringList lines{QStringLiteral("⚠ %1 YARA rule(s) matched!").arg(rules.size()), QString()};
    // The loop variable hides the function rule() inside the loop. "alpha=ALPHA" splits at the
    // first equals sign into the name alpha and the needle ALPHA, and the trailing empty string
    // makes the blank line that separates one rule from the next or from the closing lines.
    for (const QString& rule : rules)
        lines << QStringLiteral("Rule: ") + rule.section('=', 0, 0) << "Matched strings: 1"
              << string_line(rule.section('=', 1)) << QString();
    lines << "⚠ This file matches known patterns." << "Review the matched rules for details.";
    return lines.join('\n');
}

}  // namespace

// Drives the widget as a user would and checks what can be seen: dialogs and messages recorded by
// FakeUi, the rules label, the Scan button and the report text. A typical test writes rule files
// into the temporary directory, queues a dialog answer, clicks a load button, sets the target and
// scans. Slots whose names end in _data only supply rows to the slot of the same name without that
// ending. State shared between slots is limited to the directory and target path, which init()
// renews.
class TestYaraScanner : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // Full path of the file to be scanned. Tests may overwrite or delete that file, since init()
    // writes a new one before the next test.
    QString target;

    // Takes a name relative to the temporary directory. QTemporaryDir::filePath() rejects an
    // absolute path and returns an empty string, so paths already built from this result are
    // extended with + instead of being passed in again.
    QString path(const QString& name) const { return dir->filePath(name); }

    // Loads one rule file through the dialog.
    void load_rule(YARAScannerWidget& widget, FakeUi& fake, const QString& file) {
        // The answer must be set before the click, because click() runs the connected slot before
        // it returns. Assigning a fresh list also drops answers left from an earlier step.
        fake.open_answers = {file};
        widget.load_rule_btn->click();
    }
    // The counterpart of load_rule() for the directory button. It uses a separate answer list, so
    // a test can mix both kinds of load without one taking the answer meant for the other.
    void load_directory(YARAScannerWidget& widget, FakeUi& fake, const QString& directory) {
        fake.directory_answers = {directory};
        widget.load_rules_dir_btn->click();
    }

private slots:
    void init();
    void notice_without_library();
    void initial_state();
    void scan_enabled_when_both_are_set_data();
    void scan_enabled_when_both_are_set();
    void load_rule_file_data();
    void load_rule_file();
    void load_rule_failures_data();
    void load_rule_failures();
    void directory_namesake_in_subdirectory();
    void directory_map_and_namespaces();
    void directory_without_rule_files();
    void partial_load_after_syntax_error();
    void all_rule_files_invalid_keeps_earlier_rules();
    void unopenable_rule_file_is_not_a_syntax_error();
    void report_lines();
    void matched_strings_count_each_string_once_data();
    void matched_strings_count_each_string_once();
    void matched_strings_list_their_offsets();
    void directory_line_counts_files_and_rules();
    void syntax_error_gives_its_line_without_upgrade_advice();
    void include_directives_are_honoured();
    void scan_reads_the_file_again_and_keeps_the_last_path();
    void scan_failure();
};

// Qt Test calls this before each test function and, for data-driven tests, before each row. The
// new directory is created first; the assignment then destroys the previous object, which removes
// the old directory with its contents. No rule file or changed target can therefore carry over
// from one row to the next.
void TestYaraScanner::init() {
    dir = std::make_unique<QTemporaryDir>();
    target = path(QStringLiteral("target.bin"));
    QVERIFY(write_file(target, TARGET_TEXT.toLatin1()));
}

// With false as the second constructor argument the widget takes its no-library form: one label
// with the notice and no controls. The member pointers stay null, so code that touches the buttons
// or the results box has to allow for that.
void TestYaraScanner::notice_without_library() {
    FakeUi fake;
    YARAScannerWidget widget(nullptr, false);
    const QList<QLabel*> labels = widget.findChildren<QLabel*>();
    QCOMPARE(labels.size(), 1);
    const QString text = labels.first()->text();
    QVERIFY2(text.startsWith(QStringLiteral("YARA library not installed.\n\nInstall with: ")), qPrintable(text));
    QVERIFY(text.endsWith(QStringLiteral("\n\nYARA is a pattern matching tool for malware analysis.\n"
                                         "It allows you to scan files with custom rules.")));
    QCOMPARE(labels.first()->styleSheet(), QStringLiteral("color: #ff6600; padding: 20px;"));
    QCOMPARE(labels.first()->alignment(), Qt::AlignCenter);
    QVERIFY(widget.findChildren<QPushButton*>().isEmpty());
    QVERIFY(widget.findChildren<QTextEdit*>().isEmpty());
    QVERIFY(!widget.load_rule_btn && !widget.scan_btn && !widget.rules_label && !widget.results_text);

    // Answers are queued on purpose: if a load opened its dialog despite the missing library, it
    // would get a usable path and the dialog would show up in fake.file_dialogs. The methods are
    // called directly because this form has no buttons to click.
    fake.open_answers = {path("a.yar")};
    fake.directory_answers = {dir->path()};
    widget.load_rule();
    widget.load_rules_directory();
    widget.set_file(target);
    widget.scan_file();
    QVERIFY(fake.file_dialogs.isEmpty());
    QVERIFY(fake.messages.isEmpty());
    // The path is kept even though nothing can be scanned, so set_file() must store it regardless
    // of whether the library is available.
    QCOMPARE(widget.filepath, std::optional<QString>(target));
}

void TestYaraScanner::initial_state() {
    FakeUi fake;
    YARAScannerWidget widget;
    QCOMPARE(widget.rules_label->text(), QStringLiteral("No rules loaded"));
    QVERIFY(widget.rules_label->styleSheet().isEmpty());
    QCOMPARE(widget.load_rule_btn->text(), QStringLiteral("Load Rule File..."));
    QCOMPARE(widget.load_rules_dir_btn->text(), QStringLiteral("Load Rules Directory..."));
    QCOMPARE(widget.scan_btn->text(), QStringLiteral("Scan File"));
    QVERIFY(!widget.scan_btn->isEnabled());
    QVERIFY(widget.results_text->isReadOnly());
    QVERIFY(widget.results_text->toPlainText().isEmpty());
    // The members behind the button state, rules and filepath, both start empty; Scan stays
    // disabled until both are set.
    QVERIFY(!widget.rules && !widget.filepath);
    QStringList titles;
    // findChildren() returns siblings in the order they were added to their parent, so this
    // comparison fixes the order of the two boxes as well as their titles.
    for (const QGroupBox* box : widget.findChildren<QGroupBox*>()) titles.append(box->title());
    QCOMPARE(titles, (QStringList{"YARA Rules", "Scan Results"}));
}

void TestYaraScanner::scan_enabled_when_both_are_set_data() {
    QTest::addColumn<bool>("rules_first");
    QTest::newRow("rules, then a document") << true;
    QTest::newRow("a document, then rules") << false;
}

// Loading rules and setting a file each have to update the button, since either may come last.
// Each branch checks that the first step alone leaves Scan disabled.
void TestYaraScanner::scan_enabled_when_both_are_set() {
    QFETCH(bool, rules_first);
    QVERIFY(write_file(path("a.yar"), rule("alpha", "ALPHA")));
    FakeUi fake;
    YARAScannerWidget widget;
    if (rules_first) {
        load_rule(widget, fake, path("a.yar"));
        QCOMPARE(widget.rules_label->text(), QStringLiteral("✓ Loaded: a.yar"));
        QVERIFY(!widget.scan_btn->isEnabled());
        widget.set_file(target);
    } else {
        widget.set_file(target);
        QVERIFY(!widget.scan_btn->isEnabled());
        load_rule(widget, fake, path("a.yar"));
    }
    QVERIFY(widget.scan_btn->isEnabled());
    // click() does nothing on a disabled button, so the report also proves that the button is
    // connected and really enabled, which a direct call of scan_file() would not.
    widget.scan_btn->click();
    QCOMPARE(widget.results_text->toPlainText(), report({"alpha=ALPHA"}));
    QCOMPARE(widget.results_text->styleSheet(), QStringLiteral("color: #ff0000; font-weight: bold;"));
}

// The dialog's filter limits only what is shown to the user, so a single file is accepted under
// any of these names. A directory load is stricter and skips an upper-case extension, as
// directory_map_and_namespaces() checks.
void TestYaraScanner::load_rule_file_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow(".yar") << QStringLiteral("alpha.yar");
    QTest::newRow("upper-case name through All Files") << QStringLiteral("RULES.YAR");
    QTest::newRow("any name") << QStringLiteral("rules.txt");
}

void TestYaraScanner::load_rule_file() {
    QFETCH(QString, name);
    QVERIFY(write_file(path(name), rule("alpha", "ALPHA")));
    FakeUi fake;
    YARAScannerWidget widget;
    widget.set_file(target);
    load_rule(widget, fake, path(name));
    QCOMPARE(fake.file_dialogs.size(), 1);
    QCOMPARE(fake.file_dialogs.first().kind, QStringLiteral("open"));
    QCOMPARE(fake.file_dialogs.first().caption, QStringLiteral("Load YARA Rule"));
    // An empty start directory leaves the choice of the opening folder to the dialog.
    QVERIFY(fake.file_dialogs.first().dir_or_name.isEmpty());
    QCOMPARE(fake.file_dialogs.first().filter, QStringLiteral("YARA Rules (*.yar *.yara);;All Files (*.*)"));
    QCOMPARE(fake.file_dialogs.first().parent, &widget);
    QVERIFY(fake.messages.isEmpty());
    QCOMPARE(widget.rules_label->text(), QStringLiteral("✓ Loaded: ") + name);
    QCOMPARE(widget.rules_label->styleSheet(), GREEN);
    widget.scan_file();
    QCOMPARE(widget.results_text->toPlainText(), report({"alpha=ALPHA"}));

    // Cancelling the next load changes nothing.
    widget.load_rule();
    // No new answer was set for this second dialog. The label must still name the file loaded
    // before, and giving up the dialog must not produce a message.
    QCOMPARE(widget.rules_label->text(), QStringLiteral("✓ Loaded: ") + name);
    QVERIFY(fake.messages.isEmpty());
}

// Each row pairs a kind of bad file with the expected title and the start of the message. Only the
// start is compared, since the text after it comes from the library or the system. The %1 in a
// prefix stays open here and is filled with the full path in the test, because the row's temporary
// directory does not exist yet.
void TestYaraScanner::load_rule_failures_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");  // empty: the file is not created
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("prefix");

    const QString syntax_prefix = QStringLiteral("The YARA rule file has a syntax error:\n\n%1(6): ");
    QTest::newRow("syntax error") << QStringLiteral("broken.yar") << BROKEN_RULE << QStringLiteral("YARA Syntax Error")
                                  << syntax_prefix;
    QTest::newRow("missing file") << QStringLiteral("missing.yar") << QByteArray() << QStringLiteral("Error")
                                  << QStringLiteral("Failed to load YARA rule:\ncould not open file \"%1\": ");
    // The content "dir" is a marker and is never written: the test creates a directory with this
    // name instead. It passes the name check but cannot be read as a rule file, so it must end in
    // the open error and not in the syntax error.
    QTest::newRow("a directory") << QStringLiteral("folder.yar") << QByteArray("dir") << QStringLiteral("Error")
                                 << QStringLiteral("Failed to load YARA rule:\ncould not open file \"%1\": ");
}

// Loads a good file first and the bad one second, so the checks at the end show that a failed load
// replaces nothing. A single message in total also means that the good load was silent.
void TestYaraScanner::load_rule_failures() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, title);
    QFETCH(QString, prefix);

    const QString file = path(name);
    if (content == "dir")
        QVERIFY(QDir().mkpath(file));
    else if (!content.isEmpty())
        QVERIFY(write_file(file, content));
    QVERIFY(write_file(path("good.yar"), rule("alpha", "ALPHA")));
    FakeUi fake;
    YARAScannerWidget widget;
    widget.set_file(target);
    load_rule(widget, fake, path("good.yar"));
    load_rule(widget, fake, file);

    QCOMPARE(fake.messages.size(), 1);
    const auto message = fake.last_message();
    QCOMPARE(message.kind, MessageKind::Critical);
    QCOMPARE(message.title, title);
    QCOMPARE(message.parent, &widget);
    // For the syntax row this expects the path followed by "(6): ", for the other two the quoted
    // path after "could not open file". The full message is printed when the check fails.
    QVERIFY2(message.text.startsWith(prefix.arg(file)), qPrintable(message.text));
    if (title == QStringLiteral("YARA Syntax Error")) {
        QVERIFY(message.text.contains(QStringLiteral("\n\nCommon issues:\n• Invalid field names in PE module\n")));
        QVERIFY(message.text.contains(QStringLiteral("\n• Download updated rules from YARA repositories")));
    }
    // The earlier rules, label and button stay.
    QCOMPARE(widget.rules_label->text(), QStringLiteral("✓ Loaded: good.yar"));
    QVERIFY(widget.scan_btn->isEnabled());
    widget.scan_file();
    QCOMPARE(widget.results_text->toPlainText(), report({"alpha=ALPHA"}));
}

// Files are told apart by bare file name, so two files called a.yar count as one and the one in
// the subdirectory takes the place of the upper one. The differing needles make this visible: only
// "lower" is reported although ALPHA is in the target too.
void TestYaraScanner::directory_namesake_in_subdirectory() {
    const QString rules = path("rules");
    QVERIFY(write_file(rules + "/a.yar", rule("upper", "ALPHA")));
    QVERIFY(write_file(rules + "/sub/a.yar", rule("lower", "BETA")));
    FakeUi fake;
    YARAScannerWidget widget;
    widget.set_file(target);
    load_directory(widget, fake, rules);
    QCOMPARE(fake.file_dialogs.first().kind, QStringLiteral("directory"));
    QCOMPARE(fake.file_dialogs.first().caption, QStringLiteral("Select YARA Rules Directory"));
    QVERIFY(fake.file_dialogs.first().dir_or_name.isEmpty());
    QCOMPARE(fake.file_dialogs.first().parent, &widget);
    QVERIFY(fake.messages.isEmpty());
    // Both numbers are 1 although two files were written, because the replaced file is neither
    // compiled nor counted.
    QCOMPARE(widget.rules_label->text(), QStringLiteral("✓ Loaded 1 rules from directory\n1 rule file, 1 rule"));
    QCOMPARE(widget.rules_label->styleSheet(), GREEN);
    widget.scan_file();
    QCOMPARE(widget.results_text->toPlainText(), report({"lower=BETA"}));
}

void TestYaraScanner::directory_map_and_namespaces() {
    const QString rules = path("rules");
    // The same identifier in two files: each file has its own namespace.
    QVERIFY(write_file(rules + "/one.yara", rule("same", "ALPHA")));
    // YARA refuses a second rule of the same name within one namespace. If the files shared one,
    // this load would end in a syntax error instead of two rules called "same".
    QVERIFY(write_file(rules + "/deep/er/two.yar", rule("same", "BETA")));
    // The files that must be ignored all hold the broken rule. If the search picked up even one of
    // them, a syntax warning would appear and the check for no messages would fail.
    QVERIFY(write_file(rules + "/UPPER.YAR", BROKEN_RULE));  // not a rule file name
    QVERIFY(write_file(rules + "/notes.yar.txt", BROKEN_RULE));
    QVERIFY(write_file(path("elsewhere/linked.yar"), BROKEN_RULE));
    // The first argument is what the link points to and the second is the link itself. The
    // directory behind it holds a file with a proper .yar name, so only the refusal to follow the
    // link keeps it out.
    QVERIFY(QFile::link(path("elsewhere"), rules + "/link_to_directory"));  // not followed
    FakeUi fake;
    YARAScannerWidget widget;
    widget.set_file(target);
    load_directory(widget, fake, rules);
    QVERIFY(fake.messages.isEmpty());
    QCOMPARE(widget.rules_label->text(), QStringLiteral("✓ Loaded 2 rules from directory\n2 rule files, 2 rules"));
    widget.scan_file();
    // Rules come in the library's order: the order in which the files were compiled.
    QCOMPARE(widget.results_text->toPlainText(), report({"same=ALPHA", "same=BETA"}));
}

// The only file in the chosen directory holds a valid rule, so its upper-case extension alone is
// the reason for the warning. good.yar lies one level up, outside the search, and its rules must
// remain loaded.
void TestYaraScanner::directory_without_rule_files() {
    QVERIFY(write_file(path("rules/RULES.YAR"), rule("alpha", "ALPHA")));
    QVERIFY(write_file(path("good.yar"), rule("alpha", "ALPHA")));
    FakeUi fake;
    YARAScannerWidget widget;
    load_rule(widget, fake, path("good.yar"));
    load_directory(widget, fake, path("rules"));
    QCOMPARE(fake.messages.size(), 1);
    QCOMPARE(fake.last_message().kind, MessageKind::Warning);
    QCOMPARE(fake.last_message().title, QStringLiteral("No Rules"));
    QCOMPARE(fake.last_message().text, QStringLiteral("No YARA rule files found in directory"));
    QCOMPARE(widget.rules_label->text(), QStringLiteral("✓ Loaded: good.yar"));
}

// One bad file among three must not cost the user the other two. The load first fails as a whole
// and warns, then tries the files one by one and reports the outcome, hence two messages in this
// order.
void TestYaraScanner::partial_load_after_syntax_error() {
    const QString rules = path("rules");
    QVERIFY(write_file(rules + "/first.yar", rule("first", "ALPHA")));
    QVERIFY(write_file(rules + "/broken.yar", BROKEN_RULE));
    QVERIFY(write_file(rules + "/second.yar", rule("second", "BETA")));
    FakeUi fake;
    YARAScannerWidget widget;
    widget.set_file(target);
    load_directory(widget, fake, rules);

    QCOMPARE(fake.messages.size(), 2);
    const auto warning = fake.messages.at(0);
    QCOMPARE(warning.kind, MessageKind::Warning);
    QCOMPARE(warning.title, QStringLiteral("YARA Syntax Errors"));
    QVERIFY2(warning.text.startsWith(QStringLiteral("Some rules have syntax errors:\n\n") + rules + "/broken.yar(6): "),
             qPrintable(warning.text));
    QVERIFY(warning.text.endsWith(
        QStringLiteral("\n\nAttempting to load valid rules individually...\n\nThis may take a moment.")));
    const auto information = fake.messages.at(1);
    QCOMPARE(information.kind, MessageKind::Information);
    QCOMPARE(information.title, QStringLiteral("Partial Load Successful"));
    QCOMPARE(information.text, QStringLiteral("Successfully loaded: 2 rules\nFailed to load: 1 rules\n\n"
                                              "You can still scan with the valid rules."));
    // The first two lines count files: two compiled and one skipped. The last line gives files and
    // rules separately; they agree here only because each valid file holds a single rule.
    QCOMPARE(widget.rules_label->text(), QStringLiteral("✓ Loaded 2 rules\n⚠ Skipped 1 broken rules\n2 rule files, 2 rules"));
    QCOMPARE(widget.rules_label->styleSheet(), QStringLiteral("color: #ffaa00;"));
    QVERIFY(widget.scan_btn->isEnabled());

    widget.scan_file();
    const QString text = widget.results_text->toPlainText();
    // Only the headline and the presence of both rules are checked, so this test does not depend
    // on the order in which the files were compiled.
    QVERIFY2(text.startsWith(QStringLiteral("⚠ 2 YARA rule(s) matched!\n\n")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("Rule: first\n")) && text.contains(QStringLiteral("Rule: second\n")));
}

// When the fall-back finds no valid file, the second message is an error instead of a partial
// success, and the rules from good.yar stay in use. The three broken files cover both extensions
// and a subdirectory, and the message has to count them all.
void TestYaraScanner::all_rule_files_invalid_keeps_earlier_rules() {
    const QString rules = path("rules");
    for (const char* name : {"x.yar", "y.yar", "sub/z.yara"}) QVERIFY(write_file(rules + "/" + name, BROKEN_RULE));
    QVERIFY(write_file(path("good.yar"), rule("alpha", "ALPHA")));
    FakeUi fake;
    YARAScannerWidget widget;
    widget.set_file(target);
    load_rule(widget, fake, path("good.yar"));
    load_directory(widget, fake, rules);

    QCOMPARE(fake.messages.size(), 2);
    QCOMPARE(fake.messages.at(0).title, QStringLiteral("YARA Syntax Errors"));
    const auto message = fake.messages.at(1);
    QCOMPARE(message.kind, MessageKind::Critical);
    QCOMPARE(message.title, QStringLiteral("All Rules Invalid"));
    QVERIFY2(message.text.startsWith(QStringLiteral("All 3 rule files have syntax errors.\n\nTry:\n• Update YARA: ")),
             qPrintable(message.text));
    QVERIFY(message.text.endsWith(
        QStringLiteral("\n• Download fresh rules from YARA repositories\n• Use a different rule set")));
    QCOMPARE(widget.rules_label->text(), QStringLiteral("✓ Loaded: good.yar"));
    QCOMPARE(widget.rules_label->styleSheet(), GREEN);
    widget.scan_file();
    QCOMPARE(widget.results_text->toPlainText(), report({"alpha=ALPHA"}));
}

// The per-file fall-back is meant for syntax errors only. A file that cannot be opened ends the
// whole load, so even the valid good.yar is not loaded and Scan stays disabled although a target
// is set.
void TestYaraScanner::unopenable_rule_file_is_not_a_syntax_error() {
    const QString rules = path("rules");
    QVERIFY(write_file(rules + "/good.yar", rule("alpha", "ALPHA")));
    // A dangling link cannot be opened, even by root.
    QVERIFY(QFile::link(path("nowhere.yar"), rules + "/dangling.yar"));
    FakeUi fake;
    YARAScannerWidget widget;
    widget.set_file(target);
    load_directory(widget, fake, rules);
    QCOMPARE(fake.messages.size(), 1);  // no "YARA Syntax Errors" warning, no fall-back
    QCOMPARE(fake.last_message().kind, MessageKind::Critical);
    QCOMPARE(fake.last_message().title, QStringLiteral("Error"));
    const QString text = fake.last_message().text;
    QVERIFY2(text.startsWith(QStringLiteral("Failed to load YARA rules:\ncould not open file \"") + rules +
                             "/dangling.yar\": "),
             qPrintable(text));
    QCOMPARE(widget.rules_label->text(), QStringLiteral("No rules loaded"));
    QVERIFY(!widget.scan_btn->isEnabled());
}

// Five rules cover the report's variations, and three are listed. not_matching is false, and
// hidden is true but private, so YARA does not report it. $c is declared but not found, so
// with_meta counts two strings. A rule without metadata has no "Metadata:" line, and one without
// strings has no "Matched strings" line.
void TestYaraScanner::report_lines() {
    QVERIFY(write_file(path("report.yar"), R"(
rule with_meta {
  meta:
    description = "Text value"
    count = 42
    negative = -7
    enabled = true
    disabled = false
  strings:
    $a = "ALPHA"
    $b = "BETA"
    $c = "NEVER_THERE"
  condition:
    any of them
}
rule without_meta {
  strings:
    $x = "BETA"
  condition:
    $x
}
rule not_matching {
  meta:
    description = "never"
  condition:
    false
}
rule no_strings {
  meta:
    kind = "size"
  condition:
    filesize > 0
}
private rule hidden {
  condition:
    true
}
)"));
    FakeUi fake;
    YARAScannerWidget widget;
    widget.set_file(target);
    load_rule(widget, fake, path("report.yar"));
    widget.scan_file();
    // Spelled out in full instead of using report(), which knows neither metadata nor several
    // strings per rule. Metadata keeps the order of the rule file, and booleans are printed as
    // True and False.
    QCOMPARE(widget.results_text->toPlainText(), QStringLiteral("⚠ 3 YARA rule(s) matched!\n"
                                                               "\n"
                                                               "Rule: with_meta\n"
                                                               "Metadata:\n"
                                                               "  description: Text value\n"
                                                               "  count: 42\n"
                                                               "  negative: -7\n"
                                                               "  enabled: True\n"
                                                               "  disabled: False\n"
                                                               "Matched strings: 2\n"
                                                               "  $a at 0x00000003, 0x0000000C (2 matches)\n"
                                                               "  $b at 0x00000015 (1 match)\n"
                                                               "\n"
                                                               "Rule: without_meta\n"
                                                               "Matched strings: 1\n"
                                                               "  $x at 0x00000015 (1 match)\n"
                                                               "\n"
                                                               "Rule: no_strings\n"
                                                               "Metadata:\n"
                                                               "  kind: size\n"
                                                               "\n"
                                                               "⚠ This file matches known patterns.\n"
                                                               "Review the matched rules for details."));
    QCOMPARE(widget.results_text->styleSheet(), QStringLiteral("color: #ff0000; font-weight: bold;"));

    // Rules that match nothing give the green report.
    QVERIFY(write_file(path("none.yar"), rule("gamma", "GAMMA")));
    load_rule(widget, fake, path("none.yar"));
    // Loading rules leaves the last report in place.
    QVERIFY(widget.results_text->toPlainText().startsWith(QStringLiteral("⚠ 3 YARA rule(s) matched!")));
    widget.scan_file();
    QCOMPARE(widget.results_text->toPlainText(), GREEN_REPORT);
    QCOMPARE(widget.results_text->styleSheet(), GREEN);
    QVERIFY(fake.messages.isEmpty());
}

// The number counts strings that matched, not their occurrences: ALPHA occurs twice but gives 1.
// Two anonymous strings share the bare identifier "$" and must still count as 2, so counting by
// identifier would be wrong.
void TestYaraScanner::matched_strings_count_each_string_once_data() {
    QTest::addColumn<QByteArray>("strings");
    QTest::addColumn<QString>("count_line");

    QTest::newRow("one string matching twice") << QByteArray("$a = \"ALPHA\"") << "Matched strings: 1";
    QTest::newRow("two anonymous strings") << QByteArray("$ = \"ALPHA\"\n $ = \"BETA\"") << "Matched strings: 2";
    // libyara can split a hex string with a long jump into chained pieces. The rule declares only
    // one string, so the pieces must not be counted separately.
    QTest::newRow("chained hex string") << QByteArray("$h = { 41 4C 50 48 41 [0-300] 42 45 54 41 }")
                                        << "Matched strings: 1";
    // Both strings occur in the target, but a private string is left out of the results, so only
    // $b counts.
    QTest::newRow("private strings are not reported")
        << QByteArray("$p = \"ALPHA\" private\n $b = \"BETA\"") << "Matched strings: 1";
}

void TestYaraScanner::matched_strings_count_each_string_once() {
    QFETCH(QByteArray, strings);
    QFETCH(QString, count_line);
    QVERIFY(write_file(path("count.yar"), "rule counted {\n strings:\n " + strings + "\n condition:\n any of them\n}\n"));
    FakeUi fake;
    YARAScannerWidget widget;
    widget.set_file(target);
    load_rule(widget, fake, path("count.yar"));
    QVERIFY(fake.messages.isEmpty());
    widget.scan_file();
    QCOMPARE(widget.results_text->toPlainText().split('\n').mid(2, 2), (QStringList{"Rule: counted", count_line}));
}

// The include path is relative to the directory of main.yar and not to the working directory,
// which the test leaves alone. The included rule is compiled where the directive stands, ahead of
// main_rule, and so comes first in the report.
void TestYaraScanner::include_directives_are_honoured() {
    QVERIFY(write_file(path("rules/common/beta.yar"), rule("included", "BETA")));
    QVERIFY(write_file(path("rules/main.yar"), "include \"common/beta.yar\"\n" + rule("main_rule", "ALPHA")));
    FakeUi fake;
    YARAScannerWidget widget;
    widget.set_file(target);
    load_rule(widget, fake, path("rules/main.yar"));
    QVERIFY(fake.messages.isEmpty());
    widget.scan_file();
    QCOMPARE(widget.results_text->toPlainText(), report({"included=BETA", "main_rule=ALPHA"}));
}

// The widget keeps a path and not the file's content: after the file is overwritten, a second scan
// sees the new text without another set_file().
void TestYaraScanner::scan_reads_the_file_again_and_keeps_the_last_path() {
    QVERIFY(write_file(path("a.yar"), rule("alpha", "ALPHA")));
    FakeUi fake;
    YARAScannerWidget widget;
    load_rule(widget, fake, path("a.yar"));
    widget.set_file(target);
    widget.scan_file();
    QCOMPARE(widget.results_text->toPlainText(), report({"alpha=ALPHA"}));
    QVERIFY(write_file(target, "nothing to see"));
    widget.scan_btn->click();
    QCOMPARE(widget.results_text->toPlainText(), GREEN_REPORT);
}

// Deleting the file between two scans makes the second one fail. The error goes into a message
// box, while the earlier report stays and the button remains enabled, because rules and path are
// both still set.
void TestYaraScanner::scan_failure() {
    QVERIFY(write_file(path("a.yar"), rule("alpha", "ALPHA")));
    FakeUi fake;
    YARAScannerWidget widget;
    load_rule(widget, fake, path("a.yar"));
    widget.set_file(target);
    widget.scan_file();
    QVERIFY(QFile::remove(target));
    widget.scan_file();
    QCOMPARE(fake.messages.size(), 1);
    QCOMPARE(fake.last_message().kind, MessageKind::Critical);
    QCOMPARE(fake.last_message().title, QStringLiteral("Error"));
    QVERIFY2(fake.last_message().text.startsWith(QStringLiteral("Scan failed:\ncould not open file \"") + target),
             qPrintable(fake.last_message().text));
    QCOMPARE(widget.results_text->toPlainText(), report({"alpha=ALPHA"}));
    QVERIFY(widget.scan_btn->isEnabled());
}


// Each matched string with where it matched; after ten offsets the rest are counted.
void TestYaraScanner::matched_strings_list_their_offsets() {
    QByteArray many;
    // Each piece is 9 bytes long, so twelve of them fill 108 bytes and the ALPHA added after them
    // starts at 108, or 0x6C.
    for (int i = 0; i < 12; ++i) many += "....OMEGA";  // OMEGA at 4, 13, 22, ...
    QVERIFY(write_file(target, many + "ALPHA"));
    QVERIFY(write_file(path("offsets.yar"),
                       "rule offsets {\n strings:\n $o = \"OMEGA\"\n $a = \"ALPHA\"\n condition:\n any of them\n}\n"));
    FakeUi fake;
    YARAScannerWidget widget;
    widget.set_file(target);
    load_rule(widget, fake, path("offsets.yar"));
    widget.scan_file();
    QStringList ten;
    // The first ten offsets run from 4 to 85, or 0x00000004 to 0x00000055. The last two, 94 and
    // 103, appear only as "and 2 more", while the number in brackets still covers all 12.
    for (int i = 0; i < 10; ++i) ten << QStringLiteral("0x%1").arg(QString::number(4 + 9 * i, 16).toUpper().rightJustified(8, '0'));
    QCOMPARE(widget.results_text->toPlainText().split('\n').mid(2, 4),
             (QStringList{"Rule: offsets", "Matched strings: 2",
                          "  $o at " + ten.join(", ") + ", and 2 more (12 matches)",
                          "  $a at 0x0000006C (1 match)"}));
}

// Unequal numbers tell the two counts apart: three rules in one file and one in the other give 2
// files and 4 rules. No target is needed, since only the label is checked.
void TestYaraScanner::directory_line_counts_files_and_rules() {
    const QString rules = path("counted");
    QVERIFY(write_file(rules + "/three.yar", rule("one", "ALPHA") + rule("two", "BETA") + rule("three", "GAMMA")));
    QVERIFY(write_file(rules + "/single.yar", rule("four", "DELTA")));
    FakeUi fake;
    YARAScannerWidget widget;
    load_directory(widget, fake, rules);
    QVERIFY(fake.messages.isEmpty());
    // The first line counts files, as it always did; the second says so and counts the rules.
    QCOMPARE(widget.rules_label->text(), QStringLiteral("✓ Loaded 2 rules from directory\n2 rule files, 4 rules"));
}

void TestYaraScanner::syntax_error_gives_its_line_without_upgrade_advice() {
    QVERIFY(write_file(path("broken.yar"), BROKEN_RULE));
    FakeUi fake;
    YARAScannerWidget widget;
    load_rule(widget, fake, path("broken.yar"));
    QCOMPARE(fake.messages.size(), 1);
    const QString text = fake.last_message().text;
    QVERIFY2(text.startsWith(QStringLiteral("The YARA rule file has a syntax error:\n\n%1(6): ").arg(path("broken.yar"))),
             qPrintable(text));
    // "upgrade" is looked for in any case, the other two words exactly as written. The hint to
    // download updated rules, which load_rule_failures() expects, does not contain "upgrade" and
    // so does not conflict with this check.
    QVERIFY2(!text.contains(QStringLiteral("apt")) && !text.contains(QStringLiteral("upgrade"), Qt::CaseInsensitive) &&
                 !text.contains(QStringLiteral("libyara")),
             qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("• Correct the rule at the line named above")));
}

// Provides main() with the application object that must exist before a widget is constructed. The
// moc output is included below because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_MAIN(TestYaraScanner)
#include "test_yara_scanner.moc"
