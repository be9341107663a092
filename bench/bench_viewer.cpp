// Cost of one display call of the resource and section viewer, offscreen on the
// real widget: a 16 MiB section (the hex page paints only the rows on screen,
// so this should cost about what an 8 KB one does), an 8 KB section, and icon
// previews decoded and shown at their own size. Prints
// the median of each measurement in ms.
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "core/constants.h"
#include "views/resource_viewer.h"

using namespace lumen;

namespace {

double median_ms(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

SectionEntry section_of(qsizetype size) {
    SectionEntry section;
    section.name = QStringLiteral(".text");
    section.characteristics = 0x60000020;
    section.data = QByteArray(size, '\0');
    for (qsizetype i = 0; i < size; ++i) section.data[i] = char((i * 31) & 0xFF);
    section.raw_data_size = uint64_t(size);
    return section;
}

ResourceEntry png_icon(int side) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::darkGreen);
    ResourceEntry entry;
    entry.resource_type = RT_ICON;
    entry.resource_id = 1;
    QBuffer buffer(&entry.data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    entry.size = uint64_t(entry.data.size());
    return entry;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ResourceViewer viewer;

    const SectionEntry big = section_of(16 * 1024 * 1024);
    const SectionEntry small = section_of(8000);
    const double big_ms = median_ms(21, [&] { viewer.display_section(big); });
    const double small_ms = median_ms(21, [&] { viewer.display_section(small); });
    std::printf("display_section 16 MiB: median %.2f ms\n", big_ms);
    std::printf("display_section 8,000 bytes: median %.2f ms\n", small_ms);
    std::printf("ratio 16 MiB / 8,000 bytes: %.2f\n", big_ms / small_ms);

    const ResourceEntry icon16 = png_icon(16);
    const ResourceEntry icon256 = png_icon(256);
    std::printf("display_resource PNG icon 16x16: median %.2f ms\n",
                median_ms(21, [&] { viewer.display_resource(icon16); }));
    std::printf("display_resource PNG icon 256x256: median %.2f ms\n",
                median_ms(21, [&] { viewer.display_resource(icon256); }));
    return 0;
}
