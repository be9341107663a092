// The names the wrapper identification looks for — marker strings, magic
// numbers, section and resource names — and the names NSIS's string codes
// stand for, read from resources/wrapper_signatures.json (built in) with the
// source of each entry, and checked when first used; lumen-report checks
// them at start-up. The structural checks around them stay in the code.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace lumen {

struct WrapperSignature {
    QString id;
    QString wrapper;
    QByteArray bytes;
    QString source;
};

struct NsisNames {
    uint32_t create_directory_opcode = 0;
    uint32_t extract_file_opcode = 0;
    QStringList variables;                     // by index
    QHash<uint32_t, QString> shell_folders;    // by CSIDL
    QHash<QString, QString> registry_folders;  // by registry value name
};

struct WrapperSignatures {
    QString source;
    QList<WrapperSignature> signatures;
    NsisNames nsis;
    // The ones the code uses by name; empty when the table is not sound.
    QByteArray nsis_marker;
    uint32_t nsis_signature = 0;

    // The bytes of the signature `id`; empty when there is none.
    QByteArray bytes(const char* id) const;
};

// The signature ids the identification uses: each must be in the table.
extern const char* const kWrapperSignatureIds[];

// Parses `json` into `out`; returns what is wrong with it (no source, an
// entry without id, wrapper, bytes or source, an id given twice or missing,
// an NSIS table that is not sound), or an empty text when it is sound.
QString parse_wrapper_signatures(const QByteArray& json, WrapperSignatures& out);

// The built-in table; empty when it is not sound (see wrapper_signatures_error()).
const WrapperSignatures& wrapper_signatures();
const QString& wrapper_signatures_error();

}  // namespace lumen
