// The TLS directory and its callback list: code the loader runs before the
// entry point.
#pragma once

#include <QList>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "model/image_reader.h"

namespace lumen {

struct TlsInfo {
    uint64_t start_of_raw_data = 0;  // virtual addresses, as stored
    uint64_t end_of_raw_data = 0;
    uint64_t address_of_index = 0;
    uint64_t address_of_callbacks = 0;
    uint32_t size_of_zero_fill = 0;
    uint32_t characteristics = 0;
    QList<uint64_t> callbacks;  // virtual addresses, up to the terminating zero
    // The list ran to the end of the section that holds it (or to
    // kMaxTlsCallbacks) without a terminating zero.
    bool callbacks_cut = false;
};

constexpr uint32_t kMaxTlsCallbacks = 1024;

// Data directory 9, or nothing when it is absent or not in the mapped image.
// Everything is read from the mapped image, as the loader reads it: the
// directory and the callback list wherever they lie (headers, a section's raw
// data as mapped, zero-filled bytes, which end the list). The virtual
// addresses are taken against the base the image is loaded at. What cannot be
// read is said in `notes`, naming what and where.
std::optional<TlsInfo> parse_tls_directory(const ImageReader& image, QStringList* notes = nullptr);

}  // namespace lumen
