/*
 * Turns tab-separated text into rows of attribute types and matches a type's namespace and name
 * against them. The parser splits text into lines and lines into columns, checks each column in
 * turn, and gives up at the first bad row. The built-in text goes through the same parser once,
 * and the result is shared for the life of the process. Lookup scans the rows in order, so a table
 * without rows matches nothing.
 */
#include "dotnet/telling_attributes.h"

#include <set>
#include <utility>

#include "dotnet/dotnet_attributes_data.h"
#include "dotnet/metadata.h"

namespace dotnet {
namespace {

// The loop runs one step past the end so the last part is pushed too. Empty parts are kept:
// "mark\t\tName\tsource" gives four, and an empty line gives one. The parts are views into the
// caller's text.
std::vector<std::string_view> split(std::string_view line, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t i = 0; i <= line.size(); ++i) {
        if (i == line.size() || line[i] == separator) {
            parts.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

bool identifier_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool identifier_char(char c) { return identifier_start(c) || (c >= '0' && c <= '9'); }

// "System.Reflection", "ConfusedByAttribute": identifiers joined by dots.
bool is_dotted_name(std::string_view text) {
    // True while the next character must begin an identifier, so "A..B" fails at its second dot
    // and "A." fails at the end.
    bool start = true;
    for (const char c : text) {
        if (c == '.' && !start) {
            start = true;
            continue;
        }
        if (start ? !identifier_start(c) : !identifier_char(c)) return false;
        start = false;
    }
    return !text.empty() && !start;
}

}  // namespace

bool TellingAttributes::telling(std::string_view ns, std::string_view name, uint8_t target_table) const {
    for (const TellingAttribute& row : rows) {
        // A name match alone does not end the scan, since a later row may hold the same name under
        // another namespace.
        if (name != row.name) continue;
        switch (row.kind) {
        case TellingAttribute::Kind::mark: return true;
        case TellingAttribute::Kind::attribute:
            if (ns == row.namespace_) return true;
            break;
        case TellingAttribute::Kind::assembly_attribute:
            if (ns == row.namespace_ && target_table == Assembly) return true;
            break;
        }
    }
    return false;
}

TellingAttributes parse_telling_attributes(std::string_view text) {
    TellingAttributes table;
    std::set<std::pair<std::string_view, std::string_view>> seen;
    unsigned number = 0;
    for (std::string_view line : split(text, '\n')) {
        // Counted before blank and comment lines are skipped, so errors give the line's place in
        // the whole text.
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        auto fail = [&](const std::string& what) {
            table.error = "line " + std::to_string(number) + ": " + what;
            // Rows already accepted are dropped too, so a caller never gets part of a table.
            table.rows.clear();
            return table;
        };
        const std::vector<std::string_view> columns = split(line, '\t');
        if (columns.size() != 4) return fail("expected 4 tab-separated columns, not " + std::to_string(columns.size()));
        TellingAttribute row;
        if (columns[0] == "attribute") row.kind = TellingAttribute::Kind::attribute;
        else if (columns[0] == "assembly attribute") row.kind = TellingAttribute::Kind::assembly_attribute;
        else if (columns[0] == "mark") row.kind = TellingAttribute::Kind::mark;
        else return fail("kind \"" + std::string(columns[0]) + "\" is not attribute, assembly attribute or mark");
        const bool mark = row.kind == TellingAttribute::Kind::mark;
        if (mark && !columns[1].empty()) return fail("a mark has no namespace");
        if (!mark && !is_dotted_name(columns[1]))
            return fail("namespace \"" + std::string(columns[1]) + "\" is not a dotted name");
        if (!is_dotted_name(columns[2]) || columns[2].find('.') != std::string_view::npos)
            return fail("name \"" + std::string(columns[2]) + "\" is not a type name");
        if (columns[3].find_first_not_of(' ') == std::string_view::npos) return fail("no source");
        // The kind is not in the key: one type listed as both attribute and assembly attribute
        // counts as a repeat.
        if (!seen.insert({columns[1], columns[2]}).second)
            return fail(std::string(columns[1]) + (mark ? "" : ".") + std::string(columns[2]) + " is listed twice");
        row.namespace_ = std::string(columns[1]);
        row.name = std::string(columns[2]);
        row.source = std::string(columns[3]);
        table.rows.push_back(std::move(row));
    }
    if (table.rows.empty()) table.error = "no rows";
    return table;
}

const TellingAttributes& telling_attributes() {
    // Initialised on the first call, once even when threads race.
    static const TellingAttributes table = [] {
        TellingAttributes t = parse_telling_attributes(detail::kDotnetAttributesTsv);
        if (!t.error.empty()) t.error = "resources/dotnet_attributes.tsv: " + t.error;
        return t;
    }();
    return table;
}

}  // namespace dotnet
