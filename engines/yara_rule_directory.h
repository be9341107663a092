// The rule files under a directory, keyed by base name, for a directory load.
#pragma once

#include <QList>
#include <QString>

#include "engines/yara_engine.h"

namespace lumen::yara {

// Walks `directory` depth-first (each directory's files before its
// subdirectories, entries in the order the file system lists them), taking
// every non-directory whose name ends with ".yar" or ".yara" (case-sensitive).
// Entries are keyed by base name, which is also the namespace: a later
// namesake replaces the path and keeps the first one's place. Unreadable
// directories are skipped; symbolic links to directories are not followed.
QList<RuleFile> collect_rule_files(const QString& directory);

}  // namespace lumen::yara
