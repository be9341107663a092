/*
 * Gathers the rule files of a directory tree and compiles them into one set, keeping what it can
 * when some are broken. collect_rule_files gives a list in which each base name occurs once, so it
 * can serve as a namespace; compile_rule_files takes such a list, tries it whole, and only after a
 * syntax error sorts out the files that compile alone.
 */
#include "engines/yara_rule_directory.h"

#include <QFile>
#include <QHash>
#include <filesystem>
#include <system_error>
#include <vector>

namespace lumen::yara {
namespace fs = std::filesystem;

namespace {

bool is_rule_file_name(const QString& name) {
    return name.endsWith(QLatin1String(".yar")) || name.endsWith(QLatin1String(".yara"));
}

}  // namespace

QList<RuleFile> collect_rule_files(const QString& directory) {
    QList<RuleFile> files;
    // Maps a base name to its index in files. Entries are only appended or overwritten, so an
    // index stays valid.
    QHash<QString, qsizetype> position;
    // An explicit stack keeps deep trees off the call stack; subdirectories are
    // pushed in reverse so they are visited in listing order.
    std::vector<fs::path> pending{fs::path(QFile::encodeName(directory).toStdString())};
    while (!pending.empty()) {
        const fs::path current = pending.back();
        pending.pop_back();
        std::error_code error;
        fs::directory_iterator entries(current, error);
        if (error) continue;
        std::vector<fs::path> subdirectories;
        for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
            if (error) break;
            const fs::directory_entry& entry = *entries;
            std::error_code status_error;
            // Does not follow links, so a link to a parent directory cannot send the walk round in
            // circles.
            const fs::file_status own_status = entry.symlink_status(status_error);
            if (fs::is_directory(own_status)) {
                subdirectories.push_back(entry.path());
                continue;
            }
            // A link to a file, or a dangling one, passes on to the name test.
            if (fs::is_symlink(own_status) && fs::is_directory(entry.status(status_error))) continue;
            const QString name = QFile::decodeName(entry.path().filename().native().c_str());
            if (!is_rule_file_name(name)) continue;
            const QString path = QFile::decodeName(entry.path().native().c_str());
            if (const auto found = position.constFind(name); found != position.constEnd()) {
                // With a/x.yar met before b/x.yar, the entry keeps its place but now points to
                // b/x.yar.
                files[*found].path = path;
            } else {
                position.insert(name, files.size());
                files.append({name, path});
            }
        }
        pending.insert(pending.end(), subdirectories.rbegin(), subdirectories.rend());
    }
    return files;
}

DirectoryCompile compile_rule_files(const QList<RuleFile>& files,
                                    const std::function<void(const QString& message)>& on_syntax_error) {
    DirectoryCompile outcome;
    CompileResult result = compile_files(files);
    if (const auto* error = std::get_if<CompileError>(&result); error && error->syntax) {
        on_syntax_error(error->message);
        QList<RuleFile> valid;
        for (const RuleFile& file : files) {
            // Only success counts here; the rule set is discarded. A file that cannot be opened
            // counts as failed too.
            if (std::holds_alternative<RuleSet>(compile_file(file.path))) valid.append(file);
        }
        if (valid.isEmpty()) {
            outcome.all_invalid = true;
            return outcome;
        }
        outcome.partial = true;
        outcome.valid = valid.size();
        outcome.failed = files.size() - valid.size();
        result = compile_files(valid);
    }
    if (const auto* error = std::get_if<CompileError>(&result)) {
        // The second compile can fail as well, and then there are no rules to call partial.
        outcome.partial = false;
        outcome.error = error->message;
    } else {
        outcome.rules = std::get<RuleSet>(result);
    }
    return outcome;
}

}  // namespace lumen::yara
