// The NSIS reader over an installer's data (the input is read as an overlay
// whose first header is at offset 0), its members' sizes found by decoding
// every block; then the input's tail as a stream of each of the three
// compressions. Sizes stay within what the data can give, and a member with
// an error has no size.
#include <QByteArray>

#include "wrappers/nsis_installer.h"
#include "wrappers/nsis_streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray image = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const lumen::NsisInstaller installer = lumen::read_nsis(image, 0, true, true);
    const uint64_t most = uint64_t(size) * lumen::kMostInflationRatio + (1u << 20);
    for (const lumen::NsisMember& member : installer.members) {
        if (member.size < -1 || uint64_t(std::max<int64_t>(member.size, 0)) > most) __builtin_trap();
        if (!member.error.isEmpty() && member.size != -1) __builtin_trap();
        if (member.compressed_size > int64_t(size)) __builtin_trap();
    }
    if (size < 1) return 0;
    using lumen::nsis::Compression;
    const Compression forms[] = {Compression::zlib, Compression::bzip2, Compression::lzma};
    uint8_t out[4096];
    const auto decoder = lumen::nsis::make_decoder(forms[data[0] % 3], data + 1, size - 1, 1u << 20);
    uint64_t total = 0;
    while (total < (1u << 20)) {
        const size_t got = decoder->read(out, sizeof out);
        if (got > sizeof out) __builtin_trap();
        if (got == 0) break;
        total += got;
    }
    return 0;
}
