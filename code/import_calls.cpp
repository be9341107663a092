/*
 * Lists the import address table slots of a document and joins them with the analysis's references
 * to tell which functions use each import. Data flows one way: import_slots_of gives the slots,
 * imports_called adds counts and callers and drops unreferenced imports, and api_callers turns the
 * callers' addresses into names.
 */
#include "code/import_calls.h"

#include <algorithm>

#include "model/pe_parser.h"

namespace lumen::code {

std::vector<ImportCalls> import_slots_of(const PEContents& document) {
    std::vector<ImportCalls> out;
    const pecoff::PEFile& pe = document.pe();
    // An import's address is the stored ImageBase plus its slot's RVA.
    const uint64_t base = pe.optional_header().image_base;
    const uint64_t size = pe.optional_header().size_of_image;
    std::vector<uint32_t> seen;
    // Keeps `seen` sorted for the search. The first entry to claim a slot wins, so an ordinary
    // import goes before a delay import.
    auto first_time = [&](uint32_t slot) {
        const auto it = std::lower_bound(seen.begin(), seen.end(), slot);
        if (it != seen.end() && *it == slot) return false;
        seen.insert(it, slot);
        return true;
    };
    for (const ImportEntry& entry : document.imports()) {
        // Testing against the base first keeps the unsigned subtraction from wrapping. Address
        // 0x140002000 with base 0x140000000 gives slot 0x2000.
        if (!entry.address || *entry.address < base || *entry.address - base >= size) continue;
        const uint32_t slot = uint32_t(*entry.address - base);
        if (first_time(slot)) out.push_back({entry.dll, entry.function, entry.ordinal, false, slot, 0, {}});
    }
    for (const DelayImportEntry& entry : document.data_directories().delay_imports) {
        if (entry.iat_rva >= size) continue;
        const uint32_t slot = uint32_t(entry.iat_rva);
        if (first_time(slot)) out.push_back({entry.dll, entry.function, entry.ordinal, true, slot, 0, {}});
    }
    return out;
}

std::vector<ImportCalls> imports_called(const PEContents& document, const CodeAnalysis& analysis) {
    std::vector<ImportCalls> out;
    for (ImportCalls entry : import_slots_of(document)) {
        const std::vector<Reference> references = analysis.references_to(entry.slot);
        if (references.empty()) continue;
        for (const Reference& reference : references) {
            // Counts each reference whatever its kind, even one outside any function, which adds
            // no caller.
            ++entry.call_sites;
            if (const Function* function = analysis.function_containing(reference.from))
                entry.callers.push_back(function->start);
        }
        // A function that refers to the slot twice was added twice: references from functions
        // 0x1000, 0x1000 and 0x2000 leave three sites but two callers.
        std::sort(entry.callers.begin(), entry.callers.end());
        entry.callers.erase(std::unique(entry.callers.begin(), entry.callers.end()), entry.callers.end());
        out.push_back(std::move(entry));
    }
    return out;
}

QList<ApiCallers> api_callers(const PEContents& document, const CodeAnalysis& analysis) {
    QList<ApiCallers> out;
    for (const ImportCalls& import : imports_called(document, analysis)) {
        ApiCallers api{import.dll, import.name, {}};
        for (const uint32_t start : import.callers)
            if (const Function* function = analysis.function_at(start)) api.callers.append(function->name);
        out.append(std::move(api));
    }
    return out;
}

}  // namespace lumen::code
