// The mingw-w64 cross toolchains the toolchain suites build their programs
// with and compare against: each one's gcc and objdump, found on PATH.
#pragma once

#include <QList>
#include <QString>

namespace lumen::testing {

struct MingwToolchain {
    QString name;  // "x86_64" or "i686"
    QString gcc;
    QString objdump;
};

// Both toolchains; or none, with `missing` saying which program is not
// installed and where Debian has it.
QList<MingwToolchain> mingw_toolchains(QString& missing);

}  // namespace lumen::testing
