/*
 * Serialises .NET metadata, and the PE image around it, byte by byte in little-endian order. The
 * add methods append to the heaps and return the index that a row's cells must hold, so a heap
 * entry is added before the row that names it. The const build methods work on copies:
 * tables_stream() lays out counts and rows, standard_streams() pads the heaps, build_with() writes
 * the root and the stream headers, and clr_image() places the result behind a CLR header. Building
 * changes no state, so a test can add more and build again.
 */
#include "tests/dotnet/metadata_builder.h"

#include "tests/support/pe_builder.h"

namespace lumen::testing {

namespace {

void put16(QByteArray& out, uint32_t v) {
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}
void put32(QByteArray& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
void put64(QByteArray& out, uint64_t v) {
    put32(out, uint32_t(v));
    put32(out, uint32_t(v >> 32));
}
void pad4(QByteArray& out) {
    while (out.size() % 4) out.append('\0');
}
// Encodes a heap entry's length in one, two or four bytes, told apart by the top bits of the
// first: 0x7F stays 7F, 0x80 becomes 80 80 and 0x4000 becomes C0 00 40 00. The longest form has
// room for 29 bits.
QByteArray compressed(uint32_t n) {
    QByteArray out;
    if (n < 0x80) {
        out.append(char(n));
    } else if (n < 0x4000) {
        out.append(char(0x80 | (n >> 8)));
        out.append(char(n & 0xFF));
    } else {
        out.append(char(0xC0 | (n >> 24)));
        out.append(char((n >> 16) & 0xFF));
        out.append(char((n >> 8) & 0xFF));
        out.append(char(n & 0xFF));
    }
    return out;
}

}  // namespace

// A width other than 4 writes two bytes and keeps the low 16 bits of the value.
QByteArray row(const QList<Cell>& cells) {
    QByteArray out;
    for (const auto& [width, value] : cells) {
        if (width == 4)
            put32(out, value);
        else
            put16(out, value);
    }
    return out;
}

// Offset 0 has to mean the empty entry, so these three heaps start with a zero byte and the first
// entry added lands at 1. The GUID heap stays empty because its indexes count from 1.
MetadataBuilder::MetadataBuilder() : strings(1, '\0'), blobs(1, '\0'), user_strings(1, '\0') {}

uint32_t MetadataBuilder::add_string(const QByteArray& utf8) {
    const uint32_t at = uint32_t(strings.size());
    strings.append(utf8);
    strings.append('\0');
    return at;
}

uint32_t MetadataBuilder::add_blob(const QByteArray& bytes) {
    const uint32_t at = uint32_t(blobs.size());
    blobs.append(compressed(uint32_t(bytes.size())));
    blobs.append(bytes);
    return at;
}

uint32_t MetadataBuilder::add_user_string(const QString& text) {
    const uint32_t at = uint32_t(user_strings.size());
    QByteArray bytes;
    bool special = false;
    for (const QChar c : text) {
        put16(bytes, c.unicode());
        if (c.unicode() >= 0x7F || c.unicode() < 0x20) special = true;
    }
    // This last byte counts towards the length: the text "ab" is stored as 5, four text bytes and
    // this one.
    bytes.append(char(special ? 1 : 0));
    user_strings.append(compressed(uint32_t(bytes.size())));
    user_strings.append(bytes);
    return at;
}

uint32_t MetadataBuilder::add_guid(const QByteArray& sixteen) {
    // Cut or zero-filled to 16 bytes, which keeps the heap size divided by 16 equal to the new
    // entry's index.
    guids.append(sixteen.left(16).leftJustified(16, '\0'));
    return uint32_t(guids.size() / 16);
}

MetadataBuilder& MetadataBuilder::add_row(int table, const QByteArray& bytes) {
    rows_[table].append(bytes);
    return *this;
}
MetadataBuilder& MetadataBuilder::set_row_count(int table, uint32_t count) {
    counts_[table] = count;
    return *this;
}
MetadataBuilder& MetadataBuilder::set_heap_sizes(uint8_t flags) {
    heap_sizes_ = flags;
    return *this;
}
MetadataBuilder& MetadataBuilder::set_extra_data(uint32_t value) {
    extra_data_ = value;
    return *this;
}
MetadataBuilder& MetadataBuilder::set_tables_name(const QByteArray& name) {
    tables_name_ = name;
    return *this;
}
MetadataBuilder& MetadataBuilder::set_version(const QByteArray& version) {
    version_ = version;
    return *this;
}

QByteArray MetadataBuilder::tables_stream() const {
    QByteArray out;
    put32(out, 0);
    out.append(char(2));
    out.append(char(0));
    out.append(char(heap_sizes_));
    out.append(char(1));
    // A table is present if it has rows or a stored count, so set_row_count() alone is enough to
    // set its bit. Tables 0, 1 and 35 give 0x800000003.
    uint64_t valid = 0;
    for (auto it = rows_.begin(); it != rows_.end(); ++it) valid |= uint64_t(1) << it.key();
    for (auto it = counts_.begin(); it != counts_.end(); ++it) valid |= uint64_t(1) << it.key();
    put64(out, valid);
    put64(out, 0);
    for (int t = 0; t < 64; ++t) {
        if (!(valid >> t & 1)) continue;
        put32(out, counts_.contains(t) ? counts_[t] : uint32_t(rows_.value(t).size()));
    }
    if (heap_sizes_ & 0x40) put32(out, extra_data_);
    // QMap iterates in ascending key order, the same order as the counts above. Nothing in the
    // stream says where a table starts, so the two orders must agree.
    for (auto it = rows_.begin(); it != rows_.end(); ++it)
        for (const QByteArray& r : it.value()) out.append(r);
    pad4(out);
    return out;
}

QList<MetadataStream> MetadataBuilder::standard_streams() const {
    // Padding goes into copies; padding the heaps themselves would shift the offsets of later
    // entries.
    QByteArray s = strings, u = user_strings, b = blobs;
    pad4(s);
    pad4(u);
    pad4(b);
    return {{tables_name_, tables_stream(), {}, {}, {}}, {"#Strings", s, {}, {}, {}}, {"#US", u, {}, {}, {}},
            {"#GUID", guids, {}, {}, {}}, {"#Blob", b, {}, {}, {}}};
}

QByteArray MetadataBuilder::build(const QList<MetadataStream>& extra) const {
    return build_with(standard_streams() + extra);
}

QByteArray MetadataBuilder::build_with(const QList<MetadataStream>& streams) const {
    QByteArray head;
    put32(head, 0x424A5342);
    put16(head, 1);
    put16(head, 1);
    put32(head, 0);
    QByteArray version = version_;
    // The stored length covers the NUL and the padding: "v4.0.30319" has 10 characters and is
    // stored as 12.
    version.append('\0');
    pad4(version);
    put32(head, uint32_t(version.size()));
    head.append(version);
    put16(head, 0);
    put16(head, uint16_t(streams.size()));
    QByteArray headers;
    for (const MetadataStream& s : streams) {
        // Stream offsets depend on the size of all headers together, so eight zero bytes hold the
        // place until the second loop.
        headers.append(QByteArray(8, '\0'));
        if (s.raw_name) {
            headers.append(*s.raw_name);
        } else {
            headers.append(s.name);
            headers.append('\0');
            pad4(headers);
        }
    }
    uint32_t offset = uint32_t(head.size() + headers.size());
    QByteArray body;
    int at = 0;
    for (const MetadataStream& s : streams) {
        QByteArray field;
        // Offsets count from the start of the metadata root. An override changes the stored number
        // and leaves the data where it is.
        put32(field, s.offset_override.value_or(offset + uint32_t(body.size())));
        put32(field, s.size_override.value_or(uint32_t(s.data.size())));
        headers.replace(at, 8, field);
        // Steps over the name with its NUL, rounded up to four: "#US" takes 4 bytes and "#Strings"
        // 12.
        at += 8 + (s.raw_name ? int(s.raw_name->size()) : int((s.name.size() + 4) & ~3));
        body.append(s.data);
    }
    return head + headers + body;
}

QByteArray clr_image(const ClrImage& image) {
    const uint32_t metadata_rva = kClrTextRva + 0x48;
    // Uses the real metadata size, so the resources are found even when metadata_size declares
    // another.
    const uint32_t resources_rva = metadata_rva + uint32_t(image.metadata.size());
    QByteArray text;
    put32(text, 0x48);
    put16(text, 2);
    put16(text, 5);
    put32(text, metadata_rva);
    put32(text, image.metadata_size.value_or(uint32_t(image.metadata.size())));
    put32(text, image.clr_flags);
    put32(text, image.entry_point);
    put32(text, image.resources.isEmpty() ? 0 : resources_rva);
    put32(text, uint32_t(image.resources.size()));
    // The fields above take 32 bytes; the remaining 40 bytes of the header are directories left at
    // zero.
    text.append(QByteArray(0x48 - text.size(), '\0'));
    text.append(image.metadata);
    text.append(image.resources);
    text.append(image.tail);
    PEBuilder pe;
    pe.add_section(".text", text);
    pe.set_data_directory(14, kClrTextRva, image.clr_directory_size.value_or(0x48));
    return pe.build();
}

}  // namespace lumen::testing
