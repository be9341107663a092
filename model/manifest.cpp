#include "model/manifest.h"

#include <QStringDecoder>

namespace lumen {
namespace {

// The bytes decoded at a time for the start of the text.
constexpr qsizetype kStartPieceBytes = 64 << 10;

bool utf16(ManifestEncoding encoding) { return encoding != ManifestEncoding::Utf8; }

bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Whether UTF-8 decoding can start afresh at data[at] and give what decoding
// from further back gives there: no sequence runs across it, as none is
// longer than four bytes.
bool utf8_piece_starts_at(QByteArrayView data, qsizetype at) {
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(data[i]); };
    return !continuation(byte(at)) ||
           (at >= 3 && continuation(byte(at - 1)) && continuation(byte(at - 2)) && continuation(byte(at - 3)));
}

// A piece of UTF-8 after the first: QString::fromUtf8 drops a byte-order
// mark that starts its input, but inside the text one is a character.
QString utf8_later_piece(QByteArrayView piece) {
    QString text;
    while (piece.startsWith("\xEF\xBB\xBF")) {
        text += QChar(QChar::ByteOrderMark);
        piece = piece.sliced(3);
    }
    return text + QString::fromUtf8(piece);
}

// Decodes the bytes about `piece_bytes` at a time, handing each piece to
// `take` (a high surrogate that ends a piece waits for the next one) until
// it returns false or the bytes end. The pieces joined are the text the
// whole would decode to: UTF-8 through QString::fromUtf8 after the mark,
// which drops one more mark, UTF-16 through one decoder, which takes the
// byte order from the mark and drops it.
void decode_pieces(const ManifestInfo& manifest, qsizetype piece_bytes, const std::function<bool(QStringView)>& take) {
    const QByteArrayView data(manifest.data);
    QStringDecoder utf16_decoder(QStringDecoder::Utf16);
    qsizetype at = !utf16(manifest.encoding) && data.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    const qsizetype first = at;
    QString held;  // a high surrogate from the end of the last piece
    while (at < data.size()) {
        qsizetype end = std::min(at + piece_bytes, data.size());
        QString piece = held;
        held.clear();
        if (utf16(manifest.encoding)) {
            piece += utf16_decoder.decode(data.sliced(at, end - at));
        } else {
            while (end < data.size() && !utf8_piece_starts_at(data, end)) ++end;
            const QByteArrayView bytes = data.sliced(at, end - at);
            piece += at == first ? QString::fromUtf8(bytes) : utf8_later_piece(bytes);
        }
        at = end;
        if (!piece.isEmpty() && piece.back().isHighSurrogate()) {
            held = piece.back();
            piece.chop(1);
        }
        if (!piece.isEmpty() && !take(piece)) return;
    }
    if (!held.isEmpty()) take(held);
}

// The text's code units as the level scan reads them, straight from the
// bytes: a UTF-8 byte or a UTF-16 unit, every non-ASCII one read as U+FFFD
// (the names, blanks and marks the scan looks for are all ASCII, and in
// UTF-8 no byte of a longer sequence is one).
class Units {
public:
    explicit Units(const ManifestInfo& m)
        : bytes_(m.data.constData()), encoding_(m.encoding) {
        if (utf16(encoding_)) {
            begin_ = 2;
            size_ = std::max<qsizetype>(m.data.size() - 2, 0) / 2;
        } else {
            begin_ = m.data.startsWith("\xEF\xBB\xBF") ? 3 : 0;
            size_ = m.data.size() - begin_;
        }
    }
    qsizetype size() const { return size_; }
    char16_t operator[](qsizetype i) const {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes_ + begin_);
        char16_t u = 0;
        switch (encoding_) {
            case ManifestEncoding::Utf8: u = b[i]; break;
            case ManifestEncoding::Utf16LE: u = char16_t(b[2 * i] | b[2 * i + 1] << 8); break;
            case ManifestEncoding::Utf16BE: u = char16_t(b[2 * i] << 8 | b[2 * i + 1]); break;
        }
        return u < 0x80 ? u : u'\uFFFD';
    }
    // The text of the units [from, to).
    QString text(qsizetype from, qsizetype to) const {
        const QByteArrayView bytes(bytes_ + begin_, size_ * (utf16(encoding_) ? 2 : 1));
        if (!utf16(encoding_)) return utf8_later_piece(bytes.sliced(from, to - from));
        QStringDecoder decoder(encoding_ == ManifestEncoding::Utf16LE ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE,
                               QStringDecoder::Flag::ConvertInitialBom);
        return decoder.decode(bytes.sliced(2 * from, 2 * (to - from)));
    }

private:
    const char* bytes_;
    ManifestEncoding encoding_;
    qsizetype begin_ = 0;
    qsizetype size_ = 0;
};

char16_t ascii_lower(char16_t u) { return u >= 'A' && u <= 'Z' ? char16_t(u + ('a' - 'A')) : u; }

// The first place in [from, limit) where `name` (lower case) stands whole,
// ASCII letters compared without case; -1 when there is none.
qsizetype find(const Units& text, QLatin1StringView name, qsizetype from, qsizetype limit) {
    for (qsizetype at = from; at + name.size() <= limit; ++at) {
        qsizetype k = 0;
        while (k < name.size() && ascii_lower(text[at + k]) == char16_t(name[k].unicode())) ++k;
        if (k == name.size()) return at;
    }
    return -1;
}

qsizetype find(const Units& text, char16_t c, qsizetype from) {
    for (qsizetype at = from; at < text.size(); ++at)
        if (text[at] == c) return at;
    return -1;
}

bool word_char(char16_t u) {
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}
bool space(char16_t u) { return u == ' ' || u == '\t' || u == '\n' || u == '\r' || u == '\f' || u == '\v'; }
bool quote(char16_t u) { return u == '"' || u == '\''; }

// Whether text[at] starts an element name ending at `name_at`: "<", blanks,
// an optional "prefix:" of word characters, dots and hyphens.
bool element_start_before(const Units& text, qsizetype name_at) {
    qsizetype p = name_at;
    if (p > 0 && text[p - 1] == ':') {
        qsizetype q = p - 1;
        while (q > 0 && (word_char(text[q - 1]) || text[q - 1] == '.' || text[q - 1] == '-')) --q;
        if (q < p - 1) p = q;
    }
    while (p > 0 && space(text[p - 1])) --p;
    return p > 0 && text[p - 1] == '<';
}

// The value of the first `level` attribute (a whole word, "=", a quoted
// value) in text[from, end); nothing when there is none.
std::optional<QString> level_attribute(const Units& text, qsizetype from, qsizetype end) {
    const QLatin1StringView level("level");
    for (qsizetype at = find(text, level, from, end); at >= 0; at = find(text, level, at + 1, end)) {
        if (at > 0 && word_char(text[at - 1])) continue;
        qsizetype p = at + level.size();
        while (p < text.size() && space(text[p])) ++p;
        if (p >= text.size() || text[p] != '=') continue;
        ++p;
        while (p < text.size() && space(text[p])) ++p;
        if (p >= text.size() || !quote(text[p])) continue;
        // The value runs to the next quote of either kind, as far as it is.
        qsizetype close = p + 1;
        while (close < text.size() && !quote(text[close])) ++close;
        if (close >= text.size()) return std::nullopt;  // no quote follows, so none would close a later value
        return text.text(p + 1, close);
    }
    return std::nullopt;
}

// The requestedExecutionLevel element's level, read in one pass: each
// element name found is followed to the end of its tag (the next ">"), and
// a tag without the attribute rules out every later name before that ">".
std::optional<QString> requested_execution_level(const Units& text) {
    const QLatin1StringView name("requestedexecutionlevel");
    qsizetype searched_to = 0;  // level attributes before this were looked for already
    for (qsizetype at = find(text, name, 0, text.size()); at >= 0; at = find(text, name, at + 1, text.size())) {
        const qsizetype after = at + name.size();
        if (after < text.size() && word_char(text[after])) continue;
        if (!element_start_before(text, at)) continue;
        if (after < searched_to) continue;  // the same tag as a name that had no attribute
        qsizetype tag_end = find(text, u'>', after);
        if (tag_end < 0) tag_end = text.size();
        if (const auto level = level_attribute(text, after, tag_end)) return level;
        searched_to = tag_end;
    }
    return std::nullopt;
}

}  // namespace

void ManifestInfo::for_each_text_piece(const std::function<void(QStringView)>& piece, qsizetype piece_bytes) const {
    decode_pieces(*this, std::max<qsizetype>(piece_bytes, 1), [&](QStringView text) {
        piece(text);
        return true;
    });
}

QString ManifestInfo::text_start(qsizetype characters) const {
    QString start;
    decode_pieces(*this, kStartPieceBytes, [&](QStringView text) {
        start += text.first(std::min(text.size(), characters - start.size()));
        return start.size() < characters;
    });
    return start;
}

ManifestInfo parse_manifest(const QByteArray& data) {
    ManifestInfo manifest;
    manifest.data = data;
    if (data.startsWith("\xFF\xFE")) manifest.encoding = ManifestEncoding::Utf16LE;
    else if (data.startsWith("\xFE\xFF")) manifest.encoding = ManifestEncoding::Utf16BE;
    decode_pieces(manifest, kManifestPieceBytes, [&](QStringView text) {
        manifest.text_size += text.size();
        return true;
    });
    if (const auto level = requested_execution_level(Units(manifest))) manifest.requested_execution_level = *level;
    return manifest;
}

}  // namespace lumen
