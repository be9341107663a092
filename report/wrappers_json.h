// The report's members for what a file wraps: `wrappers`, `carved` and the
// notes of the scan that found them.
#pragma once

namespace lumen {
struct WrapperScan;
}

namespace lumen::report {

class JsonWriter;

void write_wrappers(JsonWriter& json, const WrapperScan& scan);

}  // namespace lumen::report
