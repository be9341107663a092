// Exception directory (.pdata): a table of function entries whose form the
// machine decides. x64: RUNTIME_FUNCTION (begin, end, unwind info RVA), each
// with its UNWIND_INFO header, handler and chained entry. ARM64: begin
// address and one word that is either packed unwind data or the RVA of an
// .xdata record.
#include <algorithm>

#include "pecoff/directory_readers.h"
#include "pecoff/limits.h"

namespace pecoff::detail {

namespace {

constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kMachineArm64 = 0xAA64;

RuntimeFunction runtime_function(const uint8_t* p) { return {le32(p), le32(p + 4), le32(p + 8)}; }

// The UNWIND_INFO at `rva`: a 4-byte header, the unwind codes (2 bytes each,
// their count rounded up to even), then either the handler's RVA (EHANDLER
// or UHANDLER) or, with CHAININFO, the RUNTIME_FUNCTION it continues.
std::optional<UnwindInfo> read_unwind(ImageView& view, uint32_t rva) {
    uint8_t h[4];
    if (!view.read_rva(rva, 4, h)) return std::nullopt;
    UnwindInfo u;
    u.version = h[0] & 0x7;
    u.flags = h[0] >> 3;
    u.prolog_size = h[1];
    u.code_count = h[2];
    u.frame_register = h[3] & 0xF;
    u.frame_offset = h[3] >> 4;
    const uint64_t after = uint64_t(rva) + 4 + 2 * ((uint64_t(u.code_count) + 1) & ~uint64_t(1));
    if (u.flags & UNW_FLAG_CHAININFO) {
        uint8_t f[12];
        if (view.read_rva(after, 12, f)) u.chained = runtime_function(f);
    } else if (u.flags & (UNW_FLAG_EHANDLER | UNW_FLAG_UHANDLER)) {
        u.handler_rva = view.u32_rva(after);
    }
    return u;
}

// How many problems of one kind the walk met, and the first one.
struct Tally {
    uint64_t count = 0;
    std::string first;
    // `describe` makes the text of the first one only.
    template <class Describe>
    void add(Describe describe) {
        if (count++ == 0) first = describe();
    }
    void report(ImageView& view, const char* kind) const {
        if (count) view.warn("exception directory: " + std::to_string(count) + " " + kind + " (first: " + first + ")");
    }
};

void read_x64(ImageView& view, const DataDirectory& dir, ExceptionDirectoryResult& out) {
    const uint64_t declared = dir.size / 12;
    const uint64_t read = read_entries(view, dir.virtual_address, declared, 12, out.x64, [](const uint8_t* p) {
        X64ExceptionEntry e;
        e.function = runtime_function(p);
        return e;
    });
    if (read < declared)
        view.warn("exception directory at RVA " + hex(dir.virtual_address) + " declares " + std::to_string(declared) +
                  " entries; " + std::to_string(read) + " read");
    Tally unreadable, indirect, loops, deep, missing_chain;
    for (X64ExceptionEntry& e : out.x64) {
        const uint32_t unwind = e.function.unwind_info_address;
        if (unwind & 1) {
            // The low bit marks an entry that points at another entry's
            // RUNTIME_FUNCTION rather than at unwind information.
            indirect.add([&] {
                return std::string("entry at " + hex(e.function.begin_address) + " points at " + hex(unwind & ~1u));
            });
            continue;
        }
        e.unwind = read_unwind(view, unwind);
        if (!e.unwind) {
            unreadable.add([&] {
                return std::string("entry at " + hex(e.function.begin_address) + ", unwind info RVA " + hex(unwind));
            });
            continue;
        }
        if (!e.unwind->chained) {
            if (e.unwind->flags & UNW_FLAG_CHAININFO)
                missing_chain.add([&] { return std::string("entry at " + hex(e.function.begin_address)); });
            continue;
        }
        // Follow the chain to the entry that holds the prolog's unwind codes.
        uint32_t seen[limits::kMaxUnwindChain + 1];
        uint32_t seen_count = 0;
        seen[seen_count++] = unwind;
        std::optional<UnwindInfo> at = e.unwind;
        while (at && at->chained) {
            const uint32_t next = at->chained->unwind_info_address;
            if (std::find(seen, seen + seen_count, next) != seen + seen_count) {
                loops.add([&] {
                    return std::string("entry at " + hex(e.function.begin_address) + " comes back to unwind info " +
                                       hex(next));
                });
                break;
            }
            if (e.chain_depth == limits::kMaxUnwindChain) {
                deep.add([&] { return std::string("entry at " + hex(e.function.begin_address)); });
                break;
            }
            ++e.chain_depth;
            seen[seen_count++] = next;
            at = (next & 1) ? std::nullopt : read_unwind(view, next);
        }
    }
    unreadable.report(view, "entries whose unwind information is outside every section and the headers");
    indirect.report(view, "entries point at another RUNTIME_FUNCTION (unwind RVA with bit 0 set); not followed");
    missing_chain.report(view, "entries have CHAININFO set but their chained entry is not in the image");
    loops.report(view, "chains of unwind information come back on themselves; cut there");
    deep.report(view, ("chains of unwind information are longer than " + std::to_string(limits::kMaxUnwindChain) +
                       "; cut there")
                          .c_str());
}

void read_arm64(ImageView& view, const DataDirectory& dir, ExceptionDirectoryResult& out) {
    const uint64_t declared = dir.size / 8;
    const uint64_t read = read_entries(view, dir.virtual_address, declared, 8, out.arm64, [](const uint8_t* p) {
        Arm64ExceptionEntry e;
        e.begin_address = le32(p);
        e.unwind_data = le32(p + 4);
        e.flag = uint8_t(e.unwind_data & 3);
        return e;
    });
    if (read < declared)
        view.warn("exception directory at RVA " + hex(dir.virtual_address) + " declares " + std::to_string(declared) +
                  " entries; " + std::to_string(read) + " read");
    Tally unreadable, reserved;
    for (Arm64ExceptionEntry& e : out.arm64) {
        if (e.flag == 0) {
            // The .xdata header: bits 0-17 the function's length in 4-byte units.
            e.xdata_header = view.u32_rva(e.unwind_data);
            if (e.xdata_header)
                e.function_length = (*e.xdata_header & 0x3FFFF) * 4;
            else
                unreadable.add([&] {
                    return std::string("entry at " + hex(e.begin_address) + ", .xdata RVA " + hex(e.unwind_data));
                });
        } else {
            // Packed: bits 2-12 the function's length in 4-byte units.
            e.function_length = ((e.unwind_data >> 2) & 0x7FF) * 4;
            if (e.flag == 3) reserved.add([&] { return std::string("entry at " + hex(e.begin_address)); });
        }
    }
    unreadable.report(view, "entries whose .xdata record is outside every section and the headers");
    reserved.report(view, "entries have the reserved form 3 in their unwind word's low bits");
}

}  // namespace

void read_exception_directory(const ReadInput& in, ExceptionDirectoryResult& out) {
    ImageView& view = in.view;
    const DataDirectory dir = in.directory(DIR_EXCEPTION);
    if (dir.virtual_address == 0) return;
    const uint16_t machine = in.coff.machine;
    out.form = machine == kMachineAmd64   ? ExceptionDirectoryResult::Form::x64
               : machine == kMachineArm64 ? ExceptionDirectoryResult::Form::arm64
                                          : ExceptionDirectoryResult::Form::other;
    if (out.form == ExceptionDirectoryResult::Form::other) {
        view.warn("exception directory: the entries of machine " + hex(machine) + " are not decoded");
        return;
    }
    if (!view.map(dir.virtual_address)) {
        view.warn("exception directory at RVA " + hex(dir.virtual_address) +
                  " is outside every section and the headers; skipped");
        return;
    }
    const uint32_t entry = out.form == ExceptionDirectoryResult::Form::x64 ? 12 : 8;
    if (dir.size % entry)
        view.warn("exception directory: its size " + hex(dir.size) + " is not a multiple of the " +
                  std::to_string(entry) + "-byte entry; the last " + std::to_string(dir.size % entry) +
                  " bytes are ignored");
    if (out.form == ExceptionDirectoryResult::Form::x64)
        read_x64(view, dir, out);
    else
        read_arm64(view, dir, out);
    note_zero_read(view, "exception directory");
}

}  // namespace pecoff::detail
