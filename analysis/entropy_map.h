// Entropy over the file in consecutive blocks, and per section.
#pragma once

#include <QList>
#include <QString>
#include <atomic>
#include <cstdint>
#include <optional>

#include "core/byte_view.h"
#include "model/file_hash.h"
#include "model/records.h"
#include "core/concurrency/stop_request.h"

namespace lumen {

// Block size for a file of `file_size` bytes: the file in 256 blocks, but
// never blocks under 256 bytes (entropy over fewer bytes says little).
uint64_t entropy_block_size(uint64_t file_size);

// Shannon entropy of each consecutive block of `bytes` (the last one may be
// shorter), computed on worker threads for large inputs. With `stop`,
// returns early (values incomplete) once it asks to.
QList<double> block_entropy(const QByteArray& bytes, uint64_t block_size, const StopToken& stop = {});

struct SectionEntropy {
    QString name;
    uint64_t raw_offset = 0;
    uint64_t raw_size = 0;      // the bytes the document holds for it
    double entropy = 0.0;
    bool writable_executable = false;
};

// One row per section in table order; entropy over the section's data.
// With `stop`, returns early (values incomplete) once it asks to.
QList<SectionEntropy> section_entropy(const QList<SectionEntry>& sections, const StopToken& stop = {});

struct EntropyMap {
    uint64_t file_size = 0;
    uint64_t block_size = 0;
    QList<double> blocks;
    QList<SectionEntropy> sections;
    std::optional<ByteRange> overlay;  // after the greatest raw-data end

    // The block that holds file offset `offset`, or -1 past the end.
    qsizetype block_at(uint64_t offset) const;
};

}  // namespace lumen
