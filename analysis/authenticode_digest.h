// The Authenticode image digest: SHA-256 over the file less the checksum
// field, the certificate-table directory entry and the certificate table.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/byte_view.h"
#include "pecoff/pe_file.h"

namespace lumen {

// The three ranges the digest leaves out, in file order, each cut at the end
// of the file; a range the file does not have (no certificate table, a header
// too short for the directory entry) is left out.
std::vector<ByteRange> authenticode_exclusions(const pecoff::PEFile& pe);

// SHA-256 over a stream fed in order from offset 0, skipping `excluded`.
class AuthenticodeHasher {
public:
    explicit AuthenticodeHasher(std::vector<ByteRange> excluded);
    ~AuthenticodeHasher();
    AuthenticodeHasher(const AuthenticodeHasher&) = delete;
    AuthenticodeHasher& operator=(const AuthenticodeHasher&) = delete;

    void update(const uint8_t* data, size_t size);
    QString finish();  // lower-case hex

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace lumen
