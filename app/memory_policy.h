// How the workbench's process hands memory back. A document is a few large
// buffers (the file image, the string table); glibc's allocator would raise
// its threshold for mapping blocks of their own after freeing the first
// ones, and then keep every later document's buffers in its heap after they
// are freed: a closed or replaced file would stay resident. Fixing the
// threshold maps each large buffer on its own and unmaps it when it is freed.
#pragma once

namespace lumen {

// Call once, at start, before any document is loaded.
void return_large_blocks_when_freed();

}  // namespace lumen
