// The image as the analysis reads it: the executable sections' bytes as the
// loader maps them (relocated when the loader moves the image), the base
// that absolute addresses in the code are relative to, and the import
// address table slots that calls go through.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace lumen {
class PEContents;
}

namespace lumen::code {

struct CodeRegion {
    uint32_t rva = 0;
    QByteArray bytes;  // the mapped bytes, up to the section's virtual size
    QString section;
    uint32_t end() const { return rva + uint32_t(bytes.size()); }
};

struct ImportSlot {
    uint32_t rva = 0;
    QString name;  // "KERNEL32.dll!CreateFileW"
    bool non_returning = false;
};

class CodeImage {
public:
    explicit CodeImage(const PEContents& document);

    bool x64() const { return x64_; }
    // Whether the machine is one the decoder reads (x86 or x64).
    bool decodable() const { return decodable_; }
    uint64_t base() const { return base_; }
    uint32_t size_of_image() const { return size_of_image_; }
    // Disjoint, by RVA.
    const std::vector<CodeRegion>& regions() const { return regions_; }
    uint64_t code_bytes() const;
    // The region holding `rva`, or nullptr.
    const CodeRegion* region_of(uint32_t rva) const;
    bool executable(uint32_t rva) const { return region_of(rva) != nullptr; }
    // The RVA of a virtual address inside the mapped image.
    std::optional<uint32_t> rva_of(uint64_t va) const {
        if (va < base_ || va - base_ >= size_of_image_) return std::nullopt;
        return uint32_t(va - base_);
    }
    // By RVA.
    const std::vector<ImportSlot>& import_slots() const { return slots_; }
    const ImportSlot* slot_at(uint32_t rva) const;
    // `size` bytes of the mapped image at `rva`, as the program reads them.
    std::optional<QByteArray> read(uint32_t rva, uint32_t size) const;

private:
    const PEContents& document_;
    bool x64_ = false;
    bool decodable_ = false;
    uint64_t base_ = 0;
    uint32_t size_of_image_ = 0;
    std::vector<CodeRegion> regions_;
    std::vector<ImportSlot> slots_;
};

}  // namespace lumen::code
