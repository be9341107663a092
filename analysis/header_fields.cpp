/*
 * Turns the headers of a PE image into named fields with offset, raw value and, where there is
 * one, a readable meaning. read_header_fields walks the DOS header, PE signature, COFF header,
 * optional header and data directories in file order, since each place is derived from the ones
 * before. A GroupReader collects each group of fields and remembers when the file ended inside it;
 * the walk then stops and returns what was gathered, with a note on the missing part. Unexpected
 * magic values and signatures are described but do not stop the walk.
 */
#include "analysis/header_fields.h"

#include <QDateTime>
#include <QTimeZone>
#include <utility>

#include "core/byte_view.h"

namespace lumen {
namespace {

// One row of a flag table. Rows are matched by bit and printed in table order.
struct Flag {
    uint32_t bit;
    const char* name;
    const char* meaning;  // nullptr: the name says it
};

// Bit 0x0040 has no row, so flag_names reports it among the other bits.
const Flag COFF_FLAGS[] = {
    {0x0001, "RELOCS_STRIPPED", "no base relocations"},
    {0x0002, "EXECUTABLE_IMAGE", "an image that can run"},
    {0x0004, "LINE_NUMS_STRIPPED", nullptr},
    {0x0008, "LOCAL_SYMS_STRIPPED", nullptr},
    {0x0010, "AGGRESSIVE_WS_TRIM", nullptr},
    {0x0020, "LARGE_ADDRESS_AWARE", "can use addresses above 2 GB"},
    {0x0080, "BYTES_REVERSED_LO", nullptr},
    {0x0100, "32BIT_MACHINE", nullptr},
    {0x0200, "DEBUG_STRIPPED", nullptr},
    {0x0400, "REMOVABLE_RUN_FROM_SWAP", nullptr},
    {0x0800, "NET_RUN_FROM_SWAP", nullptr},
    {0x1000, "SYSTEM", "a system file"},
    {0x2000, "DLL", "a dynamic-link library"},
    {0x4000, "UP_SYSTEM_ONLY", nullptr},
    {0x8000, "BYTES_REVERSED_HI", nullptr},
};

// The low five bits have no rows; a value with 0x0001 set yields "other bits 0x1".
const Flag DLL_FLAGS[] = {
    {0x0020, "HIGH_ENTROPY_VA", "64-bit ASLR with a high-entropy address space"},
    {0x0040, "DYNAMIC_BASE", "ASLR: may be loaded at any base"},
    {0x0080, "FORCE_INTEGRITY", "code integrity checks enforced"},
    {0x0100, "NX_COMPAT", "DEP: data is not executable"},
    {0x0200, "NO_ISOLATION", "no manifest isolation"},
    {0x0400, "NO_SEH", "no structured exception handlers"},
    {0x0800, "NO_BIND", "not to be bound"},
    {0x1000, "APPCONTAINER", "runs in an AppContainer"},
    {0x2000, "WDM_DRIVER", "a WDM driver"},
    {0x4000, "GUARD_CF", "Control Flow Guard"},
    {0x8000, "TERMINAL_SERVER_AWARE", nullptr},
};

// Lists the set flags in table order, then any leftover bits as one hex entry. With COFF_FLAGS,
// 0x2062 gives EXECUTABLE_IMAGE, LARGE_ADDRESS_AWARE, DLL and "other bits 0x40". With
// with_meaning, the first becomes "EXECUTABLE_IMAGE (an image that can run)"; rows whose meaning
// is nullptr keep the bare name.
QStringList flag_names(uint32_t value, const Flag* flags, size_t count, bool with_meaning) {
    QStringList names;
    uint32_t known = 0;
    for (size_t i = 0; i < count; ++i) {
        known |= flags[i].bit;
        if (!(value & flags[i].bit)) continue;
        QString name = QString::fromLatin1(flags[i].name);
        if (with_meaning && flags[i].meaning) name += QStringLiteral(" (%1)").arg(QLatin1String(flags[i].meaning));
        names << name;
    }
    // known now holds every bit in the table, so what remains in value has no name, and is shown
    // rather than dropped.
    if (const uint32_t other = value & ~known) {
        names << QStringLiteral("other bits 0x%1").arg(QString::number(other, 16).toUpper());
    }
    return names;
}

// Takes 64 bits because GroupReader returns each field widened to that. An unlisted value still
// shows in the field's raw value beside "unknown machine".
QString machine_name(uint64_t machine) {
    switch (machine) {
    case 0x0: return QStringLiteral("any machine");
    case 0x14C: return QStringLiteral("x86 (I386)");
    case 0x8664: return QStringLiteral("x64 (AMD64)");
    case 0x1C0: return QStringLiteral("ARM");
    case 0x1C4: return QStringLiteral("ARM Thumb-2 (ARMNT)");
    case 0xAA64: return QStringLiteral("ARM64");
    case 0xA641: return QStringLiteral("ARM64EC");
    case 0x200: return QStringLiteral("Itanium (IA64)");
    case 0x5064: return QStringLiteral("RISC-V 64");
    case 0xEBC: return QStringLiteral("EFI byte code");
    default: return QStringLiteral("unknown machine");
    }
}

// Numbers without a case, such as 4 or 6, fall to the default.
QString subsystem_name(uint64_t subsystem) {
    switch (subsystem) {
    case 1: return QStringLiteral("Native");
    case 2: return QStringLiteral("Windows GUI");
    case 3: return QStringLiteral("Windows console");
    case 5: return QStringLiteral("OS/2 console");
    case 7: return QStringLiteral("POSIX console");
    case 8: return QStringLiteral("Native Windows 9x driver");
    case 9: return QStringLiteral("Windows CE GUI");
    case 10: return QStringLiteral("EFI application");
    case 11: return QStringLiteral("EFI boot service driver");
    case 12: return QStringLiteral("EFI runtime driver");
    case 13: return QStringLiteral("EFI ROM");
    case 14: return QStringLiteral("Xbox");
    case 16: return QStringLiteral("Windows boot application");
    default: return QStringLiteral("unknown subsystem");
    }
}

// Without zero padding, unlike HeaderField::raw_text, which pads to the field's width.
QString hex(uint64_t value) { return QStringLiteral("0x") + QString::number(value, 16).toUpper(); }

// Reads the fields of one group in order, stopping at the first that the file does not hold whole.
class GroupReader {
public:
    // Appends the group at once, so it is listed even if its first field is cut. field() and
    // mean() write to the last group in out, so finish with one reader before making the next.
    GroupReader(const ByteView& bytes, HeaderFields& out, const QString& title, uint64_t start)
        : bytes_(bytes), out_(out), start_(start) {
        out_.groups.append({title, {}});
    }
    // The field's value, or nothing (and the group ends) when it is cut.
    std::optional<uint64_t> field(const QString& name, uint64_t at, int size, QString meaning = {}) {
        // Once a field is cut, later calls do nothing. Callers can therefore read a whole run of
        // fields without checking each one, and a group adds at most one note.
        if (cut_) return std::nullopt;
        const uint64_t offset = start_ + at;
        std::optional<uint64_t> value;
        switch (size) {
        case 1: if (bytes_.has(offset, 1)) value = bytes_.data()[offset]; break;
        case 2: value = bytes_.u16(offset); break;
        case 4: value = bytes_.u32(offset); break;
        case 8: value = bytes_.u64(offset); break;
        // An unsupported size leaves value empty and is then handled like a cut field.
        default: break;
        }
        if (!value) {
            cut_ = true;
            out_.notes << QStringLiteral("%1 is cut at the end of the file: %2 at 0x%3 is missing")
                              .arg(out_.groups.last().title, name, QString::number(offset, 16).toUpper());
            return std::nullopt;
        }
        // The absolute file offset is stored, not the one relative to the group.
        out_.groups.last().fields.append({name, offset, size, *value, std::move(meaning)});
        return value;
    }
    // Sets the meaning of the field read last.
    void mean(const QString& meaning) {
        // After a cut, the last field is an earlier one, whose meaning must not be overwritten.
        if (!cut_ && !out_.groups.last().fields.isEmpty()) out_.groups.last().fields.last().meaning = meaning;
    }
    bool cut() const { return cut_; }

private:
    // Both references must outlive the reader; it owns neither the bytes nor the result.
    const ByteView& bytes_;
    HeaderFields& out_;
    uint64_t start_;
    bool cut_ = false;
};

void read_dos(GroupReader& r) {
    if (const auto magic = r.field(QStringLiteral("e_magic"), 0, 2)) {
        r.mean(*magic == 0x5A4D ? QStringLiteral("\"MZ\"") : QStringLiteral("not \"MZ\""));
    }
    // The offsets jump from 26 to 36 and from 38 to e_lfanew at 60: the reserved words between
    // them are not listed.
    const std::pair<const char*, int> words[] = {
        {"e_cblp", 2},     {"e_cp", 4},      {"e_crlc", 6},   {"e_cparhdr", 8}, {"e_minalloc", 10},
        {"e_maxalloc", 12}, {"e_ss", 14},    {"e_sp", 16},    {"e_csum", 18},   {"e_ip", 20},
        {"e_cs", 22},      {"e_lfarlc", 24}, {"e_ovno", 26},  {"e_oemid", 36},  {"e_oeminfo", 38},
    };
    for (const auto& [name, at] : words) r.field(QString::fromLatin1(name), uint64_t(at), 2);
    // The last field of the 64-byte header. If it was read, the file holds at least 64 bytes.
    if (const auto lfanew = r.field(QStringLiteral("e_lfanew"), 60, 4)) {
        r.mean(QStringLiteral("PE signature at %1").arg(hex(*lfanew)));
    }
}

void read_coff(GroupReader& r, HeaderFields& out) {
    if (const auto machine = r.field(QStringLiteral("Machine"), 0, 2)) r.mean(machine_name(*machine));
    r.field(QStringLiteral("NumberOfSections"), 2, 2);
    if (const auto stamp = r.field(QStringLiteral("TimeDateStamp"), 4, 4)) {
        // The stamp counts seconds since 1970 as an unsigned 32-bit number, so 0 shows as
        // 1970-01-01 00:00:00 UTC and the range runs into 2106. Fixing the zone to UTC keeps the
        // text the same on every machine.
        r.mean(QDateTime::fromSecsSinceEpoch(qint64(*stamp), QTimeZone::utc())
                   .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'")));
    }
    r.field(QStringLiteral("PointerToSymbolTable"), 8, 4);
    r.field(QStringLiteral("NumberOfSymbols"), 12, 4);
    r.field(QStringLiteral("SizeOfOptionalHeader"), 16, 2);
    if (const auto flags = r.field(QStringLiteral("Characteristics"), 18, 2)) {
        // The flags are rendered twice: with meanings for the separate list, and as bare names
        // joined by commas for the field itself.
        out.coff_flags = flag_names(uint32_t(*flags), COFF_FLAGS, std::size(COFF_FLAGS), true);
        r.mean(flag_names(uint32_t(*flags), COFF_FLAGS, std::size(COFF_FLAGS), false).join(QStringLiteral(", ")));
    }
}

// The optional header; returns where its data-directory table starts (relative) and how
// many entries NumberOfRvaAndSizes declares, or nothing when the header is cut before.
std::optional<std::pair<uint64_t, uint64_t>> read_optional(GroupReader& r, HeaderFields& out) {
    const auto magic = r.field(QStringLiteral("Magic"), 0, 2);
    if (!magic) return std::nullopt;
    // The magic decides the layout of everything that depends on width. Any value other than
    // 0x20B, even an unknown one, is read with the 32-bit layout.
    const bool plus = *magic == 0x20B;
    r.mean(plus ? QStringLiteral("PE32+ (64-bit)") : *magic == 0x10B ? QStringLiteral("PE32 (32-bit)")
                                                                   : QStringLiteral("unknown"));
    const int wide = plus ? 8 : 4;
    r.field(QStringLiteral("MajorLinkerVersion"), 2, 1);
    r.field(QStringLiteral("MinorLinkerVersion"), 3, 1);
    r.field(QStringLiteral("SizeOfCode"), 4, 4);
    r.field(QStringLiteral("SizeOfInitializedData"), 8, 4);
    r.field(QStringLiteral("SizeOfUninitializedData"), 12, 4);
    r.field(QStringLiteral("AddressOfEntryPoint"), 16, 4, QStringLiteral("RVA"));
    r.field(QStringLiteral("BaseOfCode"), 20, 4, QStringLiteral("RVA"));
    // PE32 has two 4-byte fields where PE32+ has one 8-byte ImageBase. Both end at offset 32, so
    // the fields from there up to 72 share their offsets.
    if (!plus) {
        r.field(QStringLiteral("BaseOfData"), 24, 4, QStringLiteral("RVA"));
        r.field(QStringLiteral("ImageBase"), 28, 4);
    } else {
        r.field(QStringLiteral("ImageBase"), 24, 8);
    }
    r.field(QStringLiteral("SectionAlignment"), 32, 4);
    r.field(QStringLiteral("FileAlignment"), 36, 4);
    r.field(QStringLiteral("MajorOperatingSystemVersion"), 40, 2);
    r.field(QStringLiteral("MinorOperatingSystemVersion"), 42, 2);
    r.field(QStringLiteral("MajorImageVersion"), 44, 2);
    r.field(QStringLiteral("MinorImageVersion"), 46, 2);
    r.field(QStringLiteral("MajorSubsystemVersion"), 48, 2);
    r.field(QStringLiteral("MinorSubsystemVersion"), 50, 2);
    r.field(QStringLiteral("Win32VersionValue"), 52, 4);
    r.field(QStringLiteral("SizeOfImage"), 56, 4);
    r.field(QStringLiteral("SizeOfHeaders"), 60, 4);
    r.field(QStringLiteral("CheckSum"), 64, 4);
    if (const auto subsystem = r.field(QStringLiteral("Subsystem"), 68, 2)) r.mean(subsystem_name(*subsystem));
    if (const auto flags = r.field(QStringLiteral("DllCharacteristics"), 70, 2)) {
        out.dll_flags = flag_names(uint32_t(*flags), DLL_FLAGS, std::size(DLL_FLAGS), true);
        r.mean(flag_names(uint32_t(*flags), DLL_FLAGS, std::size(DLL_FLAGS), false).join(QStringLiteral(", ")));
    }
    // From here the offsets depend on the width. In PE32 the four sizes start at 72, 76, 80 and
    // 84, LoaderFlags is at 88, the count at 92 and the table at 96. In PE32+ they start at 72,
    // 80, 88 and 96, followed by 104, 108 and 112.
    uint64_t at = 72;
    for (const char* name : {"SizeOfStackReserve", "SizeOfStackCommit", "SizeOfHeapReserve", "SizeOfHeapCommit"}) {
        r.field(QString::fromLatin1(name), at, wide);
        at += uint64_t(wide);
    }
    r.field(QStringLiteral("LoaderFlags"), at, 4);
    const auto count = r.field(QStringLiteral("NumberOfRvaAndSizes"), at + 4, 4);
    // Covers a cut at any earlier field too, since the reader returns nothing from then on.
    if (!count) return std::nullopt;
    return std::make_pair(at + 8, *count);
}

}  // namespace

// Two hex digits per byte of the field: 0x14C in a 2-byte field reads "0x014C".
QString HeaderField::raw_text() const {
    return QStringLiteral("0x") + QString::number(value, 16).toUpper().rightJustified(size * 2, QLatin1Char('0'));
}

// The order is that of the PE data-directory table, so a name's position is its index. Indexes
// from 16 up get a numbered fallback.
QString data_directory_name(unsigned index) {
    static const char* const NAMES[] = {
        "Export",       "Import",           "Resource",     "Exception",       "Certificate table", "Base relocation",
        "Debug",        "Architecture",     "Global pointer", "TLS",           "Load configuration", "Bound import",
        "IAT",          "Delay import",     "CLR runtime header", "Reserved",
    };
    return index < std::size(NAMES) ? QString::fromLatin1(NAMES[index]) : QStringLiteral("Directory %1").arg(index);
}

HeaderFields read_header_fields(const QByteArray& image) {
    HeaderFields out;
    const ByteView bytes(image);

    GroupReader dos(bytes, out, QStringLiteral("DOS header"), 0);
    read_dos(dos);
    if (dos.cut()) return out;
    // The dereference relies on the check above: an uncut DOS header means the four bytes at 60
    // were read.
    const uint64_t pe = *bytes.u32(60);

    GroupReader signature(bytes, out, QStringLiteral("PE signature"), pe);
    // 0x4550 is "PE" followed by two zero bytes, read as a little-endian number.
    if (const auto value = signature.field(QStringLiteral("Signature"), 0, 4)) {
        signature.mean(*value == 0x4550 ? QStringLiteral("\"PE\\0\\0\"") : QStringLiteral("not \"PE\\0\\0\""));
    }
    if (signature.cut()) return out;

    GroupReader coff(bytes, out, QStringLiteral("COFF header"), pe + 4);
    read_coff(coff, out);
    if (coff.cut()) return out;

    // 4 bytes of signature plus 20 of COFF header. With e_lfanew 0x80 the COFF header is at 0x84,
    // the optional header at 0x98 and a PE32+ directory table at 0x108.
    const uint64_t optional_start = pe + 24;
    GroupReader optional(bytes, out, QStringLiteral("Optional header"), optional_start);
    const auto table = read_optional(optional, out);
    if (!table) return out;
    // Read at their fixed places, as many as declared up to the sixteen there are.
    const uint64_t declared = std::min<uint64_t>(table->second, 16);
    for (unsigned i = 0; i < declared; ++i) {
        // An entry is 8 bytes, the address and then the size. With the table at 0x108, entry 1
        // (Import) lies at 0x110.
        const uint64_t at = optional_start + table->first + uint64_t(i) * 8;
        const auto address = bytes.u32(at);
        const auto size = bytes.u32(at + 4);
        // An entry with only its address in the file counts as missing. Later entries lie further
        // on, so the loop ends; those already read are kept.
        if (!address || !size) {
            out.notes << QStringLiteral("The data-directory table is cut at the end of the file: entry %1 at 0x%2 "
                                        "is missing")
                             .arg(QString::number(i), QString::number(at, 16).toUpper());
            break;
        }
        // Entries that are all zero are added too, so an entry's position in the list equals its
        // index.
        out.directories.append({i, data_directory_name(i), at, *address, *size});
    }
    return out;
}

}  // namespace lumen
