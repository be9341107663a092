/*
 * Gathers a document's executable bytes and import slots once, in the constructor, then answers
 * lookups by binary search. The regions are kept disjoint and both lists are sorted by RVA, which
 * the lookups depend on. The document is held by reference and read again on later calls, so it
 * must outlive this object.
 */
#include "code/code_image.h"

#include <algorithm>

#include "code/import_calls.h"
#include "code/non_returning.h"
#include "model/image_reader.h"
#include "model/pe_parser.h"

namespace lumen::code {

namespace {

constexpr uint32_t kExecute = 0x20000000u;

}  // namespace

CodeImage::CodeImage(const PEContents& document) : document_(document) {
    const pecoff::PEFile& pe = document.pe();
    const uint16_t machine = pe.coff_header().machine;
    x64_ = machine == 0x8664;
    decodable_ = machine == 0x14c || machine == 0x8664;
    // The base after any relocation, matching the mapped bytes; import_slots_of works from the
    // stored ImageBase instead.
    base_ = pe.loaded_image_base();
    size_of_image_ = pe.optional_header().size_of_image;

    // Executable sections as mapped; a hostile table may overlap them, so
    // each keeps only what no earlier region holds.
    const ImageReader reader(document.image(), pe);
    int index = -1;
    for (const pecoff::SectionHeader& header : pe.sections()) {
        // Advances before any skip, so it stays in step with the section table for the name lookup
        // below.
        ++index;
        if (!(header.characteristics & kExecute)) continue;
        const uint64_t size = header.virtual_size != 0 ? header.virtual_size : header.size_of_raw_data;
        uint64_t start = header.virtual_address;
        uint64_t end = std::min<uint64_t>(start + size, size_of_image_);
        // Moves the start past a region that covers it: with 0x1000-0x3000 held, a section at
        // 0x2000-0x5000 starts at 0x3000.
        for (const CodeRegion& other : regions_) {
            if (start >= other.rva && start < other.end()) start = other.end();
        }
        // The next region above the start ends the piece, so a section adds at most one contiguous
        // range.
        for (const CodeRegion& other : regions_) {
            if (other.rva >= start && other.rva < end) end = other.rva;
        }
        if (start >= end) continue;
        const auto bytes = reader.mapped(start, end - start);
        if (!bytes || bytes->isEmpty()) continue;
        regions_.push_back({uint32_t(start), *bytes, document.sections().value(index).name});
    }
    std::sort(regions_.begin(), regions_.end(), [](const CodeRegion& a, const CodeRegion& b) { return a.rva < b.rva; });

    const QSet<QString>& non_returning = non_returning_functions().names;
    for (const ImportCalls& entry : import_slots_of(document))
        slots_.push_back({entry.slot, entry.dll + QLatin1Char('!') + entry.name,
                          !entry.ordinal && non_returning.contains(entry.name)});
    // std::unique drops only neighbours, so the sort must come first; being stable, it keeps the
    // first listed entry of a slot.
    std::stable_sort(slots_.begin(), slots_.end(), [](const ImportSlot& a, const ImportSlot& b) { return a.rva < b.rva; });
    slots_.erase(std::unique(slots_.begin(), slots_.end(),
                             [](const ImportSlot& a, const ImportSlot& b) { return a.rva == b.rva; }),
                 slots_.end());
}

uint64_t CodeImage::code_bytes() const {
    uint64_t total = 0;
    for (const CodeRegion& region : regions_) total += uint64_t(region.bytes.size());
    return total;
}

const CodeRegion* CodeImage::region_of(uint32_t rva) const {
    // Finds the first region starting after `rva`; as regions are disjoint, only the one before it
    // can hold the address.
    auto it = std::upper_bound(regions_.begin(), regions_.end(), rva,
                               [](uint32_t value, const CodeRegion& r) { return value < r.rva; });
    if (it == regions_.begin()) return nullptr;
    --it;
    return rva < it->end() ? &*it : nullptr;
}

const ImportSlot* CodeImage::slot_at(uint32_t rva) const {
    auto it = std::lower_bound(slots_.begin(), slots_.end(), rva,
                               [](const ImportSlot& s, uint32_t value) { return s.rva < value; });
    return it != slots_.end() && it->rva == rva ? &*it : nullptr;
}

std::optional<QByteArray> CodeImage::read(uint32_t rva, uint32_t size) const {
    return ImageReader(document_.image(), document_.pe()).at_rva(rva, size);
}

}  // namespace lumen::code
