// The manifest read from its bytes: the pieces of its text (of a size the
// first byte picks, so that their bounds fall everywhere), its length and
// its start are those of the whole text decoded at once, and the level
// found is a part of that text.
#include <QString>

#include "model/manifest.h"
#include "tests/support/manifest_bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const qsizetype piece_bytes = 1 + data[0] % 16;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const lumen::ManifestInfo manifest = lumen::parse_manifest(bytes);
    const QString whole = lumen::testing::whole_manifest_text(bytes);
    QString joined;
    manifest.for_each_text_piece([&](QStringView piece) { joined += piece; }, piece_bytes);
    if (joined != whole || manifest.text_size != whole.size()) __builtin_trap();
    for (const qsizetype n : {qsizetype(0), qsizetype(1), whole.size() / 2, whole.size()})
        if (manifest.text_start(n) != whole.left(n)) __builtin_trap();
    if (!whole.contains(manifest.requested_execution_level)) __builtin_trap();
    return 0;
}
