#pragma once
// File writers: BMP and ICO are written byte by byte so their layout is exact.
#include <QImage>
#include <QString>
#include <vector>

namespace art {

// 24-bit uncompressed Windows BMP (BITMAPINFOHEADER, bottom-up, rows padded to 4 bytes).
void writeBmp24(const QImage& image, const QString& path);

// Baseline JPEG through Qt's writer, with fixed density so the bytes do not depend on the screen.
void writeJpeg(const QImage& image, const QString& path, int quality);

// One square image of an icon, drawn with straight (not premultiplied) alpha.
struct IconImage {
  QImage image;  // Format_ARGB32
  int bitsPerPixel;  // 8 (256-colour palette) or 32
};
void writeIco(const std::vector<IconImage>& images, const QString& path);

}  // namespace art
