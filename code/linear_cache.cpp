/*
 * Splits the executable regions into 64 KiB chunks and decodes them in parallel, each chunk into
 * its own vectors. Lookups then compute the chunk from the RVA, which works only because the
 * constructor cuts regions at fixed steps. After the descent has claimed its starts, gathering
 * counts the claimed records per chunk, turns the counts into offsets and copies in parallel. Both
 * later steps rely on the records being in RVA order and on the references following their
 * instructions.
 */
#include "code/linear_cache.h"

#include <algorithm>
#include <cstdlib>

#include "core/concurrency/pages_ahead.h"
#include "core/concurrency/parallel_for.h"

#ifdef LUMEN_HAVE_CAPSTONE
#include "code/instruction_semantics.h"
#include "engines/x86_decoder.h"
#endif

namespace lumen::code {

namespace {

// Small enough that the chunks spread evenly over the workers.
constexpr uint32_t kChunkBytes = 64u << 10;

}  // namespace

// Keeps a reference to the image and pointers to its regions, so the image must outlive the cache
// and its regions must not move.
LinearCache::LinearCache(const CodeImage& image, unsigned workers, const StopToken& stop) : image_(image) {
    for (const CodeRegion& region : image.regions()) {
        // Noted even for an empty region, which adds no chunk, so that the index here stays the
        // region's index in the image.
        first_chunks_.push_back(chunks_.size());
        // The step shrinks at the end, so `begin` lands exactly on region.end() and cannot wrap
        // past 32 bits. A region of 150 KiB gives chunks of 64, 64 and 22 KiB.
        for (uint32_t begin = region.rva; begin < region.end(); begin += std::min(kChunkBytes, region.end() - begin)) {
            Chunk chunk;
            chunk.begin = begin;
            chunk.end = begin + std::min(kChunkBytes, region.end() - begin);
            chunk.region = &region;
            chunks_.push_back(std::move(chunk));
        }
    }
#ifdef LUMEN_HAVE_CAPSTONE
    parallel_for(chunks_.size(), workers, [&](size_t k) {
        // A stop leaves the chunks not yet begun without records; find() then returns nullptr for
        // their addresses.
        if (stop.stop_requested()) return;
        Chunk& chunk = chunks_[k];
        // Most instructions refer to nothing: a decode without detail tells
        // them, and only the others are decoded again with it.
        const bool filter = detail_filter_exact(image);
        X86Decoder plain(image.x64(), !filter), decoder(image.x64(), true);
        if (!plain.ok() || !decoder.ok()) return;
        const CodeRegion& region = *chunk.region;
        const auto* bytes = reinterpret_cast<const uint8_t*>(region.bytes.constData());
        // A guess of three bytes per instruction, about 21845 records for a full chunk, to spare
        // most regrowth.
        chunk.instructions.reserve((chunk.end - chunk.begin) / 3);
        // The last instruction may reach beyond chunk.end, yet the next chunk still starts at its
        // own begin. Records of neighbouring chunks can therefore overlap, but each start belongs
        // to one chunk.
        for (uint32_t at = chunk.begin; at < chunk.end;) {
            // The decoder sees the bytes to the end of the region, as the descent's does.
            const uint8_t* code = bytes + (at - region.rva);
            size_t size = size_t(region.end() - at);
            uint64_t address = image.base() + at;
            // Bytes that decode to nothing are stepped over one at a time until decoding succeeds
            // again.
            if (!plain.next(code, size, address)) {
                ++at;
                continue;
            }
            Instruction insn;
            insn.rva = at;
            if (!filter) {
                describe_instruction(plain.insn(), image, insn, chunk.references);
            } else if (!describe_direct_flow(plain.insn(), image, insn, chunk.references)) {
                if (needs_detail(plain.insn(), at, image)) {
                    // The first decode may have moved the cursor on, so it is set back to this
                    // instruction.
                    code = bytes + (at - region.rva);
                    size = size_t(region.end() - at);
                    address = image.base() + at;
                    if (!decoder.next(code, size, address)) std::abort();  // the same bytes decoded a moment ago
                    describe_instruction(decoder.insn(), image, insn, chunk.references);
                } else {
                    // The length is still needed: insn.end() below is what moves the loop forward.
                    insn.length = uint8_t(plain.insn().size);
                }
            }
            chunk.instructions.push_back(insn);
            at = insn.end();
        }
    });
#else
    (void)workers;
    (void)stop;
#endif
}

const Instruction* LinearCache::find(uint32_t rva, Hint& hint) const {
    // In straight-line code the wanted record is the one after the last hit. A fresh hint has
    // chunk SIZE_MAX and fails the first test, and at a chunk's end the search below takes over.
    if (hint.chunk < chunks_.size() && hint.index + 1 < chunks_[hint.chunk].instructions.size() &&
        chunks_[hint.chunk].instructions[hint.index + 1].rva == rva)
        return &chunks_[hint.chunk].instructions[++hint.index];
    // The chunks of a region are of one size but its last.
    const CodeRegion* region = image_.region_of(rva);
    if (!region) return nullptr;
    // For a region at 0x1000, RVA 0x21234 lies 0x20234 bytes in, and divided by 0x10000 that is
    // the region's third chunk, index 2.
    const auto it = chunks_.begin() + std::ptrdiff_t(first_chunks_[size_t(region - image_.regions().data())] +
                                                     (rva - region->rva) / kChunkBytes);
    const auto found = std::lower_bound(it->instructions.begin(), it->instructions.end(), rva,
                                        [](const Instruction& i, uint32_t value) { return i.rva < value; });
    // An address inside a decoded instruction ends here as well. The hint is left as it was.
    if (found == it->instructions.end() || found->rva != rva) return nullptr;
    hint.chunk = size_t(it - chunks_.begin());
    hint.index = size_t(found - it->instructions.begin());
    return &*found;
}

void LinearCache::gather(const InstructionWalk& walk, unsigned workers, size_t room, std::vector<Instruction>& instructions,
                         std::vector<OperandReference>& references) const {
    // Counted first, chunk by chunk, so that each chunk's records are
    // written straight to their place.
    struct Count {
        size_t instructions = 0, references = 0;
    };
    // One slot more than chunks: the count of chunk k goes to slot k + 1, so that after summing,
    // slot k is where chunk k begins. With 10 records present and counts 3, 0, 2 the slots become
    // 10, 13, 13, 15.
    std::vector<Count> counts(chunks_.size() + 1);
    // Calls `f` with each claimed record and its references, [first, last).
    auto claimed_in = [&](const Chunk& chunk, auto f) {
        const OperandReference* reference = chunk.references.data();
        const OperandReference* const end = reference + chunk.references.size();
        for (const Instruction& insn : chunk.instructions) {
            // The references are stepped over before the claim is tested, as those of an unclaimed
            // instruction must be passed too or later ones would not line up.
            const OperandReference* first = reference;
            while (reference != end && reference->reference.from == insn.rva) ++reference;
            if (walk.claimed(*chunk.region, insn.rva)) f(insn, first, reference);
        }
    };
    parallel_for(chunks_.size(), workers, [&](size_t k) {
        claimed_in(chunks_[k], [&](const Instruction&, const OperandReference* first, const OperandReference* last) {
            ++counts[k + 1].instructions;
            counts[k + 1].references += size_t(last - first);
        });
    });
    counts[0] = {instructions.size(), references.size()};
    for (size_t k = 1; k < counts.size(); ++k) {
        counts[k].instructions += counts[k - 1].instructions;
        counts[k].references += counts[k - 1].references;
    }
    // Room for the records decoded apart, merged in next.
    instructions.reserve(counts.back().instructions + room);
    // Both vectors need their final size before the workers take pointers into them.
    grow_with_pages_ahead(instructions, counts.back().instructions);
    grow_with_pages_ahead(references, counts.back().references);
    // Chunk k fills exactly the range from slot k to slot k + 1, so the workers need no lock. This
    // holds only if the walk's claims have not changed since the count.
    parallel_for(chunks_.size(), workers, [&](size_t k) {
        Instruction* out = instructions.data() + counts[k].instructions;
        OperandReference* out_reference = references.data() + counts[k].references;
        claimed_in(chunks_[k], [&](const Instruction& insn, const OperandReference* first, const OperandReference* last) {
            *out++ = insn;
            out_reference = std::copy(first, last, out_reference);
        });
    });
}

}  // namespace lumen::code
