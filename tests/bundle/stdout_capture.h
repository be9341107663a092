// Collects what the code under test prints on standard output while the
// capture lives, so a test can check the diagnostic lines. Keep the scope to
// the calls under test: test output printed meanwhile is captured too.
#pragma once

#include <QStringList>
#include <QTemporaryFile>

namespace lumen::testing {

class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Ends the capture (once) and returns the lines printed, without line ends.
    QStringList lines();

private:
    void restore();

    QTemporaryFile file_;
    int saved_fd_ = -1;
    QStringList lines_;
};

}  // namespace lumen::testing
