/*
 * Hashes a PE file with SHA-256 through OpenSSL while leaving out given byte ranges. The range
 * list built from the parsed file goes to the hasher's constructor; update() then takes the file
 * in order, in pieces of any size, and finish() ends the digest. Stream position and range index
 * persist between updates, so a range may straddle two pieces.
 */
#include "analysis/authenticode_digest.h"

#include <QByteArray>
#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

#include "pecoff/authenticode_ranges.h"

namespace lumen {

std::vector<ByteRange> authenticode_exclusions(const pecoff::PEFile& pe) {
    std::vector<ByteRange> ranges;
    for (const pecoff::FileRange& r : pecoff::authenticode_excluded_ranges(pe, pe.file_size()))
        ranges.push_back({r.offset, r.size});
    return ranges;
}

struct AuthenticodeHasher::Impl {
    EVP_MD_CTX* ctx = nullptr;
    std::vector<ByteRange> excluded;
    size_t next = 0;       // first range not yet passed
    uint64_t position = 0;  // stream offset of the next byte fed
};

AuthenticodeHasher::AuthenticodeHasher(std::vector<ByteRange> excluded) : d(std::make_unique<Impl>()) {
    d->excluded = std::move(excluded);
    d->ctx = EVP_MD_CTX_new();
    if (!d->ctx || EVP_DigestInit_ex(d->ctx, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("cannot initialise message digest");
}

AuthenticodeHasher::~AuthenticodeHasher() { EVP_MD_CTX_free(d->ctx); }

void AuthenticodeHasher::update(const uint8_t* data, size_t size) {
    const uint64_t end = d->position + size;
    uint64_t at = d->position;
    while (at < end) {
        // The index only moves forward, so ranges must be sorted by offset. An empty range is
        // passed once reached and cannot stall the loop.
        while (d->next < d->excluded.size() &&
               d->excluded[d->next].offset + d->excluded[d->next].size <= at)
            ++d->next;
        uint64_t stop = end;
        if (d->next < d->excluded.size()) {
            const ByteRange& r = d->excluded[d->next];
            if (r.offset <= at) {  // inside an excluded range: skip to its end
                at = std::min(end, r.offset + r.size);
                continue;
            }
            stop = std::min(end, r.offset);
        }
        // `data` starts at stream offset `position`, hence the subtraction. With position 100,
        // size 50 and a range of 8 bytes at 120, this hashes 100-119, then 128-149.
        EVP_DigestUpdate(d->ctx, data + (at - d->position), size_t(stop - at));
        at = stop;
    }
    d->position = end;
}

QString AuthenticodeHasher::finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(d->ctx, digest, &length) != 1) throw std::runtime_error("cannot finish message digest");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

}  // namespace lumen
