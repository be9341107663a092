#include "analysis/authenticode_digest.h"

#include <QByteArray>
#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

namespace lumen {

std::vector<ByteRange> authenticode_exclusions(const pecoff::PEFile& pe) {
    const uint64_t file_size = pe.file_size();
    const uint64_t optional_header = uint64_t(pe.dos_header().e_lfanew) + 4 + 20;
    std::vector<ByteRange> ranges;
    auto add = [&](uint64_t offset, uint64_t size) {
        if (offset >= file_size || size == 0) return;
        ranges.push_back({offset, std::min(size, file_size - offset)});
    };
    add(optional_header + 64, 4);  // CheckSum, at the same place in PE32 and PE32+
    if (pe.optional_header().data_directories.size() > pecoff::DIR_SECURITY)
        add(optional_header + (pe.optional_header().is_pe32_plus() ? 144 : 128), 8);
    if (const auto table = pe.data_directory(pecoff::DIR_SECURITY); table && table->virtual_address != 0)
        add(table->virtual_address, table->size);
    std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.offset < b.offset; });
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
