// The Authenticode image digest for several algorithms at once: the file
// fed in order from offset 0, the ranges the digest leaves out skipped, one
// message-digest context per algorithm fed the same pieces. Plain C++17 on
// OpenSSL libcrypto.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pecoff/authenticode_ranges.h"

namespace signatures {

// Digests by algorithm name ("SHA-256", "SHA-1", ... as
// Signature::digest_algorithm names them), lower-case hexadecimal.
using ImageDigests = std::map<std::string, std::string>;

// Whether `algorithm` (a name as above, or an OID in dotted form) is one
// the image digest can be computed with.
bool digest_supported(const std::string& algorithm);

class ImageDigester {
public:
    // `excluded` in file order, as pecoff::authenticode_excluded_ranges
    // gives them. Algorithms that are not supported, and repeats, are left
    // out.
    ImageDigester(const std::vector<std::string>& algorithms, std::vector<pecoff::FileRange> excluded);
    ~ImageDigester();
    ImageDigester(const ImageDigester&) = delete;
    ImageDigester& operator=(const ImageDigester&) = delete;

    void update(const uint8_t* data, size_t size);
    // The digest of each algorithm over what was fed; an algorithm whose
    // digest could not be finished is missing.
    ImageDigests finish();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace signatures
