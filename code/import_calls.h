// The imports the analysed code calls or reads: per import slot, the
// instructions that refer to it and the functions they lie in. What the
// report lists and what the indicators take as evidence of an API's use.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/indicators.h"
#include "code/code_analysis.h"

namespace lumen {
class PEContents;
}

namespace lumen::code {

struct ImportCalls {
    QString dll;
    QString name;                    // "Ordinal_N" for one imported by ordinal
    std::optional<uint64_t> ordinal;
    bool delay_load = false;
    uint32_t slot = 0;               // RVA of its import address table slot
    uint32_t call_sites = 0;         // instructions that refer to the slot
    std::vector<uint32_t> callers;   // starts of the functions holding them, increasing
};

// Every import slot of the document: its imports, then its delay imports,
// the first of each slot; call_sites and callers left empty.
std::vector<ImportCalls> import_slots_of(const PEContents& document);

// In the order of import_slots_of; only those some instruction refers to.
std::vector<ImportCalls> imports_called(const PEContents& document, const CodeAnalysis& analysis);

// The same as the indicators' evidence: each import called, with the names
// of the functions that call it.
QList<ApiCallers> api_callers(const PEContents& document, const CodeAnalysis& analysis);

}  // namespace lumen::code
