// What the Insights tab and the report say of a managed file in a few
// lines: the runtime it was built for, its identity, how much it holds, and
// the signs that an obfuscator or protector went over it.
#pragma once

#include <QString>
#include <QStringList>

#include "dotnet/metadata.h"

namespace lumen {

// "v4.0.30319 (CLR header 2.5)"; the header's version alone when the
// metadata root could not be read.
QString dotnet_runtime_text(const dotnet::Metadata& metadata);

// "Name, Version=1.2.3.4, Culture=neutral, PublicKeyToken=b77a5c561934e089"
// (PublicKeyToken=null without a key); empty for a module without an
// Assembly row.
QString assembly_identity_text(const dotnet::Metadata& metadata);

// The CLR header's flags by name, in bit order, as ClrInfo names them ("IL only", ...).
QStringList clr_flag_names(const dotnet::Metadata& metadata);

// One line per sign of obfuscation, in a fixed order: the decoded custom
// attributes that mark a protector or ask tools to keep away, a tables
// stream in the uncompressed (#-) form or with extra data, streams that are
// repeated or of no known kind, and type and method names that are not
// plain identifiers (renamed symbols). Empty when there is none.
QStringList obfuscation_hints(const dotnet::Metadata& metadata);

// Whether `name` is one a compiler writes: ASCII letters, digits and
// "_`<>.$@-|={}" (the symbols for compiler-made names), not empty.
bool plain_identifier(const std::string& name);

}  // namespace lumen
