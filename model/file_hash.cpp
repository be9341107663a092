/*
 * Computes MD5, SHA-1, SHA-256 and optional byte counts, either from a file streamed once or from
 * bytes in memory. Both digesters hold the same set of consumers and differ in what feeds them: a
 * FileStream, or one job per consumer over the whole buffer. In both, finish() first waits for the
 * consumers and only then collects their results. For a file, one of the read calls has to come
 * between construction and finish().
 */
#include "model/file_hash.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "core/concurrency/job.h"
#include "model/file_stream.h"

namespace lumen {

namespace {

QString hex_text(const unsigned char* digest, unsigned int length) {
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// One message digest fed by the pass (updates of these software digests do not fail).
class DigestConsumer : public ChunkConsumer {
public:
    explicit DigestConsumer(const EVP_MD* md) : ctx_(EVP_MD_CTX_new()) {
        if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), md, nullptr) != 1)
            throw std::runtime_error("cannot initialise message digest");
    }
    void consume(const uint8_t* data, size_t size) override { EVP_DigestUpdate(ctx_.get(), data, size); }
    // Finalising ends the context, so this is called once, after the last consume().
    QString hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(ctx_.get(), digest, &length) != 1)
            throw std::runtime_error("cannot finish message digest");
        return hex_text(digest, length);
    }

private:
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx_;
};

class ByteCountConsumer : public ChunkConsumer {
public:
    // Adds to counts on each call, so the chunks of a pass accumulate.
    void consume(const uint8_t* data, size_t size) override { count_bytes(data, size, counts); }
    ByteCounts counts{};
};

}  // namespace

// Every consumer of the pass and the result it contributes.
struct FileDigester::Consumers {
    DigestConsumer md5{EVP_md5()};
    DigestConsumer sha1{EVP_sha1()};
    DigestConsumer sha256{EVP_sha256()};
    ByteCountConsumer counter;
    bool count = false;

    // The pointers refer to members of this object, which must outlive whatever feeds them. Set
    // count before calling: without it the counter is left out and its counts stay zero.
    std::vector<ChunkConsumer*> list() {
        std::vector<ChunkConsumer*> all{&md5, &sha1, &sha256};
        if (count) all.push_back(&counter);
        return all;
    }
    void fill(FileDigest& digest) {
        digest.hashes = {md5.hex(), sha1.hex(), sha256.hex()};
        digest.counts = counter.counts;
    }
};

FileDigester::FileDigester(const QString& filepath, bool count_bytes_too, const std::vector<ChunkConsumer*>& alongside)
    : consumers_(std::make_unique<Consumers>()) {
    consumers_->count = count_bytes_too;
    // Further consumers follow the built-in ones; the caller owns them and must keep them alive
    // until the pass is over.
    std::vector<ChunkConsumer*> all = consumers_->list();
    all.insert(all.end(), alongside.begin(), alongside.end());
    stream_ = std::make_unique<FileStream>(filepath, std::move(all));
}

FileDigester::~FileDigester() = default;

QByteArray FileDigester::read_image() { return stream_->read_image(); }

void FileDigester::read_through() { stream_->read_through(); }

std::optional<FileSizeChange> FileDigester::size_change() const { return stream_->size_change(); }

unsigned FileDigester::threads() const { return stream_->threads(); }

FileDigest FileDigester::finish() {
    FileDigest digest;
    // Has to precede fill(): it returns once the consumers have seen every chunk, and finalising a
    // digest earlier would race with its updates.
    digest.bytes_read = stream_->finish();
    consumers_->fill(digest);
    return digest;
}

FileDigest digest_file(const QString& filepath, bool count_bytes_too) {
    FileDigester digester(filepath, count_bytes_too);
    digester.read_through();
    return digester.finish();
}

// One job per consumer, each over the whole of the bytes.
struct MemoryDigester::Jobs {
    FileDigester::Consumers consumers;
    QByteArray bytes;
    std::vector<std::unique_ptr<Job<void>>> running;

    void wait_all() {
        for (auto& job : running) job->wait();
        // Not reached when a wait throws, so the destructor still finds the jobs and waits for the
        // rest.
        running.clear();
    }
};

MemoryDigester::MemoryDigester(QByteArray bytes, bool count_bytes_too) : jobs_(std::make_unique<Jobs>()) {
    jobs_->consumers.count = count_bytes_too;
    jobs_->bytes = std::move(bytes);
    // Taken after the move, so it points into the buffer that jobs_ owns; bytes must not be
    // modified while jobs run.
    const auto* data = reinterpret_cast<const uint8_t*>(jobs_->bytes.constData());
    const size_t size = size_t(jobs_->bytes.size());
    // The jobs borrow the consumers and the bytes: they are waited for before either goes.
    for (ChunkConsumer* consumer : jobs_->consumers.list())
        jobs_->running.push_back(std::make_unique<Job<void>>(
            [consumer, data, size](const StopToken&) { consumer->consume(data, size); }));
}

MemoryDigester::~MemoryDigester() {
    // Each wait has its own try, so one failed job does not stop the wait for the others, which
    // still use the buffer.
    for (auto& job : jobs_->running) {
        try {
            job->wait();
        } catch (const std::exception&) {
            // Its failure was finish()'s to report; nothing is left to report it to.
        }
    }
}

unsigned MemoryDigester::threads() const { return unsigned(jobs_->running.size()); }

FileDigest MemoryDigester::finish() {
    jobs_->wait_all();
    FileDigest digest;
    digest.bytes_read = uint64_t(jobs_->bytes.size());
    jobs_->consumers.fill(digest);
    return digest;
}

QString digest_hex(DigestKind kind, const QByteArray& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Any kind other than md5 selects SHA-256, giving 64 hex digits instead of 32.
    const EVP_MD* md = kind == DigestKind::md5 ? EVP_md5() : EVP_sha256();
    if (EVP_Digest(data.constData(), size_t(data.size()), digest, &length, md, nullptr) != 1)
        throw std::runtime_error("cannot compute message digest");
    return hex_text(digest, length);
}

void count_bytes(const uint8_t* data, uint64_t size, ByteCounts& counts) {
    // Four tables break the dependency between neighbouring equal bytes.
    uint32_t table[4][256] = {};
    while (size > 0) {
        // Rounds of 2^30 bytes keep every 32-bit counter from overflowing.
        const uint64_t round = std::min<uint64_t>(size, uint64_t(1) << 30);
        uint64_t i = 0;
        // Takes whole groups of four; the next loop puts the remainder in table 0. With 10 bytes,
        // two groups cover 8 and the last 2 go there.
        for (; i + 4 <= round; i += 4) {
            ++table[0][data[i]];
            ++table[1][data[i + 1]];
            ++table[2][data[i + 2]];
            ++table[3][data[i + 3]];
        }
        for (; i < round; ++i) ++table[0][data[i]];
        for (int v = 0; v < 256; ++v) {
            counts[size_t(v)] += uint64_t(table[0][v]) + table[1][v] + table[2][v] + table[3][v];
            // Zeroed for the next round, which would otherwise add these counts again.
            table[0][v] = table[1][v] = table[2][v] = table[3][v] = 0;
        }
        data += round;
        size -= round;
    }
}

// Sums -p * log2(p) over the byte values. Two values with 50 occurrences each in 100 bytes give 2
// * 0.5 * 1 = 1.0; all 256 equally frequent give the maximum, 8.0. total must be the sum of
// counts.
double entropy_from_counts(const ByteCounts& counts, uint64_t total) {
    if (total == 0) return 0.0;
    double entropy = 0.0;
    for (const uint64_t count : counts) {
        // An absent value contributes nothing; log2(0) would turn the sum into NaN.
        if (count == 0) continue;
        const double p = double(count) / double(total);
        entropy -= p * std::log2(p);
    }
    return entropy;
}

}  // namespace lumen
