/*
 * Renders parsed PE header fields as plain text and works out how far the headers reach into the
 * file. header_fields_text collects each section as rows of cells, and table turns those rows into
 * lines, so columns are aligned within a section and not across sections. header_bytes walks the
 * same groups and directories but keeps only the furthest end offset. Nothing here reads the file
 * itself or keeps state between calls.
 */
#include "views/header_fields_text.h"

#include <QStringList>
#include <algorithm>

namespace lumen {
namespace {

QString offset_text(uint64_t offset) {
    return QStringLiteral("0x") + QString::number(offset, 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

QString hex32(uint32_t value) {
    return QStringLiteral("0x") + QString::number(value, 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

// Rows of cells padded to the widest cell of each column but the last.
QString table(const QList<QStringList>& rows) {
    QList<int> widths;
    for (const QStringList& row : rows) {
        for (int i = 0; i + 1 < row.size(); ++i) {
            // Columns are visited in order, so the list is never more than one entry short and a
            // single append is enough.
            if (widths.size() <= i) widths.append(0);
            widths[i] = std::max(widths[i], int(row[i].size()));
        }
    }
    QString text;
    for (const QStringList& row : rows) {
        QString line = QStringLiteral("  ");
        for (int i = 0; i < row.size(); ++i) {
            // Two spaces separate the columns: a ten-character offset under "Offset" is padded to
            // twelve. The last cell has no entry in widths and stays as it is.
            line += i + 1 < row.size() ? row[i].leftJustified(widths[i] + 2) : row[i];
        }
        while (line.endsWith(QLatin1Char(' '))) line.chop(1);
        text += line + QLatin1Char('\n');
    }
    return text;
}

}  // namespace

QString header_fields_text(const HeaderFields& headers) {
    QString text;
    const QStringList heading = {QStringLiteral("Offset"), QStringLiteral("Size"), QStringLiteral("Field"),
                                 QStringLiteral("Raw value"), QStringLiteral("Meaning")};
    for (const HeaderGroup& group : headers.groups) {
        QList<QStringList> rows = {heading};
        for (const HeaderField& field : group.fields) {
            rows.append({offset_text(field.offset), QString::number(field.size), field.name, field.raw_text(),
                         field.meaning});
        }
        text += group.title + QLatin1Char('\n') + table(rows) + QLatin1Char('\n');
    }
    if (!headers.directories.isEmpty()) {
        QList<QStringList> rows = {{QStringLiteral("Offset"), QStringLiteral("#"), QStringLiteral("Directory"),
                                    QStringLiteral("Address"), QStringLiteral("Size"), QStringLiteral("Meaning")}};
        for (const HeaderDirectory& entry : headers.directories) {
            QString meaning;
            // The empty case comes first, so an entry with neither address nor size reads "not
            // present" even at index 4.
            if (entry.address == 0 && entry.size == 0) meaning = QStringLiteral("not present");
            else if (entry.index == 4) meaning = QStringLiteral("a file offset");
            else meaning = QStringLiteral("an RVA");
            rows.append({offset_text(entry.offset), QString::number(entry.index), entry.name, hex32(entry.address),
                         hex32(entry.size), meaning});
        }
        text += QStringLiteral("Data directories\n") + table(rows) + QLatin1Char('\n');
    }
    text += QStringLiteral("DllCharacteristics\n");
    // This heading stays when no flag is set, while the COFF section below is left out entirely
    // when it is empty.
    if (headers.dll_flags.isEmpty()) text += QStringLiteral("  (none set)\n");
    for (const QString& flag : headers.dll_flags) text += QStringLiteral("  ") + flag + QLatin1Char('\n');
    if (!headers.coff_flags.isEmpty()) {
        text += QStringLiteral("\nCOFF Characteristics\n");
        for (const QString& flag : headers.coff_flags) text += QStringLiteral("  ") + flag + QLatin1Char('\n');
    }
    if (!headers.notes.isEmpty()) text += QLatin1Char('\n') + headers.notes.join(QLatin1Char('\n')) + QLatin1Char('\n');
    return text;
}

uint64_t header_bytes(const HeaderFields& headers, uint64_t file_size) {
    uint64_t end = 0;
    for (const HeaderGroup& group : headers.groups) {
        for (const HeaderField& field : group.fields) {
            // The end is exclusive: a field of 4 bytes at 0x3C reaches to 0x40.
            end = std::max(end, field.offset + uint64_t(field.size));
            // This field counts by its value as well as by its position. It is found by its name
            // and group title, so both texts must match what the parser writes.
            if (field.name == QLatin1String("SizeOfHeaders") && group.title == QLatin1String("Optional header")) {
                end = std::max(end, field.value);
            }
        }
    }
    // An entry is two 32-bit values, address and size, hence 8 bytes from its offset.
    for (const HeaderDirectory& entry : headers.directories) end = std::max(end, entry.offset + 8);
    // The value of SizeOfHeaders can exceed the file, so the result is cut here; without groups
    // and directories it is 0.
    return std::min(end, file_size);
}

}  // namespace lumen
