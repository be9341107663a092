// The insights that take time in proportion to the file: the Authenticode
// image digest, the block and section entropy and the suspicious strings.
// They need nothing but data the document shares (its image, sections and
// string table), so a job can compute them on a pooled thread while the
// document is shown, closed or replaced.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <vector>

#include "core/byte_view.h"
#include "analysis/entropy_map.h"
#include "model/records.h"
#include "model/string_table.h"
#include "analysis/suspicious_strings.h"

namespace lumen {

struct ImageInsightInputs {
    QByteArray image;
    std::vector<ByteRange> authenticode_excluded;
    uint64_t block_size = 0;
    QList<SectionEntry> sections;
    StringTable strings;
};

struct ImageInsightValues {
    QString authenticode_sha256;  // empty when it could not be computed
    QList<double> blocks;
    QList<SectionEntropy> sections;
    SuspiciousStrings suspicious;
};

// Computes the values here and now. With `stop`, returns early (values
// incomplete) once it is set; it is looked at for every string, block or
// few mebibytes of the digest.
ImageInsightValues compute_image_insights(const ImageInsightInputs& in, const std::atomic<bool>* stop = nullptr);

class ImageInsightsJob {
public:
    // Starts computing on a pooled thread below normal priority. The
    // application object waits for every job when it is destroyed.
    explicit ImageInsightsJob(ImageInsightInputs inputs);
    // Tells the computation to stop; does not wait for it.
    ~ImageInsightsJob();
    ImageInsightsJob(const ImageInsightsJob&) = delete;
    ImageInsightsJob& operator=(const ImageInsightsJob&) = delete;

    bool ready() const;
    // Waits until the values are computed.
    ImageInsightValues result() const;

private:
    std::shared_ptr<std::atomic<bool>> stop_;
    std::shared_future<ImageInsightValues> values_;
};

}  // namespace lumen
