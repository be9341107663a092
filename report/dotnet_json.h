// The .NET metadata of a document as the report's "dotnet" member: null
// for a file without a CLR header, else the header, the metadata root and
// its streams, the tables' header and row counts, the assembly's identity,
// the decoded attributes, the TypeRef hash, the signs of obfuscation, the
// reader's notes and the counts of every list; the lists themselves
// (references, types with their methods, member references, P/Invoke,
// managed resources, user strings) only when `members`.
#pragma once

namespace lumen {
class PEContents;
}

namespace lumen::report {

class JsonWriter;

void write_dotnet(JsonWriter& json, const PEContents& document, bool members);

}  // namespace lumen::report
