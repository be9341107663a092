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
#include <vector>

namespace lumen {

// Calls write(written) on the calling thread. `write` fills buffer[0, size)
// in order and stores in `written` how far it has got. Meanwhile up to three
// pooled threads populate the pages past that point; where the writer gets
// ahead of them it faults pages in itself. Where the system cannot populate
// pages ahead, or the buffer is small, `write` runs alone. Rethrows what
// `write` throws, once the helpers are done.
void fill_with_pages_ahead(uint8_t* buffer, uint64_t size,
                           const std::function<void(std::atomic<uint64_t>& written)>& write);

// Grows `items` to `size` elements (value-initialised, reserving what its
// capacity lacks), the new pages made resident ahead of the zeroing.
template <class T>
void grow_with_pages_ahead(std::vector<T>& items, size_t size) {
    const size_t before = items.size();
    if (size <= before) return;
    items.reserve(size);
    const uint64_t bytes = uint64_t(size - before) * sizeof(T);
    fill_with_pages_ahead(reinterpret_cast<uint8_t*>(items.data() + before), bytes,
                          [&](std::atomic<uint64_t>& written) {
                              items.resize(size);
                              written.store(bytes, std::memory_order_relaxed);
                          });
}

}  // namespace lumen
