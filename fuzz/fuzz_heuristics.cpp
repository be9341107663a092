// Overlay (with the parts named after the image), packer and certificate
// heuristics over a parsed file; the first input byte chooses the entropy
// handed in.
#include <QString>

#include "fuzz/fuzz_file.h"
#include "analysis/heuristics.h"
#include "analysis/overlay_parts.h"
#include "pecoff/pe_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static lumen::fuzz::FuzzFile file;
    if (size < 1) return 0;
    const double entropy = data[0] / 32.0;
    const std::string& path = file.write(data + 1, size - 1);
    std::string error;
    auto pe = pecoff::PEFile::open(path, error);
    if (!pe) return 0;
    const auto overlay = lumen::detect_overlay(*pe, QString::fromStdString(path));
    if (overlay && overlay->offset + overlay->size != size - 1) __builtin_trap();
    // The known parts and the overlay proper lie inside what follows the image.
    const lumen::OverlayReading reading = lumen::read_overlay(*pe, QString::fromStdString(path));
    if (reading.after_image) {
        const uint64_t begin = reading.after_image->offset, end = begin + reading.after_image->size;
        if (end != size - 1) __builtin_trap();
        for (const lumen::OverlayPart& part : reading.known_parts)
            if (part.offset < begin || part.offset + part.size > end || part.size == 0) __builtin_trap();
        if (reading.unexplained &&
            (reading.unexplained->offset < begin || reading.unexplained->offset + reading.unexplained->size > end))
            __builtin_trap();
    } else if (reading.unexplained || !reading.known_parts.isEmpty()) {
        __builtin_trap();
    }
    if (lumen::identify_packer(*pe, entropy).isEmpty()) __builtin_trap();
    const auto certificate = lumen::parse_certificate(*pe);
    if (certificate.is_signed != pe->has_certificate_table()) __builtin_trap();
    return 0;
}
