// Export names of the system DLLs that programs commonly import by ordinal.
#pragma once

#include <QString>
#include <cstdint>

namespace lumen {

// The export name of `ordinal` in ws2_32.dll, wsock32.dll (which shares the
// socket ordinals) or oleaut32.dll, as the DLL exports it; empty for any other
// DLL or an ordinal without a well-known name. `dll` is compared without case.
QString well_known_ordinal_name(const QString& dll, uint64_t ordinal);

}  // namespace lumen
