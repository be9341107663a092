/*
 * Finds an NSIS installer's data behind a program, lists the files its instructions would write
 * and extracts them. nsis_first_header locates the data, and read_nsis decides how it is packed,
 * unpacks the header and has read_members scan the instruction table for names and data offsets.
 * walk then decodes the data blocks in offset order, either only to learn the sizes or, for
 * extract_nsis, to fill output files as well. The members found by read_nsis are what extract_nsis
 * works from, so it has to run first with members asked for. Damage to the header ends up in the
 * installer's notes, damage to a file in that member's error.
 */
#include "wrappers/nsis_installer.h"

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "bundle/extraction_directory.h"
#include "bundle/member_name.h"
#include "wrappers/wrapper_signatures.h"

namespace lumen {

namespace {

using nsis::Compression;
using nsis::Decoder;

// The fields used here are the flags at 0, the signature at 4, the marker from 8, the header size
// at 20 and the data size at 24, all little-endian.
constexpr uint64_t kFirstHeaderSize = 28;
// Set in a block's length word when the block is compressed; the low 31 bits are the number of
// bytes stored.
constexpr uint32_t kCompressedBit = 0x80000000u;
// The header is held in memory while its instructions are read.
constexpr uint32_t kMostHeader = 64u << 20;
constexpr uint64_t kEntrySize = 28;  // the opcode and six parameters
constexpr size_t kSlice = 1u << 16;

uint32_t u32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

// The added 1 MiB keeps very small inputs from being refused: 10 stored bytes may give 10000 +
// 1048576 bytes.
uint64_t most_output(uint64_t stored) { return stored * kMostInflationRatio + (1u << 20); }

// The installer's bytes from the first header on, as far as the file holds them.
struct Data {
    const uint8_t* bytes = nullptr;
    uint64_t size = 0;
};

// first_header must not lie past the end of the image, or the subtraction wraps; read_nsis checks
// this before its own call. The result points into `image`, which must stay alive and unchanged
// while it is used.
Data data_of(const QByteArray& image, const NsisInstaller& installer) {
    const uint64_t left = uint64_t(image.size()) - installer.first_header;
    return {reinterpret_cast<const uint8_t*>(image.constData()) + installer.first_header, std::min(left, installer.available)};
}

// Reads exactly `size` bytes (or skips them, with a null `out`); false when
// the stream ends or fails first.
bool read_exact(Decoder& decoder, uint8_t* out, uint64_t size) {
    std::vector<uint8_t> scratch(out ? 0 : kSlice);
    // A decoder may return fewer bytes than asked for, so the loop goes on until the count is met.
    // Skipped bytes are decoded into the same scratch slice over and over, because a compressed
    // stream cannot be jumped over.
    while (size > 0) {
        uint8_t* into = out ? out : scratch.data();
        const size_t got = decoder.read(into, size_t(std::min<uint64_t>(size, out ? size : kSlice)));
        if (got == 0) return false;
        size -= got;
        if (out) out += got;
    }
    return true;
}

// The string table, with NSIS 3's codes (1 language string, 2 shell
// folder, 3 variable, 4 the next character as it is) each followed by a
// 14-bit number in two 7-bit halves; a Unicode table counts in UTF-16 units.
class Strings {
public:
    // Keeps a pointer into `header` without copying, so the header must outlive the table. `begin`
    // must not exceed `end`.
    Strings(const QByteArray& header, uint64_t begin, uint64_t end, bool unicode)
        : p_(reinterpret_cast<const uint8_t*>(header.constData()) + begin), size_(end - begin), unicode_(unicode) {}

    // The string at `index`; with `codes` false (a name inside a code), a
    // code ends it, so that no string expands into itself.
    QString at(uint32_t index, bool codes = true) const {
        const size_t unit = unicode_ ? 2 : 1;
        QString text;
        // The index counts characters, not bytes: index 10 is byte 20 of a Unicode table. The text
        // stops at about 4096 characters, which bounds a table that has no terminator.
        for (uint64_t at = uint64_t(index) * unit; at + unit <= size_ && text.size() < 4096; at += unit) {
            const uint32_t c = unit_at(at);
            if (c == 0 || (c <= 4 && !codes)) break;
            if (c > 4) {
                text += unicode_ ? QString(QChar(char16_t(c))) : QString(QLatin1Char(char(c)));
                continue;
            }
            if (at + 2 * unit > size_) break;
            at += unit;
            const uint32_t raw = unit_at(at);
            if (c == 4) {
                text += unicode_ ? QString(QChar(char16_t(raw))) : QString(QLatin1Char(char(raw)));
                continue;
            }
            // A Unicode table packs both halves into the one unit just read, while a single-byte
            // table keeps the high half in the next byte, which has to be consumed here as well.
            uint32_t low = raw & 0xFF, high = raw >> 8;
            if (!unicode_) {
                if (at + unit + 1 > size_) break;
                high = p_[++at];
            }
            text += code_text(c, low, high);
        }
        return text;
    }

private:
    uint32_t unit_at(uint64_t at) const { return unicode_ ? uint32_t(p_[at]) | (uint32_t(p_[at + 1]) << 8) : p_[at]; }

    QString code_text(uint32_t code, uint32_t low, uint32_t high) const {
        const NsisNames& names = wrapper_signatures().nsis;
        if (code == 2) {
            // A shell folder: a CSIDL, or with the high bit the index of a
            // string naming a registry value that holds the folder.
            if (low & 0x80) {
                // The name is read from this same table, with codes switched off to end the
                // recursion at one level. A low half of 0x81 asks for the string at index 1.
                const QString value = at(low & 0x3F, false);
                return names.registry_folders.value(value, QStringLiteral("$SHELL(%1)").arg(value));
            }
            return names.shell_folders.value(low, QStringLiteral("$SHELL(0x%1)").arg(low, 2, 16, QLatin1Char('0')));
        }
        // The top bit of each half is not part of the number: low 0x95 and high 0x81 give 1 * 128
        // + 0x15 = 149.
        const uint32_t number = ((high & 0x7F) << 7) | (low & 0x7F);
        if (code == 1) return QStringLiteral("$(LangString %1)").arg(number);
        return number < uint32_t(names.variables.size()) ? names.variables[qsizetype(number)]
                                                          : QStringLiteral("$var%1").arg(number);
    }

    const uint8_t* p_;
    uint64_t size_;
    bool unicode_;
};

// A Unicode table holds mostly ASCII: half its bytes, the odd ones, are zero.
bool looks_unicode(const QByteArray& header, uint64_t begin, uint64_t end) {
    const uint64_t look = std::min<uint64_t>(end - begin, 8192) & ~uint64_t(1);
    // Without this an empty sample would pass the test below, as 0 >= 0.
    if (look < 2) return false;
    uint64_t zeros = 0;
    for (uint64_t i = 1; i < look; i += 2) zeros += header[qsizetype(begin + i)] == 0;
    return zeros * 4 >= look;  // at least half of the odd bytes
}

// A name that begins with a variable or folder, a backslash or a drive letter already has its
// base; read_members puts the output directory before the others only.
bool is_absolute(const QString& name) {
    return name.startsWith(QLatin1Char('$')) || name.startsWith(QLatin1Char('\\')) ||
           (name.size() > 1 && name[1] == QLatin1Char(':'));
}

void read_members(const QByteArray& header, NsisInstaller& out) {
    const NsisNames& names = wrapper_signatures().nsis;
    const auto* h = reinterpret_cast<const uint8_t*>(header.constData());
    const uint64_t size = uint64_t(header.size());
    // The header's flags, then eight (offset, count) pairs: pages, sections,
    // entries, strings, language tables, ... A 64-bit installer's offsets
    // are 8 bytes wide (12-byte pairs). makensis puts the strings right after
    // the entries, which tells the two apart.
    if (size < 4 + 8 * 12) {
        out.notes.append(QStringLiteral("The header (%1 bytes) is too short for its block table").arg(size));
        return;
    }
    struct Blocks {
        uint64_t entries, entry_count, strings, languages;
    };
    // Reads the table under one assumed pair width. The count is the last 4 bytes of a pair, so
    // the entries' count lies at 4 + 16 + 4 = 24 with 8-byte pairs and at 4 + 24 + 8 = 36 with
    // 12-byte pairs. The size check above covers the wider table, so both readings stay inside the
    // header.
    auto blocks = [&](uint64_t stride) {
        auto offset = [&](int k) {
            const uint8_t* at = h + 4 + stride * uint64_t(k);
            return stride == 8 ? u32(at) : uint64_t(u32(at)) | (uint64_t(u32(at + 4)) << 32);
        };
        return Blocks{offset(2), u32(h + 4 + stride * 2 + stride - 4), offset(3), offset(4)};
    };
    // The count is compared by division first, so the multiplication cannot overflow on a wild
    // value. 100 entries at 300 must have the strings at 300 + 100 * 28 = 3100.
    auto contiguous = [&](const Blocks& b) {
        return b.entries <= size && b.entry_count <= (size - b.entries) / kEntrySize &&
               b.entries + b.entry_count * kEntrySize == b.strings;
    };
    const Blocks narrow = blocks(8), wide = blocks(12);
    // The wide reading is taken only when it alone fits. When neither does, the narrow one is used
    // unproven, which is why its offsets are checked again below.
    const Blocks table_of = !contiguous(narrow) && contiguous(wide) ? wide : narrow;
    const uint64_t entries = table_of.entries, entry_count = table_of.entry_count;
    const uint64_t strings = table_of.strings, languages = table_of.languages;
    if (entries > size || entry_count > (size - entries) / kEntrySize) {
        out.notes.append(QStringLiteral("The instruction table (%1 entries at %2) runs past the header's %3 bytes")
                             .arg(entry_count)
                             .arg(entries)
                             .arg(size));
        return;
    }
    if (strings >= size) {
        out.notes.append(QStringLiteral("The string table's offset %1 lies past the header's %2 bytes").arg(strings).arg(size));
        return;
    }
    // The strings run up to the language tables when those come later in the header, otherwise to
    // the header's end.
    const uint64_t strings_end = languages > strings && languages <= size ? languages : size;
    out.unicode = looks_unicode(header, strings, strings_end);
    const Strings table(header, strings, strings_end, out.unicode);
    // The table is read from top to bottom without following jumps, so a file gets the directory
    // set by the nearest such instruction before it in the table.
    QString output_directory;
    for (uint64_t i = 0; i < entry_count; ++i) {
        const uint8_t* entry = h + entries + i * kEntrySize;
        const uint32_t opcode = u32(entry);
        // Only a nonzero second parameter changes the output directory; with a zero there the
        // instruction is passed over.
        if (opcode == names.create_directory_opcode && u32(entry + 8) != 0) {
            output_directory = table.at(u32(entry + 4));
        } else if (opcode == names.extract_file_opcode) {
            if (out.members.size() >= kMostArchiveMembers) {
                out.notes.append(QStringLiteral("Only the first %1 files are listed").arg(kMostArchiveMembers));
                return;
            }
            QString name = table.at(u32(entry + 8));
            // With the output directory "$INSTDIR\bin", "a.dll" becomes "$INSTDIR\bin\a.dll".
            if (!is_absolute(name) && !output_directory.isEmpty()) name = output_directory + QLatin1Char('\\') + name;
            // The third parameter is the offset of the file's data. Both sizes stay -1, unknown,
            // until walk fills them in.
            out.members.append({name, u32(entry + 12), -1, -1, QString()});
        }
    }
}

// Where a member's bytes go while its block is read: the outputs of every
// member sharing the block (makensis stores a file given twice once).
struct Destination {
    qsizetype member;
    MemberOutput* output;  // null: only counted
    // This output's own failure, kept apart from a failure of the block, so that other members
    // sharing the data can still be written.
    std::optional<QString> error;
    bool opened = false;
};

// Streams `size` bytes from `decoder` to the destinations; the reason when
// the stream gives fewer bytes or fails.
std::optional<QString> pour(Decoder& decoder, uint64_t size, bool size_declared, uint64_t most,
                            std::vector<Destination>& to, uint64_t& produced) {
    // Without a declared size it reads until the decoder gives nothing more, and `produced` then
    // tells the caller the inflated size. The reading goes on when an output has failed, or when
    // there is none, because the count and a solid stream's position depend on it.
    std::vector<uint8_t> slice(kSlice);
    produced = 0;
    while (!size_declared || produced < size) {
        const size_t want = size_declared ? size_t(std::min<uint64_t>(kSlice, size - produced)) : kSlice;
        const size_t got = decoder.read(slice.data(), want);
        if (got == 0) break;
        produced += got;
        // Tested before the slice is handed on, so no byte past the bound reaches an output.
        if (produced > most)
            return QStringLiteral("the data inflates to more than %1 times the installer's size; stopped").arg(kMostInflationRatio);
        for (Destination& d : to) {
            if (!d.output || d.error) continue;
            // Opened only once data arrives; a block of zero bytes leaves the output unopened for
            // walk's settle to deal with.
            if (!d.opened) {
                d.error = d.output->open();
                d.opened = !d.error;
                if (d.error) continue;
            }
            d.error = d.output->write(reinterpret_cast<const char*>(slice.data()), qint64(got));
        }
    }
    // The decoder's own reason comes before the shortage it causes.
    if (!decoder.error().isEmpty()) return decoder.error();
    if (size_declared && produced < size)
        return QStringLiteral("the data ends after %1 of the %2 bytes its block declares").arg(produced).arg(size);
    return std::nullopt;
}

// Reads each distinct block once, in offset order, and settles each
// member's size and error; `outputs` (by member, may be null) get the bytes.
void walk(const QByteArray& image, NsisInstaller& installer, const std::vector<MemberOutput*>& outputs) {
    const Data data = data_of(image, installer);
    // The map's ascending order lets a solid stream, which can only be read forwards, be decoded
    // in one pass, and equal offsets fall into one entry.
    std::map<uint32_t, std::vector<Destination>> blocks;
    for (qsizetype i = 0; i < installer.members.size(); ++i)
        blocks[installer.members[i].data_offset].push_back({i, outputs.empty() ? nullptr : outputs[size_t(i)], {}, false});

    // Called once per block, after its bytes were poured or given up. A failure of the block
    // applies to each member sharing it and takes precedence over an output's own error. On an
    // error, an output that was partly written is removed and the size goes back to -1.
    auto settle = [&](std::vector<Destination>& to, const std::optional<QString>& failure, uint64_t size, int64_t stored) {
        for (Destination& d : to) {
            NsisMember& member = installer.members[d.member];
            member.compressed_size = stored;
            std::optional<QString> error = failure ? failure : d.error;
            if (!error && d.output) {
                // An empty file is still a file.
                if (!d.opened) error = d.output->open();
                if (!error) error = d.output->close();
            }
            if (error) {
                if (d.output) d.output->remove();
                member.error = *error;
                member.size = -1;
            } else {
                member.size = int64_t(size);
            }
        }
    };

    const uint32_t first = u32(data.bytes + kFirstHeaderSize);
    if (installer.solid) {
        auto decoder = nsis::make_decoder(installer.compression, data.bytes + kFirstHeaderSize,
                                          size_t(data.size - kFirstHeaderSize), most_output(data.size));
        // Everything decoded counts against the bound, what is skipped too.
        const uint64_t most = most_output(data.size);
        uint8_t length[4];
        uint64_t position = 0;  // in the data after the header
        // The solid stream opens with the header's length and the header itself; both must be
        // decoded and dropped to reach the files' data, where position 0 lies.
        bool readable = read_exact(*decoder, length, 4) && (u32(length) & ~kCompressedBit) <= most &&
                        read_exact(*decoder, nullptr, u32(length) & ~kCompressedBit);
        uint64_t decoded = 4 + (u32(length) & ~kCompressedBit);
        for (auto& [offset, to] : blocks) {
            std::optional<QString> failure;
            uint64_t size = 0;
            if (!readable) {
                failure = decoder->error().isEmpty() ? QStringLiteral("the solid stream ends before this file's data")
                                                     : decoder->error();
            } else if (offset < position) {
                // The stream cannot go back. A file of 100 bytes at offset 0 leaves the position
                // at 0 + 4 + 100 = 104, so a block said to start at 50 is refused, while later
                // ones can still be read.
                failure = QStringLiteral("its data at %1 overlaps the file before it").arg(offset);
            } else if (decoded + (offset - position) + 4 > most) {
                failure = QStringLiteral("its data at %1 lies past what the stream may inflate to (%2 times the installer's size)")
                              .arg(offset)
                              .arg(kMostInflationRatio);
            } else if (!read_exact(*decoder, nullptr, offset - position) || !read_exact(*decoder, length, 4)) {
                failure = QStringLiteral("the solid stream ends before this file's data at %1").arg(offset);
                // The decoder is now at an unknown place, so the blocks that follow are failed
                // without being read.
                readable = false;
            } else {
                size = u32(length);
                decoded += offset - position + 4;
                uint64_t produced = 0;
                // The check above ensures that `decoded` is not beyond `most` here, so the
                // difference cannot wrap.
                failure = pour(*decoder, size, true, most - decoded, to, produced);
                decoded += produced;
                position = offset + 4 + produced;
                if (failure) readable = false;
            }
            // Files in a solid stream share their compression, so there is no stored size for a
            // single one and -1 is passed.
            settle(to, failure, size, -1);
        }
        return;
    }
    // Data offsets count from the end of the header's block. With a header block of 5000 bytes
    // they start at 28 + 4 + 5000 = 5032, and offset 200 means byte 5232.
    const uint64_t start = kFirstHeaderSize + 4 + (first & ~kCompressedBit);
    for (auto& [offset, to] : blocks) {
        std::optional<QString> failure;
        uint64_t size = 0;
        int64_t stored_size = -1;
        const uint64_t at = start + offset;
        // Compared by subtraction, and in this order, so that the 4 bytes of the length word are
        // known to be there before they are read.
        if (at > data.size || data.size - at < 4) {
            failure = QStringLiteral("its data offset %1 lies outside the installer's %2 bytes of data")
                          .arg(offset)
                          .arg(data.size - std::min(data.size, start));
        } else {
            const uint32_t block = u32(data.bytes + at);
            const uint64_t stored = block & ~kCompressedBit;
            if (stored > data.size - at - 4) {
                failure = QStringLiteral("its block declares %1 bytes, but only %2 follow").arg(stored).arg(data.size - at - 4);
            } else {
                // Set only once the length is known to fit; for a block refused earlier it stays
                // -1.
                stored_size = int64_t(stored);
                const uint8_t* p = data.bytes + at + 4;
                // Compressed, or stored as it is.
                std::unique_ptr<Decoder> decoder =
                    block & kCompressedBit
                        ? nsis::make_decoder(nsis::compression_of(stored ? p[0] : 0), p, size_t(stored), most_output(stored))
                        : std::make_unique<nsis::StoredBytes>(p, size_t(stored));
                const bool compressed = block & kCompressedBit;
                // A stored block must give exactly its length. A compressed one declares only its
                // packed length, so it is read to the end of its stream, and `size` receives what
                // came out.
                failure = pour(*decoder, stored, !compressed, compressed ? most_output(stored) : stored, to, size);
            }
        }
        settle(to, failure, size, stored_size);
    }
}

}  // namespace

std::optional<uint64_t> nsis_first_header(const QByteArray& image, uint64_t overlay_offset) {
    const WrapperSignatures& signatures = wrapper_signatures();
    const auto* p = reinterpret_cast<const uint8_t*>(image.constData());
    const uint64_t size = uint64_t(image.size());
    const QByteArray& marker = signatures.nsis_marker;
    // Candidates lie on 512-byte boundaries of the file, from the first one at or after the
    // overlay: an offset of 1000 is moved up by 24 to 1024, and 1024 stays. The limit leaves room
    // for the first header and the length word after it.
    for (uint64_t at = overlay_offset + (512 - overlay_offset % 512) % 512; at + kFirstHeaderSize + 4 <= size; at += 512) {
        if (u32(p + at + 4) == signatures.nsis_signature && std::equal(marker.begin(), marker.end(), image.begin() + qsizetype(at + 8)))
            return at;
    }
    return std::nullopt;
}

// Without `with_members` only the first header's fields, solidity and compression are filled in.
// `with_sizes` has an effect only together with `with_members` and costs a full decoding of the
// files' data.
NsisInstaller read_nsis(const QByteArray& image, uint64_t first_header, bool with_members, bool with_sizes) {
    NsisInstaller installer;
    installer.first_header = first_header;
    // The first comparison has to come first, as it keeps the subtraction in the second from
    // wrapping.
    if (first_header > uint64_t(image.size()) || uint64_t(image.size()) - first_header < kFirstHeaderSize + 4) {
        installer.notes.append(QStringLiteral("The first header lies outside the file"));
        return installer;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(image.constData()) + first_header;
    installer.flags = u32(p);
    installer.header_size = u32(p + 20);
    installer.data_size = u32(p + 24);
    installer.available = std::min<uint64_t>(installer.data_size, uint64_t(image.size()) - first_header);
    // A data size too small to hold the first header and a length word is disregarded and the rest
    // of the file is used, so that the reads below stay in range.
    if (installer.available < kFirstHeaderSize + 4) installer.available = uint64_t(image.size()) - first_header;
    const Data data = data_of(image, installer);

    // Not solid: the header's block comes first, its length's high bit set
    // when compressed, or equal to the header's size when stored. A solid
    // LZMA stream starts with its properties and a power-of-two dictionary
    // size, whose top byte can look like that high bit.
    const uint32_t first = u32(p + kFirstHeaderSize);
    const uint32_t dictionary = data.size >= kFirstHeaderSize + 5 ? u32(p + kFirstHeaderSize + 1) : 0;
    // An 8 MiB dictionary after the properties byte gives 5D 00 00 80 00. Read as a length word,
    // its first four bytes are 0x8000005D, which would pass for a compressed block, so this test
    // has to override the high bit.
    const bool lzma_solid = p[kFirstHeaderSize] == 0x5D && dictionary >= (1u << 12) && (dictionary & (dictionary - 1)) == 0;
    const uint64_t block = first & ~kCompressedBit;
    const bool stored_header = first == installer.header_size;
    // A length that runs past the data cannot be a block's length either, so that case is taken as
    // solid too.
    installer.solid = lzma_solid || (!(first & kCompressedBit) && !stored_header) || block > data.size - kFirstHeaderSize - 4;
    // In a solid installer the compressed stream begins right after the first header, and the
    // length word is inside it.
    const uint64_t stream = kFirstHeaderSize + (installer.solid ? 0 : 4);
    if (stream < data.size) installer.compression = nsis::compression_of(p[stream]);
    if (!with_members) return installer;

    // The claimed size is held against both limits before the buffer is allocated, so a small file
    // cannot ask for a large one.
    const uint64_t most_header = std::min<uint64_t>(kMostHeader, most_output(data.size));
    if (installer.header_size > most_header) {
        installer.notes.append(QStringLiteral("The header claims %1 bytes, more than the %2 read at most; not read")
                                   .arg(installer.header_size)
                                   .arg(most_header));
        return installer;
    }
    QByteArray header(qsizetype(installer.header_size), '\0');
    auto* into = reinterpret_cast<uint8_t*>(header.data());
    bool whole;
    QString why;
    if (installer.solid) {
        // The 4 extra bytes allow for the length word that is decoded ahead of the header.
        auto decoder = nsis::make_decoder(installer.compression, data.bytes + stream, size_t(data.size - stream), most_header + 4);
        uint8_t length[4];
        // The length inside the stream must agree with the first header's, which shows that the
        // compression was recognised and the stream starts where assumed.
        whole = read_exact(*decoder, length, 4) && (u32(length) & ~kCompressedBit) == installer.header_size &&
                read_exact(*decoder, into, installer.header_size);
        why = decoder->error();
    } else if (stored_header) {
        whole = block <= data.size - stream;
        if (whole) std::copy(data.bytes + stream, data.bytes + stream + block, into);
    } else {
        auto decoder = nsis::make_decoder(installer.compression, data.bytes + stream, size_t(block), most_header);
        whole = read_exact(*decoder, into, installer.header_size);
        why = decoder->error();
    }
    if (!whole) {
        installer.notes.append(QStringLiteral("The header does not decode to the %1 bytes the first header gives%2")
                                   .arg(installer.header_size)
                                   .arg(why.isEmpty() ? QString() : QStringLiteral(": ") + why));
        return installer;
    }
    read_members(header, installer);
    // With no outputs, walk decodes the blocks just to settle sizes and errors.
    if (with_sizes) walk(image, installer, {});
    return installer;
}

QList<ArchiveMemberWrite> extract_nsis(const QByteArray& image, const NsisInstaller& installer,
                                       ExtractionDirectory& directory, const QStringList& prefix) {
    // walk writes sizes and errors into the members, so it gets a copy and the caller's installer
    // stays as it was.
    NsisInstaller copy = installer;
    // `files` owns the outputs while `outputs` holds plain pointers to them, which stay valid as
    // the vector grows because the objects are on the heap. `outputs` and `paths` have one entry
    // per member in the same order, as walk and the loop below look them up by member index.
    std::vector<std::unique_ptr<MemberFile>> files;
    std::vector<MemberOutput*> outputs;
    QList<QStringList> paths;
    for (const NsisMember& member : copy.members) {
        QStringList components = prefix;
        // Backslashes become slashes before the name is cleaned and split, so that the directories
        // of a Windows path turn into separate components.
        for (const QString& part : member_path_components(sanitized_member_name(QString(member.name).replace(QLatin1Char('\\'), QLatin1Char('/')))))
            components.append(undevice_component(part));
        files.push_back(std::make_unique<MemberFile>(directory, components));
        outputs.push_back(files.back().get());
        paths.append(components);
    }
    walk(image, copy, outputs);
    QList<ArchiveMemberWrite> outcomes;
    for (qsizetype i = 0; i < copy.members.size(); ++i) {
        const NsisMember& member = copy.members[i];
        // A member without an error after walk had its output closed successfully, so only then is
        // its path reported as written.
        if (member.error.isEmpty()) outcomes.append({member.name, paths[i].join(QLatin1Char('/')), QString()});
        else outcomes.append({member.name, std::nullopt, member.error});
    }
    return outcomes;
}

}  // namespace lumen
