// A thin layer over libyara: compiling rule files and scanning a file.
// The library is initialised on first use and finalised when the process ends
// and the last rule set is gone. Include directives are honoured, no external
// variables are defined and scans have no time limit.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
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

struct MatchSpan {
    uint64_t offset = 0;  // from the start of the file
    uint64_t length = 0;
};

// One string of a rule with every match the library reports for it.
struct StringMatch {
    QString identifier;  // "$name" as written in the rule
    QList<MatchSpan> matches;
};

struct RuleMatch {
    QString identifier;         // without its namespace
    QString namespace_name;     // "default" for rules compiled without one
    QStringList tags;           // in declaration order
    QList<MetaEntry> metadata;  // in declaration order
    QList<StringMatch> strings; // strings with at least one match, in declaration order
};

using ScanResult = std::variant<QList<RuleMatch>, QString>;

// Scans the file at `path` as it is on disk now: the matching rules in the
// library's order, or the failure's description.
ScanResult scan_file(const RuleSet& rules, const QString& path);
// Scans bytes held in memory (a document that has no file of its own).
ScanResult scan_bytes(const RuleSet& rules, const QByteArray& bytes);

}  // namespace lumen::yara
