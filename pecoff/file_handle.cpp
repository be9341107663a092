#include "pecoff/file_handle.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pecoff {

std::unique_ptr<FileHandle> FileHandle::open(const std::string& path, std::string& error) {
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for
    // one. The type is checked on the descriptor before anything is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int open_error = errno;
        // A socket cannot be opened at all; say what it is rather than why.
        struct stat st {};
        error = ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)
                    ? "not a regular file: '" + path + "'"
                    : std::string(std::strerror(open_error)) + ": '" + path + "'";
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = std::string(std::strerror(errno)) + ": '" + path + "'";
        ::close(fd);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        // Devices and pipes have no size to check offsets against.
        error = S_ISDIR(st.st_mode) ? std::string(std::strerror(EISDIR)) + ": '" + path + "'"
                                    : "not a regular file: '" + path + "'";
        ::close(fd);
        return nullptr;
    }
    // A regular file reads the same either way; blocking reads are the plain case.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return std::unique_ptr<FileHandle>(new FileHandle(fd, uint64_t(st.st_size)));
}

std::unique_ptr<FileHandle> FileHandle::over_memory(const uint8_t* data, uint64_t size,
                                                    std::shared_ptr<const void> owner) {
    std::unique_ptr<FileHandle> handle(new FileHandle(-1, data ? size : 0));
    handle->memory_ = data;
    handle->owner_ = std::move(owner);
    return handle;
}

FileHandle::~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<uint64_t> FileHandle::size_now() const {
    if (memory_ || fd_ < 0) return size_;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::nullopt;
    return uint64_t(st.st_size);
}

std::optional<uint64_t> FileHandle::read(uint64_t offset, uint64_t size, uint8_t* out) const {
    if (offset >= size_) return 0;
    if (size > size_ - offset) size = size_ - offset;
    if (memory_) {
        if (size > 0) std::memcpy(out, memory_ + offset, size);  // `out` may be null for an empty read
        return size;
    }
    uint64_t done = 0;
    while (done < size) {
        const uint64_t chunk = std::min<uint64_t>(size - done, 1u << 30);
        const ssize_t n = ::pread(fd_, out + done, chunk, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;  // the file shrank under us
        done += uint64_t(n);
    }
    return done;
}

}  // namespace pecoff
