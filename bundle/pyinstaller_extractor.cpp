#include "bundle/pyinstaller_extractor.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <exception>

#include "model/diagnostic.h"
#include "bundle/inflate.h"
#include "pecoff/limits.h"

namespace lumen {
namespace {

constexpr qint64 kTailSize = 4096;
constexpr qint64 kHeadSize = 100000;
constexpr quint32 kMaxEntryLength = 10000;
constexpr qint64 kEntryFieldsSize = 14;  // after the 4-byte length
constexpr qint64 kCookieSize = 88;
constexpr qint64 kCookieFieldsSize = 24;  // magic and the four numbers
constexpr qsizetype kMinNameLength = 2;

const QByteArray& cookie_magic() {
    static const QByteArray magic("MEI\x0c\x0b\x0a\x0b\x0e", 8);
    return magic;
}
const QByteArray& pyz_marker() {
    static const QByteArray marker("PYZ\0", 4);
    return marker;
}

quint32 read_u32(const char* at) { return qFromBigEndian<quint32>(at); }

bool printable(uchar byte) { return byte >= 32 && byte <= 126; }

// An open file whose reads either deliver or record why they could not. Every
// read is clamped to what the file holds, so no field read from it can make a
// read allocate more than the file's size.
class BundleFile {
public:
    explicit BundleFile(const QString& path) : file_(path) {
        if (!file_.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) fail(file_.errorString());
        else size_ = file_.size();
    }

    bool ok() const { return !error_; }
    const QString& error() const { return *error_; }
    qint64 size() const { return size_; }

    // Up to `length` bytes at `offset`, fewer when the file ends first.
    QByteArray read(qint64 offset, qint64 length) {
        if (error_) return {};
        if (offset < 0) {
            fail(QStringLiteral("position %1 lies before the start of the file").arg(offset));
            return {};
        }
        length = std::min(length, std::max<qint64>(0, size_ - offset));
        if (length <= 0) return {};
        if (!file_.seek(offset)) {
            fail(file_.errorString());
            return {};
        }
        QByteArray bytes = file_.read(length);
        if (file_.error() != QFileDevice::NoError) fail(file_.errorString());
        return bytes;
    }

    // The last `length` bytes; a shorter file is a failure.
    QByteArray read_tail(qint64 length) {
        if (error_) return {};
        if (size_ < length) {
            fail(QStringLiteral("the file is shorter than %1 bytes").arg(length));
            return {};
        }
        QByteArray bytes = read(size_ - length, length);
        if (ok() && bytes.size() != length) fail(QStringLiteral("the file could not be read to its end"));
        return bytes;
    }

    void fail(const QString& text) {
        if (!error_) error_ = text;
    }

private:
    QFile file_;
    qint64 size_ = 0;
    std::optional<QString> error_;
};

// Decodes the fields after an entry's length; nothing when the entry is skipped.
std::optional<PyInstallerEntry> decode_entry(const char* fields, qint64 length, qint64 archive_start) {
    if (length < kEntryFieldsSize) return std::nullopt;
    const auto* bytes = reinterpret_cast<const uchar*>(fields);

    QString name;
    for (qint64 i = kEntryFieldsSize; i < length && bytes[i] != 0; ++i) {
        if (printable(bytes[i])) name.append(QLatin1Char(char(bytes[i])));
    }
    qsizetype first = 0;
    qsizetype last = name.size();
    while (first < last && name[first] == QLatin1Char(' ')) ++first;
    while (last > first && name[last - 1] == QLatin1Char(' ')) --last;
    name = name.mid(first, last - first);
    if (name.size() < kMinNameLength) return std::nullopt;
    // The name is ASCII by now, so a Unicode test is an ASCII test.
    if (std::none_of(name.cbegin(), name.cend(), [](QChar c) { return c.isLetterOrNumber(); })) return std::nullopt;

    PyInstallerEntry entry;
    entry.name = name;
    entry.position = archive_start + read_u32(fields);
    entry.is_compressed = bytes[12] == 1;
    entry.typecode = printable(bytes[13]) ? QString(QLatin1Char(char(bytes[13]))) : QStringLiteral("b");
    return entry;
}

}  // namespace

PyInstallerExtractor::PyInstallerExtractor(const QString& path) : filepath(path) {}

bool PyInstallerExtractor::detect_pyinstaller() {
    BundleFile file(filepath);
    const QByteArray tail = file.read_tail(kTailSize);
    if (file.ok() && tail.contains(cookie_magic())) return true;
    QByteArray head;
    if (file.ok()) head = file.read(0, kHeadSize);
    if (!file.ok()) {
        print_diagnostic(QStringLiteral("PyInstaller detection error: ") + file.error());
        return false;
    }
    return head.contains(pyz_marker()) || head.contains("pydata") || head.contains("PYZ-");
}

QList<PyInstallerEntry> PyInstallerExtractor::extract_entries() {
    BundleFile file(filepath);
    const QByteArray tail = file.read_tail(kTailSize);
    const qsizetype magic_at = file.ok() ? tail.lastIndexOf(cookie_magic()) : -1;

    if (file.ok() && magic_at < 0) {
        const QByteArray whole = file.read(0, file.size());
        if (file.ok()) {
            const qsizetype pyz = whole.indexOf(pyz_marker());
            if (pyz >= 0) {
                entries.append({QStringLiteral("PYZ Archive (Python modules)"), 0, 0, pyz, true,
                                QStringLiteral("PYZ")});
            }
            const qsizetype library = whole.indexOf("base_library.zip");
            if (library >= 0) {
                entries.append({QStringLiteral("base_library.zip"), 0, 0, library, true, QStringLiteral("z")});
            }
            return entries;
        }
    }

    if (file.ok()) {
        const qint64 cookie_at = file.size() - kTailSize + magic_at;
        const QByteArray cookie = file.read(cookie_at, kCookieSize);
        if (file.ok() && cookie.size() < kCookieFieldsSize) file.fail(QStringLiteral("the archive cookie is truncated"));
        if (file.ok()) {
            const quint32 package_length = read_u32(cookie.constData() + 8);
            const quint32 toc_offset = read_u32(cookie.constData() + 12);
            const quint32 toc_length = read_u32(cookie.constData() + 16);
            const quint32 version = read_u32(cookie.constData() + 20);
            python_version = QStringLiteral("%1.%2").arg(version / 100).arg(version % 100);

            const qint64 archive_start = file.size() - qint64(package_length);
            const qint64 toc_at = archive_start + qint64(toc_offset);
            // What the file really holds of the TOC is read, up to the ceiling.
            const qint64 toc_present = std::min<qint64>(toc_length, file.size() - toc_at);
            if (toc_at >= 0 && toc_present > qint64(pecoff::limits::kMaxBundleToc)) {
                file.fail(QStringLiteral("the table of contents (%1 bytes) exceeds %2 bytes")
                              .arg(toc_present)
                              .arg(pecoff::limits::kMaxBundleToc));
            }
            const QByteArray toc = file.read(toc_at, toc_length);
            if (file.ok()) {
                entries = _parse_toc(toc, archive_start);
                return entries;
            }
        }
    }
    print_diagnostic(QStringLiteral("PyInstaller extraction error: ") + file.error());
    return entries;
}

QList<PyInstallerEntry> PyInstallerExtractor::_parse_toc(const QByteArray& toc, qint64 archive_start) {
    QList<PyInstallerEntry> found;
    try {
        const qint64 toc_size = toc.size();
        qint64 start = 0;
        while (start < toc_size) {
            if (toc_size - start < 4) break;
            const quint32 length = read_u32(toc.constData() + start);
            if (length == 0 || length > kMaxEntryLength) break;
            if (start + length > toc_size) break;
            if (auto entry = decode_entry(toc.constData() + start + 4, qint64(length) - 4, archive_start)) {
                found.append(*entry);
            }
            start += length;
        }
    } catch (const std::exception& error) {
        print_diagnostic(QStringLiteral("TOC parsing error: ") + QString::fromLocal8Bit(error.what()));
    }

    std::stable_sort(found.begin(), found.end(), [](const PyInstallerEntry& a, const PyInstallerEntry& b) {
        return a.position < b.position;
    });
    const QFileInfo info(filepath);
    const qint64 file_size = info.exists() ? info.size() : 0;
    for (qsizetype i = 0; i < found.size(); ++i) {
        const qint64 end = i + 1 < found.size() ? found[i + 1].position : file_size;
        found[i].size = end - found[i].position;
        found[i].compressed_size = found[i].size;
    }
    return found;
}

std::optional<QByteArray> PyInstallerExtractor::extract_file(const PyInstallerEntry& entry) {
    const qint64 read_size = entry.compressed_size > 0 ? entry.compressed_size : entry.size;
    // The file is opened and the position checked even for a member without
    // size, so an unreadable file or a position before its start is reported
    // for every member; a size of 0 then reads nothing.
    BundleFile file(filepath);
    const QByteArray bytes = file.read(entry.position, read_size < 0 ? file.size() : read_size);
    if (!file.ok()) {
        print_diagnostic(QStringLiteral("File extraction error for %1: %2").arg(entry.name, file.error()));
        return std::nullopt;
    }
    if (bytes.isEmpty()) return std::nullopt;

    if (entry.is_compressed && entry.compressed_size > 0) {
        for (StreamFormat format : {StreamFormat::Zlib, StreamFormat::RawDeflate, StreamFormat::Gzip}) {
            if (auto inflated = inflate_first_stream(bytes, format)) return inflated;
        }
        print_diagnostic(QStringLiteral("Decompression failed for %1, returning raw data").arg(entry.name));
    }
    return bytes;
}

}  // namespace lumen
