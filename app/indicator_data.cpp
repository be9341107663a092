/*
 * Loads the indicator table on first request and hands out the same result from then on.
 */
#include "app/indicator_data.h"

#include "app/resource_paths.h"
#include "core/diagnostic.h"

namespace lumen {

const IndicatorTableLoad& window_indicator_table() {
    // A failed load is kept too, so it is neither retried nor reported again.
    static const IndicatorTableLoad load = [] {
        IndicatorTableLoad loaded = load_indicator_table(resource_candidates(indicator_table_file_name()));
        if (!loaded.table) print_diagnostic(QStringLiteral("Indicators unavailable: ") + loaded.error);
        return loaded;
    }();
    return load;
}

}  // namespace lumen
