/*
 * Computes several message digests over one stream while skipping given byte ranges. The
 * constructor opens one OpenSSL context for each distinct supported algorithm, update() cuts each
 * piece at the excluded ranges and gives what remains to every context, and finish() turns the
 * results into hexadecimal. Pieces must come in file order without gaps, since position and next
 * only move forward, and finish() comes last because it finalizes the contexts.
 */
#include "signatures/image_digest.h"

#include <openssl/evp.h>
#include <openssl/objects.h>

#include <algorithm>

namespace signatures {
namespace {

const EVP_MD* digest_by_name(const std::string& name) {
    static const std::pair<const char*, const EVP_MD* (*)()> known[] = {
        {"MD5", EVP_md5},       {"SHA-1", EVP_sha1},     {"SHA-224", EVP_sha224},
        {"SHA-256", EVP_sha256}, {"SHA-384", EVP_sha384}, {"SHA-512", EVP_sha512},
    };
    for (const auto& [text, md] : known)
        if (name == text) return md();
    // Any other algorithm is named by its OID.
    ASN1_OBJECT* oid = OBJ_txt2obj(name.c_str(), 1);
    // The EVP_MD belongs to OpenSSL, not to the object, so it stays valid after the object is
    // freed.
    const EVP_MD* md = oid ? EVP_get_digestbyobj(oid) : nullptr;
    ASN1_OBJECT_free(oid);
    return md;
}

}  // namespace

bool digest_supported(const std::string& algorithm) { return digest_by_name(algorithm) != nullptr; }

struct ImageDigester::Impl {
    std::vector<std::pair<std::string, EVP_MD_CTX*>> contexts;
    std::vector<pecoff::FileRange> excluded;
    size_t next = 0;        // first range not yet passed
    uint64_t position = 0;  // stream offset of the next byte fed
};

ImageDigester::ImageDigester(const std::vector<std::string>& algorithms, std::vector<pecoff::FileRange> excluded)
    : d(std::make_unique<Impl>()) {
    d->excluded = std::move(excluded);
    for (const std::string& name : algorithms) {
        if (std::any_of(d->contexts.begin(), d->contexts.end(), [&](const auto& c) { return c.first == name; }))
            continue;
        const EVP_MD* md = digest_by_name(name);
        if (!md) continue;
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        if (ctx && EVP_DigestInit_ex(ctx, md, nullptr) == 1) {
            d->contexts.emplace_back(name, ctx);
        } else {
            EVP_MD_CTX_free(ctx);
        }
    }
}

ImageDigester::~ImageDigester() {
    for (auto& c : d->contexts) EVP_MD_CTX_free(c.second);
}

void ImageDigester::update(const uint8_t* data, size_t size) {
    const uint64_t end = d->position + size;
    uint64_t at = d->position;
    while (at < end) {
        // A range may span two pieces, so next is kept between calls. With 4 bytes excluded at
        // offset 216 and a first piece of 1000 bytes, the loop hashes 0 to 215, jumps to 220 and
        // hashes 220 to 999.
        while (d->next < d->excluded.size() && d->excluded[d->next].offset + d->excluded[d->next].size <= at)
            ++d->next;
        uint64_t stop = end;
        if (d->next < d->excluded.size()) {
            const pecoff::FileRange& r = d->excluded[d->next];
            if (r.offset <= at) {  // inside an excluded range: skip to its end
                at = std::min(end, r.offset + r.size);
                continue;
            }
            stop = std::min(end, r.offset);
        }
        // at is a stream offset while data begins at position, so their difference is the index
        // into this piece.
        for (auto& c : d->contexts) EVP_DigestUpdate(c.second, data + (at - d->position), size_t(stop - at));
        at = stop;
    }
    d->position = end;
}

ImageDigests ImageDigester::finish() {
    static const char* digits = "0123456789abcdef";
    ImageDigests out;
    for (auto& [name, ctx] : d->contexts) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        if (EVP_DigestFinal_ex(ctx, md, &n) != 1) continue;
        std::string hex;
        hex.reserve(n * 2);
        for (unsigned int i = 0; i < n; ++i) {
            hex += digits[md[i] >> 4];
            hex += digits[md[i] & 15];
        }
        out[name] = std::move(hex);
    }
    return out;
}

}  // namespace signatures
