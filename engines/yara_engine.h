// A thin layer over libyara: compiling rule files and scanning a file.
// The library is initialised on first use and finalised when the process ends
// and the last rule set is gone. Include directives are honoured, no external
// variables are defined and scans have no time limit.
#pragma once

#include <QList>
#include <QString>
#include <cstdint>
#include <memory>
#include <variant>

struct YR_RULES;

namespace lumen::yara {

class Library;

// Compiled rules; copies share the same compiled set.
class RuleSet {
public:
    RuleSet(std::shared_ptr<Library> library, YR_RULES* rules);
    YR_RULES* get() const { return rules_.get(); }

private:
    std::shared_ptr<Library> library_;  // declared first: outlives the rules
    std::shared_ptr<YR_RULES> rules_;
};

struct CompileError {
    bool syntax = false;  // the compiler rejected the text; otherwise e.g. an unopenable file
    QString message;      // for a syntax error "{file}({line}): {message}"
};

struct RuleFile {
    QString namespace_name;
    QString path;
};

using CompileResult = std::variant<RuleSet, CompileError>;

// One rule file into the default namespace.
CompileResult compile_file(const QString& path);
// Each file into its own namespace, in order; the first failure ends the compile.
CompileResult compile_files(const QList<RuleFile>& files);

using MetaValue = std::variant<QString, int64_t, bool>;

struct MetaEntry {
    QString key;
    MetaValue value;
};

struct RuleMatch {
    QString identifier;         // without its namespace
    QList<MetaEntry> metadata;  // in declaration order
    int matched_strings = 0;    // strings with at least one match, each counted once
};

using ScanResult = std::variant<QList<RuleMatch>, QString>;

// Scans the file at `path` as it is on disk now: the matching rules in the
// library's order, or the failure's description.
ScanResult scan_file(const RuleSet& rules, const QString& path);

}  // namespace lumen::yara
