// Shared by the window benchmarks.
#pragma once

#include <QApplication>
#include <QThread>

#include "app/lumen_window.h"
#include "views/insights_widget.h"

namespace lumen::bench {

// Processes events until the window's background work for its document
// (ssdeep, TLSH, the image-wide insights) is done, as it is for a user who
// has had the file open for a few seconds.
inline void wait_for_background_work(QApplication& app, const LumenWindow& window) {
    while (window.insights_widget->pending()) {
        app.processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

}  // namespace lumen::bench
