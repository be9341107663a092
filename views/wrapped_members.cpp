#include "views/wrapped_members.h"

#include "core/shared_bytes.h"
#include "wrappers/wrappers.h"

namespace lumen {

std::optional<MemberSource> carved_archive_members(const QByteArray& image, const CarvedItem& item) {
    const uint64_t size = uint64_t(image.size());
    if (!item.is_archive() || item.archive_base > item.offset || item.offset > size ||
        item.size > size - item.offset)
        return std::nullopt;
    // The archive's offsets count from archive_base: its bytes run from there to its end.
    const QByteArray bytes = shared_slice(image, item.archive_base, item.offset + item.size - item.archive_base);
    MemberSource source;
    source.list = [bytes] { return list_archive(bytes.constData(), uint64_t(bytes.size())); };
    source.extract = [bytes](ExtractionDirectory& directory, const QStringList& prefix,
                             const std::function<bool(qsizetype)>& wanted) {
        return extract_archive(bytes.constData(), uint64_t(bytes.size()), directory, prefix, wanted);
    };
    return source;
}

}  // namespace lumen
