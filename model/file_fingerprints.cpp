/*
 * Computes four whole-file values in one read. fingerprint_file reads the file in chunks and hands
 * each chunk to the four consumers through feed(), then finish() gathers their results. The
 * consumers share no state, so feed() takes no lock, but each must get its pieces in file order,
 * and finish() comes after the last of them.
 */
#include "model/file_fingerprints.h"

#include "model/authenticode_digest.h"
#include "model/entropy_map.h"
#include "model/fuzzy_hashes.h"

namespace lumen {

struct FingerprintConsumers::Impl {
    Impl(uint64_t file_size, std::vector<ByteRange> excluded)
        : authenticode(std::move(excluded)), block_size(entropy_block_size(file_size)), blocks(block_size) {}
    SsdeepHasher ssdeep;
    TlshHasher tlsh;
    AuthenticodeHasher authenticode;
    // Must stay declared before blocks, whose initialiser reads it.
    uint64_t block_size;
    BlockEntropy blocks;
};

FingerprintConsumers::FingerprintConsumers(uint64_t file_size, std::vector<ByteRange> authenticode_excluded)
    : d(std::make_unique<Impl>(file_size, std::move(authenticode_excluded))) {}

FingerprintConsumers::~FingerprintConsumers() = default;

void FingerprintConsumers::feed(int k, const uint8_t* data, size_t size) {
    switch (k) {
        case 0: d->ssdeep.update(data, size); break;
        case 1: d->tlsh.update(data, size); break;
        case 2: d->authenticode.update(data, size); break;
        default: d->blocks.update(data, size); break;
    }
}

FileFingerprints FingerprintConsumers::finish() {
    FileFingerprints f;
    f.ssdeep = d->ssdeep.finish();
    f.length = d->tlsh.length();
    f.tlsh = d->tlsh.finish();
    f.authenticode_sha256 = d->authenticode.finish();
    f.block_size = d->block_size;
    f.block_entropy = d->blocks.finish();
    return f;
}

}  // namespace lumen

#include <QFile>
#include <stdexcept>

#include "model/parallel_for.h"
#include "pecoff/pe_file.h"

namespace lumen {

FileFingerprints fingerprint_file(const QString& filepath, const pecoff::PEFile& pe) {
    QFile file(filepath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw std::runtime_error(file.errorString().toStdString());
    FingerprintConsumers consumers(uint64_t(file.size()), authenticode_exclusions(pe));
    // One buffer of 1 MiB serves the whole read: a file of 2.5 MiB arrives as 1 MiB, 1 MiB and 512
    // KiB, then a read of 0 ends the loop.
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(chunk.data(), chunk.size());
        if (n < 0) throw std::runtime_error(file.errorString().toStdString());
        if (n == 0) break;
        const auto* bytes = reinterpret_cast<const uint8_t*>(chunk.constData());
        // The next read overwrites chunk, so all four consumers must be done with it when this
        // call returns. Pieces under 64 KiB pass 1 instead of 4.
        parallel_for(FingerprintConsumers::kCount, n < (1 << 16) ? 1 : FingerprintConsumers::kCount,
                     [&](size_t k) { consumers.feed(int(k), bytes, size_t(n)); });
    }
    return consumers.finish();
}

}  // namespace lumen
