// A streaming JSON writer: compact (one line) or indented by two spaces.
// Texts are written as UTF-8 with the escapes JSON requires; integers are
// written exactly, whatever their size.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <vector>

namespace lumen::report {

class JsonWriter {
public:
    explicit JsonWriter(bool pretty) : pretty_(pretty) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // The member name of the value written next.
    void key(const char* name);

    void text(const QString& value);
    void unsigned_number(uint64_t value);
    void signed_number(int64_t value);
    void real(double value);
    void boolean(bool value);
    void null();
    void texts(const QStringList& values);
    // A text value written a piece at a time, for one too long to hold
    // whole: begin_text(), text_piece() with each piece in order (never half
    // of a surrogate pair), end_text().
    void begin_text();
    void text_piece(QStringView piece);
    void end_text();

    // A member: its name, then its value.
    void text_field(const char* name, const QString& value);
    void unsigned_field(const char* name, uint64_t value);
    void signed_field(const char* name, int64_t value);
    void real_field(const char* name, double value);
    void bool_field(const char* name, bool value);
    void texts_field(const char* name, const QStringList& values);

    // Ends the text with a line break (after the outermost value).
    void line_break();

    // What was written so far; the writer is empty afterwards.
    QByteArray take();
    // Room for `bytes` of output, so that a large object is written into one
    // buffer instead of being copied into ever larger ones (pages not yet
    // written take no memory).
    void reserve(qsizetype bytes) { out_.reserve(bytes); }

private:
    void before_value();
    void write_string(QStringView value);
    void write_escaped(QStringView value);
    void close(char bracket);
    void new_line();

    QByteArray out_;
    bool pretty_;
    std::vector<bool> empty_;  // per open container: nothing written into it yet
    bool after_key_ = false;
};

}  // namespace lumen::report
