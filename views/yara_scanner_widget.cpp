/*
 * Compiles YARA rules from one file or a directory, scans the open file or its bytes in memory,
 * and shows the matches as plain text. Rules and file can arrive in either order: the Scan button
 * is enabled by whichever comes second. Both load methods hand a compiled set to accept_rules, and
 * scan_file uses the set kept there. When the library is absent the controls are not created, and
 * the methods that would touch them test yara_available_ first.
 */
#include "views/yara_scanner_widget.h"

#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTextEdit>
#include <QVBoxLayout>

#include "core/format.h"
#include "ui/ui_services.h"
#include "engines/yara_rule_count.h"
#include "engines/yara_rule_directory.h"
#include "views/result_source_label.h"
#include "views/flow_layout.h"

namespace lumen {
namespace {

// How the YARA library is installed and upgraded for this program on Debian.
const QString INSTALL_COMMAND = QStringLiteral("sudo apt install libyara-dev (then rebuild)");
const QString UPGRADE_COMMAND = QStringLiteral("sudo apt install --only-upgrade libyara9 libyara-dev");

// Green marks a complete load or a scan without matches, amber a load that skipped files, and bold
// red a scan with matches.
const QString GREEN = QStringLiteral("color: #00ff00;");
const QString AMBER = QStringLiteral("color: #ffaa00;");
const QString RED_BOLD = QStringLiteral("color: #ff0000; font-weight: bold;");

// Metadata values are a string, an integer or a boolean. The boolean is taken with std::get after
// the other two are ruled out, so a further alternative in the variant would need its own test
// here or std::get would throw.
QString meta_value_text(const yara::MetaValue& value) {
    if (const auto* text = std::get_if<QString>(&value)) return *text;
    if (const auto* number = std::get_if<int64_t>(&value)) return QString::number(*number);
    return std::get<bool>(value) ? QStringLiteral("True") : QStringLiteral("False");
}

// Offsets listed for one string; the rest are counted.
constexpr int SHOWN_OFFSETS = 10;

// "  $s at 0x00000400, 0x00001A00 (2 matches)": where one string matched.
QString string_matches_line(const yara::StringMatch& string) {
    // With 12 matches, ten offsets are listed, then "and 2 more", and the count in brackets still
    // says 12. The cap keeps a very common string from flooding the report.
    QStringList offsets;
    for (qsizetype i = 0; i < string.matches.size() && i < SHOWN_OFFSETS; ++i)
        offsets.append(hex_address(string.matches[i].offset));
    if (string.matches.size() > SHOWN_OFFSETS)
        offsets.append(QStringLiteral("and %1 more").arg(string.matches.size() - SHOWN_OFFSETS));
    const QString count = string.matches.size() == 1 ? QStringLiteral("1 match")
                                                     : QStringLiteral("%1 matches").arg(string.matches.size());
    return QStringLiteral("  %1 at %2 (%3)").arg(string.identifier, offsets.join(QStringLiteral(", ")), count);
}

// The second line of a directory's load label: files compiled and the rules they hold.
QString directory_counts(qsizetype files, const yara::RuleSet& rules) {
    // One file holding three rules gives "1 rule file, 3 rules" on a line of its own; the leading
    // newline lets callers append this straight to their first line.
    return QStringLiteral("\n%1 rule %2, %3 %4")
        .arg(files)
        .arg(files == 1 ? QStringLiteral("file") : QStringLiteral("files"))
        .arg(yara::rule_count(rules))
        .arg(yara::rule_count(rules) == 1 ? QStringLiteral("rule") : QStringLiteral("rules"));
}

// Builds the whole report as lines joined at the end. Each rule gets its name, then its metadata
// and strings, whose headings are left out when there is nothing under them, and an empty line to
// part it from what follows.
QString match_report(const QList<yara::RuleMatch>& matches) {
    QStringList lines{QStringLiteral("⚠ %1 YARA rule(s) matched!").arg(matches.size()), QString()};
    for (const yara::RuleMatch& match : matches) {
        lines.append(QStringLiteral("Rule: ") + match.identifier);
        if (!match.metadata.isEmpty()) {
            lines.append(QStringLiteral("Metadata:"));
            for (const yara::MetaEntry& entry : match.metadata)
                lines.append(QStringLiteral("  ") + entry.key + QStringLiteral(": ") + meta_value_text(entry.value));
        }
        if (!match.strings.isEmpty()) {
            lines.append(QStringLiteral("Matched strings: %1").arg(match.strings.size()));
            for (const yara::StringMatch& string : match.strings) lines.append(string_matches_line(string));
        }
        lines.append(QString());
    }
    lines.append(QStringLiteral("⚠ This file matches known patterns."));
    lines.append(QStringLiteral("Review the matched rules for details."));
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

YARAScannerWidget::YARAScannerWidget(QWidget* parent, bool yara_available)
    : QWidget(parent), yara_available_(yara_available) {
    // setup_ui reads yara_available_, so the flag has to be initialised before this call.
    setup_ui();
}

void YARAScannerWidget::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    // Returning here leaves the button, label and result pointers null. Any new method that uses
    // them needs the same yara_available_ test as the existing ones.
    if (!yara_available_) {
        auto* notice = new QLabel(QStringLiteral("YARA library not installed.\n\nInstall with: ") + INSTALL_COMMAND +
                                  QStringLiteral("\n\nYARA is a pattern matching tool for malware analysis.\n"
                                                 "It allows you to scan files with custom rules."));
        notice->setStyleSheet(QStringLiteral("color: #ff6600; padding: 20px;"));
        notice->setAlignment(Qt::AlignCenter);
        layout->addWidget(notice, 0, Qt::AlignCenter);
        return;
    }

    auto* rules_group = new QGroupBox(QStringLiteral("YARA Rules"));
    auto* rules_layout = new QVBoxLayout(rules_group);
    auto* buttons = new FlowLayout;  // wraps rather than clipping a button
    load_rule_btn = new QPushButton(QStringLiteral("Load Rule File..."));
    connect(load_rule_btn, &QPushButton::clicked, this, &YARAScannerWidget::load_rule);
    buttons->addWidget(load_rule_btn);
    load_rules_dir_btn = new QPushButton(QStringLiteral("Load Rules Directory..."));
    connect(load_rules_dir_btn, &QPushButton::clicked, this, &YARAScannerWidget::load_rules_directory);
    buttons->addWidget(load_rules_dir_btn);
    buttons->addStretch();
    rules_layout->addLayout(buttons);
    rules_label = new QLabel(QStringLiteral("No rules loaded"));
    rules_layout->addWidget(rules_label);
    // The widgets are created without a parent; adding them to a layout installed on this widget
    // puts them in Qt's object tree, which deletes them with the tab.
    layout->addWidget(rules_group);

    scan_btn = new QPushButton(QStringLiteral("Scan File"));
    // Stays disabled until there are both rules and a file; set_file, set_image and accept_rules
    // each check for the other half.
    scan_btn->setEnabled(false);
    connect(scan_btn, &QPushButton::clicked, this, &YARAScannerWidget::scan_file);
    layout->addWidget(scan_btn);

    auto* results_group = new QGroupBox(QStringLiteral("Scan Results"));
    auto* results_layout = new QVBoxLayout(results_group);
    results_source = new ResultSourceLabel(QStringLiteral("Scan of"), results_group);
    results_layout->addWidget(results_source);
    results_text = new QTextEdit;
    results_text->setReadOnly(true);
    results_layout->addWidget(results_text);
    layout->addWidget(results_group);
}

void YARAScannerWidget::set_file(const QString& path) {
    filepath = path;
    // scan_file prefers the bytes in memory, so those of an earlier document must be dropped here,
    // or they would be scanned under the new file's name.
    image.reset();
    if (yara_available_ && rules) scan_btn->setEnabled(true);
}

void YARAScannerWidget::set_image(const QString& name, const QByteArray& bytes) {
    // Here filepath is only the name shown with the results; the scan reads the bytes, so no file
    // need exist under it.
    filepath = name;
    image = bytes;
    if (yara_available_ && rules) scan_btn->setEnabled(true);
}

// The new set replaces the earlier one; rules from several loads do not add up. Called only after
// a successful compile, so a failed load leaves the earlier rules, their label and the Scan button
// as they were.
void YARAScannerWidget::accept_rules(const yara::RuleSet& loaded, const QString& label, const QString& style) {
    rules = loaded;
    rules_label->setText(label);
    rules_label->setStyleSheet(style);
    // Tests whether a file was set at all, not whether its name is empty.
    if (filepath) scan_btn->setEnabled(true);
}

void YARAScannerWidget::load_rule() {
    if (!yara_available_) return;
    const QString path = ui::services().open_file_name(this, QStringLiteral("Load YARA Rule"), QString(),
                                                       QStringLiteral("YARA Rules (*.yar *.yara);;All Files (*.*)"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty()) return;
    const yara::CompileResult result = yara::compile_file(path);
    if (const auto* loaded = std::get_if<yara::RuleSet>(&result)) {
        accept_rules(*loaded, QStringLiteral("✓ Loaded: ") + QFileInfo(path).fileName(), GREEN);
        return;
    }
    // The result holds either a rule set or an error, so std::get cannot fail after the test
    // above. A syntax error gets advice on mending the rule; other failures show just the message.
    const auto& error = std::get<yara::CompileError>(result);
    if (error.syntax) {
        ui::critical(this, QStringLiteral("YARA Syntax Error"),
                     // The error names the file and line; the library is as it is, so
                     // no advice to upgrade it.
                     QStringLiteral("The YARA rule file has a syntax error:\n\n%1\n\nCommon issues:\n"
                                    "• Invalid field names in PE module\n"
                                    "• Incompatible YARA syntax\n\nSolutions:\n"
                                    "• Correct the rule at the line named above\n"
                                    "• Try a different rule file\n"
                                    "• Download updated rules from YARA repositories")
                         .arg(error.message));
    } else {
        ui::critical(this, QStringLiteral("Error"), QStringLiteral("Failed to load YARA rule:\n") + error.message);
    }
}

// Collects the rule files, compiles them together and sorts the outcome into four cases: every
// file invalid, no rules for another reason, a complete load, and a partial one. Only the last two
// reach accept_rules.
void YARAScannerWidget::load_rules_directory() {
    if (!yara_available_) return;
    const QString directory =
        ui::services().existing_directory(this, QStringLiteral("Select YARA Rules Directory"), QString());
    if (directory.isEmpty()) return;
    const QList<yara::RuleFile> files = yara::collect_rule_files(directory);
    if (files.isEmpty()) {
        ui::warning(this, QStringLiteral("No Rules"), QStringLiteral("No YARA rule files found in directory"));
        return;
    }
    // The callback just shows the syntax errors it is given; what was loaded is judged from the
    // returned outcome alone.
    const yara::DirectoryCompile outcome = yara::compile_rule_files(files, [this](const QString& message) {
        ui::warning(this, QStringLiteral("YARA Syntax Errors"),
                    QStringLiteral("Some rules have syntax errors:\n\n%1\n\n"
                                   "Attempting to load valid rules individually...\n\nThis may take a moment.")
                        .arg(message));
    });
    // Tested before the missing rule set below, so that a directory of nothing but broken files
    // gets advice rather than the general error.
    if (outcome.all_invalid) {
        ui::critical(this, QStringLiteral("All Rules Invalid"),
                     QStringLiteral("All %1 rule files have syntax errors.\n\nTry:\n"
                                    "• Update YARA: %2\n"
                                    "• Download fresh rules from YARA repositories\n"
                                    "• Use a different rule set")
                         .arg(QString::number(files.size()), UPGRADE_COMMAND));
        return;
    }
    // Must come before the uses of *outcome.rules further down, which need a value to be there.
    if (!outcome.rules) {
        ui::critical(this, QStringLiteral("Error"), QStringLiteral("Failed to load YARA rules:\n") + outcome.error);
        return;
    }
    if (!outcome.partial) {
        accept_rules(*outcome.rules,
                     QStringLiteral("✓ Loaded %1 rules from directory").arg(files.size()) +
                         directory_counts(files.size(), *outcome.rules),
                     GREEN);
        return;
    }
    const QString loaded = QString::number(outcome.valid);
    const QString failed = QString::number(outcome.failed);
    accept_rules(*outcome.rules,
                 QStringLiteral("✓ Loaded %1 rules\n⚠ Skipped %2 broken rules").arg(loaded, failed) +
                     directory_counts(outcome.valid, *outcome.rules),
                 AMBER);
    // Shown after accept_rules, so the rules are already in place while the message is open.
    ui::information(this, QStringLiteral("Partial Load Successful"),
                    QStringLiteral("Successfully loaded: %1 rules\nFailed to load: %2 rules\n\n"
                                   "You can still scan with the valid rules.")
                        .arg(loaded, failed));
}

// Runs on the calling thread, so the window does not respond until the scan returns. The guard
// also covers calls that do not come from the button.
void YARAScannerWidget::scan_file() {
    if (!yara_available_ || !rules || !filepath) return;
    // Bytes in memory win over the path, which may then be no more than a name.
    const yara::ScanResult result = image ? yara::scan_bytes(*rules, *image) : yara::scan_file(*rules, *filepath);
    // A failed scan returns before the results are touched, so the earlier report stays together
    // with the source label that names its file.
    if (const auto* error = std::get_if<QString>(&result)) {
        ui::critical(this, QStringLiteral("Error"), QStringLiteral("Scan failed:\n") + *error);
        return;
    }
    const auto& matches = std::get<QList<yara::RuleMatch>>(result);
    if (matches.isEmpty()) {
        results_text->setPlainText(
            QStringLiteral("✓ No YARA rules matched\n\nThe file does not match any loaded detection rules."));
        results_text->setStyleSheet(GREEN);
    } else {
        // Identifiers and metadata come from the rule files; as plain text, any markup in them is
        // shown rather than interpreted.
        results_text->setPlainText(match_report(matches));
        results_text->setStyleSheet(RED_BOLD);
    }
    // Set only after a finished scan, so the label goes with the text just shown and not with a
    // file opened later.
    results_source->set_source(*filepath);
}

}  // namespace lumen
