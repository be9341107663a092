#include "model/file_hash.h"

#include <QFile>
#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace lumen {

namespace {

constexpr qint64 kChunkSize = 1 << 20;
constexpr int kRingSize = 16;  // slack for a digest that falls behind for a moment
// Below this size the digests run one after the other on the caller's thread.
constexpr qint64 kThreadedThreshold = 4 << 20;

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

MdCtx new_digest(const EVP_MD* md) {
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
        throw std::runtime_error("cannot initialise message digest");
    return ctx;
}

QString finish_hex(EVP_MD_CTX* ctx) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx, digest, &length) != 1)
        throw std::runtime_error("cannot finish message digest");
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

// The consumers of the byte stream: three digests and, optionally, a counter.
struct Sinks {
    MdCtx md5 = new_digest(EVP_md5());
    MdCtx sha1 = new_digest(EVP_sha1());
    MdCtx sha256 = new_digest(EVP_sha256());
    bool count = false;
    ByteCounts counts{};

    int size() const { return count ? 4 : 3; }
    // Feeds one chunk to sink `k` (updates of these software digests do not fail).
    void feed(int k, const uint8_t* data, size_t n) {
        switch (k) {
            case 0: EVP_DigestUpdate(md5.get(), data, n); break;
            case 1: EVP_DigestUpdate(sha1.get(), data, n); break;
            case 2: EVP_DigestUpdate(sha256.get(), data, n); break;
            default: count_bytes(data, n, counts); break;
        }
    }
    FileHashes hashes() {
        return {finish_hex(md5.get()), finish_hex(sha1.get()), finish_hex(sha256.get())};
    }
};

std::runtime_error read_error(const QFile& file) {
    return std::runtime_error(file.errorString().toStdString());
}

uint64_t stream_sequential(QFile& file, Sinks& sinks) {
    std::vector<uint8_t> buffer(static_cast<size_t>(kChunkSize), 0);
    uint64_t total = 0;
    for (;;) {
        const qint64 n = file.read(reinterpret_cast<char*>(buffer.data()), kChunkSize);
        if (n < 0) throw read_error(file);
        if (n == 0) return total;
        for (int k = 0; k < sinks.size(); ++k) sinks.feed(k, buffer.data(), size_t(n));
        total += uint64_t(n);
    }
}

// One reader fills a ring of chunks; each sink's thread consumes every chunk
// in order. A chunk is refilled once all sinks have released it.
uint64_t stream_threaded(QFile& file, Sinks& sinks) {
    struct Chunk {
        std::vector<uint8_t> bytes = std::vector<uint8_t>(static_cast<size_t>(kChunkSize));
        size_t length = 0;
        int pending = 0;
    };
    std::vector<Chunk> ring(kRingSize);
    std::mutex mutex;
    std::condition_variable filled, released;
    uint64_t produced = 0;  // chunks handed out so far
    bool finished = false;

    auto consume = [&](int k) {
        for (uint64_t index = 0;; ++index) {
            Chunk& chunk = ring[index % kRingSize];
            {
                std::unique_lock<std::mutex> lock(mutex);
                filled.wait(lock, [&] { return produced > index || finished; });
                if (produced <= index) return;
            }
            sinks.feed(k, chunk.bytes.data(), chunk.length);
            std::lock_guard<std::mutex> lock(mutex);
            if (--chunk.pending == 0) released.notify_one();
        }
    };

    std::vector<std::thread> threads;
    auto stop = [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        filled.notify_all();
        for (auto& t : threads) t.join();
    };
    try {
        for (int k = 0; k < sinks.size(); ++k) threads.emplace_back(consume, k);
    } catch (...) {
        stop();
        throw;
    }

    uint64_t total = 0;
    for (uint64_t index = 0;; ++index) {
        Chunk& chunk = ring[index % kRingSize];
        {
            std::unique_lock<std::mutex> lock(mutex);
            released.wait(lock, [&] { return chunk.pending == 0; });
        }
        const qint64 n = file.read(reinterpret_cast<char*>(chunk.bytes.data()), kChunkSize);
        if (n <= 0) {
            stop();
            if (n < 0) throw read_error(file);
            return total;
        }
        total += uint64_t(n);
        {
            std::lock_guard<std::mutex> lock(mutex);
            chunk.length = size_t(n);
            chunk.pending = sinks.size();
            produced = index + 1;
        }
        filled.notify_all();
    }
}

}  // namespace

void count_bytes(const uint8_t* data, uint64_t size, ByteCounts& counts) {
    // Four tables break the dependency between neighbouring equal bytes.
    uint32_t table[4][256] = {};
    while (size > 0) {
        // Rounds of 2^30 bytes keep every 32-bit counter from overflowing.
        const uint64_t round = std::min<uint64_t>(size, uint64_t(1) << 30);
        uint64_t i = 0;
        for (; i + 4 <= round; i += 4) {
            ++table[0][data[i]];
            ++table[1][data[i + 1]];
            ++table[2][data[i + 2]];
            ++table[3][data[i + 3]];
        }
        for (; i < round; ++i) ++table[0][data[i]];
        for (int v = 0; v < 256; ++v) {
            counts[size_t(v)] += uint64_t(table[0][v]) + table[1][v] + table[2][v] + table[3][v];
            table[0][v] = table[1][v] = table[2][v] = table[3][v] = 0;
        }
        data += round;
        size -= round;
    }
}

double entropy_from_counts(const ByteCounts& counts, uint64_t total) {
    if (total == 0) return 0.0;
    double entropy = 0.0;
    for (const uint64_t count : counts) {
        if (count == 0) continue;
        const double p = double(count) / double(total);
        entropy -= p * std::log2(p);
    }
    return entropy;
}

FileDigest digest_file(const QString& filepath, bool count_bytes_too) {
    QFile file(filepath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) throw read_error(file);
    Sinks sinks;
    sinks.count = count_bytes_too;
    FileDigest result;
    result.bytes_read = file.size() >= kThreadedThreshold ? stream_threaded(file, sinks)
                                                          : stream_sequential(file, sinks);
    result.hashes = sinks.hashes();
    result.counts = sinks.counts;
    return result;
}

}  // namespace lumen
