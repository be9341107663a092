// The import hash: MD5 over the imports as "dll.function" in document order.
#pragma once

#include <QList>
#include <QString>
#include <cstdint>

#include "model/records.h"

namespace lumen {

// The well-known export name of `ordinal` in ws2_32.dll, wsock32.dll or
// oleaut32.dll (`dll` compared without case), lower-cased; else "ord{n}".
QString ordinal_import_name(const QString& dll, uint64_t ordinal);

// The text the import hash is taken over: for each import, the DLL name
// lower-cased without a trailing ".dll", ".ocx" or ".sys", a dot and the
// lower-cased function name (or ordinal_import_name), joined with commas.
QString imphash_text(const QList<ImportEntry>& imports);

// Lower-case hex MD5 of imphash_text; empty when there are no imports.
QString imphash(const QList<ImportEntry>& imports);

}  // namespace lumen
