#include "tests/support/changing_file.h"

// No <unistd.h> here: with 64-bit file offsets it renames pread to pread64,
// and both names must be defined as they are. The system calls are made
// directly, so that nothing here reads through itself.
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

extern "C" long syscall(long number, ...) noexcept;

namespace {

std::mutex armed_mutex;
std::atomic<bool> armed{false};
std::atomic<bool> changed{false};
std::string armed_path;
dev_t armed_device = 0;
ino_t armed_inode = 0;
uint64_t armed_at = 0, armed_size = 0;

void change_if_armed(int fd, uint64_t offset) {
    if (!armed.load() || offset < armed_at) return;
    std::lock_guard<std::mutex> lock(armed_mutex);
    struct stat st {};
    if (!armed.load() || syscall(SYS_fstat, fd, &st) != 0 || st.st_dev != armed_device || st.st_ino != armed_inode)
        return;
    syscall(SYS_truncate, armed_path.c_str(), long(armed_size));
    armed.store(false);
    changed.store(true);
}

long read_at(int fd, void* out, unsigned long count, long offset) {
    change_if_armed(fd, uint64_t(offset));
    return syscall(SYS_pread64, fd, out, count, offset);
}

}  // namespace

extern "C" long pread(int fd, void* out, unsigned long count, long offset) { return read_at(fd, out, count, offset); }
extern "C" long pread64(int fd, void* out, unsigned long count, long offset) { return read_at(fd, out, count, offset); }

namespace lumen::testing {

void change_size_when_read(const char* path, uint64_t at, uint64_t size) {
    std::lock_guard<std::mutex> lock(armed_mutex);
    struct stat st {};
    armed_path = path;
    armed_device = 0;
    armed_inode = 0;
    if (syscall(SYS_stat, path, &st) == 0) {
        armed_device = st.st_dev;
        armed_inode = st.st_ino;
    }
    armed_at = at;
    armed_size = size;
    changed.store(false);
    armed.store(true);
}

bool size_changed() { return changed.load(); }

}  // namespace lumen::testing
