// An open bundle file whose reads either deliver or record why they could not.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>
#include <optional>

namespace lumen {

// Every read is clamped to what the file holds, so no field read from the
// file can make a read allocate more than the file's size. The first failure
// is kept; later reads deliver nothing.
class BundleFile {
public:
    explicit BundleFile(const QString& path);
    // Over bytes held in memory (a document that has no file of its own):
    // reads are slices of `image`, shared, and never fail.
    explicit BundleFile(const QByteArray& image);

    bool ok() const { return !error_; }
    const QString& error() const { return *error_; }
    qint64 size() const { return size_; }

    // How many of `length` bytes at `offset` the file holds (a negative
    // length: all up to its end); a position before the start is a failure.
    qint64 available(qint64 offset, qint64 length);
    // Up to `length` bytes at `offset`, fewer when the file ends first.
    QByteArray read(qint64 offset, qint64 length);
    // The last `length` bytes; a shorter file is a failure.
    QByteArray read_tail(qint64 length);

    void fail(const QString& text);

private:
    QFile file_;
    QByteArray image_;
    bool in_memory_ = false;
    qint64 size_ = 0;
    std::optional<QString> error_;
};

}  // namespace lumen
