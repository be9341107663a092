// The documentation page of every indicator and its rule (docs/indicators.md),
// written from the indicator table so that the page and the data file never
// disagree: tools/indicator_page writes it, a test compares the committed page.
#pragma once

#include <QString>

#include "analysis/indicator_table.h"

namespace lumen {

// The page as Markdown.
QString indicator_page(const IndicatorTable& table);

}  // namespace lumen
