// The YARA rules of a report, compiled once before any file is read, as the
// YARA tab compiles a rule file or a rules directory.
#pragma once

#include <QString>
#include <functional>
#include <variant>

#include "engines/yara_engine.h"

namespace lumen::report {

// The rules at `path` (a rule file, or a directory of rule files), or why they
// cannot be used. A directory in which only some files compile loads those,
// and `warn` says so, as it says which syntax error started the fall-back.
std::variant<yara::RuleSet, QString> load_rules(const QString& path, const std::function<void(const QString&)>& warn);

}  // namespace lumen::report
