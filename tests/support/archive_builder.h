// Builds PyInstaller archives (CArchive) in memory: members stored raw or as a
// zlib, raw deflate or gzip stream, their TOC, and the 88-byte cookie with the
// Python version, appended to any executable bytes (usually a PEBuilder image).
//
// Layout of a built archive, from its start: each member's stored bytes in the
// order added, then the TOC (the members' entries, then any raw entries), then
// the cookie. Positions in the TOC and the TOC offset are relative to the
// archive start; the package length is the whole archive, cookie included.
// A TOC entry is the five fixed fields and the name, NUL-terminated and padded
// with NULs to a multiple of 16 bytes, as PyInstaller writes it.
#pragma once

#include <QByteArray>
#include <QList>
#include <cstdint>
#include <optional>

namespace lumen::testing {

enum class MemberStorage { Raw, Zlib, RawDeflate, Gzip };

struct ArchiveMember {
    QByteArray name;     // stored as given (any bytes)
    QByteArray content;  // the member's own bytes
    MemberStorage storage = MemberStorage::Zlib;
    char typecode = 'b';
    // Stored compression flag; by default 1 for a stream, 0 for raw storage.
    std::optional<uint8_t> compression_flag;
    // Stored bytes in place of the stored form of `content` (such as bytes
    // that are no stream at all).
    std::optional<QByteArray> stored_override;
    // Stored uncompressed length in place of the size of `content`.
    std::optional<uint32_t> stated_length;
};

struct ArchiveLayout {
    int64_t archive_start = 0;        // absolute file offset
    QList<int64_t> member_positions;  // absolute, in the order added
    QList<QByteArray> stored;         // bytes as stored, in the order added
    int64_t toc_offset = 0;           // absolute
    int64_t cookie_offset = 0;        // absolute
    int64_t end = 0;                  // size of the whole file
};

class ArchiveBuilder {
public:
    ArchiveBuilder& set_python_version(uint32_t version);  // major * 100 + minor; default 312
    ArchiveBuilder& add_member(const ArchiveMember& member);
    ArchiveBuilder& add_member(const QByteArray& name, const QByteArray& content,
                               MemberStorage storage = MemberStorage::Zlib, char typecode = 'b');
    // Entry bytes appended to the TOC after the members' entries, as given.
    ArchiveBuilder& add_raw_toc_entry(const QByteArray& entry);
    // Lists the members' entries in the reverse of their data order.
    ArchiveBuilder& set_toc_reversed(bool reversed);
    // Stored cookie fields in place of the true ones.
    ArchiveBuilder& set_package_length(uint32_t length);
    ArchiveBuilder& set_toc_offset(uint32_t offset);
    ArchiveBuilder& set_toc_length(uint32_t length);

    // `executable` followed by the archive.
    QByteArray append_to(const QByteArray& executable) const;
    ArchiveLayout layout(int64_t executable_size) const;

    // `content` in the given storage form (streams at zlib's fastest level).
    static QByteArray store(const QByteArray& content, MemberStorage storage);
    // One TOC entry with its name padded as described above.
    static QByteArray toc_entry(uint32_t position, uint32_t stored_length, uint32_t length,
                                uint8_t compression_flag, char typecode, const QByteArray& name);
    // A cookie with the given fields and the library name "python312.dll".
    static QByteArray cookie(uint32_t package_length, uint32_t toc_offset, uint32_t toc_length,
                             uint32_t python_version);

private:
    struct Assembled {
        QByteArray archive;
        ArchiveLayout layout;
    };
    Assembled assemble(int64_t executable_size) const;

    uint32_t python_version_ = 312;
    QList<ArchiveMember> members_;
    QList<QByteArray> raw_entries_;
    bool toc_reversed_ = false;
    std::optional<uint32_t> package_length_;
    std::optional<uint32_t> toc_offset_;
    std::optional<uint32_t> toc_length_;
};

}  // namespace lumen::testing
