// The pieces a member's bytes travel through: its stored bytes read from the
// bundle (whole or in slices), the inflation attempts in their order, and the
// two destinations (memory up to a ceiling, or a file on disk).
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>

#include "bundle/bundle_file.h"
#include "bundle/inflate.h"
#include "bundle/member_output.h"

namespace lumen {

// Stored members up to this size are read in one piece (and may be inflated
// by libdeflate); larger ones are read in slices.
constexpr qint64 kWholeReadLimit = qint64(16) << 20;
// Largest stated size libdeflate inflates into a buffer of its own.
constexpr qint64 kKnownSizeLimit = qint64(128) << 20;

// `length` stored bytes at `position` of an open bundle file (a negative
// length: up to its end), read in one piece up to `whole_limit` bytes.
class MemberInput : public InflationInput {
public:
    MemberInput(BundleFile& file, qint64 position, qint64 length, qint64 whole_limit = kWholeReadLimit);
    // The stored bytes when they were read in one piece.
    const QByteArray* whole() const { return whole_ ? &*whole_ : nullptr; }
    bool failed() const { return !file_.ok(); }
    qint64 length() const { return length_; }

    QByteArray next() override;
    void rewind() override { offset_ = 0; }

private:
    BundleFile& file_;
    qint64 position_;
    qint64 length_;
    qint64 offset_ = 0;
    std::optional<QByteArray> whole_;
};

// A destination that can forget what it took, for the next attempt.
class MemberSink : public InflationOutput {
public:
    // Takes a whole output at once (only into an empty sink).
    virtual bool take_whole(QByteArray bytes) = 0;
    virtual bool restart() = 0;
};

// The output in memory, refusing to grow beyond `ceiling` bytes.
class MemorySink : public MemberSink {
public:
    explicit MemorySink(qint64 ceiling) : ceiling_(ceiling) {}
    bool take(const char* bytes, qint64 size) override;
    bool take_whole(QByteArray bytes) override;
    bool restart() override;
    QByteArray& bytes() { return bytes_; }

private:
    qint64 ceiling_;
    QByteArray bytes_;
};

// The output on disk. The first slice is held back, so a member that turns
// out empty opens nothing; beyond it every slice goes straight to the file.
class FileSink : public MemberSink {
public:
    explicit FileSink(MemberOutput& output) : output_(output) {}
    bool take(const char* bytes, qint64 size) override;
    bool take_whole(QByteArray bytes) override;
    bool restart() override;
    // Writes what is held back and closes: Written, NoData for an empty
    // output, or Failed (with the file removed).
    MemberWrite::Outcome finish();
    // Removes whatever was written.
    void discard();
    const QString& error() const { return error_; }

private:
    bool flush_held();
    bool fail(const std::optional<QString>& error);

    MemberOutput& output_;
    QByteArray held_;
    qint64 written_ = 0;
    bool open_ = false;
    QString error_;
};

struct MemberDecoding {
    enum class End {
        Inflated,    // one attempt decoded the stream
        NoStream,    // every attempt failed: the stored bytes are the member
        Stopped,     // the sink refused bytes (ceiling reached, or a failed write)
        Broken,      // the stream broke after more than `ceiling` bytes
        ReadFailed,  // the bundle could not be read
    };
    End end = End::NoStream;
    qint64 produced = 0;  // bytes of the broken attempt
    QString message;      // why it broke
};

// The attempts on a compressed member in their order: libdeflate into a
// buffer of the stated size (when the bytes are whole and the size is
// plausible), then zlib, raw deflate and gzip through zlib, each from the
// start. An attempt that fails after more than `ceiling` bytes ends the
// attempts; earlier failures go on to the next one.
MemberDecoding decode_member(MemberInput& input, qint64 stated_size, qint64 ceiling, MemberSink& sink);

// Copies the stored bytes to the sink as they are.
bool copy_member(MemberInput& input, MemberSink& sink);

}  // namespace lumen
