// The executable regions decoded linearly, in chunks side by side on all
// workers, before recursive descent: for compiled code nearly every
// instruction the descent reaches starts where the linear decode has one,
// so the descent (which finds its work one call at a time and so cannot
// spread it well) mostly looks records up instead of decoding, and claims
// their starts without copying them; the claimed records are gathered in
// RVA order afterwards. A record is what decoding at its RVA gives,
// whichever chunk made it, so the result does not depend on the cache.
#pragma once

#include <cstdint>
#include <vector>

#include "code/code_image.h"
#include "code/instruction_walk.h"
#include "core/concurrency/stop_request.h"

namespace lumen::code {

class LinearCache {
public:
    LinearCache(const CodeImage& image, unsigned workers, const StopToken& stop);

    // Where the last lookup ended, so that the next instruction is found at once.
    struct Hint {
        size_t chunk = SIZE_MAX;
        size_t index = 0;
    };
    // The record of the instruction starting at `rva`, or nullptr when the
    // linear decode has none there.
    const Instruction* find(uint32_t rva, Hint& hint) const;

    // Appends the records whose starts `walk` claimed, by RVA, and their
    // references in the same order, on up to `workers` threads; with room
    // for `room` more instructions.
    void gather(const InstructionWalk& walk, unsigned workers, size_t room, std::vector<Instruction>& instructions,
                std::vector<OperandReference>& references) const;

private:
    struct Chunk {
        uint32_t begin = 0, end = 0;           // RVAs
        const CodeRegion* region = nullptr;    // the image's region holding them
        std::vector<Instruction> instructions;  // by RVA
        std::vector<OperandReference> references;  // in the order of their instructions
    };
    const CodeImage& image_;
    std::vector<Chunk> chunks_;          // by begin
    std::vector<size_t> first_chunks_;   // per region of the image
};

}  // namespace lumen::code
