// The .NET metadata of the document. Reading it takes about as long as the
// file's MD5 on a large assembly, so it is read on first use instead of
// during the load: once, from the document's image through a parse of its
// own (the document's file may be closed by then), so any thread may ask.
#pragma once

#include <QByteArray>
#include <memory>
#include <mutex>

#include "dotnet/metadata.h"

namespace pecoff {
class PEFile;
}

namespace lumen {

class DotnetMetadata {
public:
    // `image` is the whole file; `managed` whether its CLR header directory
    // is set (without one, nothing is read and metadata() is empty).
    DotnetMetadata(QByteArray image, bool managed);
    DotnetMetadata(const DotnetMetadata&) = delete;
    DotnetMetadata& operator=(const DotnetMetadata&) = delete;
    ~DotnetMetadata();

    // Whether the image has a CLR header directory, known without reading it.
    bool managed() const { return managed_; }
    // The metadata, read on the first call.
    const dotnet::Metadata& metadata() const;
    // The file's bytes, which the offsets of the metadata's records are into.
    const QByteArray& image() const { return image_; }

private:
    const QByteArray image_;
    const bool managed_;
    mutable std::once_flag once_;
    mutable std::unique_ptr<const dotnet::Metadata> metadata_;
};

}  // namespace lumen
