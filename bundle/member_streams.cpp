/*
 * Moves a bundle member's stored bytes from the file to memory or disk, inflating them on the way
 * when asked. decode_member pulls from a MemberInput and pushes into a sink, restarting the sink
 * before each streamed attempt so that the remains of a failed one do not mix with the next. When
 * it finds no stream, copy_member can follow on the same two objects. A FileSink needs finish() or
 * discard() at the end, as its destruction flushes and removes nothing.
 */
#include "bundle/member_streams.h"

#include <algorithm>
#include <utility>

namespace lumen {

MemberInput::MemberInput(BundleFile& file, qint64 position, qint64 length, qint64 whole_limit)
    : file_(file), position_(position), length_(file.available(position, length)) {
    // A length of 0 leaves whole_ unset, so whole() then gives null. A short read sets length_ to
    // what really arrived.
    if (length_ > 0 && length_ <= whole_limit) {
        whole_ = file_.read(position_, length_);
        length_ = whole_->size();
    }
}

QByteArray MemberInput::next() {
    if (whole_) {
        if (offset_ > 0) return {};
        offset_ = whole_->size();
        return *whole_;
    }
    if (offset_ >= length_ || failed()) return {};
    const QByteArray slice = file_.read(position_ + offset_, std::min(kInflateSlice, length_ - offset_));
    // A file that shrank since it was measured ends where it ends now.
    offset_ = slice.isEmpty() ? length_ : offset_ + slice.size();
    return slice;
}

bool MemorySink::take(const char* bytes, qint64 size) {
    // Subtracting keeps the test from overflowing: with a ceiling of 100 and 90 bytes held, 10
    // more fit and 11 are refused with nothing appended.
    if (size > ceiling_ - bytes_.size()) return false;
    bytes_.append(bytes, qsizetype(size));
    return true;
}

bool MemorySink::take_whole(QByteArray bytes) {
    if (bytes.size() > ceiling_) return false;
    bytes_ = std::move(bytes);
    return true;
}

bool MemorySink::restart() {
    bytes_.clear();
    return true;
}

// True means there was no error and the caller may go on; only the first error is kept.
bool FileSink::fail(const std::optional<QString>& error) {
    if (!error) return true;
    if (error_.isEmpty()) error_ = *error;
    return false;
}

bool FileSink::flush_held() {
    if (!open_) {
        if (!fail(output_.open())) return false;
        open_ = true;
    }
    if (held_.isEmpty()) return true;
    if (!fail(output_.write(held_.constData(), held_.size()))) return false;
    written_ += held_.size();
    held_.clear();
    return true;
}

bool FileSink::take(const char* bytes, qint64 size) {
    if (!error_.isEmpty()) return false;
    if (!open_ && held_.size() + size <= kInflateSlice) {
        held_.append(bytes, qsizetype(size));
        return true;
    }
    if (!flush_held() || !fail(output_.write(bytes, size))) return false;
    written_ += size;
    return true;
}

bool FileSink::take_whole(QByteArray bytes) {
    if (open_ || !held_.isEmpty()) return take(bytes.constData(), bytes.size());
    held_ = std::move(bytes);
    return true;
}

bool FileSink::restart() {
    held_.clear();
    if (written_ == 0) return error_.isEmpty();
    written_ = 0;
    return fail(output_.rewind());
}

MemberWrite::Outcome FileSink::finish() {
    // An opened file can be empty here after a rewind, so discard() removes it.
    if (error_.isEmpty() && written_ == 0 && held_.isEmpty()) {
        discard();
        return MemberWrite::Outcome::NoData;
    }
    if (!error_.isEmpty() || !flush_held() || !fail(output_.close())) {
        discard();
        return MemberWrite::Outcome::Failed;
    }
    return MemberWrite::Outcome::Written;
}

void FileSink::discard() {
    held_.clear();
    if (open_) output_.remove();
    open_ = false;
    written_ = 0;
}

MemberDecoding decode_member(MemberInput& input, qint64 stated_size, qint64 ceiling, MemberSink& sink) {
    MemberDecoding result;
    const QByteArray* whole = input.whole();
    if (whole && stated_size > 0 && stated_size <= std::min(ceiling, kKnownSizeLimit) &&
        can_inflate_to(whole->size(), stated_size)) {
        if (std::optional<QByteArray> bytes = inflate_zlib_of_size(*whole, stated_size)) {
            result.end = sink.take_whole(std::move(*bytes)) ? MemberDecoding::End::Inflated
                                                             : MemberDecoding::End::Stopped;
            return result;
        }
    }
    for (StreamFormat format : kStreamFormats) {
        if (!sink.restart()) {
            result.end = MemberDecoding::End::Stopped;
            return result;
        }
        const InflateResult attempt = inflate_stream(format, input, sink);
        // Checked before the attempt's own result: a failed read gives an empty slice, which looks
        // like a truncated stream and would send the loop on to the next format.
        if (input.failed()) {
            result.end = MemberDecoding::End::ReadFailed;
            return result;
        }
        if (attempt.end == InflateResult::End::Done) {
            result.end = MemberDecoding::End::Inflated;
            return result;
        }
        if (attempt.end == InflateResult::End::Stopped) {
            result.end = MemberDecoding::End::Stopped;
            return result;
        }
        // FileSink takes more than the ceiling, so an attempt can break beyond it. With a ceiling
        // of 1 GiB, a break after 10 MiB goes on to the next format and one after 2 GiB ends the
        // attempts.
        if (attempt.produced > ceiling) {
            result.end = MemberDecoding::End::Broken;
            result.produced = attempt.produced;
            result.message = attempt.message;
            return result;
        }
    }
    result.end = MemberDecoding::End::NoStream;
    return result;
}

// False covers both a refusing sink and a failed read; callers tell them apart with
// input.failed().
bool copy_member(MemberInput& input, MemberSink& sink) {
    if (!sink.restart()) return false;
    if (const QByteArray* whole = input.whole()) return sink.take_whole(*whole);
    input.rewind();
    for (QByteArray slice = input.next(); !slice.isEmpty(); slice = input.next()) {
        if (!sink.take(slice.constData(), slice.size())) return false;
    }
    return !input.failed();
}

}  // namespace lumen
