// The streamed pass over a file: one reader and any number of consumers
// (the digests and a byte count), each of which sees every chunk in
// file order. The reader either keeps every byte in one buffer (the file
// image that the document's records share) or cycles through a small ring.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace lumen {

// One consumer of the pass. On a large file every consumer runs as a job on
// the worker pool (or on the reader's thread when no pooled thread took it
// in time), so consume() never races with another consumer; the slowest
// consumer sets the pace of the pass. On a small file, or while other whole
// tasks keep the other cores busy, the reader feeds every consumer itself,
// block by block.
class ChunkConsumer {
public:
    virtual ~ChunkConsumer() = default;
    virtual void consume(const uint8_t* data, size_t size) = 0;
};

// A file whose size changed while it was read: its size when opened, the
// bytes read (up to the size at open, fewer where it shrank first) and its
// size once the read was done.
struct FileSizeChange {
    uint64_t at_open = 0;
    uint64_t read = 0;
    uint64_t after = 0;
};

class FileStream {
public:
    // Opens a regular file by path. Throws std::runtime_error with the file
    // system's message (or "not a regular file") on failure.
    FileStream(const QString& path, std::vector<ChunkConsumer*> consumers);
    // Stops the consumers that are still at work and waits for them.
    ~FileStream();
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    // Reads the whole file into one buffer on the calling thread, handing
    // each chunk to the consumers as soon as it is in. Returns the buffer once
    // the last byte is read (fewer bytes when the file shrank meanwhile; bytes
    // added after opening are not read); the consumers may still be at work
    // until finish(). Throws std::runtime_error on a read error.
    QByteArray read_image();
    // Reads the file through a ring of reused chunks, keeping none of it.
    // Throws std::runtime_error on a read error.
    void read_through();
    // Pooled threads the consumers run on or are about to: one each for a
    // large file, less those the reader feeds itself; none for a small one.
    unsigned threads() const;
    // Waits until every consumer has seen every chunk read; returns the
    // number of bytes read. Rethrows what a consumer threw.
    uint64_t finish();
    // After a read: how the file's size changed while it was read, when it did.
    std::optional<FileSizeChange> size_change() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace lumen
