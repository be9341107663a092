/*
 * Fills one .rdata section by hand with small directory structures at fixed offsets, then has
 * PEBuilder wrap it in a DLL and point data directories at them. The bound import table and the
 * COFF symbol table fields are patched into the built bytes afterwards, at offsets taken from
 * layout(). The long-name variant starts from the finished image and rewrites one section header.
 */
#include "tests/support/directory_image.h"

#include <cstring>

#include "tests/support/byte_writer.h"
#include "tests/support/pe_builder.h"

namespace lumen::testing {

namespace {

constexpr uint64_t kBase = 0x140000000ull;
// The builder gives its first section RVA 0x1000, so .rdata must stay the first one added; offset
// 0x600 then has RVA 0x1600.
constexpr uint32_t kRdata = 0x1000;


// An empty short name leaves bytes 0 to 3 zero, which tells a reader that bytes 4 to 7 are a
// string table offset. A name of eight bytes fills the field with no terminator.
QByteArray symbol(const QByteArray& short_name, uint32_t long_offset, uint32_t value, int16_t section,
                  uint8_t storage_class) {
    QByteArray r(18, '\0');
    if (short_name.isEmpty()) put32(r, 4, long_offset);
    else std::memcpy(r.data(), short_name.constData(), size_t(std::min<qsizetype>(8, short_name.size())));
    put32(r, 8, value);
    put16(r, 12, uint16_t(section));
    r[16] = char(storage_class);
    return r;
}

}  // namespace

QByteArray every_directory_image() {
    QByteArray rdata(0x1000, '\0');
    // Load configuration at 0x000 (IMAGE_LOAD_CONFIG_DIRECTORY64).
    put32(rdata, 0, 0x140);
    put32(rdata, 4, 0x5F5E1000);
    put64(rdata, 88, kBase + kRdata + 0x800);   // SecurityCookie
    put64(rdata, 128, kBase + kRdata + 0x900);  // GuardCFFunctionTable
    put64(rdata, 136, 2);                       // GuardCFFunctionCount
    put32(rdata, 144, 0x00000500);              // GuardFlags: instrumented, function table present
    put32(rdata, 0x900, 0x1100);
    put32(rdata, 0x904, 0x1110);

    // Exception data at 0x400, the unwind infos at 0x480 and 0x490.
    const uint32_t functions[2][3] = {{0x1100, 0x1108, 0x1480}, {0x1110, 0x1120, 0x1490}};
    for (uint32_t i = 0; i < 2; ++i)
        for (uint32_t k = 0; k < 3; ++k) put32(rdata, 0x400 + 12 * i + 4 * k, functions[i][k]);
    for (uint32_t at : {0x480u, 0x490u}) {
        rdata[at] = 1;      // version 1, no flags
        rdata[at + 1] = 4;  // prolog size
    }

    // Delay-load descriptor at 0x500 (RVA form), 32 zero bytes after it.
    put32(rdata, 0x500, 1);
    put32(rdata, 0x504, kRdata + 0x600);  // DLL name
    put32(rdata, 0x508, kRdata + 0x610);  // module handle
    put32(rdata, 0x50C, kRdata + 0x700);  // IAT
    put32(rdata, 0x510, kRdata + 0x680);  // name table
    put_text(rdata, 0x600, "delayed.dll");
    put64(rdata, 0x680, kRdata + 0x6A0);
    put64(rdata, 0x688, (uint64_t(1) << 63) | 42);
    put16(rdata, 0x6A0, 7);
    put_text(rdata, 0x6A2, "DelayedFunc");

    // Base relocations at 0xA00.
    put32(rdata, 0xA00, 0x1000);
    put32(rdata, 0xA04, 16);
    // The top four bits are the type and the low twelve the offset in the page: 0xA010 is type 10
    // at 0x1000 + 0x010 = 0x1010.
    put16(rdata, 0xA08, 0xA010);
    put16(rdata, 0xA0A, 0xA020);
    put16(rdata, 0xA0C, 0xA030);
    put16(rdata, 0xA0E, 0x0000);
    rdata.truncate(0x1000);

    PEBuilder b;
    b.set_pe32_plus(true).set_dll(true).set_image_base(kBase);
    b.add_section(".rdata", rdata, 0x40000040);
    b.add_import("KERNEL32.dll", {{"ExitProcess", {}}});
    b.set_data_directory(10, kRdata, 0x140);
    b.set_data_directory(3, kRdata + 0x400, 24);
    b.set_data_directory(13, kRdata + 0x500, 64);
    b.set_data_directory(5, kRdata + 0xA00, 16);

    // Bound imports in the headers, in room a larger optional header leaves
    // between the data directories and the section table.
    b.set_size_of_optional_header(0xF0 + 0x100);
    // Sixteen directories of 8 bytes end here. The enlarged header leaves 0x100 bytes before the
    // section table, enough for the 0x50 declared below. File offset and RVA are equal within the
    // headers.
    const uint32_t bound_at = b.layout().data_directories_offset + 16 * 8;
    b.set_data_directory(11, bound_at, 0x50);

    QByteArray strings;
    put32(strings, 0, 0);
    put_text(strings, 4, "a_symbol_name_longer_than_eight");
    // The size field counts its own four bytes, so it is filled in once the text is there.
    put32(strings, 0, uint32_t(strings.size()));
    const QByteArray records = symbol("_main", 0, 0x10, 1, 2) + symbol("", 4, 0x20, 2, 2);
    b.set_overlay(records + strings);

    QByteArray bytes = b.build();
    QByteArray bound;
    put32(bound, 0, 0x11111111);
    put16(bound, 4, 0x20);
    put16(bound, 6, 1);
    put32(bound, 8, 0x22222222);
    put16(bound, 12, 0x30);
    put32(bound, 16, 0x33333333);
    put16(bound, 20, 0x40);
    put32(bound, 24, 0);  // terminator
    put32(bound, 28, 0);
    put_text(bound, 0x20, "KERNEL32.dll");
    put_text(bound, 0x30, "NTDLL.DLL");
    put_text(bound, 0x40, "USER32.dll");
    bytes.replace(int(bound_at), bound.size(), bound);

    const uint32_t coff = b.layout().coff_offset;
    // overlay_offset has a value because set_overlay() got a non-empty array; the symbol records
    // open the overlay, so the symbol table starts there too.
    put32(bytes, coff + 8, *b.layout().overlay_offset);
    put32(bytes, coff + 12, 2);
    return bytes;
}

QByteArray every_directory_image_with_long_section_name() {
    QByteArray bytes = every_directory_image();
    uint32_t pe_offset = 0;
    uint16_t optional_size = 0;
    std::memcpy(&pe_offset, bytes.constData() + 0x3C, 4);
    std::memcpy(&optional_size, bytes.constData() + pe_offset + 20, 2);
    // The 4 signature bytes and the 20-byte COFF header precede the optional header, and 40 more
    // skip the first section header.
    const qsizetype second_section = qsizetype(pe_offset) + 24 + optional_size + 40;
    bytes.replace(second_section, 8, QByteArray("/4\0\0\0\0\0\0", 8));
    return bytes;
}

}  // namespace lumen::testing
