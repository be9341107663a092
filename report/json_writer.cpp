/*
 * Builds JSON by appending to one byte buffer, with a stack holding one flag per open container
 * that tells whether a comma is due. Values and keys first go through before_value(), which places
 * the comma and the line break; key() then sets a flag so that the value after it gets neither.
 * Begin and end calls must pair up, and inside an object each value needs its key() first. take()
 * hands over the buffer and resets the state.
 */
#include "report/json_writer.h"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <utility>

namespace lumen::report {

// The indent is the number of open containers times two spaces, so the stack must already be at
// the depth meant for the next line.
void JsonWriter::new_line() {
    out_ += '\n';
    out_.append(qsizetype(empty_.size() * 2), ' ');
}

// In an array of 1 and 2, the first value finds the flag true and writes no comma, while the
// second finds it false and writes one. The outermost value has no container and so gets neither
// comma nor line break.
void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (empty_.empty()) return;
    if (!empty_.back()) out_ += ',';
    empty_.back() = false;
    if (pretty_) new_line();
}

void JsonWriter::key(const char* name) {
    before_value();
    write_string(QString::fromLatin1(name));
    out_ += pretty_ ? ": " : ":";
    after_key_ = true;
}

void JsonWriter::begin_object() {
    before_value();
    out_ += '{';
    empty_.push_back(true);
}

void JsonWriter::begin_array() {
    before_value();
    out_ += '[';
    empty_.push_back(true);
}

void JsonWriter::close(char bracket) {
    const bool was_empty = empty_.back();
    // Popped before new_line(), so that the bracket lines up with the container's parent. An empty
    // container stays on one line, as []. A container must be open, since back() on an empty
    // vector is undefined.
    empty_.pop_back();
    if (pretty_ && !was_empty) new_line();
    out_ += bracket;
}

void JsonWriter::end_object() { close('}'); }
void JsonWriter::end_array() { close(']'); }

void JsonWriter::text(const QString& value) {
    before_value();
    write_string(value);
}

void JsonWriter::begin_text() {
    before_value();
    out_ += '"';
}

// before_value() is not called here, as begin_text() has done so; calling it again could put a
// comma inside the string.
void JsonWriter::text_piece(QStringView piece) { write_escaped(piece); }

void JsonWriter::end_text() { out_ += '"'; }

void JsonWriter::write_string(QStringView value) {
    out_ += '"';
    write_escaped(value);
    out_ += '"';
}

void JsonWriter::write_escaped(QStringView value) {
    static const char DIGITS[] = "0123456789abcdef";
    const QByteArray utf8 = value.toUtf8();
    // Room for the piece and a closing quote; geometric growth, as a long
    // text comes in many pieces.
    const qsizetype needed = out_.size() + utf8.size() + 2;
    if (needed > out_.capacity()) out_.reserve(std::max(needed, out_.capacity() + out_.capacity() / 2));
    for (const char c : utf8) {
        // Unsigned, because the bytes of multi-byte UTF-8 sequences are negative where char is
        // signed and would pass the test for control characters.
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\n': out_ += "\\n"; break;
            case '\r': out_ += "\\r"; break;
            case '\t': out_ += "\\t"; break;
            default:
                if (byte < 0x20) {
                    out_ += "\\u00";
                    out_ += DIGITS[byte >> 4];
                    out_ += DIGITS[byte & 0xF];
                } else {
                    out_ += c;
                }
        }
    }
}

void JsonWriter::unsigned_number(uint64_t value) {
    before_value();
    out_ += QByteArray::number(qulonglong(value));
}

void JsonWriter::signed_number(int64_t value) {
    before_value();
    out_ += QByteArray::number(qlonglong(value));
}

void JsonWriter::real(double value) {
    before_value();
    // JSON has no infinities or NaN; the values written here are finite.
    out_ += std::isfinite(value) ? QByteArray::number(value, 'g', QLocale::FloatingPointShortest) : "null";
}

void JsonWriter::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void JsonWriter::null() {
    before_value();
    out_ += "null";
}

void JsonWriter::texts(const QStringList& values) {
    begin_array();
    for (const QString& value : values) text(value);
    end_array();
}

void JsonWriter::text_field(const char* name, const QString& value) {
    key(name);
    text(value);
}

void JsonWriter::unsigned_field(const char* name, uint64_t value) {
    key(name);
    unsigned_number(value);
}

void JsonWriter::signed_field(const char* name, int64_t value) {
    key(name);
    signed_number(value);
}

void JsonWriter::real_field(const char* name, double value) {
    key(name);
    real(value);
}

void JsonWriter::bool_field(const char* name, bool value) {
    key(name);
    boolean(value);
}

void JsonWriter::texts_field(const char* name, const QStringList& values) {
    key(name);
    texts(values);
}

void JsonWriter::line_break() { out_ += '\n'; }

// The stack and the key flag are reset too, so the next value starts a new outermost one. Room set
// aside by reserve() leaves with the buffer.
QByteArray JsonWriter::take() {
    empty_.clear();
    after_key_ = false;
    return std::exchange(out_, QByteArray());
}

}  // namespace lumen::report
