#include "model/file_stream.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/concurrency/pages_ahead.h"
#include "pecoff/file_handle.h"

namespace lumen {

namespace {

constexpr uint64_t kChunkSize = 1 << 20;
// The image's first chunk is smaller, so that the consumers start sooner.
constexpr uint64_t kFirstChunkSize = 64 << 10;
constexpr size_t kRingSize = 16;  // slack for a consumer that falls behind for a moment
// Below this size the consumers run one after the other on the caller's thread.
constexpr uint64_t kThreadedThreshold = 4 << 20;

}  // namespace

struct FileStream::Impl {
    struct Slot {
        const uint8_t* data = nullptr;
        size_t length = 0;
        size_t pending = 0;  // ring: consumers that have not yet released it
    };

    std::string path;
    std::unique_ptr<pecoff::FileHandle> file;
    std::vector<ChunkConsumer*> consumers;
    bool threaded = false;
    bool ring = false;
    std::vector<std::thread> threads;

    std::mutex mutex;
    std::condition_variable filled, released;
    std::vector<Slot> chunks;  // image: one per chunk; ring: kRingSize, reused
    uint64_t produced = 0;    // chunks handed out so far
    bool done = false;        // no further chunk will come
    bool stop = false;        // consumers leave at once
    uint64_t total = 0;

    [[noreturn]] void read_failed(int error) {
        halt();
        throw std::runtime_error(std::string(std::strerror(error)) + ": '" + path + "'");
    }

    // Reads up to `size` bytes at `offset`; 0 at the end of the file.
    uint64_t read(uint64_t offset, uint64_t size, uint8_t* out) {
        errno = 0;
        const auto n = file->read(offset, size, out);
        if (!n) read_failed(errno ? errno : EIO);
        return *n;
    }

    void start() {
        if (!threaded) return;
        try {
            for (ChunkConsumer* consumer : consumers) threads.emplace_back([this, consumer] { run(consumer); });
        } catch (...) {
            halt();
            throw;
        }
    }

    void run(ChunkConsumer* consumer) {
        for (uint64_t index = 0;; ++index) {
            Slot slot;
            {
                std::unique_lock<std::mutex> lock(mutex);
                filled.wait(lock, [&] { return produced > index || done || stop; });
                if (stop || produced <= index) return;
                slot = chunks[ring ? index % kRingSize : index];
            }
            consumer->consume(slot.data, slot.length);
            if (ring) {
                std::lock_guard<std::mutex> lock(mutex);
                if (--chunks[index % kRingSize].pending == 0) released.notify_one();
            }
        }
    }

    // Hands the chunk data[0, length) to every consumer.
    void publish(const uint8_t* data, size_t length) {
        total += length;
        if (!threaded) {
            for (ChunkConsumer* consumer : consumers) consumer->consume(data, length);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            const Slot slot{data, length, consumers.size()};
            if (ring)
                chunks[produced % kRingSize] = slot;
            else
                chunks.push_back(slot);
            ++produced;
        }
        filled.notify_all();
    }

    // Ring: waits until every consumer has released the slot of chunk `index`.
    void wait_released(uint64_t index) {
        if (!threaded) return;
        std::unique_lock<std::mutex> lock(mutex);
        released.wait(lock, [&] { return chunks[index % kRingSize].pending == 0; });
    }

    void end() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        filled.notify_all();
    }

    void halt() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        filled.notify_all();
        join();
    }

    void join() {
        for (std::thread& t : threads) t.join();
        threads.clear();
    }
};

FileStream::FileStream(const QString& path, std::vector<ChunkConsumer*> consumers) : d(std::make_unique<Impl>()) {
    d->path = QFile::encodeName(path).toStdString();
    std::string error;
    d->file = pecoff::FileHandle::open(d->path, error);
    if (!d->file) throw std::runtime_error(error);
    d->consumers = std::move(consumers);
    d->threaded = d->file->size() >= kThreadedThreshold && !d->consumers.empty();
}

FileStream::~FileStream() { d->halt(); }

QByteArray FileStream::read_image() {
    const uint64_t size = d->file->size();
    QByteArray image(qsizetype(size), Qt::Uninitialized);
    auto* bytes = reinterpret_cast<uint8_t*>(image.data());
    d->chunks.reserve(size_t(size / kChunkSize + 2));
    d->start();
    uint64_t at = 0;
    fill_with_pages_ahead(bytes, size, [&](std::atomic<uint64_t>& written) {
        while (at < size) {
            const uint64_t n = d->read(at, std::min(at ? kChunkSize : kFirstChunkSize, size - at), bytes + at);
            if (n == 0) break;  // the file shrank under us
            d->publish(bytes + at, size_t(n));
            at += n;
            written.store(at, std::memory_order_relaxed);
        }
    });
    d->end();
    // Only bytes past every published chunk change here.
    if (at < size) image.truncate(qsizetype(at));
    return image;
}

void FileStream::read_through() {
    d->ring = true;
    std::vector<std::vector<uint8_t>> buffers(d->threaded ? kRingSize : 1);
    for (auto& b : buffers) b.resize(kChunkSize);
    d->chunks.resize(kRingSize);
    d->start();
    for (uint64_t index = 0, at = 0;; ++index) {
        d->wait_released(index);
        uint8_t* buffer = buffers[index % buffers.size()].data();
        const uint64_t n = d->read(at, kChunkSize, buffer);
        if (n == 0) break;
        d->publish(buffer, size_t(n));
        at += n;
    }
    d->end();
    d->join();  // the ring's buffers end with this call
}

unsigned FileStream::threads() const { return d->threaded ? unsigned(d->consumers.size()) : 0; }

uint64_t FileStream::finish() {
    d->end();
    d->join();
    return d->total;
}

}  // namespace lumen
