#include "core/shared_bytes.h"

#include <algorithm>

namespace lumen {

QByteArray shared_slice(const QByteArray& whole, uint64_t offset, uint64_t size) {
    const uint64_t length = uint64_t(whole.size());
    if (offset >= length || size == 0) return QByteArray();
    size = std::min(size, length - offset);
    if (offset == 0 && size == length) return whole;
    // A copy of the data pointer takes one more reference on the buffer's
    // header; the slice keeps that header and points inside its bytes.
    QByteArray holder = whole;
    QByteArray::DataPointer pointer = holder.data_ptr();
    if (!pointer.d_ptr()) return QByteArray(whole.constData() + offset, qsizetype(size));  // raw data: nothing to share
    pointer.ptr += offset;
    pointer.size = qsizetype(size);
    return QByteArray(std::move(pointer));
}

const void* shared_buffer(const QByteArray& bytes) {
    QByteArray holder = bytes;  // only a non-const array hands out its data pointer
    return holder.data_ptr().d_ptr();
}

QByteArray grown_slice(const QByteArray& slice, uint64_t size) {
    QByteArray holder = slice;
    QByteArray::DataPointer pointer = holder.data_ptr();
    pointer.size = qsizetype(size);
    return QByteArray(std::move(pointer));
}

}  // namespace lumen
