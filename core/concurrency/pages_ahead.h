// Filling a freshly allocated buffer front to back with its pages made
// resident ahead of the writer. The first write to each page of new memory
// traps into the kernel; on a virtual machine that costs microseconds a
// page, and reading a file into a new image of 26 MB spent more time there
// than copying. Helper threads populate the pages a step ahead of the writer
// instead, many pages per call.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace lumen {

// Calls write(written) on the calling thread. `write` fills buffer[0, size)
// in order and stores in `written` how far it has got. Meanwhile up to three
// pooled threads populate the pages past that point; where the writer gets
// ahead of them it faults pages in itself. Where the system cannot populate
// pages ahead, or the buffer is small, `write` runs alone. Rethrows what
// `write` throws, once the helpers are done.
void fill_with_pages_ahead(uint8_t* buffer, uint64_t size,
                           const std::function<void(std::atomic<uint64_t>& written)>& write);

}  // namespace lumen
