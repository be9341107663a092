/*
 * Reads ranges of a bundle from disk or from memory through one path: each request is first
 * clamped against the size taken at construction, and the first error blocks all later reads.
 */
#include "bundle/bundle_file.h"

#include <algorithm>

#include "core/shared_bytes.h"

namespace lumen {

BundleFile::BundleFile(const QString& path) : file_(path) {
    if (!file_.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) fail(file_.errorString());
    else size_ = file_.size();
}

BundleFile::BundleFile(const QByteArray& image) : image_(image), in_memory_(true), size_(image.size()) {}

qint64 BundleFile::available(qint64 offset, qint64 length) {
    if (error_) return 0;
    if (offset < 0) {
        fail(QStringLiteral("position %1 lies before the start of the file").arg(offset));
        return 0;
    }
    // With a size of 100, offset 90 and length 20 give 10; an offset past the end gives 0 and is
    // no failure.
    const qint64 present = std::max<qint64>(0, size_ - offset);
    return length < 0 ? present : std::min(length, present);
}

QByteArray BundleFile::read(qint64 offset, qint64 length) {
    length = available(offset, length);
    if (length <= 0) return {};
    if (in_memory_) return shared_slice(image_, uint64_t(offset), uint64_t(length));
    if (!file_.seek(offset)) {
        fail(file_.errorString());
        return {};
    }
    QByteArray bytes = file_.read(length);
    // Bytes read before the error are still returned, so callers must check ok() and not just the
    // size.
    if (file_.error() != QFileDevice::NoError) fail(file_.errorString());
    return bytes;
}

QByteArray BundleFile::read_tail(qint64 length) {
    if (error_) return {};
    if (size_ < length) {
        fail(QStringLiteral("the file is shorter than %1 bytes").arg(length));
        return {};
    }
    QByteArray bytes = read(size_ - length, length);
    // Reached when the file delivers less than the size recorded at opening, for instance after
    // being truncated.
    if (ok() && bytes.size() != length) fail(QStringLiteral("the file could not be read to its end"));
    return bytes;
}

void BundleFile::fail(const QString& text) {
    if (!error_) error_ = text;
}

}  // namespace lumen
