/*
 * Builds a ZIP archive of uncompressed members in memory: one pass grows the local records and the
 * central directory side by side, then the end record closes it.
 */
#include "tests/support/zip_builder.h"

#include <zlib.h>

#include "tests/support/byte_writer.h"

namespace lumen::testing {

QByteArray stored_zip(uint32_t base, const QList<std::pair<QByteArray, QByteArray>>& members) {
    QByteArray locals, central;
    for (const auto& [name, data] : members) {
        const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
        QByteArray local(30, '\0');
        put32(local, 0, 0x04034B50);
        put16(local, 4, 10);
        put32(local, 14, crc);
        put32(local, 18, uint32_t(data.size()));
        put32(local, 22, uint32_t(data.size()));
        put16(local, 26, uint16_t(name.size()));
        QByteArray entry(46, '\0');
        put32(entry, 0, 0x02014B50);
        put16(entry, 4, 20);
        put16(entry, 6, 10);
        put32(entry, 16, crc);
        put32(entry, 20, uint32_t(data.size()));
        put32(entry, 24, uint32_t(data.size()));
        put16(entry, 28, uint16_t(name.size()));
        // Must run before this member joins locals, so that the offset is its own header's: with
        // base 100, a 5-byte name and 10 data bytes, the first member sits at 100 and the second
        // at 145.
        put32(entry, 42, base + uint32_t(locals.size()));  // the local header
        central += entry + name;
        locals += local + name + data;
    }
    QByteArray end(22, '\0');
    put32(end, 0, 0x06054B50);
    put16(end, 8, uint16_t(members.size()));
    put16(end, 10, uint16_t(members.size()));
    put32(end, 12, uint32_t(central.size()));
    // The central directory starts where the local records end, shifted by base.
    put32(end, 16, base + uint32_t(locals.size()));
    return locals + central + end;
}

}  // namespace lumen::testing
