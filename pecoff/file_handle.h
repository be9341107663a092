// A read-only file opened by path, read at explicit offsets (pread), never
// loaded whole. Safe to read from several threads at once.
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
    ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    uint64_t size() const { return size_; }
    // Reads up to `size` bytes at `offset` into `out`; fewer at the end of the
    // file. Returns the count, or nothing on a read error.
    std::optional<uint64_t> read(uint64_t offset, uint64_t size, uint8_t* out) const;

private:
    FileHandle(int fd, uint64_t size) : fd_(fd), size_(size) {}
    int fd_;
    uint64_t size_;
};

}  // namespace pecoff
