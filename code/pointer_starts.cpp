/*
 * Collects candidate function starts from three sources: addresses that instructions take,
 * pointers stored in the image and the bytes of import thunks. Stored pointers come from the
 * relocations if there are any, otherwise from a scan of the data sections. The candidates are
 * gathered without regard to repeats, then sorted, made distinct and finally stripped of those the
 * walk has already decoded. It must therefore run after the descent, whose claims and references
 * it reads.
 */
#include "code/pointer_starts.h"

#include <algorithm>
#include <cstring>

#include "code/instruction_semantics.h"
#include "model/pe_parser.h"

namespace lumen::code {

namespace {

// The two relocation types that mark a whole pointer, of 4 and 8 bytes; entries of other types are
// passed over.
constexpr uint8_t kRelocationHighLow = 3;
constexpr uint8_t kRelocationDir64 = 10;

// Where bytes `FF 25 disp32` (or REX.W `48 FF 25`) jump through an import slot.
void thunks_in(const CodeImage& image, const CodeRegion& region, std::vector<PointerStart>& out) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(region.bytes.constData());
    const size_t size = size_t(region.bytes.size());
    for (size_t at = 0; at + 6 <= size; ++at) {
        // The search ends five bytes early, so that a match has its ModRM byte and displacement
        // behind it. With 10 bytes the last offset tried is 4, and the jump takes bytes 4 to 9.
        const void* found = std::memchr(bytes + at, 0xFF, size - 5 - at);
        if (!found) break;
        at = size_t(static_cast<const uint8_t*>(found) - bytes);
        if (bytes[at + 1] != 0x25) continue;
        int32_t disp;
        std::memcpy(&disp, bytes + at + 2, 4);
        const uint64_t next = image.base() + region.rva + at + 6;
        // On x64 the displacement counts from the next instruction, on x86 it is the slot's
        // address itself. With base 0x140000000 and the jump at RVA 0x1020, next is 0x140001026,
        // and disp 0x1FDA gives the slot 0x140003000.
        const auto slot = image.x64() ? image.rva_of(next + uint64_t(int64_t(disp))) : image.rva_of(uint32_t(disp));
        // FF 25 can occur by chance in other bytes; an address that is a known import slot is what
        // makes it a thunk.
        if (!slot || !image.slot_at(*slot)) continue;
        // With the prefix the instruction starts one byte earlier, and the start must be that
        // byte.
        const bool rex = image.x64() && at > 0 && bytes[at - 1] == 0x48;
        out.push_back({region.rva + uint32_t(at) - (rex ? 1 : 0), FunctionOrigin::import_thunk});
    }
}

}  // namespace

std::vector<PointerStart> pointer_starts(const PEContents& document, const CodeImage& image,
                                         const InstructionWalk& walk, const std::vector<OperandReference>& references,
                                         const std::function<bool(uint32_t)>& inside_code) {
    std::vector<PointerStart> out;
    for (const OperandReference& r : references)
        if (r.reference.kind == ReferenceKind::address_taken && image.executable(r.reference.to))
            out.push_back({r.reference.to, FunctionOrigin::code_pointer});
    const uint32_t width = image.x64() ? 8 : 4;
    auto add_pointer = [&](uint64_t value) {
        const auto target = image.rva_of(value);
        if (target && image.executable(*target)) out.push_back({*target, FunctionOrigin::code_pointer});
    };
    if (const auto& relocations = document.data_directories().relocations()) {
        for (const pecoff::RelocationEntry& entry : relocations->data->entries) {
            const uint8_t type = entry.type();
            // A pointer in code that is no part of an instruction: a table
            // the compiler or the C runtime keeps there (constructor lists).
            if (type != kRelocationHighLow && type != kRelocationDir64) continue;
            // A relocation on decoded code belongs to an instruction's operand, and the references
            // above already cover address-taking operands.
            if (image.executable(entry.rva) && (walk.claimed(entry.rva) || inside_code(entry.rva))) continue;
            const auto bytes = image.read(entry.rva, width);
            if (!bytes) continue;
            uint64_t value = 0;
            std::memcpy(&value, bytes->constData(), width);
            add_pointer(value);
        }
    } else {
        // No relocations say where the pointers are: every aligned word of
        // the other sections' data that holds an address of code may be one.
        for (const SectionEntry& section : document.sections()) {
            if (section.is_executable() || section.virtual_address > UINT32_MAX) continue;
            // Data in the file can be padded beyond the section's size in memory: with 0x200 bytes
            // of data and a virtual size of 0x1A4, 0x1A4 are scanned. A virtual size of zero means
            // the data's own size is used.
            const qsizetype size = std::min<qsizetype>(section.data.size(), qsizetype(section.virtual_size ? section.virtual_size : section.data.size()));
            const char* bytes = section.data.constData();
            // Steps by whole pointers from the section's start; a remainder shorter than one
            // pointer is not read.
            for (qsizetype at = 0; at + qsizetype(width) <= size; at += width) {
                uint64_t value = 0;
                std::memcpy(&value, bytes + at, width);
                add_pointer(value);
            }
        }
    }
    for (const CodeRegion& region : image.regions()) thunks_in(image, region, out);
    // Ordering equal RVAs by origin makes the unique step below keep the origin that comes first
    // in the enum.
    std::sort(out.begin(), out.end(), [](const PointerStart& a, const PointerStart& b) {
        return a.rva != b.rva ? a.rva < b.rva : a.origin < b.origin;
    });
    out.erase(std::unique(out.begin(), out.end(),
                          [](const PointerStart& a, const PointerStart& b) { return a.rva == b.rva; }),
              out.end());
    // Done last so that it covers the three sources alike; removing keeps the RVA order.
    out.erase(std::remove_if(out.begin(), out.end(),
                             [&](const PointerStart& s) { return walk.claimed(s.rva) || inside_code(s.rva); }),
              out.end());
    return out;
}

}  // namespace lumen::code
