// Where the capability rules find API names: the sources of evidence. Each
// source is a function of the document that lists the API names it sees with
// the place each was seen. The rules only ever read the list, so a further
// source (.NET member references and P/Invoke declarations, the functions
// that call an import once code analysis is there) is one more function in
// api_sources() and no rule changes.
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "analysis/indicators.h"

namespace lumen {

class PEContents;

struct ApiOccurrence {
    QString lowered;  // the API name, lower-cased: what rules compare
    IndicatorEvidence evidence;
};

// The API names the table's rules look for, lower-cased: each name with its
// A and W forms, and the prefixes of names ending in "*"; and the texts of
// "starts:" and "ends:" entries, which a string must start or end with.
// Small tables of the first and last two characters and of the lengths let
// a string that cannot be one be passed over without a lookup.
class ApiNames {
public:
    ApiNames() = default;
    explicit ApiNames(const QList<CapabilityRule>& rules);

    // Whether `lowered` is one of the exact names (or their A/W forms).
    bool exact(std::string_view lowered) const {
        return lowered.size() >= 2 && lowered.size() < 64 && (lengths_ >> lowered.size() & 1) &&
               first_two_[pair(lowered[0], lowered[1])] && exact_.count(lowered) != 0;
    }
    const std::vector<std::string>& starts() const { return starts_; }
    const std::vector<std::string>& ends() const { return ends_; }
    // Whether some "starts:" text could begin with these two characters, or
    // some "ends:" text end with them.
    bool could_start(char a, char b) const { return start_two_[pair(a, b)]; }
    bool could_end(char a, char b) const { return end_two_[pair(a, b)]; }
    // Whether `lowered` matches `pattern` (a table name, lower-cased).
    static bool matches(const QString& pattern, const QString& lowered);
    // Whether a table name is a "starts:" or "ends:" text rather than an API.
    static bool is_text(const QString& name) {
        return name.startsWith(QLatin1String("starts:")) || name.startsWith(QLatin1String("ends:"));
    }

private:
    static size_t pair(char a, char b) { return size_t(uint8_t(a)) << 8 | uint8_t(b); }

    std::vector<std::string> names_;
    std::vector<std::string> starts_, ends_;
    std::unordered_set<std::string_view> exact_;
    std::vector<bool> first_two_ = std::vector<bool>(65536), start_two_ = std::vector<bool>(65536),
                      end_two_ = std::vector<bool>(65536);
    uint64_t lengths_ = 0;  // bit n: some exact name has n characters
};

struct ApiSourceContext {
    const PEContents& document;
    const ApiNames& wanted;
    // Names found by the sources before this one, lower-cased.
    const QSet<QString>& present;
};

using ApiSource = void (*)(const ApiSourceContext& context, QList<ApiOccurrence>& out);

struct NamedApiSource {
    const char* name;
    ApiSource source;
};

// The sources, in the order they run: imports, delay imports, API names
// found as strings (only names that no import already gives, each once,
// exact names only) and the first string that starts or ends with each
// "starts:" or "ends:" text.
const QList<NamedApiSource>& api_sources();

// Every source's occurrences for `document`, in source order.
QList<ApiOccurrence> collect_api_occurrences(const PEContents& document, const ApiNames& wanted);

}  // namespace lumen
