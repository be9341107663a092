/*
 * Reads the image's own tables one after another and notes the function starts and names they
 * give. Most sources pass through one check that the address is executable, and may name the same
 * RVA several times. The closing step sorts the starts by RVA and origin and merges repeats, so
 * the enum order of FunctionOrigin decides which origin survives. Chained unwind entries are kept
 * apart as parts of the function at the head of their chain. Names go to separate lists per
 * source.
 */
#include "code/start_points.h"

#include <algorithm>
#include <map>

#include "model/pe_parser.h"

namespace lumen::code {

namespace {

constexpr uint8_t kSymbolExternal = 2;
constexpr uint8_t kSymbolStatic = 3;
// The symbol's type is masked with 0x30 before it is compared with this, so the basic type in the
// low bits does not matter.
constexpr uint16_t kSymbolFunctionType = 0x20;  // derived type "function" in bits 4-5
// How far a chain of unwind information is followed to its first entry.
constexpr int kMaxChain = 32;

}  // namespace

void sort_distinct(std::vector<NamedAddress>& names) {
    // The sort must be stable: among equal RVAs the name added first stays in front, and that is
    // the one unique keeps.
    std::stable_sort(names.begin(), names.end(), [](const NamedAddress& a, const NamedAddress& b) { return a.rva < b.rva; });
    names.erase(std::unique(names.begin(), names.end(),
                            [](const NamedAddress& a, const NamedAddress& b) { return a.rva == b.rva; }),
                names.end());
}

StartPoints gather_start_points(const PEContents& document, const CodeImage& image) {
    StartPoints out;
    // The range is tested before narrowing, or 0x100001000 would pass as 0x1000.
    auto usable = [&](uint64_t rva) { return rva <= UINT32_MAX && image.executable(uint32_t(rva)); };
    auto add = [&](uint64_t rva, FunctionOrigin origin, std::optional<uint32_t> end = {}) {
        if (usable(rva)) out.starts.push_back({uint32_t(rva), origin, end});
    };
    const pecoff::PEFile& pe = document.pe();

    const uint32_t entry_point = pe.optional_header().address_of_entry_point;
    // An entry point of zero means the image has none, as a DLL may.
    if (entry_point != 0 && usable(entry_point)) {
        out.entry_point = entry_point;
        add(entry_point, FunctionOrigin::entry_point);
    }
    for (const ExportEntry& symbol : document.exports()) {
        // A forwarded export points to the name of a function in another module, not to code here.
        if (symbol.forwarder || !usable(symbol.address)) continue;
        add(symbol.address, FunctionOrigin::export_);
        out.export_names.push_back({uint32_t(symbol.address), symbol.name});
    }
    if (const auto& tls = document.tls()) {
        int number = 0;
        for (const uint64_t va : tls->callbacks) {
            const auto rva = image.rva_of(va);
            if (rva && usable(*rva)) {
                add(*rva, FunctionOrigin::tls_callback);
                out.tls_names.push_back({*rva, QStringLiteral("tls_callback_%1").arg(number)});
            }
            // Counted for skipped callbacks too, so the number is the place in the TLS list: if
            // the first is not usable, the second is still tls_callback_1.
            ++number;
        }
    }

    const pecoff::ExceptionDirectoryResult& exceptions = document.data_directories().exceptions();
    std::map<uint32_t, const pecoff::X64ExceptionEntry*> by_begin;
    // Built in full before the loop below, because a chain may lead to an entry that comes later.
    // Of entries with the same begin, the first is kept.
    for (const pecoff::X64ExceptionEntry& entry : exceptions.x64) by_begin.emplace(entry.function.begin_address, &entry);
    for (const pecoff::X64ExceptionEntry& entry : exceptions.x64) {
        const pecoff::RuntimeFunction& function = entry.function;
        if (entry.unwind && entry.unwind->chained) {
            // Follow the chain to the entry that is no part of another.
            uint32_t parent = entry.unwind->chained->begin_address;
            // Ends at an entry that is not chained or not in the table; the step limit ends a
            // chain that runs in a circle. With 0x3000 chained to 0x2000 and that to 0x1000, the
            // part at 0x3000 gets the parent 0x1000.
            for (int step = 0; step < kMaxChain; ++step) {
                const auto it = by_begin.find(parent);
                if (it == by_begin.end() || !it->second->unwind || !it->second->unwind->chained) break;
                parent = it->second->unwind->chained->begin_address;
            }
            // A chain that leads back to its own begin names no other function, so the entry is
            // treated below as a start of its own.
            if (parent != function.begin_address && usable(function.begin_address)) {
                out.parts.push_back({function.begin_address, parent});
                continue;
            }
        }
        // An entry whose end is not after its begin describes no code and is passed over.
        if (function.end_address > function.begin_address)
            add(function.begin_address, FunctionOrigin::exception_directory, function.end_address);
    }
    for (const pecoff::Arm64ExceptionEntry& entry : exceptions.arm64) {
        const std::optional<uint32_t> end =
            entry.function_length ? std::optional<uint32_t>(entry.begin_address + *entry.function_length) : std::nullopt;
        // ARM64 code is not decoded: its starts are listed wherever they lie.
        if (entry.begin_address < image.size_of_image())
            out.starts.push_back({entry.begin_address, FunctionOrigin::exception_directory, end});
    }

    if (const auto& load_config = document.data_directories().load_config)
        for (const pecoff::GuardEntry& entry : load_config->config.guard_cf_functions.entries)
            add(entry.rva, FunctionOrigin::guard_cf);

    if (const auto& symbols = document.data_directories().symbols) {
        const auto& sections = pe.sections();
        for (const pecoff::CoffSymbol& symbol : symbols->symbols) {
            if (symbol.storage_class != kSymbolExternal && symbol.storage_class != kSymbolStatic) continue;
            // Section numbers count from 1. Zero and negative numbers are the COFF marks for
            // symbols in no section, such as undefined or absolute ones.
            if (symbol.section_number < 1 || size_t(symbol.section_number) > sections.size()) continue;
            const bool function_type = (symbol.type & 0x30) == kSymbolFunctionType;
            // A static symbol with auxiliary records and no function type
            // defines a section, not a function.
            if (!function_type && (symbol.aux_count != 0 || symbol.name.empty() || symbol.name[0] == '.')) continue;
            // The symbol's value is an offset into its section: 0x40 in a section at 0x1000 is RVA
            // 0x1040.
            const uint64_t rva = uint64_t(sections[size_t(symbol.section_number) - 1].virtual_address) + symbol.value;
            if (!usable(rva)) continue;
            add(rva, FunctionOrigin::coff_symbol);
            out.symbol_names.push_back({uint32_t(rva), QString::fromUtf8(symbol.name.data(), qsizetype(symbol.name.size()))});
        }
    }

    std::stable_sort(out.starts.begin(), out.starts.end(), [](const StartPoint& a, const StartPoint& b) {
        return a.rva != b.rva ? a.rva < b.rva : a.origin < b.origin;
    });
    // The first of each RVA has the first origin; an exception directory
    // end found under a later origin still holds.
    std::vector<StartPoint> distinct;
    for (const StartPoint& start : out.starts) {
        if (!distinct.empty() && distinct.back().rva == start.rva) {
            // If the entry point at 0x1000 has no end but the exception directory gives 0x1080 for
            // the same RVA, the result is one start with the entry point's origin and the end
            // 0x1080. An end already present is not replaced.
            if (!distinct.back().end && start.end) distinct.back().end = start.end;
            continue;
        }
        distinct.push_back(start);
    }
    out.starts = std::move(distinct);
    std::sort(out.parts.begin(), out.parts.end(), [](const ChainedPart& a, const ChainedPart& b) { return a.rva < b.rva; });
    // Each list is made distinct by itself, so an address may still have an export name and a
    // symbol name side by side.
    for (auto* names : {&out.export_names, &out.tls_names, &out.symbol_names}) sort_distinct(*names);
    return out;
}

}  // namespace lumen::code
