/*
 * Turns the numeric fields of parsed records into display text. A resource's type number is looked
 * up in a shared table, with a numbered label as fallback; a section's flag bits become a
 * comma-separated list. Both conversions read only the record itself and that constant table, so
 * they work on a record kept after its document is closed.
 */
#include "core/constants.h"
#include "model/records.h"

#include <QStringList>

namespace lumen {

const QMap<int, QString>& RESOURCE_TYPES() {
    // Built on the first call and shared by later ones; callers get a reference to this one map,
    // not a copy.
    static const QMap<int, QString> types{
        {RT_CURSOR, QStringLiteral("Cursor")},
        {RT_BITMAP, QStringLiteral("Bitmap")},
        {RT_ICON, QStringLiteral("Icon")},
        {RT_MENU, QStringLiteral("Menu")},
        {RT_DIALOG, QStringLiteral("Dialog")},
        {RT_STRING, QStringLiteral("String Table")},
        {RT_FONTDIR, QStringLiteral("Font Directory")},
        {RT_FONT, QStringLiteral("Font")},
        {RT_ACCELERATOR, QStringLiteral("Accelerator")},
        {RT_RCDATA, QStringLiteral("RC Data")},
        {RT_MESSAGETABLE, QStringLiteral("Message Table")},
        {RT_GROUP_CURSOR, QStringLiteral("Cursor Group")},
        {RT_GROUP_ICON, QStringLiteral("Icon Group")},
        {RT_VERSION, QStringLiteral("Version Info")},
        {RT_DLGINCLUDE, QStringLiteral("Dialog Include")},
        {RT_PLUGPLAY, QStringLiteral("Plug and Play")},
        {RT_VXD, QStringLiteral("VXD")},
        {RT_ANICURSOR, QStringLiteral("Animated Cursor")},
        {RT_ANIICON, QStringLiteral("Animated Icon")},
        {RT_HTML, QStringLiteral("HTML")},
        {RT_MANIFEST, QStringLiteral("Manifest")},
    };
    return types;
}

// A type identified by a string has resource_type 0, so it yields "Type 0" here; its name is in
// type_string.
QString ResourceEntry::type_name() const {
    // Identifiers beyond the table's range have no row; keep them out of the int-keyed lookup.
    if (resource_type <= uint64_t(RT_MANIFEST)) {
        // Without the bound above, 0x100000001 would narrow to 1 and be labelled "Cursor".
        const auto it = RESOURCE_TYPES().constFind(int(resource_type));
        if (it != RESOURCE_TYPES().constEnd()) return it.value();
    }
    // Also reached by gaps within the range, such as 13, which gives "Type 13".
    return QStringLiteral("Type %1").arg(resource_type);
}

QString SectionEntry::characteristic_words() const {
    QStringList words;
    if (is_executable()) words << QStringLiteral("Executable");
    if (is_readable()) words << QStringLiteral("Readable");
    if (is_writable()) words << QStringLiteral("Writable");
    if (contains_code()) words << QStringLiteral("Contains Code");
    if (contains_initialized_data()) words << QStringLiteral("Contains Initialized Data");
    if (contains_uninitialized_data()) words << QStringLiteral("Contains Uninitialized Data");
    // For example, 0x60000020 gives "Executable, Readable, Contains Code"; bits not tested above
    // add no word.
    return words.isEmpty() ? QStringLiteral("None") : words.join(QStringLiteral(", "));
}

}  // namespace lumen
