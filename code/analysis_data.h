// What a CodeAnalysis holds, for the code that makes one.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "code/code_analysis.h"
#include "model/string_table.h"

namespace lumen::code {

// An address with the name it is known by, sorted by address.
struct NamedAddress {
    uint32_t rva = 0;
    QString name;
};

struct StringStart {
    uint32_t rva = 0;
    uint32_t row = 0;  // in the document's strings table
};

struct CodeAnalysis::Data {
    std::vector<Function> functions;     // by start
    std::vector<Reference> references;   // by (to, from, kind)
    // Per reference, the place of its operand among the instruction's
    // references; and the references' indices ordered by (from, that place).
    std::vector<uint8_t> operand_places;
    std::vector<uint32_t> by_from;
    // Each by address; the first of equal addresses wins.
    std::vector<NamedAddress> import_slots;
    std::vector<NamedAddress> exports;
    std::vector<NamedAddress> sections;
    std::vector<StringStart> strings;
    StringTable string_table;  // shared with the document
    std::vector<uint32_t> counts_by_origin;
    uint64_t instruction_count = 0;
    QStringList notes;
};

// A string's name: its text in double quotes with C escapes, cut after
// `most` characters (marked by "...").
QString quoted_string(const QString& value, int most);

}  // namespace lumen::code
