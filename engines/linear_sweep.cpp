#include "engines/linear_sweep.h"

#ifdef LUMEN_HAVE_CAPSTONE
#include <algorithm>
#include <atomic>

#include "engines/x86_decoder.h"
#include "core/concurrency/parallel_for.h"

namespace lumen {
namespace {

// A run of consecutive instructions a worker decoded: the chunk's starts up
// to index `end_index`, then `exit`, the start after the last one (at or past
// the chunk's end), or where the bytes did not decode when `stopped`.
struct Segment {
    size_t end_index = 0;
    size_t exit = 0;
    bool stopped = false;
    int error = CS_ERR_OK;
};

// What a worker decoded of the chunk [begin, end): the run from `begin`, and
// after bytes that do not decode, a new run from the next byte, so the chunk's
// starts cover it whatever the sweep's boundary turns out to be.
struct Chunk {
    size_t begin = 0;
    size_t end = 0;
    std::vector<uint32_t> offsets;  // instruction starts in [begin, end), increasing
    std::vector<Segment> segments;
    int open_error = CS_ERR_OK;
    // Set while stitching: the starts decoded again, then offsets[keep_from, keep_to).
    std::vector<uint32_t> lead;
    size_t keep_from = 0;
    size_t keep_to = 0;
};

// Decodes from `at`, appending each instruction start to `out`, until a start
// reaches `end`, equals one of the increasing starts [meet, meet_end) (left
// pointing at it), or does not decode (`stopped`). Returns that start. The
// decoder always sees the bytes up to the end of the code, as the sequential
// pass does, so an instruction decoded at some offset is the one the pass
// decodes there, and so is every one after it.
size_t sweep_range(X86Decoder& decoder, const uint8_t* code, size_t length, uint64_t base_address, size_t at,
                   size_t end, const uint32_t*& meet, const uint32_t* meet_end, std::vector<uint32_t>& out,
                   bool& stopped) {
    const uint8_t* cursor = code + at;
    size_t remaining = length - at;
    uint64_t address = base_address + at;
    stopped = false;
    while (at < end) {
        while (meet != meet_end && *meet < at) ++meet;
        if (meet != meet_end && *meet == at) break;
        if (!decoder.next(cursor, remaining, address)) {
            stopped = true;
            break;
        }
        out.push_back(uint32_t(at));
        at = size_t(cursor - code);
    }
    return at;
}

// `sweep_end` is where the sweep is known to stop (set by the first chunk's
// worker). A chunk behind it is left alone, or given up part-way and emptied:
// should the stitch ever reach it, it decodes the chunk itself.
void decode_chunk(Chunk& chunk, const uint8_t* code, size_t length, uint64_t base_address, bool x64,
                  std::atomic<size_t>& sweep_end) {
    auto behind_the_end = [&] { return sweep_end.load(std::memory_order_relaxed) < chunk.begin; };
    if (behind_the_end()) return;
    X86Decoder decoder(x64);
    if (!decoder.ok()) {
        chunk.open_error = decoder.error();
        return;
    }
    // Compiled code averages three to four bytes an instruction.
    chunk.offsets.reserve((chunk.end - chunk.begin) / 3 + 16);
    const uint32_t* none = nullptr;
    constexpr size_t kSlice = size_t(64) * 1024;  // how often a run looks at `sweep_end`
    for (size_t at = chunk.begin;;) {
        Segment segment;
        do {
            if (chunk.begin != 0 && behind_the_end()) {
                chunk.offsets = {};
                chunk.segments = {};
                return;
            }
            at = sweep_range(decoder, code, length, base_address, at, std::min(chunk.end, at + kSlice), none,
                             nullptr, chunk.offsets, segment.stopped);
        } while (!segment.stopped && at < chunk.end);
        segment.end_index = chunk.offsets.size();
        segment.exit = at;
        if (segment.stopped) segment.error = decoder.error();
        chunk.segments.push_back(segment);
        if (!segment.stopped) return;
        if (chunk.begin == 0) {  // the first run is the sweep's own: it ends here
            sweep_end.store(at, std::memory_order_relaxed);
            return;
        }
        ++at;
    }
}

// Joins the chunks' starts in order, decoding again from the sweep's boundary
// wherever it is not one of the chunk's own starts, until it is.
Sweep stitch(std::vector<Chunk>& chunks, const uint8_t* code, size_t length, uint64_t base_address, bool x64) {
    Sweep sweep;
    X86Decoder decoder(x64);
    if (!decoder.ok()) {
        sweep.error = decoder.error();
        return sweep;
    }
    size_t at = 0;  // the sweep's next instruction start; one instruction may span whole chunks
    size_t total = 0;
    bool ended = false;
    for (Chunk& chunk : chunks) {
        if (ended) break;
        const uint32_t* first = chunk.offsets.data();
        const uint32_t* last = first + chunk.offsets.size();
        const uint32_t* meet = std::lower_bound(first, last, uint32_t(at));
        bool stopped = false;
        at = sweep_range(decoder, code, length, base_address, at, chunk.end, meet, last, chunk.lead, stopped);
        sweep.redecoded += chunk.lead.size();
        total += chunk.lead.size();
        if (stopped) {
            sweep.error = decoder.error();
            ended = true;
        } else if (at < chunk.end) {
            // In step: the rest of the run holding this start is the sweep's.
            chunk.keep_from = size_t(meet - first);
            const Segment& run = *std::upper_bound(
                chunk.segments.begin(), chunk.segments.end(), chunk.keep_from,
                [](size_t index, const Segment& segment) { return index < segment.end_index; });
            chunk.keep_to = run.end_index;
            total += chunk.keep_to - chunk.keep_from;
            at = run.exit;
            if (run.stopped) {
                sweep.error = run.error;
                ended = true;
            }
        }
    }
    sweep.offsets.reserve(total);
    for (Chunk& chunk : chunks) {
        sweep.offsets.insert(sweep.offsets.end(), chunk.lead.begin(), chunk.lead.end());
        sweep.offsets.insert(sweep.offsets.end(), chunk.offsets.begin() + std::ptrdiff_t(chunk.keep_from),
                             chunk.offsets.begin() + std::ptrdiff_t(chunk.keep_to));
        std::vector<uint32_t>().swap(chunk.offsets);
        std::vector<uint32_t>().swap(chunk.lead);
    }
    return sweep;
}

}  // namespace

Sweep linear_sweep(const uint8_t* code, size_t length, uint64_t base_address, bool x64,
                   const SweepOptions& options) {
    const unsigned workers = options.workers != 0 ? options.workers : workers_for(length);
    // One worker sweeps the code as one chunk: nothing to stitch. Otherwise
    // several chunks per worker even out the workers' shares of the time.
    size_t chunk_bytes = options.chunk_bytes;
    if (workers <= 1) {
        chunk_bytes = length;
    } else if (chunk_bytes == 0) {
        chunk_bytes = std::max<size_t>(length / (size_t(workers) * 8), size_t(64) * 1024);
    }
    chunk_bytes = std::max<size_t>(chunk_bytes, 1);
    std::vector<Chunk> chunks((length + chunk_bytes - 1) / chunk_bytes);
    for (size_t k = 0; k < chunks.size(); ++k) {
        chunks[k].begin = k * chunk_bytes;
        chunks[k].end = std::min(length, chunks[k].begin + chunk_bytes);
    }
    std::atomic<size_t> sweep_end{length};
    parallel_for(chunks.size(), workers,
                 [&](size_t k) { decode_chunk(chunks[k], code, length, base_address, x64, sweep_end); });
    for (const Chunk& chunk : chunks) {
        if (chunk.open_error != CS_ERR_OK) {
            // A worker could not open its decoder: so it would have gone for the whole pass.
            Sweep failed;
            failed.error = chunk.open_error;
            return failed;
        }
    }
    return stitch(chunks, code, length, base_address, x64);
}

}  // namespace lumen
#endif
