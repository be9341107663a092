// The whole-image code analysis of a document: the functions found from the
// image's own start points by recursive descent, the names that operands
// address, and every code and data reference between addresses. A pure
// function of the document, widget-free, shared by the window and the report.
//
// Addresses are RVAs throughout (32-bit: an image is at most 4 GiB). The
// result is immutable once made and is shared (std::shared_ptr<const ...>),
// so views keep it after the document is closed.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/concurrency/stop_request.h"

namespace lumen {

class PEContents;

namespace code {

// Why an address is a function start. A start found from several origins
// keeps the first in this order.
enum class FunctionOrigin : uint8_t {
    entry_point,
    export_,
    tls_callback,
    exception_directory,
    guard_cf,
    coff_symbol,
    call_target,
    // Found after the above are followed, where no decoded code lies: an
    // address of code that an instruction takes or a relocated pointer holds,
    // and an import thunk's bytes.
    code_pointer,
    import_thunk,
};

// "entry point", "export", "TLS callback", "exception directory",
// "guard CF table", "COFF symbol", "call target", "code pointer", "import thunk".
QString origin_text(FunctionOrigin origin);
// The same in the report's form: "entry_point", "export", "tls_callback",
// "exception_directory", "guard_cf", "coff_symbol", "call_target",
// "code_pointer", "import_thunk".
const char* origin_key(FunctionOrigin origin);

struct Function {
    uint32_t start = 0;  // RVA of the first instruction
    uint32_t end = 0;    // one past the greatest byte of any instruction reached from start
    QString name;        // export, import thunk, TLS callback, entry point, COFF symbol, else "sub_<RVA hex>"
    FunctionOrigin origin = FunctionOrigin::call_target;
    bool thunk = false;            // a lone `jmp [iat slot]`
    uint32_t instructions = 0;     // decoded instructions that belong to it
    uint32_t calls = 0;            // call instructions in it
};

enum class ReferenceKind : uint8_t {
    call,              // call to the target
    jump,              // unconditional jump
    conditional_jump,  // jcc, loop, jrcxz
    read,              // memory operand read
    write,             // memory operand written
    address_taken,     // the target's address as an immediate, or loaded with lea
};

// "call", "jump", "conditional jump", "read", "write", "address taken".
QString reference_kind_text(ReferenceKind kind);

struct Reference {
    uint32_t from = 0;  // RVA of the referring instruction
    uint32_t to = 0;    // RVA referred to
    ReferenceKind kind = ReferenceKind::call;
};

// What an address is known as.
enum class TargetKind : uint8_t { none, import_slot, export_, function, string, section };

struct TargetName {
    TargetKind kind = TargetKind::none;
    // "KERNEL32.dll!CreateFileW", an export's or function's name, a string
    // in double quotes with C escapes (cut for display, whole in the
    // document), a section's name; empty for none.
    QString text;
};

struct CodeOptions {
    unsigned workers = 0;  // 0: every usable core
    // Bounds on the work a hostile image can cause; reaching one adds a note.
    uint64_t max_instructions = uint64_t(1) << 26;
    uint32_t max_functions = uint32_t(1) << 21;
    uint64_t max_references = uint64_t(1) << 27;
};

class CodeAnalysis {
public:
    // Sorted by start; starts are distinct.
    const std::vector<Function>& functions() const;
    // The function whose [start, end) holds `rva` (the one starting last
    // when several do), or nullptr.
    const Function* function_containing(uint32_t rva) const;
    // The function starting exactly at `rva`, or nullptr.
    const Function* function_at(uint32_t rva) const;

    // References to `rva`, ordered by `from`; references from the
    // instruction at `rva`, in the order its operands give them.
    std::vector<Reference> references_to(uint32_t rva) const;
    std::vector<Reference> references_from(uint32_t rva) const;
    // All references, ordered by (to, from); the report and the indicators
    // read these.
    const std::vector<Reference>& references() const;

    // What `rva` is known as (an import slot, an export, a function, the
    // start of a string the strings scan found, a section start).
    TargetName name_of(uint32_t rva) const;
    // The annotation of the instruction at `rva` in the listing: the names
    // of what its operands address, joined by ", " (a string as
    // "; \"text\""), or empty.
    QString annotation(uint32_t instruction_rva) const;

    // Function starts by origin, indexed by FunctionOrigin.
    std::vector<uint32_t> counts_by_origin() const;
    uint64_t instruction_count() const;
    // Where a bound cut the work or something could not be resolved (a jump
    // table left unresolved, a section that does not decode), one plain line
    // each.
    const QStringList& notes() const;

    // Bytes the result holds: for the references (with their order by
    // instruction), and for everything else (functions and their names,
    // the address names).
    struct Footprint {
        uint64_t reference_bytes = 0;
        uint64_t other_bytes = 0;
    };
    Footprint footprint() const;

    struct Data;
    explicit CodeAnalysis(std::shared_ptr<const Data> data);

private:
    std::shared_ptr<const Data> data_;
};

// Analyses every executable section of `document` on the shared pools.
// Returns early (a partial result with a note) when `stop` asks to. The
// result is identical for any worker count. Without Capstone: an empty
// analysis with a note.
std::shared_ptr<const CodeAnalysis> analyse_code(const PEContents& document, const CodeOptions& options = {},
                                                 const StopToken& stop = {});

}  // namespace code
}  // namespace lumen
