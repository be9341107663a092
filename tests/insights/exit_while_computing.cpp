// A program that starts the image-wide insights of a large document full of
// URLs and destroys its application object at once. Run by the widget suite:
// the application must wait for the job, so that nothing the job uses is torn
// down under it at exit; it exits 0 when the job had finished by then.
#include <QCoreApplication>
#include <memory>

#include "analysis/image_insights_job.h"
#include "analysis/insights.h"
#include "tests/insights/insights_test_support.h"

using namespace lumen;
using namespace lumen::testing;

int main(int argc, char** argv) {
    auto app = std::make_unique<QCoreApplication>(argc, argv);
    QByteArray data;
    while (data.size() < (24 << 20)) data += "\x01http://updates.example/a/b/c?q=" + QByteArray::number(data.size());
    PEBuilder b;
    b.add_section(".rdata", data, 0x40000040);
    DocumentFiles files;
    const Insights insights = start_insights(*files.load(b));
    app.reset();
    return insights.pending_image && insights.pending_image->ready() ? 0 : 1;
}
