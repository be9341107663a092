/*
 * Points the stdout descriptor at a temporary file, then puts it back and splits the file into
 * lines. Flushing before each switch keeps buffered text on its own side, and saved_fd_ below zero
 * makes a repeated restore do nothing.
 */
#include "stdout_capture.h"

#include <cstdio>
#ifdef Q_OS_WIN
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define close _close
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace lumen::testing {

StdoutCapture::StdoutCapture() {
    if (!file_.open()) return;
    std::fflush(stdout);
    saved_fd_ = dup(fileno(stdout));
    dup2(int(file_.handle()), fileno(stdout));
}

StdoutCapture::~StdoutCapture() { restore(); }

void StdoutCapture::restore() {
    if (saved_fd_ < 0) return;
    std::fflush(stdout);
    dup2(saved_fd_, fileno(stdout));
    close(saved_fd_);
    saved_fd_ = -1;
    file_.seek(0);
    lines_ = QString::fromUtf8(file_.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList StdoutCapture::lines() {
    restore();
    return lines_;
}

}  // namespace lumen::testing
