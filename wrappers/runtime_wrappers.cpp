#include "wrappers/runtime_wrappers.h"

#include <QByteArrayView>
#include <QRegularExpression>

#include <algorithm>

#include "core/format.h"
#include "model/pe_parser.h"
#include "wrappers/wrapper_signatures.h"

namespace lumen {

namespace {

// A section or a ZIP's tail is searched at most this far, so that the work
// stays bounded on a file of hundreds of MB.
constexpr qsizetype kMostSearched = 64 << 20;

uint64_t overlay_offset(const PEContents& document) { return uint64_t(document.image().size() - document.overlay().size()); }

QString resource_location(const ResourceEntry& resource) {
    const QString type = resource.type_string ? *resource.type_string : resource.type_name();
    const QString name = resource.name_string ? *resource.name_string : QString::number(resource.resource_id);
    return QStringLiteral("resource %1 ID %2").arg(type, name);
}

uint64_t resource_offset(const PEContents& document, const ResourceEntry& resource) {
    return uint64_t(resource.data.constData() - document.image().constData());
}

// InstallShield: the setup launcher reads its stream header from the first
// byte of the overlay, "InstallShield" (older) or "ISSetupStream" (2009 and
// later) with a terminating NUL, then a 16-bit count of the files that
// follow. Only a marker at that very place counts; the files' own headers
// are not read.
void find_installshield(const PEContents& document, QList<WrapperFinding>& out) {
    const QByteArray& overlay = document.overlay();
    const WrapperSignatures& table = wrapper_signatures();
    for (const char* id : {"installshield_setup_stream", "installshield_overlay"}) {
        const QByteArray marker = table.bytes(id);
        if (marker.isEmpty() || !overlay.startsWith(marker)) continue;
        QString evidence = QStringLiteral("stream header \"%1\"").arg(QString::fromLatin1(marker.chopped(1)));
        if (overlay.size() >= marker.size() + 2) {
            const auto* p = reinterpret_cast<const uint8_t*>(overlay.constData()) + marker.size();
            evidence += QStringLiteral(", %1 files").arg(uint32_t(p[0]) | (uint32_t(p[1]) << 8));
        }
        out.append({QStringLiteral("InstallShield installer"), QStringLiteral("overlay"), overlay_offset(document), evidence});
        return;
    }
}

// py2exe: the frozen script in a resource of type PYTHONSCRIPT, and the
// interpreter it runs it with, pythonXY.dll, imported or carried as a
// resource of that name. Both must be there.
void find_py2exe(const PEContents& document, QList<WrapperFinding>& out) {
    const WrapperSignatures& table = wrapper_signatures();
    const QString script_type = QString::fromLatin1(table.bytes("py2exe_script_resource"));
    const QRegularExpression dll(QStringLiteral("^%1[0-9]+\\.dll$").arg(QString::fromLatin1(table.bytes("py2exe_python_dll"))),
                                 QRegularExpression::CaseInsensitiveOption);
    const ResourceEntry* script = nullptr;
    QString interpreter;
    for (const ResourceEntry& resource : document.resources()) {
        if (!script && resource.type_string && *resource.type_string == script_type && !resource.data.isEmpty()) script = &resource;
        if (interpreter.isEmpty() && resource.name_string && dll.match(*resource.name_string).hasMatch())
            interpreter = QStringLiteral("%1 as a resource").arg(*resource.name_string);
    }
    for (const ImportEntry& import : document.imports()) {
        if (!interpreter.isEmpty()) break;
        if (dll.match(import.dll).hasMatch()) interpreter = QStringLiteral("%1 imported").arg(import.dll);
    }
    if (!script || interpreter.isEmpty()) return;
    out.append({QStringLiteral("py2exe"), resource_location(*script), resource_offset(document, *script),
                QStringLiteral("script resource of %1 bytes; interpreter %2").arg(script->data.size()).arg(interpreter)});
}

// cx_Freeze: a ZIP carved from the overlay whose central directory names a
// member starting with "__startup__", the module every frozen program starts
// from. A name counts only where a central directory entry ("PK\1\2", its
// name length at 28) puts it, 46 bytes after the entry's start.
void find_cx_freeze(const PEContents& document, const QList<CarvedItem>& carved, QList<WrapperFinding>& out) {
    const QByteArray marker = wrapper_signatures().bytes("cx_freeze_startup");
    const QByteArray& image = document.image();
    for (const CarvedItem& item : carved) {
        if (item.type != QLatin1String("ZIP") || item.depth || item.location != QLatin1String("overlay") || marker.isEmpty())
            continue;
        const qsizetype length = qsizetype(std::min<uint64_t>(item.size, uint64_t(kMostSearched)));
        const qsizetype start = qsizetype(item.offset + item.size) - length;
        const QByteArrayView zip(image.constData() + start, length);
        for (qsizetype at = zip.indexOf(marker); at >= 0; at = zip.indexOf(marker, at + 1)) {
            if (at < 46 || zip.sliced(at - 46, 4) != QByteArrayView("PK\x01\x02", 4)) continue;
            const auto* entry = reinterpret_cast<const uint8_t*>(zip.data() + at - 46);
            const qsizetype name_length = qsizetype(entry[28] | (entry[29] << 8));
            if (name_length < marker.size() || at + name_length > zip.size()) continue;
            out.append({QStringLiteral("cx_Freeze"), item.location, item.offset,
                        QStringLiteral("library ZIP at %1 holds %2")
                            .arg(hex_address(item.offset), QString::fromLatin1(zip.sliced(at, name_length).toByteArray()))});
            return;
        }
    }
}

// Nuitka: the onefile bootstrap finds its payload in an RCDATA resource or
// at the start of the overlay, behind the header "KA" and 'Y' (the files
// zstd-compressed) or 'X' (stored).
void find_nuitka(const PEContents& document, QList<WrapperFinding>& out) {
    const WrapperSignatures& table = wrapper_signatures();
    const QByteArray compressed = table.bytes("nuitka_onefile_compressed"), stored = table.bytes("nuitka_onefile_stored");
    auto evidence = [&](const QByteArray& data) -> QString {
        if (data.startsWith(compressed)) return QStringLiteral("onefile payload of %1 bytes, zstd-compressed").arg(data.size());
        if (data.startsWith(stored)) return QStringLiteral("onefile payload of %1 bytes, stored").arg(data.size());
        return {};
    };
    constexpr uint64_t kRcData = 10;
    for (const ResourceEntry& resource : document.resources()) {
        if (resource.resource_type != kRcData) continue;
        const QString found = evidence(resource.data);
        if (found.isEmpty()) continue;
        out.append({QStringLiteral("Nuitka"), resource_location(resource), resource_offset(document, resource), found});
        return;
    }
    const QString found = evidence(document.overlay());
    if (!found.isEmpty()) out.append({QStringLiteral("Nuitka"), QStringLiteral("overlay"), overlay_offset(document), found});
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Rust: the standard library's source paths, remapped by rustc to
// "/rustc/<40-digit commit hash>/", in a read-only data section (the panic
// locations are constants; writable and executable sections are not
// searched). The path proves the compiler and names its commit; the panic
// message is noted when it is there too.
void find_rust(const PEContents& document, QList<WrapperFinding>& out) {
    const WrapperSignatures& table = wrapper_signatures();
    const QByteArray path = table.bytes("rust_compiler_path"), panic = table.bytes("rust_panic_text");
    if (path.isEmpty()) return;
    const QByteArray& image = document.image();
    for (const SectionEntry& section : document.sections()) {
        if (section.is_executable() || section.is_writable() || section.raw_data_offset >= uint64_t(image.size())) continue;
        const qsizetype length = qsizetype(std::min<uint64_t>(
            {section.raw_data_size, uint64_t(image.size()) - section.raw_data_offset, uint64_t(kMostSearched)}));
        const QByteArrayView data(image.constData() + section.raw_data_offset, length);
        for (qsizetype at = data.indexOf(path); at >= 0; at = data.indexOf(path, at + 1)) {
            const qsizetype hash = at + path.size();
            if (hash + 41 > data.size() || data[hash + 40] != '/') continue;
            const QByteArrayView digits = data.sliced(hash, 40);
            if (!std::all_of(digits.begin(), digits.end(), is_hex_digit)) continue;
            out.append({QStringLiteral("Rust"), QStringLiteral("section ") + section.name, section.raw_data_offset + uint64_t(at),
                        QStringLiteral("compiler commit %1%2")
                            .arg(QString::fromLatin1(digits.toByteArray()),
                                 data.contains(panic) ? QStringLiteral("; panic messages") : QString())});
            return;
        }
    }
}

}  // namespace

void find_runtime_wrappers(const PEContents& document, const QList<CarvedItem>& carved, QList<WrapperFinding>& out) {
    find_installshield(document, out);
    find_py2exe(document, out);
    find_cx_freeze(document, carved, out);
    find_nuitka(document, out);
    find_rust(document, out);
}

}  // namespace lumen
