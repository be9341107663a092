// Every suite runs in the same surroundings whether ctest starts it or someone
// runs the binary by hand: local time is New York's, which the expected
// compile times and dates are written for, and widgets draw offscreen unless
// the caller chose a platform. This runs while the program starts, before
// main() and so before the QApplication that QTEST_MAIN makes reads either.
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

constexpr long kNewYorkStandardOffset = 5 * 3600;  // seconds west of UTC

struct TestEnvironment {
    TestEnvironment() {
        setenv("TZ", "America/New_York", 1);
        tzset();
        // Without the zone's data the C library quietly keeps UTC.
        if (timezone != kNewYorkStandardOffset || !daylight)
            std::fprintf(stderr,
                         "tests: TZ=America/New_York did not take (UTC offset %ld s, daylight %d): "
                         "is tzdata installed? Local times will not match.\n",
                         -timezone, daylight);
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
};

const TestEnvironment environment;

}  // namespace
