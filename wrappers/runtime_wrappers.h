// Wrappers told by what a packaging tool leaves in the file: InstallShield's
// setup stream header, py2exe's script resource beside its interpreter,
// cx_Freeze's startup module in an appended library.zip, Nuitka's onefile
// payload, and the Rust compiler's source paths. Each finder states the rule
// it reports on; the names it looks for come from the signature table.
#pragma once

#include <QList>

#include "wrappers/wrappers.h"

namespace lumen {

void find_runtime_wrappers(const PEContents& document, const QList<CarvedItem>& carved, QList<WrapperFinding>& out);

}  // namespace lumen
