// The image half of the viewer: decoding icon and bitmap resources through
// Qt's image readers, and the file headers that raw resource data lacks.
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStringList>
#include <QtEndian>
#include <algorithm>
#include <exception>

#include "core/byte_view.h"
#include "core/constants.h"
#include "core/diagnostic.h"
#include "core/icon_file.h"
#include "model/manifest.h"
#include "model/version_info.h"
#include "views/box_text.h"
#include "views/resource_viewer.h"

namespace lumen {
namespace {

constexpr int PREVIEW_SIZE = 380;
constexpr int BMP_HEADER_SIZE = 14;
constexpr int BMP_PIXEL_OFFSET = 54;

// A length as a 32-bit header field; data beyond 4 GiB cannot be described and saturates.
uint32_t length_field(qsizetype length) {
    return uint32_t(std::min<qsizetype>(length, qsizetype(UINT32_MAX)));
}

void put32(QByteArray& bytes, int offset, uint32_t value) {
    qToLittleEndian(value, bytes.data() + offset);
}

// The readers resource images go through. Content that names another of Qt's
// readers is no image here: the SVG reader, for one, spends seconds on every
// few kilobytes of hostile data.
bool is_resource_image_format(const QByteArray& format) {
    return format == "png" || format == "bmp" || format == "ico";
}

// Decodes `bytes` with the reader for `format`, or the one the content names
// when `format` is empty. On failure `error` gets the reader's explanation.
QImage decode(const QByteArray& bytes, QByteArray format, QString& error) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    if (format.isEmpty()) {
        format = QImageReader::imageFormat(&buffer);
        buffer.seek(0);
        if (!is_resource_image_format(format)) {
            error = QStringLiteral("not a PNG, BMP or ICO image");
            return QImage();
        }
    }
    QImageReader reader(&buffer, format);
    reader.setAutoDetectImageFormat(false);
    QImage image = reader.read();
    if (image.isNull()) error = reader.errorString();
    return image;
}

// Bits per pixel as the resource stores them, read from its own header
// (PNG IHDR, a device-independent bitmap's info header, or an icon file's
// first entry); `decoded` stands in for data none of them describes.
int stored_bit_depth(const QByteArray& data, const QImage& decoded) {
    const ByteView bytes(data);
    if (data.startsWith("\x89PNG\r\n\x1a\n") && bytes.has(24, 2)) {
        const int bits = bytes.data()[24];
        switch (bytes.data()[25]) {
        case 0: case 3: return bits;
        case 2: return bits * 3;
        case 4: return bits * 2;
        case 6: return bits * 4;
        default: break;
        }
    } else if (const auto header = bytes.u32(0); header && (*header == 12 || (*header >= 40 && *header <= 124))) {
        // BITMAPCOREHEADER keeps the count at 10, the later info headers at 14.
        if (const auto count = bytes.u16(*header == 12 ? 10 : 14); count && *count > 0 && *count <= 64) return *count;
    } else if (bytes.u16(0) == uint16_t(0) && bytes.u16(2) == uint16_t(1)) {
        if (const auto count = bytes.u16(12); count && *count > 0 && *count <= 64) return *count;
    }
    return decoded.depth();
}

}  // namespace

QByteArray ResourceViewer::_add_ico_header(const QByteArray& data) { return icon_file(data); }

QByteArray ResourceViewer::_add_bmp_header(const QByteArray& data) {
    QByteArray bytes(BMP_HEADER_SIZE, '\0');
    bytes[0] = 'B';
    bytes[1] = 'M';
    put32(bytes, 2, length_field(data.size() + BMP_HEADER_SIZE));
    put32(bytes, 10, BMP_PIXEL_OFFSET);
    return bytes + data;
}

QPixmap ResourceViewer::_create_pixmap_from_resource(const ResourceEntry& resource) {
    QString error;
    try {
        QImage image;
        if (resource.resource_type == uint64_t(RT_ICON)) {
            // An icon stored as PNG decodes as it is; a device-independent bitmap needs the directory.
            image = decode(resource.data, QByteArray(), error);
            if (image.isNull()) image = decode(_add_ico_header(resource.data), "ico", error);
        } else if (resource.resource_type == uint64_t(RT_BITMAP)) {
            image = decode(_add_bmp_header(resource.data), "bmp", error);
        } else {
            return QPixmap();
        }
        if (image.isNull()) {
            print_diagnostic(QStringLiteral("Pixmap creation error: %1").arg(error));
            return QPixmap();
        }
        return QPixmap::fromImage(image);
    } catch (const std::exception& failure) {
        print_diagnostic(QStringLiteral("Pixmap creation error: %1").arg(QString::fromLocal8Bit(failure.what())));
        return QPixmap();
    }
}

void ResourceViewer::_update_preview(const ResourceEntry& resource) {
    preview_text->hide();
    preview_text->clear();
    preview_info->hide();
    const QPixmap pixmap = _create_pixmap_from_resource(resource);
    if (!pixmap.isNull()) {
        try {
            // Shown at its own size; one larger than the preview is reduced to fit, never enlarged.
            const bool fits = pixmap.width() <= PREVIEW_SIZE && pixmap.height() <= PREVIEW_SIZE;
            const QPixmap shown =
                fits ? pixmap
                     : pixmap.scaled(PREVIEW_SIZE, PREVIEW_SIZE, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            if (shown.isNull()) {
                print_diagnostic(QStringLiteral("Preview error: the image could not be scaled"));
            } else {
                preview_label->setPixmap(shown);
                const int depth = stored_bit_depth(resource.data, pixmap.toImage());
                QString info = QStringLiteral("%1 x %2 pixels, %3-bit")
                                   .arg(QString::number(pixmap.width()), QString::number(pixmap.height()),
                                        QString::number(depth));
                if (!fits) {
                    info += QStringLiteral(", shown at %1 x %2")
                                .arg(QString::number(shown.width()), QString::number(shown.height()));
                }
                preview_info->setText(info);
                preview_info->show();
                return;
            }
        } catch (const std::exception& failure) {
            print_diagnostic(QStringLiteral("Preview error: %1").arg(QString::fromLocal8Bit(failure.what())));
        }
    }
    preview_label->clear();
    preview_label->setText(QStringLiteral("%1\n\nID: %2\nSize: %3 bytes")
                               .arg(resource.type_name(), QString::number(resource.resource_id),
                                    QString::number(resource.size)));
    show_preview_text(resource);
}

void ResourceViewer::show_preview_text(const ResourceEntry& resource) {
    QString text;
    if (resource.resource_type == uint64_t(RT_MANIFEST)) {
        text = box_text(parse_manifest(resource.data));
    } else if (resource.resource_type == uint64_t(RT_VERSION)) {
        const std::optional<VersionInfo> version = parse_version_info(resource.data);
        if (!version) return;
        QStringList lines;
        if (version->file_version) lines << QStringLiteral("File version (fixed): %1").arg(*version->file_version);
        if (version->product_version) {
            lines << QStringLiteral("Product version (fixed): %1").arg(*version->product_version);
        }
        QString table;
        for (const VersionString& entry : version->strings) {
            if (entry.table != table) {
                table = entry.table;
                lines << QString() << QStringLiteral("String table %1").arg(table);
            }
            lines << QStringLiteral("  %1: %2").arg(entry.key, entry.value);
        }
        text = lines.join(QLatin1Char('\n'));
    }
    if (text.isEmpty()) return;
    preview_text->setPlainText(text);
    preview_text->show();
}

}  // namespace lumen
