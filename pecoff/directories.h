// Records of the data directories PEFile reads on demand (PEFile::read_*):
// load configuration, exception data, delay-load and bound imports, base
// relocations, the COFF symbol and string tables, the directories that hold
// only a value, and the inputs of the mitigations summary. Plain C++17.
//
// Each read_* call walks its directory afresh through the same bounds checks
// as the eager parsers and returns a value; what it skipped, cut or read
// unusually is in that value's `notes`, never in PEFile::warnings().
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pecoff {

// ---------------------------------------------------------------------------
// Load configuration

// One entry of a Control Flow Guard table (functions, address-taken IAT
// entries, long jump targets, EH continuation targets): an RVA, then the
// extra bytes GuardFlags' stride gives every entry (bits 28-31), of which the
// first four are kept here, little-endian (the first is the entry's flags:
// 0x1 suppressed, 0x2 export suppressed, 0x4 language handler, 0x8 XFG).
struct GuardEntry {
    uint32_t rva = 0;
    uint32_t extra = 0;
};

struct GuardTable {
    std::optional<uint32_t> rva;      // the table's VA field as an RVA, when it points into the image
    uint64_t declared_count = 0;      // the count field as stored
    uint32_t entry_size = 4;          // 4 + the stride's extra bytes
    std::vector<GuardEntry> entries;  // as many as the image holds, at most declared_count
};

// IMAGE_LOAD_CONFIG_DIRECTORY32/64. Every field is set when the structure's
// Size covers it whole and the image holds it (the directory entry's size is
// not what the Windows loader goes by); VA fields hold the VA as stored
// (to_rva() converts).
struct LoadConfig {
    uint32_t size = 0;        // the structure's own Size field
    uint32_t bytes_read = 0;  // bytes of it read: Size, cut to the known fields and to what the image holds
    uint64_t image_base = 0;
    uint32_t size_of_image = 0;

    std::optional<uint64_t> time_date_stamp, major_version, minor_version, global_flags_clear, global_flags_set,
        critical_section_default_timeout, decommit_free_block_threshold, decommit_total_free_threshold,
        lock_prefix_table, maximum_allocation_size, virtual_memory_threshold, process_heap_flags, process_affinity_mask,
        csd_version, dependent_load_flags, edit_list, security_cookie, se_handler_table, se_handler_count,
        guard_cf_check_function_pointer, guard_cf_dispatch_function_pointer, guard_cf_function_table,
        guard_cf_function_count, guard_flags, code_integrity_flags, code_integrity_catalog,
        code_integrity_catalog_offset, code_integrity_reserved, guard_address_taken_iat_entry_table,
        guard_address_taken_iat_entry_count, guard_long_jump_target_table, guard_long_jump_target_count,
        dynamic_value_reloc_table, chpe_metadata_pointer, guard_rf_failure_routine,
        guard_rf_failure_routine_function_pointer, dynamic_value_reloc_table_offset, dynamic_value_reloc_table_section,
        reserved2, guard_rf_verify_stack_pointer_function_pointer, hot_patch_table_offset, reserved3,
        enclave_configuration_pointer, volatile_metadata_pointer, guard_eh_continuation_table,
        guard_eh_continuation_count, guard_xfg_check_function_pointer, guard_xfg_dispatch_function_pointer,
        guard_xfg_table_dispatch_function_pointer, cast_guard_os_determined_failure_mode, guard_memcpy_function_pointer;

    // Safe exception handlers (PE32 only): RVAs, as many as the image holds.
    std::vector<uint32_t> se_handlers;
    GuardTable guard_cf_functions;
    GuardTable guard_address_taken_iat_entries;
    GuardTable guard_long_jump_targets;
    GuardTable guard_eh_continuations;

    // The RVA of a VA that lies inside the image (image base to image base +
    // SizeOfImage); nothing for 0 and for a VA outside it.
    std::optional<uint32_t> to_rva(std::optional<uint64_t> va) const;
};

// Names of the IMAGE_GUARD_* bits set in `guard_flags`, in bit order; a set
// bit without a name is given as "0x...". The stride (bits 28-31) is not a
// flag and is left out.
std::vector<std::string> guard_flag_names(uint32_t guard_flags);
// Extra bytes per entry of the guard tables: GuardFlags bits 28-31.
inline uint32_t guard_table_stride(uint32_t guard_flags) { return guard_flags >> 28; }

struct LoadConfigResult {
    bool present = false;  // a directory entry and at least the Size field were read
    LoadConfig config;
    std::vector<std::string> notes;
};

// ---------------------------------------------------------------------------
// Exception data

struct RuntimeFunction {
    uint32_t begin_address = 0;
    uint32_t end_address = 0;
    uint32_t unwind_info_address = 0;
};

enum UnwindFlag : uint8_t {
    UNW_FLAG_EHANDLER = 0x1,
    UNW_FLAG_UHANDLER = 0x2,
    UNW_FLAG_CHAININFO = 0x4,
};

// The x64 UNWIND_INFO header and what follows its codes.
struct UnwindInfo {
    uint8_t version = 0;
    uint8_t flags = 0;  // UnwindFlag bits
    uint8_t prolog_size = 0;
    uint8_t code_count = 0;
    uint8_t frame_register = 0;
    uint8_t frame_offset = 0;                // scaled: the offset is 16 times this
    std::optional<uint32_t> handler_rva;     // EHANDLER or UHANDLER (and not CHAININFO)
    std::optional<RuntimeFunction> chained;  // CHAININFO
};

struct X64ExceptionEntry {
    RuntimeFunction function;
    std::optional<UnwindInfo> unwind;  // nothing when the unwind info is not in the image
    // Chained entries followed from this one's unwind info to the last
    // (0 when it is not chained), within limits::kMaxUnwindChain.
    uint32_t chain_depth = 0;
};

// An ARM64 .pdata entry: the begin address and, in the low two bits of the
// second word, its form: 0 the RVA of an .xdata record, 1 packed unwind
// data, 2 packed data of a fragment without a prolog.
struct Arm64ExceptionEntry {
    uint32_t begin_address = 0;
    uint32_t unwind_data = 0;  // the second word as stored
    uint8_t flag = 0;
    bool packed() const { return flag != 0; }
    // Bytes of code: packed bits 2-12, or the .xdata header's bits 0-17, in
    // 4-byte units; nothing when the .xdata record is not in the image.
    std::optional<uint32_t> function_length;
    std::optional<uint32_t> xdata_header;  // unpacked form: the .xdata record's first word
};

struct ExceptionDirectoryResult {
    enum class Form { none, x64, arm64, other };
    Form form = Form::none;
    std::vector<X64ExceptionEntry> x64;
    std::vector<Arm64ExceptionEntry> arm64;
    std::vector<std::string> notes;
};

// ---------------------------------------------------------------------------
// Delay-load imports

struct DelayImportFunction {
    bool by_ordinal = false;
    uint16_t ordinal = 0;
    uint16_t hint = 0;
    std::string name;               // raw bytes up to the NUL
    uint32_t name_rva = 0;          // of the name, after the hint
    uint32_t iat_rva = 0;           // this function's slot in the delay IAT
    uint64_t name_table_value = 0;  // the name table entry as stored
};

struct DelayImportDescriptor {
    // The fields as stored: RVAs when attributes bit 0 is set, VAs otherwise.
    uint32_t attributes = 0;
    uint32_t dll_name_address = 0;
    uint32_t module_handle = 0;
    uint32_t import_address_table = 0;
    uint32_t import_name_table = 0;
    uint32_t bound_import_address_table = 0;
    uint32_t unload_information_table = 0;
    uint32_t time_date_stamp = 0;
    bool rva_based() const { return attributes & 1; }
    // The address fields as RVAs (a VA less the image base); nothing for 0
    // and for a VA below the image base.
    std::optional<uint32_t> dll_name_rva, module_handle_rva, import_address_table_rva, import_name_table_rva,
        bound_import_address_table_rva, unload_information_table_rva;
    std::string dll_name;  // raw bytes up to the NUL
    std::vector<DelayImportFunction> functions;
};

struct DelayImportsResult {
    bool present = false;
    std::vector<DelayImportDescriptor> descriptors;
    std::vector<std::string> notes;
};

// ---------------------------------------------------------------------------
// Bound imports

struct BoundForwarderRef {
    uint32_t time_date_stamp = 0;
    uint16_t offset_module_name = 0;
    uint16_t reserved = 0;
    std::string module_name;
};

struct BoundImportDescriptor {
    uint32_t time_date_stamp = 0;
    uint16_t offset_module_name = 0;
    uint16_t number_of_forwarder_refs = 0;
    std::string module_name;
    std::vector<BoundForwarderRef> forwarders;
};

struct BoundImportsResult {
    bool present = false;
    std::vector<BoundImportDescriptor> descriptors;
    std::vector<std::string> notes;
};

// ---------------------------------------------------------------------------
// Base relocations

struct RelocationEntry {
    uint32_t rva = 0;        // page RVA + offset
    uint16_t raw = 0;        // the entry as stored: type in bits 12-15, offset in 0-11
    uint16_t parameter = 0;  // HIGHADJ: the entry after it, which it takes as its parameter
    uint8_t type() const { return uint8_t(raw >> 12); }
    uint16_t offset() const { return raw & 0xFFF; }
};

struct RelocationBlock {
    uint32_t page_rva = 0;
    uint32_t block_size = 0;
    uint32_t first_entry = 0;  // index into RelocationsResult::entries
    uint32_t entry_count = 0;
};

struct RelocationsResult {
    bool present = false;
    std::vector<RelocationBlock> blocks;
    std::vector<RelocationEntry> entries;  // every block's, in order
    std::array<uint64_t, 16> count_by_type{};
    uint64_t outside_image = 0;  // entries whose target lies past SizeOfImage
    uint64_t in_headers = 0;     // entries whose target lies in the headers
    std::vector<std::string> notes;
};

// Name of a base relocation type as the image's machine reads it:
// "ABSOLUTE", "HIGHLOW", "DIR64", "ARM_MOV32", "RISCV_HIGH20", ...
std::string relocation_type_name(uint8_t type, uint16_t machine);

// ---------------------------------------------------------------------------
// COFF symbol table and string table

struct CoffSymbol {
    uint32_t index = 0;  // in the table, auxiliary records counted
    std::string name;    // short name up to the NUL, or the string table's name
    bool long_name = false;
    uint32_t string_offset = 0;  // long name: its offset in the string table
    uint32_t value = 0;
    int16_t section_number = 0;
    uint16_t type = 0;
    uint8_t storage_class = 0;
    uint8_t aux_count = 0;
};

// Name of a COFF storage class (IMAGE_SYM_CLASS_*, without the prefix):
// "EXTERNAL", "STATIC", "FILE", "SECTION", ...; "0x.." for an unknown one.
std::string storage_class_name(uint8_t storage_class);

struct SymbolTableResult {
    bool present = false;  // PointerToSymbolTable is set and inside the file
    uint32_t declared_count = 0;
    uint32_t records_read = 0;  // 18-byte records in the file (auxiliary ones included)
    std::vector<CoffSymbol> symbols;
    std::optional<uint64_t> string_table_offset;
    uint32_t string_table_size = 0;  // as stored
    // Per row of the section table: the name a "/123" (or "//base64") name
    // refers to in the string table; nothing for other names and for
    // offsets the string table does not hold.
    std::vector<std::optional<std::string>> section_long_names;
    std::vector<std::string> notes;
};

// ---------------------------------------------------------------------------
// Directories that hold only a value

struct ValueDirectoriesResult {
    std::optional<uint32_t> architecture_rva, architecture_size;  // both must be 0
    std::optional<uint32_t> global_ptr_rva, global_ptr_size;      // the size must be 0
    std::optional<uint32_t> iat_rva, iat_size;
    std::optional<uint32_t> reserved_rva, reserved_size;  // both must be 0
    std::vector<std::string> notes;
};

// ---------------------------------------------------------------------------
// Mitigations

struct ExDllCharacteristicsResult {
    // The value of the first IMAGE_DEBUG_TYPE_EX_DLLCHARACTERISTICS (20)
    // debug entry, when there is one and its data is in the file.
    std::optional<uint32_t> value;
    std::vector<std::string> notes;
};

struct MitigationInputs {
    bool pe32_plus = false;
    uint16_t dll_characteristics = 0;
    uint16_t coff_characteristics = 0;
    bool has_relocations = false;             // a base relocation directory with at least one block
    const LoadConfig* load_config = nullptr;  // nothing when the image has none
    std::optional<uint32_t> ex_dll_characteristics;
};

enum class MitigationState { on, off, not_applicable };

enum class Mitigation {
    aslr,
    high_entropy_va,
    dep,
    control_flow_guard,
    cet_shadow_stack,
    safe_seh,
    gs_cookie,
    force_integrity,
    app_container,
    no_isolation,
    no_seh,
};

struct MitigationStatus {
    Mitigation mitigation;
    MitigationState state = MitigationState::off;
    std::string reason;
};

// One status per Mitigation, in enumeration order.
std::vector<MitigationStatus> summarize_mitigations(const MitigationInputs& in);

}  // namespace pecoff
