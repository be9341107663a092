/*
 * Builds the sample bundles by appending an ArchiveBuilder archive to a small PE image, and writes
 * them to disk for the tests. The member contents are computed from fixed formulas, so every run
 * gets the same bytes and a test can compare what it extracts with a fresh call. The odd bundle
 * gets its shape by overriding cookie fields after the layout is known.
 */
#include "bundle_fixtures.h"

#include <QFile>
#include <QTest>

#include "tests/support/pe_builder.h"

namespace lumen::testing {

QByteArray loader_image() { return PEBuilder().add_section(".text", QByteArray(0x300, '\x90')).build(); }

QList<ArchiveMember> twelve_members() {
    auto member = [](const char* name, QByteArray content, MemberStorage storage, char typecode) {
        // The three empty optionals are the compression flag, the stored bytes and the stated
        // inflated size; left empty, the builder derives them from the content and the storage
        // form.
        return ArchiveMember{name, std::move(content), storage, typecode, std::nullopt, std::nullopt, std::nullopt};
    };
    const QByteArray script = "print('hello from the bundle')\n";
    QByteArray module;
    for (int i = 0; i < 400; ++i) module += "def f" + QByteArray::number(i) + "(): return " + QByteArray::number(i * 7) + "\n";
    QByteArray binary(5000, '\0');
    // Values run from 0 to 250 and start 7, 138, 18, so a read that is shifted by a few bytes does
    // not compare equal.
    for (int i = 0; i < binary.size(); ++i) binary[i] = char((i * 131 + 7) % 251);
    return {
        member("main", script, MemberStorage::Zlib, 's'),
        member("pyimod01_archive", module, MemberStorage::Zlib, 'M'),
        member("python312.dll", binary, MemberStorage::Raw, 'b'),
        member("base_library.zip", module.left(3000), MemberStorage::RawDeflate, 'z'),
        member("certifi/cacert.pem", QByteArray(2000, 'C'), MemberStorage::Gzip, 'd'),
        member("pyi_rth_inspect", script + script, MemberStorage::Zlib, 'o'),
        member("PYZ-00.pyz", module.right(2500), MemberStorage::Raw, 'z'),
        member("lib/data.json", "{\"key\": [1, 2, 3]}", MemberStorage::Raw, 'x'),
        member("VCRUNTIME140.dll", binary.left(1200), MemberStorage::Gzip, 'b'),
        member("struct", module.mid(100, 900), MemberStorage::RawDeflate, 'M'),
        member("docs/readme.txt", QByteArray("read me\n").repeated(50), MemberStorage::Raw, 'd'),
        member("app.manifest", "<assembly/>", MemberStorage::Zlib, 'b'),
    };
}

ArchiveBuilder twelve_member_builder() {
    ArchiveBuilder builder;
    for (const ArchiveMember& member : twelve_members()) builder.add_member(member);
    // Data order and TOC order now differ, so a reader that kept the TOC's order would fail the
    // position checks.
    builder.set_toc_reversed(true);
    return builder;
}

QByteArray bundle_starting_before_the_file(qint64 before) {
    const QByteArray exe = loader_image();
    ArchiveBuilder builder;
    builder.add_member("before", QByteArray(1000, 'b'), MemberStorage::Raw)
        .add_member("inside", QByteArray(5000, 'i'), MemberStorage::Raw)
        .add_raw_toc_entry(ArchiveBuilder::toc_entry(0, 0, 0, 0, 'b', "twin"));
    // Taken once the members and the raw entry are in, since each of them moves the TOC or the
    // end.
    const ArchiveLayout layout = builder.layout(exe.size());
    // The true package length is end - exe size. Adding exe size + before moves the computed start
    // to -before, and the same addition to the TOC offset cancels that shift, so start + offset is
    // still the real TOC position.
    const qint64 overhang = exe.size() + before;
    builder.set_package_length(uint32_t(layout.end - exe.size() + overhang))
        .set_toc_offset(uint32_t(layout.toc_offset - exe.size() + overhang));
    return builder.append_to(exe);
}

void write_fixture(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // A short write counts as a failure too. QFAIL leaves only this function; the caller goes on
    // with its next statement.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        QFAIL(qPrintable(QStringLiteral("cannot write fixture %1: %2").arg(path, file.errorString())));
    }
}

}  // namespace lumen::testing
