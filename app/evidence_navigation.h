// Showing an indicator's evidence in the window: an import on the imports
// tab, a string on the strings tab, a section or resource selected in the
// tree, an offset in the hex dump of the section that holds it (or the PE
// header's summary for an offset in the headers), a .NET member reference or
// P/Invoke declaration selected in its list on the .NET tab.
#pragma once

#include "analysis/indicators.h"

namespace lumen {

class LumenWindow;

void show_evidence(LumenWindow& window, const IndicatorEvidence& evidence);

}  // namespace lumen
