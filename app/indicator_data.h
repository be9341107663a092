// The indicator table the window uses, read once beside the program's other
// data files on first use (the window asks for it as it is built). A table
// that cannot be read or fails validation is reported once as a diagnostic
// line; the window then works without indicators and says why.
#pragma once

#include "analysis/indicator_table.h"

namespace lumen {

const IndicatorTableLoad& window_indicator_table();

}  // namespace lumen
