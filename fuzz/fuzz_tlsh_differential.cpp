// Our TLSH against libtlsh's on every input: fed in two pieces, over the
// whole buffer, in chunks side by side, and with the checksum chain run
// apart. Any difference is a crash.
#include <tlsh.h>

#include <string>

#include "analysis/tlsh_digest.h"
#include "fuzz/fuzz_differential.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const DifferentialInput in = differential_input(data, size);
    Tlsh tlsh;
    if (!in.bytes.empty()) tlsh.update(in.bytes.data(), unsigned(in.bytes.size()));
    tlsh.final();
    const char* hash = tlsh.getHash();
    const std::string expected = hash ? hash : "";

    lumen::TlshDigest pieces;
    pieces.update(in.bytes.data(), in.split);
    pieces.update(in.bytes.data() + in.split, in.bytes.size() - in.split);
    if (pieces.finish() != expected) __builtin_trap();
    if (lumen::tlsh_of(in.bytes.data(), in.bytes.size()) != expected) __builtin_trap();
    if (lumen::tlsh_in_chunks(in.bytes.data(), in.bytes.size(), in.chunk, in.threads) != expected) __builtin_trap();
    // The checksum chain run apart, fed in the same two pieces.
    lumen::TlshChecksum chain;
    chain.update(in.bytes.data(), in.split);
    chain.update(in.bytes.data() + in.split, in.bytes.size() - in.split);
    if (lumen::tlsh_with_checksum(in.bytes.data(), in.bytes.size(), in.threads, [&chain] { return chain.value(); }) !=
        expected)
        __builtin_trap();
    return 0;
}
