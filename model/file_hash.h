// The whole-file digests (MD5, SHA-1, SHA-256 through OpenSSL EVP) and, on
// request, the byte-value counts that whole-file entropy needs, all computed
// by consumers of one streamed pass over the file (model/file_stream.h).
#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "model/analytics.h"
#include "model/file_stream.h"

namespace lumen {

using ByteCounts = std::array<uint64_t, 256>;

struct FileDigest {
    FileHashes hashes;
    ByteCounts counts{};  // all zero unless requested
    uint64_t bytes_read = 0;
};

// One pass over a file that feeds the digests (and the counting). The
// consumers run as jobs on the worker pool for large files; finish()
// returns when all are done.
class FileDigester {
public:
    // Opens the file; throws std::runtime_error with the file system's
    // message. `alongside` are further consumers of the same pass.
    FileDigester(const QString& filepath, bool count_bytes, const std::vector<ChunkConsumer*>& alongside = {});
    ~FileDigester();

    // Reads the file into one buffer, the file image (FileStream::read_image).
    QByteArray read_image();
    // Reads the file without keeping it (FileStream::read_through).
    void read_through();
    // How the file's size changed while it was read (FileStream::size_change).
    std::optional<FileSizeChange> size_change() const;
    // Threads the consumers run on until finish(); none for a small file.
    unsigned threads() const;
    // Waits for every consumer and returns what they computed.
    FileDigest finish();

private:
    friend class MemoryDigester;
    struct Consumers;
    std::unique_ptr<Consumers> consumers_;
    std::unique_ptr<FileStream> stream_;  // declared last: destroyed (threads joined) first
};

// The same digests (and counts) of bytes already in memory, such as a
// slice of another document's image: each is computed by a job of its own
// on the worker pool while the caller goes on.
class MemoryDigester {
public:
    MemoryDigester(QByteArray bytes, bool count_bytes);
    // Waits for the jobs still at work.
    ~MemoryDigester();
    MemoryDigester(const MemoryDigester&) = delete;
    MemoryDigester& operator=(const MemoryDigester&) = delete;

    // Threads the jobs run on until finish().
    unsigned threads() const;
    // Waits for every job and returns what they computed.
    FileDigest finish();

private:
    struct Jobs;
    std::unique_ptr<Jobs> jobs_;
};

// Reads the file once, keeping none of it, and returns its digests.
// Throws std::runtime_error with the file system's message.
FileDigest digest_file(const QString& filepath, bool count_bytes);

enum class DigestKind { md5, sha256 };

// The lower-case hex digest of `data` (OpenSSL's EVP, which uses the
// processor's SHA instructions where there are some).
QString digest_hex(DigestKind kind, const QByteArray& data);

// Adds the byte-value counts of data[0, size) to `counts`.
void count_bytes(const uint8_t* data, uint64_t size, ByteCounts& counts);

// Shannon entropy in bits per byte from byte-value counts over `total` bytes.
double entropy_from_counts(const ByteCounts& counts, uint64_t total);

}  // namespace lumen
