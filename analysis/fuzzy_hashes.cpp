#include "analysis/fuzzy_hashes.h"

#include <fuzzy.h>
#include <tlsh.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace lumen {

void SsdeepHasher::Free::operator()(fuzzy_state* state) const { fuzzy_free(state); }

SsdeepHasher::SsdeepHasher() : state_(fuzzy_new()) {
    if (!state_) throw std::runtime_error("cannot start the ssdeep digest");
}

SsdeepHasher::~SsdeepHasher() = default;

void SsdeepHasher::update(const uint8_t* data, size_t size) {
    if (size > 0) fuzzy_update(state_.get(), data, size);
}

QString SsdeepHasher::finish() {
    char result[FUZZY_MAX_RESULT] = {};
    if (fuzzy_digest(state_.get(), result, 0) != 0) return {};
    return QString::fromLatin1(result);
}

TlshHasher::TlshHasher() : tlsh_(std::make_unique<Tlsh>()) {}

TlshHasher::~TlshHasher() = default;

void TlshHasher::update(const uint8_t* data, size_t size) {
    length_ += size;
    // The library takes lengths as unsigned int.
    while (size > 0) {
        const unsigned piece = unsigned(std::min<size_t>(size, UINT_MAX));
        tlsh_->update(data, piece);
        data += piece;
        size -= piece;
    }
}

QString TlshHasher::finish() {
    if (length_ < kTlshMinimumLength) return {};
    tlsh_->final();
    const char* hash = tlsh_->getHash();
    if (!hash || !*hash) return {};
    return QStringLiteral("T1") + QString::fromLatin1(hash);
}

}  // namespace lumen
