// The TypeRef hash: the .NET counterpart of the import hash, over the names
// of the types an assembly references rather than the functions it imports.
#pragma once

#include <QByteArray>
#include <QString>

#include "dotnet/metadata.h"

namespace lumen {

// The text the TypeRef hash is taken over, as its authors defined it
// (G DATA Advanced Analytics, "TypeRefHash (TRH)", 2020, and the reference
// script published with it): each TypeRef row becomes "namespace-name"
// (namespace, a hyphen, name; an empty namespace leaves the hyphen first),
// duplicates are dropped, the rest sorted in ascending code-point order
// (Python's sorted() on str; byte order of their UTF-8 is the same order)
// and joined with commas, no comma at the end. Nested TypeRefs take their
// own namespace and name only, as the table stores them.
QByteArray typeref_hash_text(const dotnet::Metadata& metadata);

// Lower-case hex SHA-256 of typeref_hash_text's UTF-8; empty when the
// metadata has no TypeRef rows.
QString typeref_hash(const dotnet::Metadata& metadata);

}  // namespace lumen
