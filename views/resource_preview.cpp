// The image half of the viewer: decoding icon and bitmap resources through
// Qt's image readers, and the file headers that raw resource data lacks.
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QtEndian>
#include <algorithm>
#include <exception>

#include "core/constants.h"
#include "core/diagnostic.h"
#include "core/icon_file.h"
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
    const QPixmap pixmap = _create_pixmap_from_resource(resource);
    if (!pixmap.isNull()) {
        try {
            const QPixmap scaled =
                pixmap.scaled(PREVIEW_SIZE, PREVIEW_SIZE, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            if (scaled.isNull()) {
                print_diagnostic(QStringLiteral("Preview error: the image could not be scaled"));
            } else {
                preview_label->setPixmap(scaled);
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
}

}  // namespace lumen
