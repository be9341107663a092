// Raw icon, bitmap and PNG resource data built in code, and a capture of
// standard output for the viewer's diagnostic lines.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QString>

namespace lumen::testing {

// An icon resource as stored in RT_ICON: a BITMAPINFOHEADER of 32 (or 24) bits
// whose height counts the XOR and AND masks, the BGRA (BGR) pixel rows bottom-up,
// each padded to four bytes, then the AND mask.
QByteArray dib_icon(int width, int height, QColor color, uint16_t bits = 32);
// The same with a palette (bits 1, 4 or 8), every pixel using entry 0: 2^bits
// entries, or `colours_used` ones named by biClrUsed when it is not 0.
QByteArray paletted_icon(int width, int height, uint16_t bits, QColor color, uint32_t colours_used = 0);
// A bitmap resource as stored in RT_BITMAP: a 24-bit BITMAPINFOHEADER and the
// pixel rows bottom-up, each padded to four bytes.
QByteArray dib_bitmap(int width, int height, QColor color);
// A 40-byte BITMAPINFOHEADER with the given fields and nothing behind it.
QByteArray info_header(int32_t width, int32_t height, uint16_t bits);
QByteArray png_image(int width, int height, QColor color);
// A plain image written by Qt's writer for `format` ("PNG", "ICO", "XPM", ...).
QByteArray encoded_image(int width, int height, QColor color, const char* format);

// Redirects file descriptor 1 while alive; text() returns what was written.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    QString text();

private:
    int saved_fd_ = -1;
    QString path_;
};

}  // namespace lumen::testing
