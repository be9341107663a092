/*
 * Turns what pecoff's readers return into records with Qt strings. parse_data_directories does the
 * eager part during the load, appending each reader's notes as it goes, and leaves a
 * DeferredDirectories behind for the exception data and the relocations. That object keeps the
 * image bytes and, on the first request, opens a second PEFile over them, which both deferred
 * readers then share. DataDirectories forwards to it and answers with empty results when it has
 * none, so callers need no null check.
 */
#include "model/data_directories.h"

#include "core/utf8_strings.h"
#include "pecoff/file_handle.h"

namespace lumen {

namespace {

using Field = std::optional<uint64_t> pecoff::LoadConfig::*;

// IMAGE_LOAD_CONFIG_DIRECTORY's fields after Size, in structure order.
const struct {
    const char* name;
    // A pointer to member lets one loop read every field from any LoadConfig; an entry's place in
    // the table decides its place in the output.
    Field field;
} kLoadConfigFields[] = {
    {"TimeDateStamp", &pecoff::LoadConfig::time_date_stamp},
    {"MajorVersion", &pecoff::LoadConfig::major_version},
    {"MinorVersion", &pecoff::LoadConfig::minor_version},
    {"GlobalFlagsClear", &pecoff::LoadConfig::global_flags_clear},
    {"GlobalFlagsSet", &pecoff::LoadConfig::global_flags_set},
    {"CriticalSectionDefaultTimeout", &pecoff::LoadConfig::critical_section_default_timeout},
    {"DeCommitFreeBlockThreshold", &pecoff::LoadConfig::decommit_free_block_threshold},
    {"DeCommitTotalFreeThreshold", &pecoff::LoadConfig::decommit_total_free_threshold},
    {"LockPrefixTable", &pecoff::LoadConfig::lock_prefix_table},
    {"MaximumAllocationSize", &pecoff::LoadConfig::maximum_allocation_size},
    {"VirtualMemoryThreshold", &pecoff::LoadConfig::virtual_memory_threshold},
    {"ProcessHeapFlags", &pecoff::LoadConfig::process_heap_flags},
    {"ProcessAffinityMask", &pecoff::LoadConfig::process_affinity_mask},
    {"CSDVersion", &pecoff::LoadConfig::csd_version},
    {"DependentLoadFlags", &pecoff::LoadConfig::dependent_load_flags},
    {"EditList", &pecoff::LoadConfig::edit_list},
    {"SecurityCookie", &pecoff::LoadConfig::security_cookie},
    {"SEHandlerTable", &pecoff::LoadConfig::se_handler_table},
    {"SEHandlerCount", &pecoff::LoadConfig::se_handler_count},
    {"GuardCFCheckFunctionPointer", &pecoff::LoadConfig::guard_cf_check_function_pointer},
    {"GuardCFDispatchFunctionPointer", &pecoff::LoadConfig::guard_cf_dispatch_function_pointer},
    {"GuardCFFunctionTable", &pecoff::LoadConfig::guard_cf_function_table},
    {"GuardCFFunctionCount", &pecoff::LoadConfig::guard_cf_function_count},
    {"GuardFlags", &pecoff::LoadConfig::guard_flags},
    {"CodeIntegrity.Flags", &pecoff::LoadConfig::code_integrity_flags},
    {"CodeIntegrity.Catalog", &pecoff::LoadConfig::code_integrity_catalog},
    {"CodeIntegrity.CatalogOffset", &pecoff::LoadConfig::code_integrity_catalog_offset},
    {"CodeIntegrity.Reserved", &pecoff::LoadConfig::code_integrity_reserved},
    {"GuardAddressTakenIatEntryTable", &pecoff::LoadConfig::guard_address_taken_iat_entry_table},
    {"GuardAddressTakenIatEntryCount", &pecoff::LoadConfig::guard_address_taken_iat_entry_count},
    {"GuardLongJumpTargetTable", &pecoff::LoadConfig::guard_long_jump_target_table},
    {"GuardLongJumpTargetCount", &pecoff::LoadConfig::guard_long_jump_target_count},
    {"DynamicValueRelocTable", &pecoff::LoadConfig::dynamic_value_reloc_table},
    {"CHPEMetadataPointer", &pecoff::LoadConfig::chpe_metadata_pointer},
    {"GuardRFFailureRoutine", &pecoff::LoadConfig::guard_rf_failure_routine},
    {"GuardRFFailureRoutineFunctionPointer", &pecoff::LoadConfig::guard_rf_failure_routine_function_pointer},
    {"DynamicValueRelocTableOffset", &pecoff::LoadConfig::dynamic_value_reloc_table_offset},
    {"DynamicValueRelocTableSection", &pecoff::LoadConfig::dynamic_value_reloc_table_section},
    {"Reserved2", &pecoff::LoadConfig::reserved2},
    {"GuardRFVerifyStackPointerFunctionPointer", &pecoff::LoadConfig::guard_rf_verify_stack_pointer_function_pointer},
    {"HotPatchTableOffset", &pecoff::LoadConfig::hot_patch_table_offset},
    {"Reserved3", &pecoff::LoadConfig::reserved3},
    {"EnclaveConfigurationPointer", &pecoff::LoadConfig::enclave_configuration_pointer},
    {"VolatileMetadataPointer", &pecoff::LoadConfig::volatile_metadata_pointer},
    {"GuardEHContinuationTable", &pecoff::LoadConfig::guard_eh_continuation_table},
    {"GuardEHContinuationCount", &pecoff::LoadConfig::guard_eh_continuation_count},
    {"GuardXFGCheckFunctionPointer", &pecoff::LoadConfig::guard_xfg_check_function_pointer},
    {"GuardXFGDispatchFunctionPointer", &pecoff::LoadConfig::guard_xfg_dispatch_function_pointer},
    {"GuardXFGTableDispatchFunctionPointer", &pecoff::LoadConfig::guard_xfg_table_dispatch_function_pointer},
    {"CastGuardOsDeterminedFailureMode", &pecoff::LoadConfig::cast_guard_os_determined_failure_mode},
    {"GuardMemcpyFunctionPointer", &pecoff::LoadConfig::guard_memcpy_function_pointer},
};

// Names in the image are raw bytes that need not be valid UTF-8, so they go through the lenient
// decoder. Only its text is used here.
QString name_text(const std::string& raw) { return decode_utf8_lenient(raw).text; }

// Adds to what is already in the list, so the order of the calls is the order of the notes.
void append_notes(QStringList& notes, const std::vector<std::string>& from) {
    for (const std::string& note : from) notes.append(QString::fromStdString(note));
}

LoadConfigInfo load_config_info(const pecoff::LoadConfig& config) {
    LoadConfigInfo info;
    info.config = config;
    // Size is not optional and is not in the table, so it is put in front by hand.
    info.fields.append({QStringLiteral("Size"), config.size});
    // An empty optional means the field is absent and gets no row, whereas a field that is present
    // with value zero still gets one.
    for (const auto& f : kLoadConfigFields)
        if (const auto& value = config.*(f.field)) info.fields.append({QString::fromLatin1(f.name), *value});
    if (config.guard_flags)
        for (const std::string& name : pecoff::guard_flag_names(uint32_t(*config.guard_flags)))
            info.guard_flags.append(QString::fromStdString(name));
    return info;
}

}  // namespace

// The same type number can mean different things on different machines, so machine must be set
// before this is called.
QString RelocationsInfo::type_name(uint8_t type) const {
    return QString::fromStdString(pecoff::relocation_type_name(type, machine));
}

// Returns null when the image does not parse; the error text is dropped and later calls return the
// same null without trying again. The two callers hold their own once flags while calling this,
// which cannot deadlock because pe_once_ is a separate flag and nothing in here calls back to
// them.
const pecoff::PEFile* DeferredDirectories::pe() const {
    std::call_once(pe_once_, [this] {
        // Copying a QByteArray shares its buffer, so this costs no copy of the image. The shared
        // pointer goes to the file handle as owner of the bytes, and reading through constData()
        // keeps the array from detaching to a new buffer.
        auto held = std::make_shared<const QByteArray>(image_);
        auto bytes = pecoff::FileHandle::over_memory(reinterpret_cast<const uint8_t*>(held->constData()),
                                                     uint64_t(held->size()), held);
        std::string error;
        pe_ = pecoff::PEFile::open(std::move(bytes), std::string(), error);
    });
    return pe_.get();
}

// The returned reference stays valid as long as this object lives, since exceptions_ is set once
// and not replaced. If reading throws, call_once leaves its flag unset, the exception reaches the
// caller, and the next call tries again.
const pecoff::ExceptionDirectoryResult& DeferredDirectories::exceptions() const {
    std::call_once(exceptions_once_, [this] {
        const pecoff::PEFile* file = pe();
        // An image that did not parse still gets an empty result, so the dereference after
        // call_once has something to point at.
        exceptions_ = std::make_shared<const pecoff::ExceptionDirectoryResult>(
            file ? file->read_exception_directory() : pecoff::ExceptionDirectoryResult{});
    });
    return *exceptions_;
}

// Works as exceptions() does, but absence is kept as an empty optional: both an image that did not
// parse and one without the directory return early and leave relocations_ unset.
const std::optional<RelocationsInfo>& DeferredDirectories::relocations() const {
    std::call_once(relocations_once_, [this] {
        const pecoff::PEFile* file = pe();
        if (!file) return;
        auto relocations = std::make_shared<pecoff::RelocationsResult>(file->read_relocations());
        if (!relocations->present) return;
        RelocationsInfo info;
        // Set before the loop below, because type_name() reads it to name each type.
        info.machine = file->coff_header().machine;
        // The index is the relocation type itself, so walking upwards gives type order. With
        // counts of 3 at index 0 and 40 at index 10, two rows come out, for types 0 and 10.
        for (unsigned type = 0; type < relocations->count_by_type.size(); ++type)
            if (relocations->count_by_type[type])
                info.counts.append({info.type_name(uint8_t(type)), relocations->count_by_type[type]});
        // Moved last, after the counts have been taken from it; from here on the result is shared
        // as const.
        info.data = std::move(relocations);
        relocations_ = std::move(info);
    });
    return relocations_;
}

// The static empty result lets this return a reference even without a deferred object. Otherwise
// the first call does the whole read on the calling thread, so it can be slow.
const pecoff::ExceptionDirectoryResult& DataDirectories::exceptions() const {
    static const pecoff::ExceptionDirectoryResult none;
    return deferred ? deferred->exceptions() : none;
}

const std::optional<RelocationsInfo>& DataDirectories::relocations() const {
    static const std::optional<RelocationsInfo> none;
    return deferred ? deferred->relocations() : none;
}

// Adding both lists avoids asking which machine the image is for. This also triggers the deferred
// read if it has not happened yet.
uint64_t DataDirectories::exception_function_count() const {
    const pecoff::ExceptionDirectoryResult& e = exceptions();
    return e.x64.size() + e.arm64.size();
}

// There is no default case, so a compiler that checks enum switches can point out a mitigation
// added without a name. A value outside the enum falls through to an empty string.
QString mitigation_name(pecoff::Mitigation mitigation) {
    using M = pecoff::Mitigation;
    switch (mitigation) {
        case M::aslr: return QStringLiteral("ASLR");
        case M::high_entropy_va: return QStringLiteral("High-entropy ASLR");
        case M::dep: return QStringLiteral("DEP");
        case M::control_flow_guard: return QStringLiteral("Control Flow Guard");
        case M::cet_shadow_stack: return QStringLiteral("CET shadow stack");
        case M::safe_seh: return QStringLiteral("SafeSEH");
        case M::gs_cookie: return QStringLiteral("Stack cookie (/GS)");
        case M::force_integrity: return QStringLiteral("Force integrity");
        case M::app_container: return QStringLiteral("AppContainer");
        case M::no_isolation: return QStringLiteral("No isolation");
        case M::no_seh: return QStringLiteral("No SEH");
    }
    return QString();
}

QString mitigation_state_text(pecoff::MitigationState state) {
    switch (state) {
        case pecoff::MitigationState::on: return QStringLiteral("on");
        case pecoff::MitigationState::off: return QStringLiteral("off");
        case pecoff::MitigationState::not_applicable: return QStringLiteral("not applicable");
    }
    return QString();
}

// The order of the steps is the order in which notes appear, and the mitigations come last because
// they need the load configuration read first.
DataDirectories parse_data_directories(const ImageReader& image, QStringList& notes) {
    const pecoff::PEFile& pe = image.pe();
    DataDirectories out;
    // Only stores the image bytes; nothing is parsed until a deferred directory is asked for.
    out.deferred = std::make_shared<const DeferredDirectories>(image.image());

    const pecoff::LoadConfigResult load_config = pe.read_load_config();
    append_notes(notes, load_config.notes);
    // Left empty when the directory is absent, which the mitigation step below passes on as a null
    // pointer.
    if (load_config.present) out.load_config = load_config_info(load_config.config);

    const pecoff::DelayImportsResult delay = pe.read_delay_imports();
    append_notes(notes, delay.notes);
    for (const pecoff::DelayImportDescriptor& descriptor : delay.descriptors) {
        // Decoded once per DLL; the entries of its functions then share the string's buffer.
        const QString dll = name_text(descriptor.dll_name);
        for (const pecoff::DelayImportFunction& function : descriptor.functions) {
            DelayImportEntry entry;
            entry.dll = dll;
            if (function.by_ordinal) {
                // An import by ordinal has no name, so one is made up from the number: ordinal 17
                // shows as "Ordinal_17". The ordinal member is set in this branch alone, which
                // lets callers tell it from a function really named that way.
                entry.function = QStringLiteral("Ordinal_%1").arg(function.ordinal);
                entry.ordinal = function.ordinal;
            } else {
                entry.function = name_text(function.name);
            }
            entry.iat_rva = function.iat_rva;
            // For example, image base 0x140000000 and slot RVA 0x3010 give 0x140003010.
            entry.address = pe.optional_header().image_base + function.iat_rva;
            entry.hint = function.hint;
            out.delay_imports.append(entry);
        }
    }

    const pecoff::BoundImportsResult bound = pe.read_bound_imports();
    append_notes(notes, bound.notes);
    for (const pecoff::BoundImportDescriptor& descriptor : bound.descriptors) {
        BoundImportEntry entry;
        entry.module = name_text(descriptor.module_name);
        entry.time_date_stamp = descriptor.time_date_stamp;
        for (const pecoff::BoundForwarderRef& forwarder : descriptor.forwarders)
            entry.forwarders.append(name_text(forwarder.module_name));
        out.bound_imports.append(entry);
    }

    // Set whether or not the image has symbols, so the pointer is non-null after a load; it is
    // null only in a DataDirectories not filled here.
    auto symbols = std::make_shared<pecoff::SymbolTableResult>(pe.read_symbol_table());
    append_notes(notes, symbols->notes);
    out.symbols = std::move(symbols);

    out.value_directories = pe.read_value_directories();
    append_notes(notes, out.value_directories.notes);

    // mitigation_inputs reads the extended DLL characteristics itself; read
    // here for what their reader notes.
    append_notes(notes, pe.read_ex_dll_characteristics().notes);
    // The pointer reaches into out.load_config, which must not be reassigned while the call runs.
    const pecoff::MitigationInputs inputs =
        pe.mitigation_inputs(out.load_config ? &out.load_config->config : nullptr);
    for (const pecoff::MitigationStatus& status : pecoff::summarize_mitigations(inputs))
        out.mitigations.append({mitigation_name(status.mitigation), mitigation_state_text(status.state),
                                QString::fromStdString(status.reason)});
    return out;
}

}  // namespace lumen
