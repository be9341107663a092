// The PE/COFF reader on arbitrary bytes: open, walk every parsed structure,
// read what it points at, close.
#include <algorithm>

#include "fuzz/fuzz_file.h"
#include "pecoff/limits.h"
#include "pecoff/pe_file.h"

namespace {

// Exercises the PE reader in three stages: what opening the file parsed, the readers that run on
// demand, and the state after closing. The entry point drives them, using a recursive walk for the
// resource tree and one function for the on-demand readers, which must run before the close. A
// broken promise traps, while input that fails to open ends the run normally if it comes with an
// error text. Sizes and names are added up so that results get used, and the sum is masked away at
// the end.
size_t walk(const pecoff::PEFile& pe, const pecoff::ResourceDirectory& dir, int depth) {
    size_t total = 0;
    for (const auto& e : dir.entries) {
        total += e.name.size();
        if (e.subdirectory) {
            // The root is walked at depth 1, so a directory at depth 9 is accepted, but a
            // subdirectory inside it traps.
            if (depth > 8) __builtin_trap();  // the reader bounds the depth
            total += walk(pe, *e.subdirectory, depth + 1);
        }
        if (e.data) {
            // A data entry may point where nothing can be read; that is no failure, it just adds
            // nothing.
            if (auto bytes = pe.read_rva(e.data->offset_to_data, e.data->size)) total += bytes->size();
        }
    }
    return total;
}

// Every reader run on demand, with what each promises about its result.
size_t read_on_demand(const pecoff::PEFile& pe, size_t size) {
    size_t total = 0;
    const auto lc = pe.read_load_config();
    // The cap on bytes read depends on the optional header's format: 0x140 for PE32+, 0xC0
    // otherwise.
    if (lc.config.bytes_read > (pe.optional_header().is_pe32_plus() ? 0x140u : 0xC0u)) __builtin_trap();
    for (const auto* t : {&lc.config.guard_cf_functions, &lc.config.guard_address_taken_iat_entries,
                          &lc.config.guard_long_jump_targets, &lc.config.guard_eh_continuations}) {
        // A table may hold fewer entries than it declares, never more, and its entries together
        // may span at most 4 GiB.
        if (t->entries.size() > t->declared_count || t->entries.size() * t->entry_size > 0x100000000ull)
            __builtin_trap();
        for (const auto& e : t->entries) total += e.rva + e.extra;
    }
    total += lc.config.se_handlers.size();
    for (const auto& n : pecoff::guard_flag_names(uint32_t(lc.config.guard_flags.value_or(0)))) total += n.size();

    const auto ex = pe.read_exception_directory();
    for (const auto& e : ex.x64) {
        if (e.chain_depth > pecoff::limits::kMaxUnwindChain) __builtin_trap();
        total += e.unwind ? e.unwind->code_count : 0;
    }
    for (const auto& e : ex.arm64) total += e.function_length.value_or(0);

    for (const auto& d : pe.read_delay_imports().descriptors) {
        if (d.functions.size() > pecoff::limits::kMaxImportsPerDll) __builtin_trap();
        total += d.dll_name.size();
        for (const auto& f : d.functions) total += f.name.size() + f.iat_rva;
    }
    for (const auto& d : pe.read_bound_imports().descriptors) {
        // The declared count is only an upper bound: a list cut short passes.
        if (d.forwarders.size() > d.number_of_forwarder_refs) __builtin_trap();
        total += d.module_name.size();
    }

    const auto relocations = pe.read_relocations();
    uint64_t entries = 0, by_type = 0;
    for (const auto& b : relocations.blocks) {
        // Blocks must slice the shared entry list without gap or overlap: after blocks of 3 and 5
        // entries, the next one starts at 8. The 8-byte minimum is the size of a block's own
        // header.
        if (b.first_entry != entries || b.block_size < 8) __builtin_trap();
        entries += b.entry_count;
    }
    for (const uint64_t n : relocations.count_by_type) by_type += n;
    // Entries may come from zero-filled bytes too; the parse budget bounds them.
    const uint64_t budget = std::max<uint64_t>(pecoff::limits::kMinParseBudget, pecoff::limits::kParseBudgetPerFileByte * size);
    // The blocks' counts, the list's length and the per-type tallies must all agree. For small
    // files the budget is the fixed minimum, since the per-byte share only takes over once it is
    // larger.
    if (entries != relocations.entries.size() || by_type != entries ||
        entries * sizeof(pecoff::RelocationEntry) > budget)
        __builtin_trap();
    for (const auto& e : relocations.entries)
        total += pecoff::relocation_type_name(e.type(), pe.coff_header().machine).size();

    const auto symbols = pe.read_symbol_table();
    // A COFF symbol record takes 18 bytes, so 10 records need a file of at least 180. There can be
    // fewer symbols than records because auxiliary records count as records too.
    if (symbols.symbols.size() > symbols.records_read || uint64_t(symbols.records_read) * 18 > size) __builtin_trap();
    // One long-name slot per section, so both lists can share an index.
    if (symbols.section_long_names.size() != pe.sections().size()) __builtin_trap();
    for (const auto& s : symbols.symbols) total += s.name.size();

    total += pe.read_value_directories().notes.size();
    // The load config is passed by pointer, or as null when the image has none, so the result read
    // at the top must stay alive until here.
    const auto mitigations =
        pecoff::summarize_mitigations(pe.mitigation_inputs(lc.present ? &lc.config : nullptr));
    for (const auto& m : mitigations)
        if (m.reason.empty()) __builtin_trap();
    return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static lumen::fuzz::FuzzFile file;
    std::string error;
    auto pe = pecoff::PEFile::open(file.write(data, size), error);
    if (!pe) {
        if (error.empty()) __builtin_trap();  // every failure says why
        return 0;
    }
    size_t total = 0;
    for (const auto& s : pe->sections()) {
        auto bytes = pe->section_data(s);
        // Every section has to give a result, even if it is empty, and none may be larger than the
        // file.
        if (!bytes || bytes->size() > size) __builtin_trap();
        total += bytes->size();
        if (auto offset = pe->rva_to_offset(s.virtual_address)) total += *offset & 1;
    }
    for (const auto& d : pe->imports())
        for (const auto& t : d.thunks) total += t.name.size() + t.iat_address;
    for (const auto& s : pe->exports().symbols) total += s.name ? s.name->size() : 0;
    if (const auto* root = pe->resource_root()) total += walk(*pe, *root, 1);
    for (const auto& c : pe->certificates())
        if (c.file_offset >= size) __builtin_trap();
    total += pe->has_certificate_table();
    total += read_on_demand(*pe, size);
    // Closing comes last because the calls above still read the file. The object stays usable
    // afterwards, but its readers must then report nothing.
    pe->close();
    if (pe->read_relocations().present) __builtin_trap();
    if (pe->read_at(0, 1)) __builtin_trap();
    // Always 0, the value libFuzzer expects from a normal run.
    return int(total & 0);
}
