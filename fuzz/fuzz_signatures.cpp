// The Authenticode reader on arbitrary bytes. An input that starts with "MZ"
// is a whole file; any other input is the content of one WIN_CERTIFICATE
// entry (a PKCS#7 SignedData) in a small image made here, so that the
// mutations land in the signature rather than in the headers. Either way the
// signatures are read from the file's bytes and through the open file, which
// must agree, and once more against a trust store without roots; the PE
// checksum is computed both ways too.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_file.h"
#include "pecoff/checksum.h"
#include "pecoff/pe_file.h"
#include "signatures/signatures.h"

namespace {

void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    put16(b, at, uint16_t(v));
    put16(b, at + 2, uint16_t(v >> 16));
}

// A PE32 image with no sections whose certificate table, at 0x200, holds
// one entry with `data` as its content.
std::vector<uint8_t> image_with_certificate(const uint8_t* data, size_t size) {
    std::vector<uint8_t> b(0x200, 0);
    b[0] = 'M';
    b[1] = 'Z';
    put32(b, 0x3C, 0x40);
    std::memcpy(b.data() + 0x40, "PE\0\0", 4);
    put16(b, 0x44, 0x14C);       // i386
    put16(b, 0x54, 0xE0);        // SizeOfOptionalHeader
    put16(b, 0x56, 0x0102);      // executable, 32-bit
    const size_t opt = 0x58;
    put16(b, opt, 0x10B);
    put32(b, opt + 32, 0x1000);  // SectionAlignment
    put32(b, opt + 36, 0x200);   // FileAlignment
    put32(b, opt + 56, 0x1000);  // SizeOfImage
    put32(b, opt + 60, 0x200);   // SizeOfHeaders
    put16(b, opt + 68, 2);       // GUI
    put32(b, opt + 92, 16);      // NumberOfRvaAndSizes
    const uint32_t length = uint32_t(8 + size);
    const uint32_t padded = (length + 7) / 8 * 8;
    put32(b, opt + 128, 0x200);
    put32(b, opt + 132, padded);
    b.resize(0x200 + padded, 0);
    put32(b, 0x200, length);
    put16(b, 0x204, 0x0200);
    put16(b, 0x206, 0x0002);
    if (size) std::memcpy(b.data() + 0x208, data, size);
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static lumen::fuzz::FuzzFile file;
    std::vector<uint8_t> wrapped;
    if (!(size >= 2 && data[0] == 'M' && data[1] == 'Z')) {
        if (size > (1u << 20)) return 0;
        wrapped = image_with_certificate(data, size);
        data = wrapped.data();
        size = wrapped.size();
    }
    std::string error;
    auto pe = pecoff::PEFile::open(file.write(data, size), error);
    if (!pe) return 0;

    signatures::VerifyOptions options;
    options.now = 1798000000;  // a fixed "now", 2026-12-22
    const auto from_bytes = signatures::read_signatures(*pe, data, size, options);
    const auto from_file = signatures::read_signatures(*pe, options);
    if (from_bytes.signatures.size() != from_file.signatures.size()) __builtin_trap();
    size_t total = 0;
    for (size_t i = 0; i < from_bytes.signatures.size(); ++i) {
        const auto& s = from_bytes.signatures[i];
        if (s.verdict() != from_file.signatures[i].verdict()) __builtin_trap();
        if (s.reasons.empty()) __builtin_trap();
        // "Matches" only for a signature read whole that checks out in every part.
        if (s.reasons.front() == signatures::verdict::kMatches &&
            (s.reasons.size() != 1 || !s.readable || !s.digest_matches || !s.signer || !s.signer_verifies ||
             !s.message_digest_matches))
            __builtin_trap();
        if (s.computed_digest && s.computed_digest->size() % 2) __builtin_trap();
        total += s.certificates.size() + s.notes.size() + s.signed_digest.size();
        if (s.timestamp) total += s.timestamp->authority_subject.size();
    }

    // With a trust store that holds no root, chains (the signer's and the
    // timestamp authority's) are built and never reach a trusted root, so
    // no signature matches.
    signatures::VerifyOptions empty_store = options;
    empty_store.trust_directories.push_back("/nonexistent/lumen-fuzz-trust");
    const auto with_store = signatures::read_signatures(*pe, data, size, empty_store);
    if (with_store.signatures.size() != from_bytes.signatures.size()) __builtin_trap();
    for (const auto& s : with_store.signatures) {
        if (s.reasons.empty() || s.reasons.front() == signatures::verdict::kMatches) __builtin_trap();
        if (s.trust == signatures::TrustState::trusted) __builtin_trap();
    }

    const auto checksum = pecoff::check_checksum(*pe);
    if (!checksum ||
        checksum->computed != pecoff::compute_checksum(data, size, pecoff::checksum_field_offset(*pe)))
        __builtin_trap();
    return int(total & 0);
}
