// Whether this build runs under AddressSanitizer: its shadow memory and
// slower code are no part of what a timing or memory bound measures, so
// such suites run their cases for their faults alone there.
#pragma once

namespace lumen::testing {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

}  // namespace lumen::testing
