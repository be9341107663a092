#include "analysis/dotnet_summary.h"

#include <map>

#include "model/clr_header.h"

namespace lumen {
namespace {

QString text(const std::string& raw) { return QString::fromUtf8(raw.data(), qsizetype(raw.size())); }

// The attributes that are plain assembly information rather than a sign.
bool informational_attribute(const std::string& type) {
    // rfind() with position 0 is a prefix test, so System.Reflection.AssemblyTitleAttribute is
    // covered along with its siblings. The other two types must match in full.
    return type.rfind("System.Reflection.Assembly", 0) == 0 || type == "System.Runtime.Versioning.TargetFrameworkAttribute" ||
           type == "System.Runtime.InteropServices.GuidAttribute";
}

}  // namespace

QString dotnet_runtime_text(const dotnet::Metadata& metadata) {
    const QString header = QStringLiteral("CLR header %1.%2")
                               .arg(metadata.clr.major_runtime_version)
                               .arg(metadata.clr.minor_runtime_version);
    if (!metadata.has_root || metadata.root.version.empty()) return header;
    return QStringLiteral("%1 (%2)").arg(text(metadata.root.version), header);
}

QString assembly_identity_text(const dotnet::Metadata& metadata) {
    if (!metadata.assembly) return {};
    const dotnet::AssemblyIdentity& a = *metadata.assembly;
    // One arg() call fills all four places in a single pass, so an assembly name that itself holds
    // "%2" is not expanded.
    return QStringLiteral("%1, Version=%2, Culture=%3, PublicKeyToken=%4")
        .arg(text(a.name), text(a.version.text()), a.culture.empty() ? QStringLiteral("neutral") : text(a.culture),
             a.public_key_token.empty() ? QStringLiteral("null") : text(a.public_key_token));
}

// Borrows the naming in ClrInfo by filling in just its flags, so the flag names are kept in one
// place.
QStringList clr_flag_names(const dotnet::Metadata& metadata) {
    ClrInfo clr;
    clr.flags = metadata.clr.flags;
    return clr.flag_names();
}

bool plain_identifier(const std::string& name) {
    if (name.empty()) return false;
    for (const char c : name) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // Bytes of non-ASCII UTF-8 characters fall outside both sets, so one such character makes
        // the whole name fail. Digits pass in any position, even the first.
        if (!letter && std::string_view("_`<>.$@-|={}").find(c) == std::string_view::npos) return false;
    }
    return true;
}

QStringList obfuscation_hints(const dotnet::Metadata& metadata) {
    QStringList hints;
    for (const dotnet::AttributeValue& attribute : metadata.attributes) {
        if (informational_attribute(attribute.type)) continue;
        const QString arguments = text(attribute.text());
        hints << (arguments.isEmpty() ? QStringLiteral("attribute %1 on %2").arg(text(attribute.type), text(attribute.target))
                                      : QStringLiteral("attribute %1 on %2: %3")
                                            .arg(text(attribute.type), text(attribute.target), arguments));
    }
    if (metadata.tables.present && metadata.tables.uncompressed)
        hints << QStringLiteral("tables stream in the uncompressed #- form, which compilers do not write");
    if (metadata.tables.extra_data)
        hints << QStringLiteral("tables stream with the extra-data flag set");
    std::map<dotnet::StreamKind, int> kinds;
    for (const dotnet::StreamHeader& stream : metadata.root.streams) {
        if (stream.kind == dotnet::StreamKind::unknown)
            hints << QStringLiteral("stream \"%1\" of no known kind").arg(text(stream.name));
        else if (++kinds[stream.kind] == 2)
            hints << QStringLiteral("stream \"%1\" appears more than once; the first is read").arg(text(stream.name));
    }
    uint64_t names = 0, odd = 0;
    for (const dotnet::TypeInfo& type : metadata.types) {
        ++names;
        // Empty names count as odd too. Types and methods share both counters, so 2 odd among 10
        // types and 3 among 40 methods read "5 of 50".
        if (!plain_identifier(type.name)) ++odd;
    }
    for (const dotnet::MethodInfo& method : metadata.methods) {
        ++names;
        if (!plain_identifier(method.name)) ++odd;
    }
    if (odd)
        hints << QStringLiteral("%1 of %2 type and method names are not plain identifiers").arg(odd).arg(names);
    return hints;
}

}  // namespace lumen
