/*
 * The first metadata() call parses the image and stores the result under a once flag; concurrent
 * callers wait for it, and later ones get the same object.
 */
#include "model/dotnet_metadata.h"

#include "pecoff/file_handle.h"
#include "pecoff/pe_file.h"

namespace lumen {

DotnetMetadata::DotnetMetadata(QByteArray image, bool managed) : image_(std::move(image)), managed_(managed) {}

DotnetMetadata::~DotnetMetadata() = default;

const dotnet::Metadata& DotnetMetadata::metadata() const {
    std::call_once(once_, [this] {
        auto read = std::make_unique<dotnet::Metadata>();
        if (managed_) {
            // Shares image_'s buffer by reference count, so a large file is not duplicated for the
            // parse.
            auto held = std::make_shared<const QByteArray>(image_);
            auto bytes = pecoff::FileHandle::over_memory(reinterpret_cast<const uint8_t*>(held->constData()),
                                                         uint64_t(held->size()), held);
            std::string error;
            // An image that does not parse leaves the default metadata in place, and the error
            // text is dropped.
            if (const auto pe = pecoff::PEFile::open(std::move(bytes), std::string(), error))
                *read = dotnet::read_metadata(*pe);
        }
        metadata_ = std::move(read);
    });
    return *metadata_;
}

}  // namespace lumen
