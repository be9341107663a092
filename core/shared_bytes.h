// Slices of the file image: byte arrays that point into the image's own
// buffer and hold a reference to it, so a slice costs no copy and stays
// valid, unchanged, for as long as anyone keeps it, whatever becomes of the
// image or of the document that made it.
#pragma once

#include <QByteArray>
#include <cstdint>

namespace lumen {

// The bytes [offset, offset + size) of `whole`, cut at its end, sharing its
// buffer. Reading a slice never copies; a slice is not NUL-terminated, and
// writing through a non-const data() detaches it into a copy of its own,
// leaving the image untouched.
QByteArray shared_slice(const QByteArray& whole, uint64_t offset, uint64_t size);

// The buffer a byte array shares with the image and every slice of it
// (null for raw data, which shares none): slices with the same buffer lie
// in one allocation, so the bytes between them are the image's too.
const void* shared_buffer(const QByteArray& bytes);

// `size` bytes from the start of `slice`, sharing its buffer: the slice
// grown over the bytes after it, which must lie in its buffer (up to the
// end of another slice of the same buffer).
QByteArray grown_slice(const QByteArray& slice, uint64_t size);

}  // namespace lumen
