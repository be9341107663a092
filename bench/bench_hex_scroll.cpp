// Scrolling the viewer's hex page offscreen on the real widget: each step
// moves the view (a wheel-sized step, a page, a jump to a random place) and
// paints it at once. Prints the median and the largest paint time per step
// over a 256 MiB section and over a 64 KiB one, and their ratio, against
// the 16 ms a frame may take.
#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTabWidget>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "views/hex_page.h"
#include "views/hex_view.h"
#include "views/resource_viewer.h"

using namespace lumen;

namespace {

struct Times {
    double median_ms = 0;
    double max_ms = 0;
};

SectionEntry section_of(qsizetype size) {
    SectionEntry section;
    section.name = QStringLiteral(".data");
    section.characteristics = 0xC0000040u;
    section.data = QByteArray(size, '\0');
    char* bytes = section.data.data();
    for (qsizetype i = 0; i < size; ++i) bytes[i] = char((i * 31 + (i >> 12)) & 0xFF);
    section.raw_data_size = uint64_t(size);
    return section;
}

// `steps` scroll steps of each kind, each followed by a synchronous paint.
Times scroll(ResourceViewer& viewer, const SectionEntry& section, int steps) {
    viewer.display_section(section);
    HexView& view = *viewer.hex_text;
    QScrollBar* bar = view.verticalScrollBar();
    QRandomGenerator random(7);
    std::vector<double> times;
    for (int i = 0; i < steps * 3; ++i) {
        QElapsedTimer timer;
        timer.start();
        switch (i % 3) {
        case 0: bar->setValue(bar->value() + 3); break;                      // a wheel notch
        case 1: bar->setValue(bar->value() + bar->pageStep()); break;        // Page Down
        default: bar->setValue(int(random.bounded(bar->maximum() + 1))); break;  // dragging the thumb
        }
        view.viewport()->repaint();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.back()};
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ResourceViewer viewer;
    viewer.resize(1000, 800);
    viewer.tabs->setCurrentWidget(viewer.hex_page);
    viewer.show();
    QApplication::processEvents();

    const SectionEntry big = section_of(qsizetype(256) * 1024 * 1024);
    const SectionEntry small = section_of(64 * 1024);
    const int steps = 200;
    scroll(viewer, small, 10);  // warm up fonts and caches
    const Times small_times = scroll(viewer, small, steps);
    const Times big_times = scroll(viewer, big, steps);
    std::printf("rows on screen: %d\n", viewer.hex_text->visible_lines());
    std::printf("256 MiB section, %d steps: median %.3f ms, max %.3f ms per step\n", steps * 3,
                big_times.median_ms, big_times.max_ms);
    std::printf("64 KiB section, %d steps: median %.3f ms, max %.3f ms per step\n", steps * 3,
                small_times.median_ms, small_times.max_ms);
    std::printf("ratio 256 MiB / 64 KiB: median %.2f, max %.2f\n", big_times.median_ms / small_times.median_ms,
                big_times.max_ms / small_times.max_ms);
    std::printf("budget 16 ms per step: %s\n", big_times.max_ms <= 16.0 ? "within" : "exceeded");
    return 0;
}
