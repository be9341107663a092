// The custom attributes worth showing and the marks obfuscators leave: a
// data file (resources/dotnet_attributes.tsv, each row with its source)
// built into the library. The table is parsed and validated on first use;
// a table that fails gives its error and no rows, so no attribute is shown.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dotnet {

struct TellingAttribute {
    enum class Kind { attribute, assembly_attribute, mark };
    Kind kind = Kind::attribute;
    std::string namespace_;  // empty for a mark
    std::string name;
    std::string source;
};

struct TellingAttributes {
    std::vector<TellingAttribute> rows;
    std::string error;  // the first fault, naming its line; empty when valid

    // Whether an attribute of this type, set on a row of `target_table`, is
    // one to show.
    bool telling(std::string_view ns, std::string_view name, uint8_t target_table) const;
};

// Parses and validates the table's text: four tab-separated columns per
// row, a known kind, names that are dotted identifiers, a namespace exactly
// when the kind is not a mark, a source, and no row twice.
TellingAttributes parse_telling_attributes(std::string_view text);

// The built-in table.
const TellingAttributes& telling_attributes();

}  // namespace dotnet
