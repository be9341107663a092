// Where the capability rules find API names: the sources of evidence. Each
// source is a function of the document that lists the API names it sees with
// the place each was seen. The rules only ever read the list, so a further
// source (the functions that call an import once code analysis is there) is
// one more function in api_sources() and no rule changes.
//
// A managed file adds two: its P/Invoke declarations, whose entry points are
// native API names like imports, and its .NET member references, named
// "Namespace.Type::Member(ParameterTypes)" (lower-cased), which only the
// table's managed names match.
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <array>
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
    // An import's or delay import's text is left empty here and written
    // when it becomes an indicator's evidence.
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
               test(first_two_, pair(lowered[0], lowered[1])) && exact_.count(lowered) != 0;
    }
    const std::vector<std::string>& starts() const { return starts_; }
    const std::vector<std::string>& ends() const { return ends_; }
    // Whether some "starts:" text could begin with these two characters, or
    // some "ends:" text end with them.
    bool could_start(char a, char b) const { return test(start_two_, pair(a, b)); }
    bool could_end(char a, char b) const { return test(end_two_, pair(a, b)); }
    // No string shorter or longer than these can match anything.
    size_t shortest() const { return shortest_; }
    size_t longest() const { return longest_; }
    // Whether `lowered` matches `pattern` (a table name, lower-cased).
    static bool matches(const QString& pattern, const QString& lowered);
    // Whether a table name is a "starts:" or "ends:" text rather than an API.
    static bool is_text(const QString& name) {
        return name.startsWith(QLatin1String("starts:")) || name.startsWith(QLatin1String("ends:"));
    }
    // Whether a table name (or an occurrence's key) is a managed name:
    // "System.Net.WebClient::DownloadString", "System.Reflection.Emit.*".
    // Native API names hold neither a dot nor "::".
    static bool is_managed(const QString& name) {
        return !is_text(name) && (name.contains(QLatin1Char('.')) || name.contains(QLatin1String("::")));
    }
    // Whether a member reference's key (lower-cased) could match one of the
    // managed names: only those become occurrences.
    bool managed_wanted(const QString& lowered) const;
    // Whether a member of the type `lowered` ("system.net.webclient", ASCII
    // lower-cased) could: a quick test made once per type.
    bool managed_type_wanted(const std::string& lowered) const;

private:
    using PairSet = std::array<uint64_t, 1024>;  // one bit per pair of characters
    static size_t pair(char a, char b) { return size_t(uint8_t(a)) << 8 | uint8_t(b); }
    static bool test(const PairSet& set, size_t bit) { return set[bit >> 6] >> (bit & 63) & 1; }
    void add_managed(const QString& lowered);
    void add_managed_prefix(const QString& lowered);
    static void set(PairSet& set, size_t bit) { set[bit >> 6] |= uint64_t(1) << (bit & 63); }

    std::vector<std::string> names_;
    std::vector<std::string> starts_, ends_;
    QSet<QString> managed_;             // managed names without "*"
    QStringList managed_prefixes_;      // managed names ending in "*", the "*" cut
    std::unordered_set<std::string> managed_types_;  // the types of managed_
    std::vector<std::string> managed_prefix_texts_;   // managed_prefixes_
    std::unordered_set<std::string_view> exact_;
    PairSet first_two_{}, start_two_{}, end_two_{};
    uint64_t lengths_ = 0;  // bit n: some exact name has n characters
    size_t shortest_ = SIZE_MAX, longest_ = 0;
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

// The sources, in the order they run: imports, delay imports, P/Invoke
// declarations, .NET member references (those a managed name of the table
// matches), API names found as strings (only names that no source before
// gives, each once, exact names only) and the first string that starts or
// ends with each "starts:" or "ends:" text.
const QList<NamedApiSource>& api_sources();

// Every source's occurrences for `document`, in source order.
QList<ApiOccurrence> collect_api_occurrences(const PEContents& document, const ApiNames& wanted);

}  // namespace lumen
