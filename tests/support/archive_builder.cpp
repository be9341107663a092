/*
 * Collects members and field overrides through chained setters, then lays out the archive bytes on
 * request. The setters only record state. Both append_to and layout run the same const assemble
 * pass, which stores each member, writes its TOC entry from the resulting position and size, and
 * closes with the cookie. Overrides change the fields written, not where the data goes, so a test
 * can pair false fields with a layout that still gives the real offsets.
 */
#include "tests/support/archive_builder.h"

#include <QtEndian>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace lumen::testing {
namespace {

void append_u32(QByteArray& out, uint32_t value) {
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

// The sign and size of `window_bits` choose the wrapper: 15 gives a zlib stream, -15 bare deflate
// data and 31 a gzip stream. Empty content still yields a non-empty stream.
QByteArray deflate_with(const QByteArray& content, int window_bits) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // The bound depends on the parameters set by deflateInit2, so it is asked for afterwards. A
    // buffer of this size lets one Z_FINISH call complete the stream, with no output loop.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(content.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.constData()));
    stream.avail_in = uInt(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int status = deflate(&stream, Z_FINISH);
    const auto produced = qsizetype(stream.total_out);
    // Released before the status check, so the throw below does not leak zlib's state.
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
    out.truncate(produced);
    return out;
}

}  // namespace

ArchiveBuilder& ArchiveBuilder::set_python_version(uint32_t version) {
    python_version_ = version;
    return *this;
}

ArchiveBuilder& ArchiveBuilder::add_member(const ArchiveMember& member) {
    members_.append(member);
    return *this;
}

ArchiveBuilder& ArchiveBuilder::add_member(const QByteArray& name, const QByteArray& content,
                                           MemberStorage storage, char typecode) {
    return add_member(ArchiveMember{name, content, storage, typecode, std::nullopt, std::nullopt, std::nullopt});
}

ArchiveBuilder& ArchiveBuilder::add_raw_toc_entry(const QByteArray& entry) {
    raw_entries_.append(entry);
    return *this;
}

ArchiveBuilder& ArchiveBuilder::set_toc_reversed(bool reversed) {
    toc_reversed_ = reversed;
    return *this;
}

ArchiveBuilder& ArchiveBuilder::set_package_length(uint32_t length) {
    package_length_ = length;
    return *this;
}

ArchiveBuilder& ArchiveBuilder::set_toc_offset(uint32_t offset) {
    toc_offset_ = offset;
    return *this;
}

ArchiveBuilder& ArchiveBuilder::set_toc_length(uint32_t length) {
    toc_length_ = length;
    return *this;
}

QByteArray ArchiveBuilder::store(const QByteArray& content, MemberStorage storage) {
    switch (storage) {
        case MemberStorage::Raw: return content;
        case MemberStorage::Zlib: return deflate_with(content, MAX_WBITS);
        case MemberStorage::RawDeflate: return deflate_with(content, -MAX_WBITS);
        case MemberStorage::Gzip: return deflate_with(content, MAX_WBITS + 16);
    }
    return content;
}

QByteArray ArchiveBuilder::toc_entry(uint32_t position, uint32_t stored_length, uint32_t length,
                                     uint8_t compression_flag, char typecode, const QByteArray& name) {
    // Rounds up 18 fixed bytes (four 32-bit fields, two single bytes), the name and at least one
    // NUL. A 13-byte name needs 32 and fits exactly; a 14-byte name needs 33 and takes 48.
    const qsizetype total = (18 + name.size() + 1 + 15) / 16 * 16;
    QByteArray entry;
    append_u32(entry, uint32_t(total));
    append_u32(entry, position);
    append_u32(entry, stored_length);
    append_u32(entry, length);
    entry.append(char(compression_flag));
    entry.append(typecode);
    entry.append(name);
    entry.append(total - entry.size(), '\0');
    return entry;
}

QByteArray ArchiveBuilder::cookie(uint32_t package_length, uint32_t toc_offset, uint32_t toc_length,
                                  uint32_t python_version) {
    QByteArray out("MEI\x0c\x0b\x0a\x0b\x0e", 8);
    append_u32(out, package_length);
    append_u32(out, toc_offset);
    append_u32(out, toc_length);
    append_u32(out, python_version);
    QByteArray library("python312.dll");
    // The fixed 64-byte name field brings the cookie to 8 + 16 + 64 = 88 bytes, the size assemble
    // adds to the package length.
    library.append(64 - library.size(), '\0');
    out.append(library);
    return out;
}

ArchiveBuilder::Assembled ArchiveBuilder::assemble(int64_t executable_size) const {
    Assembled result;
    ArchiveLayout& layout = result.layout;
    layout.archive_start = executable_size;

    QList<QByteArray> entries;
    for (const ArchiveMember& member : members_) {
        // value_or evaluates its argument first, so `content` is compressed even when an override
        // replaces the result.
        const QByteArray stored = member.stored_override.value_or(store(member.content, member.storage));
        // Taken before the append, so it is the member's start. With a 1000-byte executable and a
        // first member stored in 20 bytes, the second has position 20 here and 1020 in the layout.
        const auto position = uint32_t(result.archive.size());
        const uint8_t flag = member.compression_flag.value_or(member.storage == MemberStorage::Raw ? 0 : 1);
        const uint32_t length = member.stated_length.value_or(uint32_t(member.content.size()));
        entries.append(toc_entry(position, uint32_t(stored.size()), length, flag,
                                 member.typecode, member.name));
        layout.member_positions.append(executable_size + position);
        layout.stored.append(stored);
        result.archive.append(stored);
    }
    // Reversed before the raw entries join, so those stay last; the layout's lists keep the order
    // added.
    if (toc_reversed_) std::reverse(entries.begin(), entries.end());
    entries.append(raw_entries_);

    const auto toc_offset = uint32_t(result.archive.size());
    for (const QByteArray& entry : entries) result.archive.append(entry);
    const auto toc_length = uint32_t(result.archive.size()) - toc_offset;
    layout.toc_offset = executable_size + toc_offset;
    layout.cookie_offset = executable_size + result.archive.size();

    // The cookie contains this length, so its 88 bytes are counted before it is appended.
    const auto package_length = uint32_t(result.archive.size() + 88);
    result.archive.append(cookie(package_length_.value_or(package_length), toc_offset_.value_or(toc_offset),
                                 toc_length_.value_or(toc_length), python_version_));
    layout.end = executable_size + result.archive.size();
    return result;
}

QByteArray ArchiveBuilder::append_to(const QByteArray& executable) const {
    return executable + assemble(executable.size()).archive;
}

// Matches the output of append_to only when given that executable's size.
ArchiveLayout ArchiveBuilder::layout(int64_t executable_size) const { return assemble(executable_size).layout; }

}  // namespace lumen::testing
