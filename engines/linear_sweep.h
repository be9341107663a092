// A linear sweep over x86 code: every instruction starts where the previous one
// ends, from offset 0 to the end of the bytes or the first bytes that do not
// decode. Large code is cut into chunks that worker threads decode from their
// own start; since x86 decoding falls back into step within a few instructions,
// the chunks are then stitched where their instruction starts meet the sweep's,
// and decoded again from the sweep's boundary where they do not, so the result
// is exactly that of one sequential pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumen {

struct SweepOptions {
    size_t chunk_bytes = 0;  // 0: eight chunks per worker, at least 64 KiB each
    unsigned workers = 0;    // 0: by the size of the code
};

struct Sweep {
    std::vector<uint32_t> offsets;  // of each instruction, increasing
    int error = 0;                  // the decoder's error code (cs_err), 0 for none
    size_t redecoded = 0;           // instructions decoded again at chunk borders
};

#ifdef LUMEN_HAVE_CAPSTONE
// Sweeps `length` bytes at `code` (at most 4 GiB: offsets are 32-bit) whose
// first byte lies at `base_address`, in 64-bit mode when `x64`.
Sweep linear_sweep(const uint8_t* code, size_t length, uint64_t base_address, bool x64,
                   const SweepOptions& options = {});
#endif

}  // namespace lumen
