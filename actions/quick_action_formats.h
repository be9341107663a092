// Text renderings of a section for other tools: a YARA rule, a hash report,
// four shellcode renderings, the shellcode file content and the strings report
// line, plus the parameters of the three save dialogs. Pure functions of their
// arguments: no widgets, no files, no clock.
#pragma once

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QPair>
#include <QString>

#include "model/records.h"

namespace lumen {

// Title, proposed bare file name and ";;"-separated filters of a save dialog.
// The section name in a proposal is made a bare name (core/format.h), so a
// name such as "/4" or "../x" cannot point the dialog at another directory.
struct SaveDialogSpec {
    QString title;
    QString proposed_name;
    QString filter;
};

// What a shellcode save writes: `text` when `is_text`, otherwise `bytes` raw.
struct ShellcodeFileContent {
    bool is_text = false;
    QString text;
    QByteArray bytes;
};

class QuickActionFormats {
public:
    // Shellcode renderings and saves never cover more than this many bytes.
    static constexpr int SHELLCODE_LIMIT = 1024;
    // Bytes listed in a generated rule's hex sequence.
    static constexpr int RULE_HEX_BYTES = 32;

    // The first min(n, SHELLCODE_LIMIT) bytes of a section.
    static QByteArray _shellcode_bytes(const QByteArray& data);
    // The section name with every "." replaced by "_".
    static QString _rule_suffix(const QString& section_name);

    // Fourteen lines, each ended by a line feed; `today` is written YYYY-MM-DD.
    static QString _yara_rule_text(const QString& section_name, const QByteArray& data,
                                   const QDate& today);
    static QString _hash_report_text(const QString& section_name, const QByteArray& data);

    // (format name, text) in tab order: C Array, Python, Hex String, Assembly (NASM).
    // Only the first SHELLCODE_LIMIT bytes are rendered.
    static QList<QPair<QString, QString>> _shellcode_formats(const QByteArray& shellcode);
    static QString _c_array_text(const QByteArray& bytes);
    static QString _byte_literal_text(const QByteArray& bytes);
    static QString _hex_string_text(const QByteArray& bytes);
    static QString _nasm_text(const QByteArray& bytes);

    // ".h" gives the C array, ".py" a script, anything else the raw bytes;
    // the ending is compared case-sensitively.
    static ShellcodeFileContent _shellcode_file_content(const QByteArray& shellcode,
                                                        const QString& file_name);

    // "[0x{offset}] ({encoding}) {value}\n".
    static QString _strings_report_line(const StringEntry& entry);

    static SaveDialogSpec _rule_save_dialog(const QString& section_name);
    static SaveDialogSpec _shellcode_save_dialog(const QString& section_name);
    static SaveDialogSpec _strings_save_dialog(const QString& section_name);
};

}  // namespace lumen
