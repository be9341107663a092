// The names of the COFF and DLL characteristics bits and of the data
// directories, read from resources/pe_header_names.json (built in) and
// checked when first used; lumen-report checks them at start-up.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace lumen {

struct FlagName {
    uint32_t bit = 0;
    QString name;
};

struct ValueName {
    uint32_t value = 0;
    QString name;
};

struct HeaderNames {
    QString source;
    QList<FlagName> coff_characteristics;  // in table order
    QList<FlagName> dll_characteristics;
    QStringList data_directories;          // by index, 16 of them
    // VS_FIXEDFILEINFO: dwFileFlags bits, the two halves of dwFileOS, dwFileType.
    QList<FlagName> version_file_flags;
    QList<ValueName> version_file_os_high;
    QList<ValueName> version_file_os_low;
    QList<ValueName> version_file_type;
};

// Parses `json` into `out`; returns what is wrong with it (a bit that is not
// one single bit, or given twice, an empty name, not 16 directory names, no
// source), or an empty text when it is sound.
QString parse_header_names(const QByteArray& json, HeaderNames& out);

// The built-in tables; empty tables when they are not sound (see
// header_names_error()).
const HeaderNames& header_names();
// What is wrong with the built-in tables; empty when nothing is.
const QString& header_names_error();

// The names of the bits set in `value`, in table order; a set bit the table
// does not name is given as "0x" and four hex digits.
QStringList flag_names(const QList<FlagName>& table, uint32_t value);
// The name of `value`, or "0x" and four hex digits when the table has none.
QString value_name(const QList<ValueName>& table, uint32_t value);
// dwFileOS as the names of its high and low halves ("VOS_NT", "VOS__WINDOWS32"),
// leaving out a half that is 0; "VOS_UNKNOWN" when both are.
QStringList version_os_names(uint32_t file_os);

}  // namespace lumen
