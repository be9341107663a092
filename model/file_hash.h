// One streamed pass over a file: MD5, SHA-1 and SHA-256 (OpenSSL EVP) and,
// on request, the byte-value counts that whole-file entropy needs.
#pragma once

#include <QString>
#include <array>
#include <cstdint>

#include "model/analytics.h"

namespace lumen {

using ByteCounts = std::array<uint64_t, 256>;

struct FileDigest {
    FileHashes hashes;
    ByteCounts counts{};  // all zero unless requested
    uint64_t bytes_read = 0;
};

// Reads the file once; for large files the digests (and the counting) run on
// worker threads fed from one reader, and the call returns when all are done.
// Throws std::runtime_error with the file system's message.
FileDigest digest_file(const QString& filepath, bool count_bytes);

// Adds the byte-value counts of data[0, size) to `counts`.
void count_bytes(const uint8_t* data, uint64_t size, ByteCounts& counts);

// Shannon entropy in bits per byte from byte-value counts over `total` bytes.
double entropy_from_counts(const ByteCounts& counts, uint64_t total);

}  // namespace lumen
