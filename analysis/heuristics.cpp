/*
 * Draws quick conclusions from an already parsed PE file: where appended data begins, which
 * packers its section and DLL names point to, and whether it has a certificate table. The three
 * public functions do not depend on each other and can be called in any order; only detect_overlay
 * also asks the file system, for the size of the file. Names in the image may hold arbitrary
 * bytes, so they pass through a forgiving UTF-8 decoder before they are compared.
 */
#include "analysis/heuristics.h"

#include <QFileInfo>

namespace lumen {
namespace {

// One match is enough for the label. The names are searched for inside each section name without
// regard to case, so a short entry such as "MEW" also matches longer names that contain it.
struct PackerSignature {
    QString label;
    QStringList section_names;
};

// The order of this table is the order of the labels.
const QList<PackerSignature>& packer_signatures() {
    static const QList<PackerSignature> table{
        {"UPX", {"UPX0", "UPX1", "UPX2", ".UPX0", ".UPX1"}},
        {"ASPack", {"adata", ".adata", ".aspack"}},
        {"PECompact", {"PEC2", "PECompact2"}},
        {"Themida", {".themida", ".winlicense"}},
        {"VMProtect", {".vmp0", ".vmp1", ".vmp2"}},
        {"Armadillo", {".armor"}},
        {"Petite", {".petite"}},
        {"FSG", {".FSG"}},
        {"MEW", {"MEW"}},
        {"NsPack", {".nsp0", ".nsp1", ".nsp2"}},
        {"Obsidium", {".obsidi"}},
        {"Enigma", {".enigma1", ".enigma2"}},
        {"ExeStealth", {".ex est"}},
    };
    return table;
}

void append_code_point(QString& out, char32_t cp) {
    // QString holds UTF-16, so a code point above U+FFFF takes two units: U+1F600 is appended as
    // D83D DE00.
    if (cp >= 0x10000) {
        out.append(QChar(QChar::highSurrogate(cp)));
        out.append(QChar(QChar::lowSurrogate(cp)));
    } else {
        out.append(QChar(char16_t(cp)));
    }
}

// UTF-8 with every byte that is not part of a well-formed sequence dropped;
// decoding resumes at the first byte that broke a sequence.
QString decode_utf8_dropping_invalid(const uint8_t* data, size_t size) {
    QString out;
    size_t i = 0;
    while (i < size) {
        const uint8_t lead = data[i];
        if (lead < 0x80) {
            out.append(QChar(char16_t(lead)));
            ++i;
            continue;
        }
        int length = 0;
        char32_t cp = 0;
        uint8_t second_min = 0x80, second_max = 0xBF;
        // C0 and C1 could only begin overlong forms, so they are left to the last branch, which
        // drops them along with stray continuation bytes and leads above F4.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            cp = lead & 0x0F;
            if (lead == 0xE0) second_min = 0xA0;  // no overlong forms
            if (lead == 0xED) second_max = 0x9F;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            cp = lead & 0x07;
            if (lead == 0xF0) second_min = 0x90;
            if (lead == 0xF4) second_max = 0x8F;  // nothing above U+10FFFF
        } else {
            ++i;
            continue;
        }
        size_t next = i + 1;
        bool complete = true;
        for (int k = 1; k < length; ++k, ++next) {
            // Only the second byte can have a narrowed range; the later ones take the full 80 to
            // BF.
            const uint8_t min = k == 1 ? second_min : 0x80;
            const uint8_t max = k == 1 ? second_max : 0xBF;
            if (next >= size || data[next] < min || data[next] > max) {
                complete = false;
                break;
            }
            // Each continuation byte adds six bits. For E2 82 AC, `cp` goes from 0x2 to 0x82 to
            // 0x20AC.
            cp = (cp << 6) | (data[next] & 0x3F);
        }
        if (complete) append_code_point(out, cp);
        // `next` is at least i + 1, so the loop moves on even when the second byte is wrong: E2 41
        // drops E2 and then reads 41 as "A".
        i = next;
    }
    return out;
}

QString decode_lenient(const std::string& bytes) {
    return decode_utf8_dropping_invalid(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The name field has a fixed size and is padded with NULs. The decoder keeps them as valid ASCII,
// so they are cut off at both ends here; a NUL between other characters stays.
QString section_name(const pecoff::SectionHeader& section) {
    const QString name = decode_utf8_dropping_invalid(section.name.data(), section.name.size());
    qsizetype begin = 0;
    qsizetype end = name.size();
    while (begin < end && name.at(begin) == QChar(0)) ++begin;
    while (end > begin && name.at(end - 1) == QChar(0)) --end;
    return name.mid(begin, end - begin);
}

}  // namespace

std::optional<OverlayInfo> detect_overlay(const pecoff::PEFile& pe, const QString& filepath) {
    // The greatest end is taken because the table need not list sections in file order. Without
    // sections it stays 0, and a file that is not empty then counts as overlay from its first
    // byte.
    uint64_t last_end = 0;
    for (const pecoff::SectionHeader& section : pe.sections()) {
        // Widened before adding, as the sum of two 32-bit fields can wrap: 0xFFFFF000 + 0x2000
        // must give 0x100001000, not 0x1000.
        const uint64_t end = uint64_t(section.pointer_to_raw_data) + section.size_of_raw_data;
        if (end > last_end) last_end = end;
    }
    const QFileInfo info(filepath);
    if (!info.isFile()) return std::nullopt;
    const qint64 file_size = info.size();
    // The sign is checked before the cast, which would turn a negative size into a huge one.
    if (file_size < 0 || uint64_t(file_size) <= last_end) return std::nullopt;
    return OverlayInfo{last_end, uint64_t(file_size) - last_end};
}

// The checks add to each other rather than exclude each other, so one file can carry several
// labels. They come in the order entropy, section names, DLL names, then section and import
// counts.
QStringList identify_packer(const pecoff::PEFile& pe, double entropy) {
    QStringList labels;
    if (entropy > 7.2) labels.append(QStringLiteral("High Entropy (Likely Packed/Encrypted)"));

    QStringList names;
    for (const pecoff::SectionHeader& section : pe.sections()) names.append(section_name(section));

    for (const PackerSignature& packer : packer_signatures()) {
        bool found = false;
        for (const QString& needle : packer.section_names) {
            for (const QString& name : names) {
                if (name.contains(needle, Qt::CaseInsensitive)) {
                    found = true;
                    break;
                }
            }
            // Leaving at the first match keeps each packer to one label, however many of its
            // sections are present.
            if (found) break;
        }
        if (found) labels.append(packer.label);
    }

    if (pe.has_import_directory()) {
        for (const pecoff::ImportDescriptor& descriptor : pe.imports()) {
            // Lower-cased because the `contains` calls below compare case-sensitively against
            // lower-case text.
            const QString dll = decode_lenient(descriptor.dll_name).toLower();
            if (dll.contains(QLatin1String("themida")) || dll.contains(QLatin1String("winlicense"))) {
                // Only the section label blocks this one; each such DLL adds it again.
                if (!labels.contains(QLatin1String("Themida")))
                    labels.append(QStringLiteral("Themida/WinLicense"));
            } else if (dll.contains(QLatin1String("vmprotect"))) {
                // The label looked for is the one added, so a second such DLL does not repeat it.
                if (!labels.contains(QLatin1String("VMProtect")))
                    labels.append(QStringLiteral("VMProtect"));
            }
        }
    }

    if (pe.sections().size() == 1) labels.append(QStringLiteral("Single Section (Possible Packing)"));
    // This counts import descriptors, one per DLL entry, not functions: two DLLs with a hundred
    // functions each still get the label.
    if (!pe.has_import_directory() || pe.imports().size() < 3)
        labels.append(QStringLiteral("Few Imports (Suspicious)"));

    if (labels.isEmpty()) labels.append(QStringLiteral("No Packer Detected"));
    return labels;
}

// Reports presence only. `is_signed` means that a certificate table exists, and `valid` stays
// false because nothing is verified here.
CertificateInfo parse_certificate(const pecoff::PEFile& pe) {
    CertificateInfo info;
    if (!pe.has_certificate_table()) return info;
    info.is_signed = true;
    info.signer = QStringLiteral("Signed (details require Windows verification)");
    // The length is that of the first entry alone; the general text above remains when the table
    // yields no entries.
    if (!pe.certificates().empty())
        info.signer = QStringLiteral("Signed (%1 bytes)").arg(pe.certificates().front().length);
    return info;
}

}  // namespace lumen
