// Load configuration directory: IMAGE_LOAD_CONFIG_DIRECTORY32/64. The
// structure grew with each Windows version; its first field, Size, says how
// much of it the image holds, so a field is read only when Size covers it
// whole and the image holds it. The tables it
// points at (safe exception handlers, Control Flow Guard tables) are VAs,
// read through the image's RVA mapping.
#include <algorithm>

#include "pecoff/directory_readers.h"
#include "pecoff/limits.h"

namespace pecoff {

// The test against image_base comes before the subtraction because the values are unsigned and a
// VA below the base would wrap round to a huge offset. With image_base 0x400000 and size_of_image
// 0x5000, VA 0x401000 gives 0x1000, while 0x405000, 0x3FF000, 0 and a field that was not read give
// no RVA.
std::optional<uint32_t> LoadConfig::to_rva(std::optional<uint64_t> va) const {
    if (!va || *va == 0 || *va < image_base || *va - image_base >= size_of_image) return std::nullopt;
    return uint32_t(*va - image_base);
}

// Goes through the bits from lowest to highest, so the names come out in bit order whatever the
// order of kNames. A set bit with no row there is given as its hex value instead of being dropped:
// 0x10200100 gives IMAGE_GUARD_CF_INSTRUMENTED and the hex form of 0x200000.
std::vector<std::string> guard_flag_names(uint32_t guard_flags) {
    static const struct {
        uint32_t bit;
        const char* name;
    } kNames[] = {
        {0x00000100, "IMAGE_GUARD_CF_INSTRUMENTED"},
        {0x00000200, "IMAGE_GUARD_CFW_INSTRUMENTED"},
        {0x00000400, "IMAGE_GUARD_CF_FUNCTION_TABLE_PRESENT"},
        {0x00000800, "IMAGE_GUARD_SECURITY_COOKIE_UNUSED"},
        {0x00001000, "IMAGE_GUARD_PROTECT_DELAYLOAD_IAT"},
        {0x00002000, "IMAGE_GUARD_DELAYLOAD_IAT_IN_ITS_OWN_SECTION"},
        {0x00004000, "IMAGE_GUARD_CF_EXPORT_SUPPRESSION_INFO_PRESENT"},
        {0x00008000, "IMAGE_GUARD_CF_ENABLE_EXPORT_SUPPRESSION"},
        {0x00010000, "IMAGE_GUARD_CF_LONGJUMP_TABLE_PRESENT"},
        {0x00020000, "IMAGE_GUARD_RF_INSTRUMENTED"},
        {0x00040000, "IMAGE_GUARD_RF_ENABLE"},
        {0x00080000, "IMAGE_GUARD_RF_STRICT"},
        {0x00100000, "IMAGE_GUARD_RETPOLINE_PRESENT"},
        {0x00400000, "IMAGE_GUARD_EH_CONTINUATION_TABLE_PRESENT"},
        {0x00800000, "IMAGE_GUARD_XFG_ENABLED"},
        {0x01000000, "IMAGE_GUARD_CASTGUARD_PRESENT"},
        {0x02000000, "IMAGE_GUARD_MEMCPY_PRESENT"},
    };
    std::vector<std::string> names;
    // Stops below bit 28: the top four bits of GuardFlags are a number, the extra bytes per table
    // entry, and not flags. The leading 1 of 0x10200100 therefore adds no name.
    for (uint32_t bit = 1; bit && bit < 0x10000000u; bit <<= 1) {
        if (!(guard_flags & bit)) continue;
        const auto* known =
            std::find_if(std::begin(kNames), std::end(kNames), [&](const auto& n) { return n.bit == bit; });
        names.push_back(known != std::end(kNames) ? known->name : detail::hex(bit));
    }
    return names;
}

namespace detail {

namespace {

// One row per field, so a single loop in read_load_config can fill LoadConfig for both forms.
// Widths are in bytes; each target is an optional 64-bit value, which takes the 2-byte and 4-byte
// fields widened.
struct Field {
    uint16_t at32, at64;  // offsets in the PE32 and PE32+ forms
    uint8_t width32, width64;
    std::optional<uint64_t> LoadConfig::*member;
};

// Every field of both forms, in structure order.
constexpr Field kFields[] = {
    {4, 4, 4, 4, &LoadConfig::time_date_stamp},
    {8, 8, 2, 2, &LoadConfig::major_version},
    {10, 10, 2, 2, &LoadConfig::minor_version},
    {12, 12, 4, 4, &LoadConfig::global_flags_clear},
    {16, 16, 4, 4, &LoadConfig::global_flags_set},
    {20, 20, 4, 4, &LoadConfig::critical_section_default_timeout},
    {24, 24, 4, 8, &LoadConfig::decommit_free_block_threshold},
    {28, 32, 4, 8, &LoadConfig::decommit_total_free_threshold},
    {32, 40, 4, 8, &LoadConfig::lock_prefix_table},
    {36, 48, 4, 8, &LoadConfig::maximum_allocation_size},
    {40, 56, 4, 8, &LoadConfig::virtual_memory_threshold},
    {44, 72, 4, 4, &LoadConfig::process_heap_flags},
    {48, 64, 4, 8, &LoadConfig::process_affinity_mask},
    {52, 76, 2, 2, &LoadConfig::csd_version},
    {54, 78, 2, 2, &LoadConfig::dependent_load_flags},
    {56, 80, 4, 8, &LoadConfig::edit_list},
    {60, 88, 4, 8, &LoadConfig::security_cookie},
    {64, 96, 4, 8, &LoadConfig::se_handler_table},
    {68, 104, 4, 8, &LoadConfig::se_handler_count},
    {72, 112, 4, 8, &LoadConfig::guard_cf_check_function_pointer},
    {76, 120, 4, 8, &LoadConfig::guard_cf_dispatch_function_pointer},
    {80, 128, 4, 8, &LoadConfig::guard_cf_function_table},
    {84, 136, 4, 8, &LoadConfig::guard_cf_function_count},
    {88, 144, 4, 4, &LoadConfig::guard_flags},
    {92, 148, 2, 2, &LoadConfig::code_integrity_flags},
    {94, 150, 2, 2, &LoadConfig::code_integrity_catalog},
    {96, 152, 4, 4, &LoadConfig::code_integrity_catalog_offset},
    {100, 156, 4, 4, &LoadConfig::code_integrity_reserved},
    {104, 160, 4, 8, &LoadConfig::guard_address_taken_iat_entry_table},
    {108, 168, 4, 8, &LoadConfig::guard_address_taken_iat_entry_count},
    {112, 176, 4, 8, &LoadConfig::guard_long_jump_target_table},
    {116, 184, 4, 8, &LoadConfig::guard_long_jump_target_count},
    {120, 192, 4, 8, &LoadConfig::dynamic_value_reloc_table},
    {124, 200, 4, 8, &LoadConfig::chpe_metadata_pointer},
    {128, 208, 4, 8, &LoadConfig::guard_rf_failure_routine},
    {132, 216, 4, 8, &LoadConfig::guard_rf_failure_routine_function_pointer},
    {136, 224, 4, 4, &LoadConfig::dynamic_value_reloc_table_offset},
    {140, 228, 2, 2, &LoadConfig::dynamic_value_reloc_table_section},
    {142, 230, 2, 2, &LoadConfig::reserved2},
    {144, 232, 4, 8, &LoadConfig::guard_rf_verify_stack_pointer_function_pointer},
    {148, 240, 4, 4, &LoadConfig::hot_patch_table_offset},
    {152, 244, 4, 4, &LoadConfig::reserved3},
    {156, 248, 4, 8, &LoadConfig::enclave_configuration_pointer},
    {160, 256, 4, 8, &LoadConfig::volatile_metadata_pointer},
    {164, 264, 4, 8, &LoadConfig::guard_eh_continuation_table},
    {168, 272, 4, 8, &LoadConfig::guard_eh_continuation_count},
    {172, 280, 4, 8, &LoadConfig::guard_xfg_check_function_pointer},
    {176, 288, 4, 8, &LoadConfig::guard_xfg_dispatch_function_pointer},
    {180, 296, 4, 8, &LoadConfig::guard_xfg_table_dispatch_function_pointer},
    {184, 304, 4, 8, &LoadConfig::cast_guard_os_determined_failure_mode},
    {188, 312, 4, 8, &LoadConfig::guard_memcpy_function_pointer},
};
// The end of the last row in each form: 188 + 4 = 192 and 312 + 8 = 320. They limit how much is
// copied and size the buffer it goes to, so a field added after that row is not filled until they
// are raised.
constexpr uint32_t kKnownSize32 = 192;
constexpr uint32_t kKnownSize64 = 320;

// A table of `count` entries at the VA `va`, each an RVA and `stride` extra
// bytes; as many entries as the image holds are read.
void read_guard_table(ImageView& view, const LoadConfig& lc, std::optional<uint64_t> va, std::optional<uint64_t> count,
                      uint32_t stride, const char* what, GuardTable& out) {
    // Recorded before any check, so that the result still shows what the image declares when the
    // table is missing, outside the image or cut short.
    out.declared_count = count.value_or(0);
    out.entry_size = 4 + stride;
    if (!va || *va == 0) return;
    out.rva = lc.to_rva(va);
    if (!out.rva) {
        view.warn(std::string("load configuration: ") + what + " at VA " + hex(*va) +
                  " is outside the image (image base " + hex(lc.image_base) + ", SizeOfImage " + hex(lc.size_of_image) +
                  "); not read");
        return;
    }
    // A valid pointer with a count of 0 leaves the RVA in the result, with no entries and no
    // warning.
    if (out.declared_count == 0) return;
    // At most four of the extra bytes are kept, the first as the lowest, which holds the shift to
    // 24 bits or less. Longer entries are still stepped over whole, as entry_size has the full
    // stride. With a stride of 1, the bytes 00 10 00 00 02 become RVA 0x1000 and extra 2.
    const uint32_t kept = std::min<uint32_t>(stride, 4);
    const uint64_t read =
        read_entries(view, *out.rva, out.declared_count, out.entry_size, out.entries, [&](const uint8_t* p) {
            GuardEntry e;
            e.rva = le32(p);
            for (uint32_t k = 0; k < kept; ++k) e.extra |= uint32_t(p[4 + k]) << (8 * k);
            return e;
        });
    if (read < out.declared_count)
        view.warn(std::string("load configuration: ") + what + " at RVA " + hex(*out.rva) + " declares " +
                  std::to_string(out.declared_count) + " entries of " + std::to_string(out.entry_size) + " bytes; " +
                  std::to_string(read) + " read (the image holds no more, or the parse budget ran out)");
}

}  // namespace

// Works in three steps: read Size on its own, copy and decode as much of the structure as Size,
// kFields and the image allow, then follow the table pointers found there. There is no error
// return; a problem leaves a warning and less data in the result.
void read_load_config(const ReadInput& in, LoadConfigResult& out) {
    ImageView& view = in.view;
    const DataDirectory dir = in.directory(DIR_LOAD_CONFIG);
    if (dir.virtual_address == 0) return;
    const bool plus = in.optional.is_pe32_plus();
    const char* form = plus ? "PE32+" : "PE32";
    LoadConfig& lc = out.config;
    // PEFile::read_on_demand passes the optional header as loaded, so for an image that had to be
    // moved this is the new base. The VAs below come from the relocated bytes and would not
    // convert with the base stored in the file.
    lc.image_base = in.optional.image_base;
    lc.size_of_image = in.optional.size_of_image;
    const auto size = view.u32_rva(dir.virtual_address);
    if (!size) {
        view.warn("load configuration at RVA " + hex(dir.virtual_address) +
                  " is outside every section and the headers; skipped");
        return;
    }
    // Set as soon as Size can be read, so a structure whose Size is 0 still counts as present,
    // with its fields empty.
    out.present = true;
    lc.size = *size;
    // The Windows loader takes the fields from the structure's own Size, not
    // from the directory entry: linkers long wrote an entry of 0x40 bytes
    // (what Windows XP required) for a 0x48-byte structure whose last two
    // fields, the safe handler table, lie past it.
    if (lc.size != dir.size)
        view.warn("load configuration: its Size field " + hex(lc.size) + " differs from the directory entry's size " +
                  hex(dir.size) + "; the fields Size covers are read, as the Windows loader reads them");
    const uint32_t known = plus ? kKnownSize64 : kKnownSize32;
    // Size comes from the file and can be anything, so it is capped at the end of the last known
    // field, which also keeps the copy inside raw. A PE32+ structure with Size 0x200 is read for
    // 320 bytes and its tail is ignored.
    uint64_t extent = std::min<uint64_t>(lc.size, known);
    const uint64_t held = view.readable(dir.virtual_address, extent);
    if (held < extent) {
        view.warn("load configuration: the image holds only " + hex(held) + " of its " + hex(extent) +
                  " bytes at RVA " + hex(dir.virtual_address) + "; the fields past them are not read");
        extent = held;
    }
    lc.bytes_read = uint32_t(extent);
    uint8_t raw[kKnownSize64] = {};
    // raw starts as zeros, so without this reset a failed read would show up as fields that are
    // present and 0.
    if (!view.read_rva(dir.virtual_address, extent, raw)) lc.bytes_read = 0;
    for (const Field& f : kFields) {
        const uint32_t at = plus ? f.at64 : f.at32;
        const uint32_t width = plus ? f.width64 : f.width32;
        // A field is taken only when its last byte is inside bytes_read. With 0x40 bytes of a PE32
        // structure, the security cookie (60 + 4 = 64) is read while se_handler_table (64 + 4 =
        // 68) stays empty, which summarize_mitigations reports as too small and not as 0.
        if (at + width > lc.bytes_read) break;
        lc.*f.member = width == 8 ? le64(raw + at) : width == 4 ? le32(raw + at) : le16(raw + at);
    }
    if (lc.bytes_read < 8)
        view.warn(std::string("load configuration: ") + hex(lc.bytes_read) + " bytes hold no field of the " + form +
                  " structure past Size");

    // Safe exception handlers exist only in PE32 images; in PE32+ the fields
    // are reserved.
    if (!plus && lc.se_handler_table && *lc.se_handler_table) {
        if (const auto rva = lc.to_rva(lc.se_handler_table)) {
            const uint64_t count = lc.se_handler_count.value_or(0);
            const uint64_t read =
                read_entries(view, *rva, count, 4, lc.se_handlers, [](const uint8_t* p) { return le32(p); });
            if (read < count)
                view.warn("load configuration: SEHandlerTable at RVA " + hex(*rva) + " declares " +
                          std::to_string(count) + " handlers; " + std::to_string(read) + " read");
        } else {
            view.warn("load configuration: SEHandlerTable at VA " + hex(*lc.se_handler_table) +
                      " is outside the image; not read");
        }
    }
    // The four tables below share one stride, which the PE format keeps in the top four bits of
    // GuardFlags: with 0x10000500 an entry is 4 + 1 = 5 bytes.
    const uint32_t stride = guard_table_stride(uint32_t(lc.guard_flags.value_or(0)));
    // These tables and the handler table above draw on one parse budget, so the order of the calls
    // decides which is cut when it runs out. A table whose pointer was not read or is 0 adds no
    // warning.
    read_guard_table(view, lc, lc.guard_cf_function_table, lc.guard_cf_function_count, stride, "GuardCFFunctionTable",
                     lc.guard_cf_functions);
    read_guard_table(view, lc, lc.guard_address_taken_iat_entry_table, lc.guard_address_taken_iat_entry_count, stride,
                     "GuardAddressTakenIatEntryTable", lc.guard_address_taken_iat_entries);
    read_guard_table(view, lc, lc.guard_long_jump_target_table, lc.guard_long_jump_target_count, stride,
                     "GuardLongJumpTargetTable", lc.guard_long_jump_targets);
    read_guard_table(view, lc, lc.guard_eh_continuation_table, lc.guard_eh_continuation_count, stride,
                     "GuardEHContinuationTable", lc.guard_eh_continuations);
    note_zero_read(view, "load configuration");
}

}  // namespace detail
}  // namespace pecoff
