/*
 * Maps a type code to its display name by exact, case-sensitive comparison, so "z" is an archive
 * and "Z" a zip file.
 */
#include "bundle/member_type.h"

namespace lumen {

QString member_type_name(const QString& typecode) {
    if (typecode == QLatin1String("s")) return QStringLiteral("Script");
    if (typecode == QLatin1String("M")) return QStringLiteral("Module");
    if (typecode == QLatin1String("b")) return QStringLiteral("Binary");
    if (typecode == QLatin1String("z")) return QStringLiteral("Archive");
    if (typecode == QLatin1String("d")) return QStringLiteral("Data");
    if (typecode == QLatin1String("o")) return QStringLiteral("Runtime");
    // A code read from the table of contents is a single character; this one belongs to the entry
    // extract_entries() makes up when it finds no cookie.
    if (typecode == QLatin1String("PYZ")) return QStringLiteral("PYZ Archive");
    // The other codes PyInstaller's archive writer uses.
    if (typecode == QLatin1String("m")) return QStringLiteral("Module");
    if (typecode == QLatin1String("x")) return QStringLiteral("Data");
    if (typecode == QLatin1String("Z")) return QStringLiteral("Zip file");
    if (typecode == QLatin1String("l")) return QStringLiteral("Splash screen");
    if (typecode == QLatin1String("n")) return QStringLiteral("Symbolic link");
    // An empty code also comes back unchanged.
    return typecode;
}

}  // namespace lumen
