// Manifest bytes in each encoding the loader reads, and the text a whole
// decoding of them gives, to hold the piecewise decoding to.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <type_traits>

#include "model/manifest.h"

namespace lumen::testing {

// `text` as UTF-8 without a mark, or as UTF-16 after its byte-order mark.
inline QByteArray manifest_bytes(const QString& text, ManifestEncoding encoding) {
    if (encoding == ManifestEncoding::Utf8) return text.toUtf8();
    const bool little = encoding == ManifestEncoding::Utf16LE;
    QByteArray out(little ? "\xFF\xFE" : "\xFE\xFF");
    for (const QChar c : text) {
        const char low = char(c.unicode() & 0xFF), high = char(c.unicode() >> 8);
        out.append(little ? low : high).append(little ? high : low);
    }
    return out;
}

// The text of manifest bytes decoded whole: UTF-16 through one decoder that
// takes the order from the mark, else UTF-8 after a UTF-8 mark.
inline QString whole_manifest_text(const QByteArray& data) {
    if (data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF")) return QStringDecoder(QStringDecoder::Utf16).decode(data);
    return QString::fromUtf8(data.startsWith("\xEF\xBB\xBF") ? data.mid(3) : data);
}

// A manifest of some 2.5 MiB, decoded in several pieces: its text repeats a
// unit whose length is prime to the pieces' bounds, so that they fall inside
// sequences of every kind, and the first piece ends inside a four-byte
// UTF-8 sequence or a surrogate pair. For UTF-8 the unit holds byte-order
// marks, two-, three- and four-byte sequences, broken and cut ones and runs
// of continuation bytes (after two marks at the start); for UTF-16
// surrogate pairs, lone halves of both kinds and marks. It ends with
// <requestedExecutionLevel level="asInvoker"/>.
inline QByteArray long_mixed_manifest(ManifestEncoding encoding) {
    const QByteArray tail = "<requestedExecutionLevel level=\"asInvoker\"/>";
    const auto repeated = [](const auto& unit, qsizetype size) {
        std::decay_t<decltype(unit)> out;
        while (out.size() < size) out += unit;
        out.truncate(size);
        return out;
    };
    if (encoding == ManifestEncoding::Utf8) {
        const QByteArray unit = QByteArray("<a b='\xC3\xA9\xF0\x9F\x98\x80'>\xEF\xBB\xBF\xC3<\x80\x80\x80\x80\x80\x80\xF8\xE2\x82") +
                                QByteArray(" \xE2\x82\xAC\xED\xA0\x80\xF4\x90\x80\x80\xC0\xAF\xEF\xBB\xBF\xEF\xBB\xBF") +
                                QByteArray(48, 'x') + "\xF0\x9F";  // 97 bytes
        const QByteArray marks("\xEF\xBB\xBF\xEF\xBB\xBF");
        const QByteArray head = marks + repeated(unit, kManifestPieceBytes - 2 - marks.size());
        return head + "\xF0\x9F\x98\x80" + repeated(unit, 3 << 19) + tail;
    }
    QString unit = QStringLiteral("<x y='") + QString::fromUcs4(U"\U0001F600\U00010400") + QChar(0xD800) +
                   QLatin1Char('a') + QChar(0xDC00) + QChar(0xFEFF) + QChar(0xFFFE) + QStringLiteral("'>");
    unit += QString(61 - unit.size(), QLatin1Char('z'));  // 61 code units
    // After the mark, the first piece holds kManifestPieceBytes / 2 - 1 units.
    const QString head = repeated(unit, kManifestPieceBytes / 2 - 2);
    const QString text = head + QString::fromUcs4(U"\U0001F600") + repeated(unit, 3 << 18);
    return manifest_bytes(text + QString::fromLatin1(tail), encoding);
}

}  // namespace lumen::testing
