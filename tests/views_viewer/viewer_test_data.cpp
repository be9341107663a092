/*
 * Builds icon, bitmap and image bytes in memory for the viewer's tests, and captures standard
 * output in a temporary file. The raw builders start from the same 40-byte header and append their
 * rows themselves, while the encoded images are painted as a QImage and go through Qt's writers.
 * The capture swaps descriptor 1 in its constructor and puts it back in its destructor; stdio is
 * flushed around each swap so that buffered text lands on the right side of it.
 */
#include "viewer_test_data.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QtEndian>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace lumen::testing {

QByteArray info_header(int32_t width, int32_t height, uint16_t bits) {
    QByteArray header(40, '\0');
    qToLittleEndian<uint32_t>(40, header.data());
    qToLittleEndian<int32_t>(width, header.data() + 4);
    qToLittleEndian<int32_t>(height, header.data() + 8);
    qToLittleEndian<uint16_t>(1, header.data() + 12);
    qToLittleEndian<uint16_t>(bits, header.data() + 14);
    return header;
}

QByteArray dib_icon(int width, int height, QColor color, uint16_t bits) {
    QByteArray data = info_header(width, height * 2, bits);
    // Rows are rounded up to whole 32-bit words: 3 pixels at 24 bits are 72 bits, so (72 + 31) /
    // 32 = 3 words, 12 bytes.
    const int pixel_row = ((width * bits + 31) / 32) * 4;
    for (int y = 0; y < height; ++y) {
        QByteArray line;
        for (int x = 0; x < width; ++x) {
            line.append(char(color.blue())).append(char(color.green())).append(char(color.red()));
            if (bits == 32) line.append(char(0xFF));
        }
        data.append(line).append(QByteArray(pixel_row - line.size(), '\0'));
    }
    // The mask has one bit per pixel with the same rounding: 33 pixels need 2 words, 8 bytes.
    const int mask_row = ((width + 31) / 32) * 4;
    data.append(QByteArray(mask_row * height, '\0'));  // all pixels opaque
    return data;
}

QByteArray paletted_icon(int width, int height, uint16_t bits, QColor color, uint32_t colours_used) {
    QByteArray data = info_header(width, height * 2, bits);
    qToLittleEndian<uint32_t>(colours_used, data.data() + 32);
    const int entries = colours_used != 0 ? int(colours_used) : 1 << bits;
    for (int i = 0; i < entries; ++i) {
        data.append(char(color.blue())).append(char(color.green())).append(char(color.red())).append('\0');
    }
    const int pixel_row = ((width * bits + 31) / 32) * 4;
    data.append(QByteArray(pixel_row * height, '\0'));
    const int mask_row = ((width + 31) / 32) * 4;
    data.append(QByteArray(mask_row * height, '\0'));
    return data;
}

QByteArray dib_bitmap(int width, int height, QColor color) {
    QByteArray data = info_header(width, height, 24);
    const int row = ((width * 3 + 3) / 4) * 4;
    for (int y = 0; y < height; ++y) {
        QByteArray line;
        for (int x = 0; x < width; ++x) line.append(char(color.blue())).append(char(color.green())).append(char(color.red()));
        line.append(QByteArray(row - line.size(), '\0'));
        data.append(line);
    }
    return data;
}

QByteArray encoded_image(int width, int height, QColor color, const char* format) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QByteArray png_image(int width, int height, QColor color) { return encoded_image(width, height, color, "PNG"); }

StdoutCapture::StdoutCapture() {
    std::fflush(stdout);
    // The process id keeps test programs that run at once from sharing a file.
    path_ = QDir::temp().filePath(QStringLiteral("lumen_stdout_%1.txt").arg(getpid()));
    const int fd = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The old descriptor must be duplicated before dup2 replaces it, or the destructor would have
    // nothing to restore.
    saved_fd_ = ::dup(1);
    ::dup2(fd, 1);
    ::close(fd);
}

StdoutCapture::~StdoutCapture() {
    std::fflush(stdout);
    if (saved_fd_ >= 0) {
        ::dup2(saved_fd_, 1);
        ::close(saved_fd_);
    }
    QFile::remove(path_);
}

QString StdoutCapture::text() {
    // Text still in stdio's buffer has not reached the file, so it is flushed before the read.
    std::fflush(stdout);
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromLocal8Bit(file.readAll());
}

}  // namespace lumen::testing
