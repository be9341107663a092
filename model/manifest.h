// The application manifest, kept as the resource's bytes (a slice of the
// document's image) with their encoding: a hostile manifest can be tens of
// MiB, twice that as a QString, so text is decoded only where it is shown,
// written or read.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <functional>

namespace lumen {

enum class ManifestEncoding { Utf8, Utf16LE, Utf16BE };

// The bytes decoded at a time: a piece of text stays a few MB however long
// the manifest is.
constexpr qsizetype kManifestPieceBytes = 1 << 20;

struct ManifestInfo {
    QByteArray data;  // the resource's bytes, byte-order mark and all
    ManifestEncoding encoding = ManifestEncoding::Utf8;
    qsizetype text_size = 0;            // the decoded text's length in UTF-16 code units
    QString requested_execution_level;  // empty when the manifest names none

    // The decoded text handed to `piece` in order, a piece of about
    // `piece_bytes` bytes (at least 1) at a time, never half of a surrogate
    // pair; the pieces joined are the text.
    void for_each_text_piece(const std::function<void(QStringView)>& piece,
                             qsizetype piece_bytes = kManifestPieceBytes) const;
    // The text's first `characters` code units (all of it when shorter),
    // decoding only the bytes they take.
    QString text_start(qsizetype characters) const;
};

// The manifest in `data`: UTF-8 (a UTF-8 byte-order mark is skipped), or
// UTF-16 of the order a byte-order mark gives; its text's length, and the
// level attribute of its first requestedExecutionLevel element (any
// namespace prefix, names compared without ASCII case), read from the bytes
// in time linear in them.
ManifestInfo parse_manifest(const QByteArray& data);

}  // namespace lumen
