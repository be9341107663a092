// An RT_ICON resource holds one image (a device-independent bitmap with its
// masks, or a PNG) without the icon directory that begins an .ico file.
#pragma once

#include <QByteArray>

namespace lumen {

// `data` behind a 22-byte icon directory with one entry, whose width, height,
// colour count and bits per pixel come from the image's own header: the
// BITMAPINFOHEADER of a bitmap (its height counts both masks) or the IHDR
// chunk of a PNG. Data that is neither gets a 256x256, 32-bit entry. The entry
// gives the data's length and offset 22.
QByteArray icon_file(const QByteArray& data);

}  // namespace lumen
