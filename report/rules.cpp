/*
 * Turns a path into compiled YARA rules, or into a message saying why there are none. Anything but
 * a directory is compiled as a single file, so a path that does not exist also ends in that
 * compiler's error. A directory's files are collected and compiled together, and problems that
 * still leave usable rules go to `warn` instead of the result.
 */
#include "report/rules.h"

#include <QFileInfo>

#include "engines/yara_rule_directory.h"

namespace lumen::report {

std::variant<yara::RuleSet, QString> load_rules(const QString& path,
                                                const std::function<void(const QString&)>& warn) {
    if (!QFileInfo(path).isDir()) {
        yara::CompileResult result = yara::compile_file(path);
        // `rules` points into the local result, so the set is moved out of it explicitly.
        if (auto* rules = std::get_if<yara::RuleSet>(&result)) return std::move(*rules);
        const auto& error = std::get<yara::CompileError>(result);
        return (error.syntax ? QStringLiteral("The YARA rule file has a syntax error:\n")
                             : QStringLiteral("Failed to load YARA rule:\n")) +
               error.message;
    }
    const QList<yara::RuleFile> files = yara::collect_rule_files(path);
    if (files.isEmpty()) return QStringLiteral("No YARA rule files found in directory");
    yara::DirectoryCompile outcome = yara::compile_rule_files(files, [&](const QString& message) {
        warn(QStringLiteral("Some rules have syntax errors:\n%1\nAttempting to load valid rules individually...")
                 .arg(message));
    });
    // Checked before the missing rules below, so that this case gets its own message with the file
    // count.
    if (outcome.all_invalid) return QStringLiteral("All %1 rule files have syntax errors.").arg(files.size());
    if (!outcome.rules) return QStringLiteral("Failed to load YARA rules:\n") + outcome.error;
    if (outcome.partial)
        warn(QStringLiteral("Loaded %1 rules, skipped %2 broken rules").arg(outcome.valid).arg(outcome.failed));
    return std::move(*outcome.rules);
}

}  // namespace lumen::report
