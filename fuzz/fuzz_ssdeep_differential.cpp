// Our ssdeep against libfuzzy's on every input: fed in two pieces, over the
// whole buffer, and in chunks side by side. Any difference is a crash.
#include <fuzzy.h>

#include <string>

#include "analysis/ssdeep_digest.h"
#include "fuzz/fuzz_differential.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const DifferentialInput in = differential_input(data, size);
    fuzzy_state* state = fuzzy_new();
    if (!state) return 0;
    if (!in.bytes.empty()) fuzzy_update(state, in.bytes.data(), in.bytes.size());
    char result[FUZZY_MAX_RESULT] = {};
    const int status = fuzzy_digest(state, result, 0);
    fuzzy_free(state);
    if (status != 0) return 0;
    const std::string expected(result);

    lumen::SsdeepDigest pieces;
    pieces.update(in.bytes.data(), in.split);
    pieces.update(in.bytes.data() + in.split, in.bytes.size() - in.split);
    if (pieces.finish() != expected) __builtin_trap();
    if (lumen::ssdeep_of(in.bytes.data(), in.bytes.size()) != expected) __builtin_trap();
    if (lumen::ssdeep_in_chunks(in.bytes.data(), in.bytes.size(), in.chunk, in.threads) != expected) __builtin_trap();
    return 0;
}
