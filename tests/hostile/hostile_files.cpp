/*
 * Builds PE images in memory in which one costly part grows with n, for tests that compare load
 * times at n and 2n or check peak memory. A caller takes a kind and its sizes from the case list,
 * then passes the kind and an n to the file builder, which fills a PEBuilder and returns the
 * finished bytes; writing them to disk is left to the caller. Kinds whose extra headers must point
 * into the first section are built twice, because that section's offset is known only after a
 * layout. Nothing is kept between calls.
 */
#include "tests/hostile/hostile_files.h"

#include "core/constants.h"
#include "tests/support/pe_builder.h"

namespace lumen::testing {

namespace {

// Appends whole units until the size is reached, then cuts the surplus, so the last unit may be
// incomplete: 45 bytes repeated to 100 makes 135, cut to 100. The unit must not be empty, or the
// loop would not end.
QByteArray repeated_to(const QByteArray& unit, qsizetype size) {
    QByteArray out;
    out.reserve(size + unit.size());
    while (out.size() < size) out += unit;
    out.truncate(size);
    return out;
}

// A manifest whose text defeats a search that starts again from every "<":
// element names that never reach their ">", attribute runs and quotes that
// do not close.
QByteArray manifest_text(int kib) {
    const QByteArray head = "<?xml version=\"1.0\"?><assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\">";
    // The unit holds no ">", so however often it repeats, the first one after the head is in the
    // closing text added below.
    const QByteArray unit = "<requestedExecutionLevel a=\"1\" b='2' c=\"3\" level level = level=x ";
    QByteArray text = head + repeated_to(unit, qsizetype(kib) * 1024);
    text += "<requestedExecutionLevel level=\"asInvoker\"/></assembly>";
    return text;
}

// Text a suspicious-strings scan stops at: URLs, paths, keys, addresses.
QByteArray marked_text(qsizetype size) {
    QByteArray unit;
    for (int i = 0; i < 8; ++i) {
        // The zero byte after each item keeps neighbours from joining into one long string. One
        // unit holds 8 * 5 = 40 different strings.
        unit += "http://example" + QByteArray::number(i) + ".test/path/file.php?id=" + QByteArray::number(i) + '\0';
        unit += "C:\\Windows\\System32\\drivers\\x" + QByteArray::number(i) + ".sys" + '\0';
        unit += "HKLM\\SOFTWARE\\Vendor\\Run" + QByteArray::number(i) + '\0';
        unit += "10.0.0." + QByteArray::number(i) + '\0' + "user" + QByteArray::number(i) + "@example.test" + '\0';
    }
    return repeated_to(unit, size);
}

QByteArray utf16(const QByteArray& ascii) {
    // Starts all zero and only the even bytes are filled, which leaves each high byte 0: "Lo"
    // becomes 4C 00 6F 00. This holds for ASCII input only.
    QByteArray out(ascii.size() * 2, '\0');
    for (qsizetype i = 0; i < ascii.size(); ++i) out[2 * i] = ascii[i];
    return out;
}

// The image `make` builds once it is told where the first section's raw
// data lands (which depends on the size of the section table it builds).
template <class Make>
QByteArray with_first_raw(Make make) {
    // The offset from the trial layout fits the second build only if make adds the same sections
    // whatever raw it is given. The section to point at must be added first.
    const uint32_t raw = make(0).layout().section_raw_offsets[0];
    return make(raw).build();
}

}  // namespace

// The growth test doubles n only while 4 * n is within the limit, so its larger file, 2 * n, stays
// within it too. The limit of 65534 leaves room for the .text section: 65535 is the most a 16-bit
// section count can hold. Names also become seed file names, with spaces replaced.
QList<HostileCase> hostile_cases() {
    return {
        {HostileKind::Manifest, QStringLiteral("manifest"), 64, 64 << 10},
        {HostileKind::VersionResources, QStringLiteral("version resources"), 512, 32768},
        {HostileKind::RepeatedSection, QStringLiteral("repeated section with URLs"), 32, 8192},
        {HostileKind::SectionsOverFile, QStringLiteral("section headers over the whole file"), 512, 32768},
        {HostileKind::ShiftedOverFile, QStringLiteral("shifted section headers over the whole file"), 512, 32768},
        {HostileKind::EmptySections, QStringLiteral("empty sections"), 1024, 65534},
        {HostileKind::OverlappingSections, QStringLiteral("overlapping sections"), 4, 2048},
        {HostileKind::OverlappingWindows, QStringLiteral("overlapping windows"), 4, 2048},
        {HostileKind::LongString, QStringLiteral("long printable string"), 256, 8 << 10},
        {HostileKind::LongUtf16String, QStringLiteral("long UTF-16 string"), 128, 4 << 10},
        {HostileKind::Base64Runs, QStringLiteral("Base64 runs"), 128, 32 << 10},
        {HostileKind::ManyResources, QStringLiteral("many resources"), 512, 16384},
        {HostileKind::OverlayUrls, QStringLiteral("URLs in the overlay"), 128, 32 << 10},
    };
}

QByteArray hostile_file(HostileKind kind, int n) {
    PEBuilder b;
    switch (kind) {
        case HostileKind::Manifest:
            b.add_section(".text", QByteArray(64, '\xC3'));
            b.add_resource({uint32_t(RT_MANIFEST), uint32_t(1), 1033, manifest_text(n)});
            break;
        case HostileKind::VersionResources:
            b.add_section(".text", QByteArray(64, '\xC3'));
            // The length 10 is passed because the literal contains zero bytes and would otherwise
            // end at the first. The key breaks off after "VS", so no block is a VS_VERSION_INFO.
            for (int i = 0; i < n; ++i)
                b.add_resource({uint32_t(RT_VERSION), uint32_t(i + 1), 1033, QByteArray("\x20\0\0\0\1\0V\0S\0", 10)});
            // The id n + 1 puts the readable resource after all the unreadable ones, so a reader
            // that gives up early misses it.
            b.add_resource({uint32_t(RT_VERSION), uint32_t(n + 1), 1033,
                            PEBuilder::version_resource({1, 2, 3, 4}, {1, 2, 3, 4}, QStringLiteral("040904B0"), {})});
            break;
        case HostileKind::RepeatedSection:
            return with_first_raw([n](uint32_t raw) {
                PEBuilder r;
                r.add_section(".data", marked_text(64 << 10), 0xC0000040);
                // Each copy adds a 40-byte header and no data: 2000 of them describe 125 MiB in a
                // file of about 150 KB.
                for (int i = 0; i < n; ++i)
                    r.add_section(BuilderSection{".dup", {}, 0xC0000040, 64u << 10, raw, 64u << 10});
                return r;
            });
        case HostileKind::SectionsOverFile:
            b.add_section(".data", marked_text(16 << 10), 0xC0000040);
            // Offset 0 with a size near 2 GiB reaches past the end of the file for the sizes used
            // here, so no trial layout is needed.
            for (int i = 0; i < n; ++i) b.add_section(BuilderSection{".all", {}, 0xC0000040, 0x1000u, 0u, 0x7FFFFFFFu});
            break;
        case HostileKind::ShiftedOverFile:
            // Every header's bytes hold the section table from its own start
            // on: about n * n / 2 strings, over ranges that differ.
            b.add_section(".data", marked_text(16 << 10), 0xC0000040);
            // The start moves 8 bytes per header while the table grows by 40, so each start still
            // lies inside the file.
            for (int i = 0; i < n; ++i)
                b.add_section(BuilderSection{".all", {}, 0xC0000040, 0x1000u, uint32_t(8 * i), 0x7FFFFFFFu});
            break;
        case HostileKind::EmptySections:
            b.add_section(".text", QByteArray(64, '\xC3'));
            for (int i = 0; i < n; ++i) b.add_section(BuilderSection{".e", {}, 0x40000040, 0u, 0u, 0u});
            break;
        case HostileKind::OverlappingSections:
            return with_first_raw([n](uint32_t raw) {
                PEBuilder r;
                r.add_section(".data", marked_text(256 << 10), 0xC0000040);
                for (int i = 0; i < n; ++i) {
                    // The size shrinks by the shift, so each range ends where .data ends. Header
                    // 33 repeats the range of header 1, leaving 32 distinct ranges.
                    const uint32_t shift = uint32_t(i % 32) * 0x1000;
                    r.add_section(BuilderSection{".ovl", {}, 0xC0000040, (256u << 10) - shift, raw + shift, (256u << 10) - shift});
                }
                return r;
            });
        case HostileKind::OverlappingWindows:
            return with_first_raw([n](uint32_t raw) {
                PEBuilder r;
                r.add_section(".data", marked_text(1 << 20), 0xC0000040);
                for (int i = 0; i < n; ++i) {
                    // The size stays fixed, so both edges move and can cut strings. The last
                    // window starts at 508 KiB and ends at 1020 KiB, still inside the 1 MiB.
                    const uint32_t shift = uint32_t(i % 128) * 0x1000;
                    r.add_section(BuilderSection{".win", {}, 0xC0000040, 512u << 10, raw + shift, 512u << 10});
                }
                return r;
            });
        case HostileKind::LongString:
            b.add_section(".rdata", repeated_to("The quick brown fox jumps over the lazy dog. ", qsizetype(n) << 10), 0x40000040);
            break;
        case HostileKind::LongUtf16String:
            // The count is in characters, so the section takes 2 * n KiB.
            b.add_section(".rdata", utf16(repeated_to("Long wide text of a resource string ", qsizetype(n) << 10)), 0x40000040);
            break;
        case HostileKind::Base64Runs:
            b.add_section(".rdata", repeated_to("TWFueSBoYW5kcyBtYWtlIGxpZ2h0IHdvcmsuIFRoZSBxdWljayBicm93bg0xMjM0NQ==\n",
                                                qsizetype(n) << 10),
                          0x40000040);
            break;
        case HostileKind::ManyResources:
            b.add_section(".text", QByteArray(64, '\xC3'));
            for (int i = 0; i < n; ++i)
                b.add_resource({uint32_t(RT_RCDATA), uint32_t(i + 1), 1033, "resource " + QByteArray::number(i)});
            break;
        case HostileKind::OverlayUrls:
            b.add_section(".text", QByteArray(64, '\xC3'));
            // No section header describes these bytes, so a scan that walks sections alone would
            // miss them.
            b.set_overlay(marked_text(qsizetype(n) << 10));
            break;
    }
    // Reached only by the kinds that fill b; those that need the first section's offset have
    // already returned.
    return b.build();
}

}  // namespace lumen::testing
