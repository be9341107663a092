// A file that changes size while the program reads it, at a point the test
// chooses: every pread of the test program passes through here, and the
// first read of the armed file at or past `at` first truncates or extends it
// to `size` bytes, then reads. Deterministic, and the change is real: the
// program sees the file as another process would leave it.
#pragma once

#include <cstdint>

namespace lumen::testing {

// Arms the change for the file at `path` (it must exist); one change at a time.
void change_size_when_read(const char* path, uint64_t at, uint64_t size);
// Whether the armed change has happened (and so is disarmed).
bool size_changed();

}  // namespace lumen::testing
