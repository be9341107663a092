// Which exploit mitigations an image asks the system for, from its header
// flags, its relocations, its load configuration and the extended DLL
// characteristics of its debug directory.
#include "pecoff/directories.h"

namespace pecoff {

namespace {

// The constants down to kGuardCf are bits of the optional header's DllCharacteristics; the last
// three belong to other words, kGuardCfInstrumented to the load configuration's GuardFlags.
// kRelocsStripped and kCetCompat have the same value, so testing one in the wrong word would
// compile and give a plausible answer.
constexpr uint16_t kHighEntropyVa = 0x0020;
constexpr uint16_t kDynamicBase = 0x0040;
constexpr uint16_t kForceIntegrity = 0x0080;
constexpr uint16_t kNxCompat = 0x0100;
constexpr uint16_t kNoIsolation = 0x0200;
constexpr uint16_t kNoSeh = 0x0400;
constexpr uint16_t kAppContainer = 0x1000;
constexpr uint16_t kGuardCf = 0x4000;
constexpr uint16_t kRelocsStripped = 0x0001;  // COFF characteristics
constexpr uint32_t kCetCompat = 0x0001;       // extended DLL characteristics
constexpr uint32_t kGuardCfInstrumented = 0x0100;

MitigationStatus status(Mitigation m, MitigationState state, std::string reason) {
    return {m, state, std::move(reason)};
}

MitigationStatus flag(Mitigation m, bool set, const char* name) {
    return status(m, set ? MitigationState::on : MitigationState::off,
                  std::string(name) + (set ? " is set" : " is not set"));
}

}  // namespace

// Gives one status per mitigation, in a fixed order. Each if/else chain adds exactly one entry and
// tests its conditions in turn, so the reason names the first one that decides the result;
// reordering the cases changes what is reported. PEFile::mitigation_inputs gathers the header and
// directory values, and nothing is read from the file here.
std::vector<MitigationStatus> summarize_mitigations(const MitigationInputs& in) {
    using S = MitigationState;
    const uint16_t dll = in.dll_characteristics;
    // Null means there is no load configuration, so each chain that needs it tests that before
    // looking at a field. A field in turn may be empty, when the structure ended before it, or 0,
    // when the image stores 0; the SafeSEH and cookie chains give each case its own reason.
    const LoadConfig* lc = in.load_config;
    std::vector<MitigationStatus> out;

    // ASLR: the image asks for a random base, and can be moved only when it
    // has relocations to apply.
    const bool dynamic_base = dll & kDynamicBase;
    // mitigation_inputs sets has_relocations when the first relocation block can be read and gives
    // its size as at least 8. The COFF flag overrules even that: DYNAMIC_BASE with a good block
    // but characteristics bit 0x0001 set still gives ASLR off.
    const bool relocatable = in.has_relocations && !(in.coff_characteristics & kRelocsStripped);
    bool aslr = false;
    if (!dynamic_base)
        out.push_back(status(Mitigation::aslr, S::off, "DYNAMIC_BASE is not set"));
    else if (!relocatable)
        out.push_back(status(Mitigation::aslr, S::off,
                             in.has_relocations
                                 ? "DYNAMIC_BASE is set but the COFF header says relocations are stripped"
                                 : "DYNAMIC_BASE is set but the image has no base relocations to move it"));
    else {
        // Kept for the next chain, where HIGH_ENTROPY_VA counts for nothing if the image cannot be
        // moved.
        aslr = true;
        out.push_back(status(Mitigation::aslr, S::on, "DYNAMIC_BASE is set and the image has base relocations"));
    }

    // High-entropy ASLR exists for 64-bit images only, on top of ASLR.
    if (!in.pe32_plus)
        out.push_back(status(Mitigation::high_entropy_va, S::not_applicable, "32-bit image"));
    else if (!(dll & kHighEntropyVa))
        out.push_back(status(Mitigation::high_entropy_va, S::off, "HIGH_ENTROPY_VA is not set"));
    else if (!aslr)
        out.push_back(status(Mitigation::high_entropy_va, S::off, "HIGH_ENTROPY_VA is set but ASLR is off"));
    else
        out.push_back(status(Mitigation::high_entropy_va, S::on, "HIGH_ENTROPY_VA is set"));

    // DEP: 64-bit processes always run with it.
    if (dll & kNxCompat)
        out.push_back(status(Mitigation::dep, S::on, "NX_COMPAT is set"));
    else if (in.pe32_plus)
        out.push_back(status(Mitigation::dep, S::on, "NX_COMPAT is not set, but 64-bit processes always have DEP"));
    else
        out.push_back(status(Mitigation::dep, S::off, "NX_COMPAT is not set"));

    // Control Flow Guard: the header flag, and a load configuration whose
    // GuardFlags say the code is instrumented, with its function table.
    const uint32_t guard_flags = lc ? uint32_t(lc->guard_flags.value_or(0)) : 0;
    // Both the pointer and the count must be non-zero. This also guarantees that the count holds a
    // value where the last case below dereferences it.
    const bool function_table =
        lc && lc->guard_cf_function_table.value_or(0) && lc->guard_cf_function_count.value_or(0);
    // A missing function table changes only the reason, not the status. With GUARD_CF set,
    // GuardFlags 0x400 gives off because bit 0x100 is absent; 0x500 with a table and a count of 12
    // gives on with 12 entries, which is the count the image declares and not the number read.
    if (!(dll & kGuardCf))
        out.push_back(status(Mitigation::control_flow_guard, S::off, "GUARD_CF is not set"));
    else if (!lc)
        out.push_back(
            status(Mitigation::control_flow_guard, S::off, "GUARD_CF is set but the image has no load configuration"));
    else if (!(guard_flags & kGuardCfInstrumented))
        out.push_back(status(Mitigation::control_flow_guard, S::off,
                             "GUARD_CF is set but GuardFlags lack IMAGE_GUARD_CF_INSTRUMENTED"));
    else if (!function_table)
        out.push_back(status(Mitigation::control_flow_guard, S::on,
                             "GUARD_CF is set and the code is instrumented, but there is no GuardCFFunctionTable"));
    else
        out.push_back(status(Mitigation::control_flow_guard, S::on,
                             "GUARD_CF is set, the code is instrumented and the GuardCFFunctionTable has " +
                                 std::to_string(*lc->guard_cf_function_count) + " entries"));

    // CET shadow stacks: the extended DLL characteristics' CET_COMPAT bit.
    if (!in.ex_dll_characteristics)
        out.push_back(
            status(Mitigation::cet_shadow_stack, S::off, "no extended DLL characteristics in the debug directory"));
    else
        out.push_back(flag(Mitigation::cet_shadow_stack, *in.ex_dll_characteristics & kCetCompat, "CET_COMPAT"));

    // SafeSEH: 32-bit only; 64-bit exception handling is table-based.
    if (in.pe32_plus)
        out.push_back(
            status(Mitigation::safe_seh, S::not_applicable, "64-bit images use table-based exception handling"));
    else if (dll & kNoSeh)
        out.push_back(status(Mitigation::safe_seh, S::not_applicable, "NO_SEH is set: the image has no SEH handlers"));
    else if (!lc)
        out.push_back(status(Mitigation::safe_seh, S::off, "no load configuration"));
    else if (!lc->se_handler_table)
        out.push_back(
            status(Mitigation::safe_seh, S::off, "the load configuration is too small to hold SEHandlerTable"));
    else if (!*lc->se_handler_table)
        out.push_back(status(Mitigation::safe_seh, S::off, "SEHandlerTable is 0"));
    else
        out.push_back(status(Mitigation::safe_seh, S::on,
                             "SEHandlerTable lists " + std::to_string(lc->se_handler_count.value_or(0)) + " handlers"));

    // /GS: the load configuration points at the security cookie.
    if (!lc)
        out.push_back(status(Mitigation::gs_cookie, S::off, "no load configuration"));
    else if (!lc->security_cookie)
        out.push_back(
            status(Mitigation::gs_cookie, S::off, "the load configuration is too small to hold SecurityCookie"));
    else if (!*lc->security_cookie)
        out.push_back(status(Mitigation::gs_cookie, S::off, "SecurityCookie is 0"));
    else
        out.push_back(status(Mitigation::gs_cookie, S::on, "SecurityCookie is set"));

    // These four repeat header bits as they are, so on means that the bit is set and not that the
    // image is better protected. NO_SEH is listed here for both image forms, though for a 32-bit
    // image it has already made SafeSEH not applicable above.
    out.push_back(flag(Mitigation::force_integrity, dll & kForceIntegrity, "FORCE_INTEGRITY"));
    out.push_back(flag(Mitigation::app_container, dll & kAppContainer, "APPCONTAINER"));
    out.push_back(flag(Mitigation::no_isolation, dll & kNoIsolation, "NO_ISOLATION"));
    out.push_back(flag(Mitigation::no_seh, dll & kNoSeh, "NO_SEH"));
    return out;
}

}  // namespace pecoff
