// The destination of one member written to disk, and how the writing ended.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>

namespace lumen {

// Opened only once there are bytes to write; emptied again when an attempt at
// inflating fails after writing; removed unless the member is written whole.
// Each call gives the system's description of a failure, nothing otherwise.
class MemberOutput {
public:
    virtual ~MemberOutput() = default;
    virtual std::optional<QString> open() = 0;
    virtual std::optional<QString> write(const char* bytes, qint64 size) = 0;
    virtual std::optional<QString> rewind() = 0;
    virtual std::optional<QString> close() = 0;
    // Removes what was written, whatever state the output is in.
    virtual void remove() = 0;
};

struct MemberWrite {
    enum class Outcome {
        NoData,   // nothing to write; the reader's lines say why, if anything failed
        Written,  // the whole member is on disk
        Failed,   // it could not be written whole; nothing of it is left
    };
    Outcome outcome = Outcome::NoData;
    QStringList diagnostics;  // the reader's lines for this member, in order, not yet printed
    QString error;            // why a failed member could not be written
};

}  // namespace lumen
