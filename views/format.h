// Number formatting shared by every view.
#pragma once

#include <QString>
#include <cstdint>

namespace lumen {

// "0x" + upper-case hex digits, zero-padded to at least eight, never cut.
QString hex_address(uint64_t value);

// Plain decimal with a comma every three digits ("1,234,567").
QString with_thousands(uint64_t value);

}  // namespace lumen
