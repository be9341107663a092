/*
 * Reads the table of 28-byte entries behind data directory 6 and, for CodeView entries, the PDB
 * reference each one points to. parse_debug_directory walks the rows; read_codeview fetches an
 * entry's data through entry_data and decodes it when it has the RSDS form. An entry whose
 * CodeView data cannot be read is still listed, without that part, whereas a row that cannot be
 * read ends the walk.
 */
#include "model/debug_directory.h"

#include "core/byte_view.h"

namespace lumen {
namespace {

constexpr uint32_t kEntrySize = 28;
constexpr uint32_t kCodeView = 2;
constexpr uint32_t kRsds = 0x53445352;  // "RSDS"
constexpr uint32_t kRsdsFixed = 24;     // signature, GUID, age
constexpr uint32_t kMaxPdbPath = 4096;

// Needs 16 bytes. The first three groups are little-endian numbers and the last eight bytes are
// printed in stored order: 78 56 34 12 BC 9A F0 DE 01 02 and so on gives
// {12345678-9ABC-DEF0-0102-...}.
QString guid_text(const ByteView& g) {
    auto hex = [](uint64_t v, int digits) {
        return QString::number(v, 16).toUpper().rightJustified(digits, QLatin1Char('0'));
    };
    QString tail;
    for (int i = 8; i < 16; ++i) {
        if (i == 10) tail += QLatin1Char('-');
        tail += hex(g.data()[i], 2);
    }
    return QStringLiteral("{%1-%2-%3-%4}").arg(hex(*g.u32(0), 8), hex(*g.u16(4), 4), hex(*g.u16(6), 4), tail);
}

// The entry's data: through its RVA in the mapped image when it has one,
// else at its file offset; cut where the image or the file ends.
std::optional<QByteArray> entry_data(const ImageReader& image, const DebugEntry& e, uint32_t most) {
    // The size comes from the file, so the caller's limit bounds how much is fetched.
    const uint32_t size = std::min(e.size_of_data, most);
    if (e.address_of_raw_data != 0) {
        // An RVA that is not mapped is no failure yet: the file offset is tried next.
        if (auto bytes = image.mapped(e.address_of_raw_data, size)) return bytes;
    }
    if (e.pointer_to_raw_data == 0) return std::nullopt;
    return image.at_offset(e.pointer_to_raw_data, size);
}

std::optional<CodeViewInfo> read_codeview(const ImageReader& image, const DebugEntry& e) {
    const auto bytes = entry_data(image, e, kRsdsFixed + kMaxPdbPath);
    if (!bytes) return std::nullopt;
    const ByteView data(*bytes);
    // The size test must come first, since it makes the dereferences of the signature here and of
    // the age at offset 20 valid.
    if (data.size() < kRsdsFixed || *data.u32(0) != kRsds) return std::nullopt;
    CodeViewInfo info;
    info.guid = guid_text(data.sub(4, 16));
    info.age = *data.u32(20);
    // The length given is more than what remains after the fixed part, so this counts on sub() to
    // stop at the end of the data.
    const ByteView path = data.sub(kRsdsFixed, data.size());
    // The path ends at its first NUL or, when it has none, where the data ends.
    size_t length = 0;
    while (length < path.size() && path.data()[length] != 0) ++length;
    info.pdb_path = QString::fromUtf8(reinterpret_cast<const char*>(path.data()), qsizetype(length));
    return info;
}

}  // namespace

QString DebugEntry::type_name() const {
    switch (type) {
        case 0: return QStringLiteral("Unknown");
        case 1: return QStringLiteral("COFF");
        case 2: return QStringLiteral("CodeView");
        case 3: return QStringLiteral("FPO");
        case 4: return QStringLiteral("Misc");
        case 5: return QStringLiteral("Exception");
        case 6: return QStringLiteral("Fixup");
        case 7: return QStringLiteral("OMAP to source");
        case 8: return QStringLiteral("OMAP from source");
        case 9: return QStringLiteral("Borland");
        case 11: return QStringLiteral("CLSID");
        case 12: return QStringLiteral("VC feature");
        case 13: return QStringLiteral("POGO");
        case 14: return QStringLiteral("ILTCG");
        case 15: return QStringLiteral("MPX");
        case 16: return QStringLiteral("Repro");
        case 17: return QStringLiteral("Embedded portable PDB");
        case 19: return QStringLiteral("PDB checksum");
        case 20: return QStringLiteral("Extended DLL characteristics");
        // Numbers without a case keep their value in the text, so type 10 reads "Type 10".
        default: return QStringLiteral("Type %1").arg(type);
    }
}

QList<DebugEntry> parse_debug_directory(const ImageReader& image, QStringList* notes) {
    QList<DebugEntry> entries;
    const auto dir = image.directory(6);
    if (!dir || dir->virtual_address == 0 || dir->size < kEntrySize) return entries;
    // Division drops a partial last row: a size of 60 gives 2 entries and ignores 4 bytes. The cap
    // keeps a huge size from driving the loop.
    const uint32_t count = std::min(dir->size / kEntrySize, kMaxDebugEntries);
    for (uint32_t i = 0; i < count; ++i) {
        // Computed in 64 bits so that a high directory RVA cannot wrap round.
        const uint64_t at = uint64_t(dir->virtual_address) + uint64_t(i) * kEntrySize;
        const auto bytes = image.at_rva(at, kEntrySize);
        if (!bytes) {
            if (notes)
                notes->append(QStringLiteral("debug directory: entry %1 at RVA 0x%2 is not in the mapped image; it and "
                                             "the %3 after it are not read")
                                  .arg(i)
                                  .arg(QString::number(at, 16).toUpper())
                                  .arg(count - i - 1));
            // Later rows lie at higher addresses still, so the walk stops here. With 5 entries and
            // a failure at entry 1, the note counts 3 after it.
            break;
        }
        const ByteView row(*bytes);
        DebugEntry e;
        e.time_date_stamp = *row.u32(4);
        e.type = *row.u32(12);
        e.size_of_data = *row.u32(16);
        e.address_of_raw_data = *row.u32(20);
        e.pointer_to_raw_data = *row.u32(24);
        if (e.type == kCodeView) {
            e.codeview = read_codeview(image, e);
            // The note is for data that has a size but is out of reach both by RVA and by file
            // offset. Data that can be reached but is not RSDS leaves codeview empty without a
            // note.
            if (!e.codeview && notes && e.size_of_data &&
                !image.mapped(e.address_of_raw_data, 1) && e.pointer_to_raw_data >= uint64_t(image.image().size()))
                notes->append(QStringLiteral("debug directory: the CodeView data of entry %1 (RVA 0x%2, file offset "
                                             "0x%3) is neither in the mapped image nor in the file; not read")
                                  .arg(i)
                                  .arg(QString::number(e.address_of_raw_data, 16).toUpper())
                                  .arg(QString::number(e.pointer_to_raw_data, 16).toUpper()));
        }
        entries.append(e);
    }
    return entries;
}

}  // namespace lumen
