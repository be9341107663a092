#include "model/file_stream.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include "core/concurrency/job.h"
#include "core/concurrency/pages_ahead.h"
#include "core/concurrency/task_workers.h"
#include "pecoff/file_handle.h"

namespace lumen {

namespace {

constexpr uint64_t kChunkSize = 1 << 20;
// The image's first chunk is smaller, so that the consumers start sooner.
constexpr uint64_t kFirstChunkSize = 64 << 10;
constexpr size_t kRingSize = 16;  // slack for a consumer that falls behind for a moment
// Below this size the consumers run one after the other on the caller's thread.
constexpr uint64_t kThreadedThreshold = 4 << 20;
// The consumers the reader feeds itself take each chunk in blocks of this
// size, every consumer one block after the other: the block stays in the
// core's cache from the first consumer to the last, so the bytes are read
// from memory once.
constexpr size_t kFusedBlock = 128 << 10;

}  // namespace

struct FileStream::Impl {
    struct Slot {
        const uint8_t* data = nullptr;
        size_t length = 0;
        size_t pending = 0;  // ring: consumers that have not yet released it
    };
    // Who feeds a consumer: a job of its own on the pool, or the reader when
    // the job had not started by the time the reader needed it to.
    enum class Feeder { none, job, reader };

    std::string path;
    std::unique_ptr<pecoff::FileHandle> file;
    std::vector<ChunkConsumer*> consumers;
    bool threaded = false;
    bool ring = false;
    // The jobs borrow this object: they are waited for before it goes.
    std::vector<Job<void>> jobs;

    std::mutex mutex;
    std::condition_variable filled, released;
    std::vector<Slot> chunks;  // image: one per chunk; ring: kRingSize, reused
    std::vector<Feeder> feeders;
    uint64_t produced = 0;     // chunks handed out so far
    bool done = false;         // no further chunk will come
    bool stop = false;         // consumers leave at once
    std::exception_ptr failure;  // the first a consumer threw
    uint64_t total = 0;
    std::optional<FileSizeChange> size_change;

    // Notes a size other than the one at open once the read is done (or a
    // read that ended early, the file having shrunk before the size was
    // looked at again).
    void check_size(uint64_t read) {
        const uint64_t at_open = file->size();
        const uint64_t after = file->size_now().value_or(at_open);
        if (after != at_open || read != at_open) size_change = FileSizeChange{at_open, read, after};
    }

    bool stopped() {
        std::lock_guard<std::mutex> lock(mutex);
        return stop;
    }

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
        feeders.assign(consumers.size(), Feeder::none);
        if (!threaded) return;
        try {
            for (size_t k = 0; k < consumers.size(); ++k)
                jobs.emplace_back([this, k](const StopToken&) { run(k); });
        } catch (...) {
            halt();
            throw;
        }
    }

    void run(size_t k) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (feeders[k] != Feeder::none) return;  // the reader feeds it
            feeders[k] = Feeder::job;
        }
        try {
            consume_from(k, 0);
        } catch (...) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (!failure) failure = std::current_exception();
                stop = true;
            }
            filled.notify_all();
            released.notify_all();
        }
    }

    // Feeds consumer k chunk after chunk from `index` until the last.
    void consume_from(size_t k, uint64_t index) {
        for (;; ++index) {
            Slot slot;
            {
                std::unique_lock<std::mutex> lock(mutex);
                filled.wait(lock, [&] { return produced > index || done || stop; });
                if (stop || produced <= index) return;
                slot = chunks[ring ? index % kRingSize : index];
            }
            consumers[k]->consume(slot.data, slot.length);
            release(index);
        }
    }

    void release(uint64_t index) {
        if (!ring) return;
        std::lock_guard<std::mutex> lock(mutex);
        if (--chunks[index % kRingSize].pending == 0) released.notify_one();
    }

    // The consumers whose jobs have not started are fed by the reader from
    // now on, from the first chunk: in the ring none of the chunks they have
    // not seen can have been reused yet, since they released none.
    void take_over_unstarted() {
        if (!threaded) return;
        std::vector<size_t> taken;
        uint64_t upto = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stop) return;
            for (size_t k = 0; k < feeders.size(); ++k)
                if (feeders[k] == Feeder::none) {
                    feeders[k] = Feeder::reader;
                    taken.push_back(k);
                }
            upto = produced;
        }
        for (const size_t k : taken)
            for (uint64_t index = 0; index < upto; ++index) {
                const Slot& slot = chunks[ring ? index % kRingSize : index];
                consumers[k]->consume(slot.data, slot.length);
                release(index);
            }
    }

    // Hands the chunk data[0, length) to every consumer.
    void publish(const uint8_t* data, size_t length) {
        total += length;
        if (!threaded) {
            for (size_t at = 0; at < length; at += kFusedBlock) {
                const size_t block = std::min(kFusedBlock, length - at);
                for (ChunkConsumer* consumer : consumers) consumer->consume(data + at, block);
            }
            return;
        }
        uint64_t index = 0;
        std::vector<size_t> own;
        {
            std::lock_guard<std::mutex> lock(mutex);
            const Slot slot{data, length, consumers.size()};
            index = produced;
            if (ring)
                chunks[produced % kRingSize] = slot;
            else
                chunks.push_back(slot);
            ++produced;
            for (size_t k = 0; k < feeders.size(); ++k)
                if (feeders[k] == Feeder::reader) own.push_back(k);
        }
        filled.notify_all();
        for (const size_t k : own) {
            consumers[k]->consume(data, length);
            release(index);
        }
    }

    // Ring: waits until every consumer has released the slot of chunk `index`.
    void wait_released(uint64_t index) {
        if (!threaded) return;
        std::unique_lock<std::mutex> lock(mutex);
        if (chunks[index % kRingSize].pending == 0) return;
        lock.unlock();
        take_over_unstarted();
        lock.lock();
        released.wait(lock, [&] { return chunks[index % kRingSize].pending == 0 || stop; });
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
            for (Feeder& f : feeders)
                if (f == Feeder::none) f = Feeder::reader;  // nobody feeds it any more
        }
        filled.notify_all();
        released.notify_all();
        join();
    }

    // Waits for every job; rethrows what a consumer threw.
    void join() {
        for (const Job<void>& job : jobs) job.wait();
        jobs.clear();
        std::exception_ptr thrown;
        {
            std::lock_guard<std::mutex> lock(mutex);
            thrown = failure;
            failure = nullptr;
        }
        if (thrown) std::rethrow_exception(thrown);
    }
};

FileStream::FileStream(const QString& path, std::vector<ChunkConsumer*> consumers) : d(std::make_unique<Impl>()) {
    d->path = QFile::encodeName(path).toStdString();
    std::string error;
    d->file = pecoff::FileHandle::open(d->path, error);
    if (!d->file) throw std::runtime_error(error);
    d->consumers = std::move(consumers);
    // A large file's consumers run side by side on the pool, unless other
    // whole tasks (the report's other files) keep every other core busy:
    // then the reader feeds them itself, block by block, and no thread
    // waits for another.
    d->threaded = d->file->size() >= kThreadedThreshold && !d->consumers.empty() && cores_for_one_task() > 1;
}

FileStream::~FileStream() {
    try {
        d->halt();
    } catch (...) {
    }
}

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
    d->check_size(at);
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
    uint64_t at = 0;
    for (uint64_t index = 0;; ++index) {
        d->wait_released(index);
        if (d->stopped()) break;  // a consumer failed: join() below says why
        uint8_t* buffer = buffers[index % buffers.size()].data();
        const uint64_t n = d->read(at, kChunkSize, buffer);
        if (n == 0) break;
        d->publish(buffer, size_t(n));
        at += n;
    }
    d->end();
    if (!d->stopped()) d->check_size(at);
    d->take_over_unstarted();
    d->join();  // the ring's buffers end with this call
}

unsigned FileStream::threads() const {
    if (!d->threaded) return 0;
    std::lock_guard<std::mutex> lock(d->mutex);
    // Jobs not yet started count: they will run beside whatever the caller does next.
    return unsigned(d->consumers.size()) - unsigned(std::count(d->feeders.begin(), d->feeders.end(), Impl::Feeder::reader));
}

std::optional<FileSizeChange> FileStream::size_change() const { return d->size_change; }

uint64_t FileStream::finish() {
    d->end();
    d->take_over_unstarted();
    d->join();
    return d->total;
}

}  // namespace lumen
