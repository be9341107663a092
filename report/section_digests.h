// The digests of the sections' bytes that the report's headers list (MD5,
// SHA-256 and entropy), computed as a job side by side while the rest of the
// report is written, each section and digest a task of its own.
#pragma once

#include <QList>
#include <QString>
#include <optional>
#include <vector>

#include "core/concurrency/job.h"
#include "model/records.h"

namespace lumen::report {

struct SectionDigest {
    std::optional<qsizetype> same_as;  // an earlier section over the very same bytes
    bool hashed = false;               // neither hashed nor the same as another: past the budget
    QString md5;
    QString sha256;
    double entropy = 0.0;
};

// Section data are slices of the image: a section whose header describes the
// very bytes of an earlier one names that one instead of repeating its
// digests. All sections together hash at most a few times the image
// (`image_size`); past that (headers over ever different ranges) a section
// is not hashed.
std::vector<SectionDigest> section_digests(const QList<SectionEntry>& sections, qsizetype image_size,
                                           const StopToken& stop = {});

// section_digests as a job at normal priority; it holds its own copies of
// the sections (slices that share the image).
Job<std::vector<SectionDigest>> start_section_digests(const QList<SectionEntry>& sections, qsizetype image_size);

}  // namespace lumen::report
