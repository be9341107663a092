/*
 * Lists the members of a PyInstaller bundle and reads them into memory or writes them to disk.
 * extract_entries finds the cookie near the end of the file, follows it to the table of contents
 * and has _parse_toc decode, sort and size the entries. extract_file and write_member each take
 * one such entry, and read_size() and inflates() decide for both how much to read and whether to
 * decode it. Calls that read the bundle open their own BundleFile, so no open file is shared
 * between them.
 */
#include "bundle/pyinstaller_extractor.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>
#include <utility>

#include "core/diagnostic.h"
#include "bundle/bundle_file.h"
#include "bundle/member_streams.h"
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
    // The explicit length keeps the closing zero byte in the marker, so "PYZ" followed by other
    // text does not match.
    static const QByteArray marker("PYZ\0", 4);
    return marker;
}

quint32 read_u32(const char* at) { return qFromBigEndian<quint32>(at); }

// Bytes read for a member: the stored length when the TOC's lengths hold,
// else its compressed size when there is one, else its size; a negative size
// reads to the end of the file.
qint64 read_size(const PyInstallerEntry& entry) {
    if (entry.sized_by_toc) return entry.compressed_size;
    return entry.compressed_size > 0 ? entry.compressed_size : entry.size;
}

bool inflates(const PyInstallerEntry& entry) { return entry.is_compressed && entry.compressed_size > 0; }

QString read_failure_line(const QString& name, const QString& error) {
    return QStringLiteral("File extraction error for %1: %2").arg(name, error);
}

QString raw_data_line(const QString& name) {
    return QStringLiteral("Decompression failed for %1, returning raw data").arg(name);
}

// A byte count in the largest binary unit that divides it ("1 GiB").
QString size_text(qint64 bytes) {
    static const char* const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    // A zero would divide evenly every time and end as "0 TiB", hence the test for it. 1572864
    // bytes become "1536 KiB" and stop there, because 1536 is not a multiple of 1024.
    while (unit < 4 && bytes > 0 && bytes % 1024 == 0) {
        bytes /= 1024;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(bytes).arg(QLatin1String(units[unit]));
}

bool printable(uchar byte) { return byte >= 32 && byte <= 126; }

// Decodes the fields after an entry's length; nothing when the entry is skipped.
std::optional<PyInstallerEntry> decode_entry(const char* fields, qint64 length, qint64 archive_start) {
    // An entry length of 1 to 3 arrives here as -3 to -1, which this signed comparison rejects
    // before any field is read.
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
    entry.compressed_size = read_u32(fields + 4);  // the stored length, checked once all are read
    entry.inflated_size = read_u32(fields + 8);
    entry.is_compressed = bytes[12] == 1;
    entry.typecode = printable(bytes[13]) ? QString(QLatin1Char(char(bytes[13]))) : QStringLiteral("b");
    return entry;
}

}  // namespace

PyInstallerExtractor::PyInstallerExtractor(const QString& path) : filepath(path) {}

PyInstallerExtractor::PyInstallerExtractor(const QString& name, const QByteArray& bytes)
    : filepath(name), image(bytes) {}

namespace {

// The bundle's bytes: the reader's image when it has one, else its file.
std::unique_ptr<BundleFile> open_bundle(const PyInstallerExtractor& reader) {
    return reader.image ? std::make_unique<BundleFile>(*reader.image) : std::make_unique<BundleFile>(reader.filepath);
}

}  // namespace

// The cookie in the last bytes settles it; without one, a marker in the first 100000 bytes is
// enough. A read failure is printed and counts as not detected.
bool PyInstallerExtractor::detect_pyinstaller() {
    const std::unique_ptr<BundleFile> opened = open_bundle(*this);
    BundleFile& file = *opened;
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

// Searches bytes already in memory through views, without copying them. Fewer than 4096 bytes go
// to the other overload, which keeps the tail view from starting before the data. Both overloads
// have to look for the same markers to agree.
bool PyInstallerExtractor::detect_pyinstaller(const QByteArray& loaded) {
    if (loaded.size() < kTailSize) return detect_pyinstaller();
    const QByteArrayView tail(loaded.constData() + loaded.size() - kTailSize, kTailSize);
    if (tail.contains(QByteArrayView(cookie_magic()))) return true;
    const QByteArrayView head(loaded.constData(), std::min<qsizetype>(loaded.size(), kHeadSize));
    return head.contains(QByteArrayView(pyz_marker())) || head.contains(QByteArrayView("pydata")) ||
           head.contains(QByteArrayView("PYZ-"));
}

// A failure on any path leaves the file not ok and falls through to the single diagnostic at the
// bottom.
QList<PyInstallerEntry> PyInstallerExtractor::extract_entries() {
    const std::unique_ptr<BundleFile> opened = open_bundle(*this);
    BundleFile& file = *opened;
    const QByteArray tail = file.read_tail(kTailSize);
    const qsizetype magic_at = file.ok() ? tail.lastIndexOf(cookie_magic()) : -1;

    if (file.ok() && magic_at < 0) {
        // With no cookie there is no table to follow, so the whole file is searched and up to two
        // entries are made up, each carrying the offset of its marker's first occurrence.
        // python_version is left untouched.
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
            // After the 8-byte magic come four big-endian numbers. A version of 311 gives "3.11".
            const quint32 package_length = read_u32(cookie.constData() + 8);
            const quint32 toc_offset = read_u32(cookie.constData() + 12);
            const quint32 toc_length = read_u32(cookie.constData() + 16);
            const quint32 version = read_u32(cookie.constData() + 20);
            python_version = QStringLiteral("%1.%2").arg(version / 100).arg(version % 100);

            // The package is taken to end where the file ends. With a file of 1000000 bytes, a
            // package length of 400000 and a TOC offset of 390000, the archive starts at 600000
            // and the table at 990000. Signed 64-bit arithmetic lets an oversized length give a
            // negative start instead of wrapping.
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

// Each entry's length includes its own four bytes: an entry of length 32 at offset 0 passes 28
// bytes to decode_entry and puts the next one at 32. Adding archive_start makes the positions
// count from the start of the file.
QList<PyInstallerEntry> PyInstallerExtractor::_parse_toc(const QByteArray& toc, qint64 archive_start) {
    QList<PyInstallerEntry> found;
    try {
        const qint64 toc_size = toc.size();
        qint64 start = 0;
        while (start < toc_size) {
            if (toc_size - start < 4) break;
            const quint32 length = read_u32(toc.constData() + start);
            // A length of 0 would never advance, and after a bad one the next entry cannot be
            // found, so the walk ends and keeps what it has. An entry that decode_entry merely
            // skips does not end it.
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

    // Sizes below are measured to the next entry, so position order is needed. Stability keeps an
    // empty member ahead of one that starts at the same position but comes later in the table, so
    // the empty one still fits its span of 0.
    std::stable_sort(found.begin(), found.end(), [](const PyInstallerEntry& a, const PyInstallerEntry& b) {
        return a.position < b.position;
    });
    const QFileInfo info(filepath);
    const qint64 file_size = image ? image->size() : info.exists() ? info.size() : 0;
    for (qsizetype i = 0; i < found.size(); ++i) {
        PyInstallerEntry& entry = found[i];
        const qint64 end = i + 1 < found.size() ? found[i + 1].position : file_size;
        const qint64 stored = entry.compressed_size;
        // The TOC's lengths are taken when the stored bytes fit between this
        // member and the next (or the end of the file); otherwise the span.
        entry.sized_by_toc = entry.position >= 0 && entry.position <= file_size && stored <= end - entry.position;
        // For members at 100 and 160, a stored length of 50 fits the span of 60 and is kept; a
        // length of 80 does not, and both sizes become 60.
        if (entry.sized_by_toc) {
            entry.size = entry.is_compressed ? entry.inflated_size : stored;
        } else {
            entry.size = end - entry.position;
            entry.compressed_size = entry.size;
        }
    }
    return found;
}

std::optional<QByteArray> PyInstallerExtractor::extract_file(const PyInstallerEntry& entry) {
    // The file is opened and the position checked even for a member without
    // size, so an unreadable file or a position before its start is reported
    // for every member; a size of 0 then reads nothing.
    const std::unique_ptr<BundleFile> opened = open_bundle(*this);
    BundleFile& file = *opened;
    // There is no limit here on reading in one piece, so a member of positive length has whole()
    // set, which the dereferences below rely on.
    MemberInput input(file, entry.position, read_size(entry), std::numeric_limits<qint64>::max());
    if (input.failed()) {
        print_diagnostic(read_failure_line(entry.name, file.error()));
        return std::nullopt;
    }
    // An empty array stands for a member that is truly empty; nothing means that bytes were
    // expected but none are there.
    if (input.length() == 0) {
        if (entry.sized_by_toc && read_size(entry) == 0) return QByteArray();
        return std::nullopt;
    }
    if (!inflates(entry)) return *input.whole();

    MemorySink sink(max_member_in_memory);
    switch (decode_member(input, entry.inflated_size, max_member_in_memory, sink).end) {
        case MemberDecoding::End::Inflated: return std::move(sink.bytes());
        case MemberDecoding::End::NoStream:
            print_diagnostic(raw_data_line(entry.name));
            return *input.whole();
        // MemorySink refuses bytes only at its ceiling, so a stop here means the member is too
        // large.
        case MemberDecoding::End::Stopped:
        case MemberDecoding::End::Broken:
            print_diagnostic(read_failure_line(
                entry.name, QStringLiteral("member larger than %1: not read into memory").arg(size_text(max_member_in_memory))));
            return std::nullopt;
        case MemberDecoding::End::ReadFailed: break;
    }
    print_diagnostic(read_failure_line(entry.name, file.error()));
    return std::nullopt;
}

// Prints nothing: the reader's lines go back in the result. A failure to read the bundle leaves
// the outcome at NoData with a line added, while a failure to write gives Failed with the system's
// text.
MemberWrite PyInstallerExtractor::write_member(const PyInstallerEntry& entry, MemberOutput& output) const {
    MemberWrite result;
    const std::unique_ptr<BundleFile> opened = open_bundle(*this);
    BundleFile& file = *opened;
    MemberInput input(file, entry.position, read_size(entry));
    FileSink sink(output);
    const auto read_failed = [&] {
        sink.discard();
        result.diagnostics.append(read_failure_line(entry.name, file.error()));
        return result;
    };
    if (input.failed()) return read_failed();
    if (input.length() == 0) {
        // FileSink reports an empty output as NoData and creates no file, so a member that is
        // truly empty goes to the output directly.
        if (!entry.sized_by_toc || read_size(entry) != 0) return result;
        // Stored with no bytes (runtime options are): an empty file.
        if (const std::optional<QString> error = output.open()) {
            result.outcome = MemberWrite::Outcome::Failed;
            result.error = *error;
            return result;
        }
        if (const std::optional<QString> error = output.close()) {
            output.remove();
            result.outcome = MemberWrite::Outcome::Failed;
            result.error = *error;
            return result;
        }
        result.outcome = MemberWrite::Outcome::Written;
        return result;
    }

    if (inflates(entry)) {
        const MemberDecoding decoding = decode_member(input, entry.inflated_size, max_member_in_memory, sink);
        switch (decoding.end) {
            case MemberDecoding::End::Inflated:
            case MemberDecoding::End::Stopped: break;  // finishing reports a failed write
            case MemberDecoding::End::ReadFailed: return read_failed();
            case MemberDecoding::End::Broken:
                sink.discard();
                result.outcome = MemberWrite::Outcome::Failed;
                result.error = QStringLiteral("%1 after %2 bytes").arg(decoding.message).arg(decoding.produced);
                return result;
            case MemberDecoding::End::NoStream:
                result.diagnostics.append(raw_data_line(entry.name));
                // A false result with a readable input means the sink refused; finish() below then
                // reports its error.
                if (!copy_member(input, sink) && input.failed()) return read_failed();
                break;
        }
    } else if (!copy_member(input, sink) && input.failed()) {
        return read_failed();
    }
    result.outcome = sink.finish();
    if (result.outcome == MemberWrite::Outcome::Failed) result.error = sink.error();
    return result;
}

// Estimates the memory write_member needs, so its tests have to follow MemberInput's whole-read
// limit and decode_member's known-size case. A compressed member of 4 MiB with a stated 10 MiB
// gives 4 + 10 + 2 = 16 MiB when max_member_in_memory allows it; one of 20 MiB is read in slices
// and gives 2 + 2 = 4 MiB. A negative size counts as sliced too.
qint64 PyInstallerExtractor::memory_for(const PyInstallerEntry& entry) const {
    const qint64 stored = read_size(entry);
    const bool whole = stored >= 0 && stored <= kWholeReadLimit;
    const qint64 input = whole ? stored : 2 * kInflateSlice;
    if (!inflates(entry)) return input;
    const qint64 stated = entry.inflated_size;
    const bool known_size = whole && stated > 0 && stated <= std::min(max_member_in_memory, kKnownSizeLimit);
    return input + (known_size ? stated : 0) + 2 * kInflateSlice;
}

}  // namespace lumen
