// The rule files under a directory, keyed by base name, for a directory load.
#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "engines/yara_engine.h"

namespace lumen::yara {

// Walks `directory` depth-first (each directory's files before its
// subdirectories, entries in the order the file system lists them), taking
// every non-directory whose name ends with ".yar" or ".yara" (case-sensitive).
// Entries are keyed by base name, which is also the namespace: a later
// namesake replaces the path and keeps the first one's place. Unreadable
// directories are skipped; symbolic links to directories are not followed.
QList<RuleFile> collect_rule_files(const QString& directory);

// The outcome of compiling a directory's rule files.
struct DirectoryCompile {
    std::optional<RuleSet> rules;  // set when a compile succeeded
    bool partial = false;          // the rules are the files that compiled on their own
    qsizetype valid = 0;           // of a partial load: files that compiled on their own
    qsizetype failed = 0;          // of a partial load: files that did not
    bool all_invalid = false;      // after a syntax error no file compiled on its own
    QString error;                 // any other failure of a compile (no rules then)
};

// Compiles `files` as one set, each into its own namespace. After a syntax
// error, `on_syntax_error` gets the compiler's message; then each file is
// compiled on its own and those that compile are compiled again as one set.
DirectoryCompile compile_rule_files(const QList<RuleFile>& files,
                                    const std::function<void(const QString& message)>& on_syntax_error);

}  // namespace lumen::yara
