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
// "text:" entries, which a string must contain.
class ApiNames {
public:
    ApiNames() = default;
    explicit ApiNames(const QList<CapabilityRule>& rules);

    // Whether `lowered` is one of the exact names (or their A/W forms).
    bool exact(std::string_view lowered) const { return exact_.count(lowered) != 0; }
    // Whether a string of `length` characters starting with `first` could be one.
    bool could_be(char first, size_t length) const {
        return length >= min_length_ && length <= max_length_ && first_[uint8_t(first)];
    }
    // The texts of "text:" entries, without the prefix.
    const std::vector<std::string>& texts() const { return texts_; }
    // Whether `lowered` matches `pattern` (a table name, lower-cased).
    static bool matches(const QString& pattern, const QString& lowered);
    static bool is_text(const QString& lowered) { return lowered.startsWith(QLatin1String("text:")); }

private:
    std::vector<std::string> names_;
    std::vector<std::string> texts_;
    std::unordered_set<std::string_view> exact_;
    bool first_[256] = {};
    size_t min_length_ = SIZE_MAX;
    size_t max_length_ = 0;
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
// exact names only) and the first string holding each "text:" text.
const QList<NamedApiSource>& api_sources();

// Every source's occurrences for `document`, in source order.
QList<ApiOccurrence> collect_api_occurrences(const PEContents& document, const ApiNames& wanted);

}  // namespace lumen
