// The name of a bundle member's type, as the bundle tab and the report show it.
#pragma once

#include <QString>

namespace lumen {

// "Script", "Module", "Binary", "Archive", "Data", "Runtime" or "PYZ Archive"
// for the first known type codes, "Module" (m), "Data" (x), "Zip file" (Z),
// "Splash screen" (l) and "Symbolic link" (n) for the rest of those
// PyInstaller writes; any other code as it is.
QString member_type_name(const QString& typecode);

}  // namespace lumen
