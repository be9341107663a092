// A member name read from an archive, made safe to create below an
// extraction directory.
#pragma once

#include <QString>

namespace lumen {

// Drops characters that are not printable (controls, format characters,
// unassigned code points, line and paragraph separators, spaces other than
// U+0020), turns the characters Windows reserves in names (< > : " | ? *)
// into "_", trims dots and spaces at both ends; "extracted_file" when
// nothing remains. Path separators stay: member_path_components() splits them.
QString sanitized_member_name(const QString& name);

}  // namespace lumen
