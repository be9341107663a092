/*
 * Looks up gcc and objdump for x86_64 and then i686 on PATH and returns the pairs in that order,
 * or an empty list as soon as one program is not found.
 */
#include "tests/toolchain/mingw_toolchains.h"

#include <QStandardPaths>

namespace lumen::testing {

QList<MingwToolchain> mingw_toolchains(QString& missing) {
    QList<MingwToolchain> found;
    for (const char* name : {"x86_64", "i686"}) {
        const QString gcc = QStringLiteral("%1-w64-mingw32-gcc").arg(QLatin1String(name));
        const QString objdump = QStringLiteral("%1-w64-mingw32-objdump").arg(QLatin1String(name));
        const QString gcc_path = QStandardPaths::findExecutable(gcc);
        const QString objdump_path = QStandardPaths::findExecutable(objdump);
        if (gcc_path.isEmpty() || objdump_path.isEmpty()) {
            missing = QStringLiteral("%1 or %2 is not installed (Debian: gcc-mingw-w64, binutils-mingw-w64)")
                          .arg(gcc, objdump);
            // Drops a pair already found, so callers need only test for an empty list.
            return {};
        }
        found.append({QLatin1String(name), gcc_path, objdump_path});
    }
    return found;
}

}  // namespace lumen::testing
