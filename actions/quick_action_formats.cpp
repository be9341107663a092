/*
 * Turns a section's name and bytes into the text or raw content that the quick actions show, copy
 * and save. Small helpers format one byte, one row or one digest, and the C, Python and NASM
 * renderings share one row cutter. The shellcode entry points cut their input to SHELLCODE_LIMIT
 * before handing it to the renderers, which have no limit of their own. Digests cover the whole
 * data passed in, while a rule's hex sequence covers only its head. No state is kept between
 * calls, so the methods can be called in any order.
 */
#include "actions/quick_action_formats.h"

#include <openssl/evp.h>

#include <QStringList>
#include <stdexcept>

#include "core/constants.h"
#include "core/format.h"

namespace lumen {
namespace {

// Lower-case hex digest of `data` with OpenSSL (hardware SHA where the CPU has it).
QString hex_digest(const EVP_MD* md, const QByteArray& data) {
    // The buffer has room for the longest digest OpenSSL can produce; `length` then tells how much
    // of it was filled, for example 16 bytes for MD5 and 32 for SHA-256.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // EVP_Digest returns 1 on success. Throwing on anything else keeps an unfilled buffer out of a
    // report or rule; the exception passes through the text builders up to their caller.
    if (EVP_Digest(data.constData(), static_cast<size_t>(data.size()), digest, &length, md,
                   nullptr) != 1) {
        throw std::runtime_error("message digest failed");
    }
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toHex());
}

QString hex_byte(unsigned char byte, bool upper) {
    // Pads to two digits: 10 gives "a", then "0a", or "0A" with `upper`. Rule bytes and "\x"
    // escapes both need exactly two digits per byte.
    QString digits = QString::number(byte, 16).rightJustified(2, QLatin1Char('0'));
    return upper ? digits.toUpper() : digits;
}

// Joins "0x"-prefixed bytes of [begin, end) with ", ".
QString prefixed_bytes(const QByteArray& bytes, qsizetype begin, qsizetype end, bool upper) {
    QStringList parts;
    for (qsizetype i = begin; i < end; ++i) {
        parts.append(QStringLiteral("0x") + hex_byte(static_cast<unsigned char>(bytes[i]), upper));
    }
    return parts.join(QStringLiteral(", "));
}

// One chunk as the Python language renders a bytes value: b'...' or b"...".
QString bytes_literal(const QByteArray& chunk) {
    // Double quotes are used only when the chunk holds a single quote and no double quote, as
    // Python's own repr does. The bytes it's give b"it's"; a chunk with both kinds keeps single
    // quotes and escapes the inner ones.
    const QChar quote = chunk.contains('\'') && !chunk.contains('"') ? QLatin1Char('"')
                                                                     : QLatin1Char('\'');
    QString out = QStringLiteral("b") + quote;
    for (char c : chunk) {
        const auto byte = static_cast<unsigned char>(c);
        // Only the quote that encloses the literal and the backslash need escaping; the other kind
        // of quote goes out as it is.
        if (byte == quote.unicode() || byte == '\\') {
            out += QLatin1Char('\\');
            out += QLatin1Char(c);
        } else if (byte == '\t') {
            out += QStringLiteral("\\t");
        } else if (byte == '\n') {
            out += QStringLiteral("\\n");
        } else if (byte == '\r') {
            // Tab, line feed and carriage return lie below 0x20, so they must be tested before the
            // general "\x" branch to get their short forms.
            out += QStringLiteral("\\r");
        } else if (byte < 0x20 || byte >= 0x7F) {
            out += QStringLiteral("\\x") + hex_byte(byte, false);
        } else {
            out += QLatin1Char(c);
        }
    }
    return out + quote;
}

// Cuts `bytes` into rows of at most `width` bytes, each rendered by `row`
// from its [begin, end) range. No bytes give no rows.
template <typename RowFn>
QStringList rows_of(const QByteArray& bytes, qsizetype width, RowFn row) {
    QStringList rows;
    // The end is clamped to the size: 30 bytes at width 12 give [0,12), [12,24) and [24,30).
    // `width` must be positive, or the loop would not advance.
    for (qsizetype begin = 0; begin < bytes.size(); begin += width) {
        rows.append(row(begin, qMin(begin + width, bytes.size())));
    }
    return rows;
}

}  // namespace

QByteArray QuickActionFormats::_shellcode_bytes(const QByteArray& data) {
    // left() returns the whole array when it is shorter than the limit, so cutting twice gives the
    // same bytes as cutting once. Callers rely on this, since a cut array is passed to methods
    // that cut again.
    return data.left(SHELLCODE_LIMIT);
}

QString QuickActionFormats::_rule_suffix(const QString& section_name) {
    // replace() works in place, so it runs on a copy: ".text" gives "_text", and the rule is then
    // named "Detected__text".
    QString suffix = section_name;
    return suffix.replace(QLatin1Char('.'), QLatin1Char('_'));
}

QString QuickActionFormats::_yara_rule_text(const QString& section_name, const QByteArray& data,
                                            const QDate& today) {
    QStringList hex;
    // Only the first RULE_HEX_BYTES bytes become the pattern, while section_sha256 below is taken
    // over all of `data`. Shorter data simply gives a shorter sequence.
    const QByteArray head = data.left(RULE_HEX_BYTES);
    for (char c : head) hex.append(hex_byte(static_cast<unsigned char>(c), true));
    const QString indent4(4, QLatin1Char(' '));
    const QString indent8(8, QLatin1Char(' '));
    // The lines that look blank hold eight spaces. Joining puts line feeds between the entries
    // only, so the return adds one more to end the closing brace's line.
    const QStringList lines = {
        QStringLiteral("rule Detected_") + _rule_suffix(section_name),
        QStringLiteral("{"),
        indent4 + QStringLiteral("meta:"),
        indent8 + QStringLiteral("description = \"Auto-generated from %1 section\"").arg(section_name),
        indent8 + QStringLiteral("author = \"%1\"").arg(APP_NAME),
        indent8 + QStringLiteral("date = \"%1\"").arg(today.toString(QStringLiteral("yyyy-MM-dd"))),
        indent8 + QStringLiteral("section_sha256 = \"%1\"").arg(hex_digest(EVP_sha256(), data)),
        indent8,
        indent4 + QStringLiteral("strings:"),
        indent8 + QStringLiteral("$hex_sequence = { ") + hex.join(QLatin1Char(' ')) + QStringLiteral(" }"),
        indent8,
        indent4 + QStringLiteral("condition:"),
        indent8 + QStringLiteral("$hex_sequence"),
        QStringLiteral("}"),
    };
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString QuickActionFormats::_hash_report_text(const QString& section_name, const QByteArray& data) {
    // The labels are padded to eight characters so that the three digests start in the same
    // column. The extra line feed after the size makes the blank line above them.
    return QStringLiteral("Section: ") + section_name + QLatin1Char('\n') +
           QStringLiteral("Size: %1 bytes\n").arg(data.size()) + QLatin1Char('\n') +
           QStringLiteral("MD5:    ") + hex_digest(EVP_md5(), data) + QLatin1Char('\n') +
           QStringLiteral("SHA1:   ") + hex_digest(EVP_sha1(), data) + QLatin1Char('\n') +
           QStringLiteral("SHA256: ") + hex_digest(EVP_sha256(), data) + QLatin1Char('\n');
}

QList<QPair<QString, QString>> QuickActionFormats::_shellcode_formats(const QByteArray& shellcode) {
    // Cut once here, so the four renderings cover the same bytes. The position in the returned
    // list is also the tab index that the copy button looks up.
    const QByteArray bytes = _shellcode_bytes(shellcode);
    return {
        {QStringLiteral("C Array"), _c_array_text(bytes)},
        {QStringLiteral("Python"), _byte_literal_text(bytes)},
        {QStringLiteral("Hex String"), _hex_string_text(bytes)},
        {QStringLiteral("Assembly (NASM)"), _nasm_text(bytes)},
    };
}

QString QuickActionFormats::_c_array_text(const QByteArray& bytes) {
    // Commas between rows come from the join, so the last row has none: 30 bytes give rows of 12,
    // 12 and 6 values.
    QStringList rows = rows_of(bytes, 12, [&](qsizetype begin, qsizetype end) {
        return QStringLiteral("    ") + prefixed_bytes(bytes, begin, end, false);
    });
    // Empty input still gets one indented row, so the text between the braces is never missing its
    // line.
    if (rows.isEmpty()) rows.append(QStringLiteral("    "));
    return QStringLiteral("unsigned char shellcode[] = {\n") + rows.join(QStringLiteral(",\n")) +
           QStringLiteral("\n};");
}

QString QuickActionFormats::_byte_literal_text(const QByteArray& bytes) {
    // The width counts bytes before escaping, so rows differ in length: 40 letters take 40
    // characters, 40 zero bytes take 160. Rows are joined with an explicit " +", which Python lets
    // run over lines inside the parentheses.
    QStringList chunks = rows_of(bytes, 40, [&](qsizetype begin, qsizetype end) {
        return QStringLiteral("    ") + bytes_literal(bytes.mid(begin, end - begin));
    });
    if (chunks.isEmpty()) chunks.append(QStringLiteral("    "));
    return QStringLiteral("shellcode = (\n") + chunks.join(QStringLiteral(" +\n")) +
           QStringLiteral("\n)");
}

QString QuickActionFormats::_hex_string_text(const QByteArray& bytes) {
    QString out = QStringLiteral("\"");
    // Printable bytes are escaped as well, so "A" becomes "\x41". Each byte takes four characters;
    // 1024 bytes give 4098 with the two quotes.
    for (char c : bytes) out += QStringLiteral("\\x") + hex_byte(static_cast<unsigned char>(c), false);
    return out + QLatin1Char('"');
}

QString QuickActionFormats::_nasm_text(const QByteArray& bytes) {
    // Each row is a complete db statement, so a line feed is enough between rows. The digits are
    // upper case but the prefix stays "0x", as in "db 0x90, 0xCC". Empty input gives an empty
    // string.
    return rows_of(bytes, 16, [&](qsizetype begin, qsizetype end) {
               return QStringLiteral("db ") + prefixed_bytes(bytes, begin, end, true);
           })
        .join(QLatin1Char('\n'));
}

ShellcodeFileContent QuickActionFormats::_shellcode_file_content(const QByteArray& shellcode,
                                                                 const QString& file_name) {
    // Cut here too, so a caller that passes a whole section is held to the same limit as the
    // dialog. `file_name` may be a full path, as only its ending is looked at.
    const QByteArray bytes = _shellcode_bytes(shellcode);
    if (file_name.endsWith(QStringLiteral(".h"), Qt::CaseSensitive)) {
        return {true, _c_array_text(bytes) + QLatin1Char('\n'), {}};
    }
    if (file_name.endsWith(QStringLiteral(".py"), Qt::CaseSensitive)) {
        return {true,
                QStringLiteral("#!/usr/bin/env python3\n\n") + _byte_literal_text(bytes) +
                    QLatin1Char('\n'),
                {}};
    }
    // With is_text false the caller must write `bytes` and ignore the empty text.
    return {false, {}, bytes};
}

QString QuickActionFormats::_strings_report_line(const StringEntry& entry) {
    // The three values are placed in one pass, so a "%2" inside a found string stays as it is and
    // is not taken for a place marker.
    return QStringLiteral("[%1] (%2) %3\n").arg(hex_address(entry.offset), entry.encoding, entry.value);
}

SaveDialogSpec QuickActionFormats::_rule_save_dialog(const QString& section_name) {
    // Dots are replaced before the name is made a file name, so the proposal matches the suffix
    // used in the rule's own name. The extension is added last and keeps its dot.
    return {QStringLiteral("Save YARA Rule"),
            safe_file_name(_rule_suffix(section_name)) + QStringLiteral(".yar"),
            QStringLiteral("YARA Rules (*.yar);;All Files (*.*)")};
}

SaveDialogSpec QuickActionFormats::_shellcode_save_dialog(const QString& section_name) {
    // The proposal ends in ".bin", which means raw bytes. Choosing a filter does not decide the
    // content; the ending of the path that comes back does, in _shellcode_file_content.
    return {QStringLiteral("Save Shellcode"),
            safe_file_name(section_name) + QStringLiteral("_shellcode.bin"),
            QStringLiteral("Binary (*.bin);;C Header (*.h);;Python (*.py);;All Files (*.*)")};
}

SaveDialogSpec QuickActionFormats::_strings_save_dialog(const QString& section_name) {
    return {QStringLiteral("Export Strings"),
            safe_file_name(section_name) + QStringLiteral("_strings.txt"),
            QStringLiteral("Text Files (*.txt);;All Files (*.*)")};
}

}  // namespace lumen
