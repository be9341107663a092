// A read-only file's bytes, read at explicit offsets: either a file opened by
// path (pread, never loaded whole) or bytes the caller already holds in
// memory. Safe to read from several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace pecoff {

class FileHandle {
public:
    // Opens `path`; on failure returns nothing and sets `error` to the
    // system's message followed by the path.
    static std::unique_ptr<FileHandle> open(const std::string& path, std::string& error);
    // The bytes data[0, size), kept alive by `owner` for as long as the
    // handle lives; nothing is read from disk.
    static std::unique_ptr<FileHandle> over_memory(const uint8_t* data, uint64_t size,
                                                   std::shared_ptr<const void> owner);
    ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    // The size when opened: reads never go past it.
    uint64_t size() const { return size_; }
    // The file's size now (it may have grown or shrunk since it was opened);
    // nothing when the system cannot say. The size for bytes in memory.
    std::optional<uint64_t> size_now() const;
    // Reads up to `size` bytes at `offset` into `out`; fewer at the end of the
    // file. Returns the count, or nothing on a read error.
    std::optional<uint64_t> read(uint64_t offset, uint64_t size, uint8_t* out) const;

private:
    FileHandle(int fd, uint64_t size) : fd_(fd), size_(size) {}
    int fd_ = -1;
    uint64_t size_ = 0;
    const uint8_t* memory_ = nullptr;
    std::shared_ptr<const void> owner_;
};

}  // namespace pecoff
