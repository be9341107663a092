// The fuzz input as a file on disk: the readers open files by path, so each
// input is written to an anonymous in-memory file, reached through
// /proc/self/fd. One file per process, rewritten for every input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace lumen::fuzz {

class FuzzFile {
public:
    FuzzFile() {
        fd_ = memfd_create("lumen-fuzz", 0);
        if (fd_ < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }

    // Replaces the file's contents with the input.
    const std::string& write(const uint8_t* data, size_t size) {
        if (ftruncate(fd_, 0) != 0 || (size && pwrite(fd_, data, size, 0) != ssize_t(size))) {
            std::perror("writing the fuzz input");
            std::abort();
        }
        return path_;
    }

private:
    int fd_ = -1;
    std::string path_;
};

// Diagnostics of the readers go to standard output; libFuzzer reports on
// standard error. Silencing stdout keeps the runs fast and their logs readable.
inline void silence_stdout() {
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
}

}  // namespace lumen::fuzz
