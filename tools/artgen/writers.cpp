/*
 * Turns images into BMP, JPEG and ICO files. Each public writer builds its whole file in memory
 * and hands it to saveBytes, and a failure there or in JPEG encoding ends the program, so callers
 * get no error back. BMP and icon code share the little-endian put helpers, the 40-byte header and
 * the row padding. An icon body is the colour rows followed by a one-bit mask; the 8-bit kind
 * first reduces its colours with medianCut and then maps each opaque pixel through nearest.
 */
#include "writers.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace art {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::uint32_t v) {
  b.push_back(v & 0xff);
  b.push_back((v >> 8) & 0xff);
}
// Low half first, so 40 is written as the bytes 28 00 00 00 in hex.
void put32(Bytes& b, std::uint32_t v) {
  put16(b, v & 0xffff);
  put16(b, v >> 16);
}

// Replaces an existing file. A short write counts as a failure just like a failed open.
void saveBytes(const Bytes& bytes, const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) != qint64(bytes.size())) {
    std::fprintf(stderr, "artgen: cannot write %s\n", qPrintable(path));
    std::exit(2);
  }
}

// The positive height means rows run bottom-up, so callers must write the last row first. Icon
// callers pass twice the picture's height, because the mask rows count too.
void putInfoHeader(Bytes& b, int width, int height, int bits, std::uint32_t imageSize) {
  put32(b, 40);
  put32(b, std::uint32_t(width));
  put32(b, std::uint32_t(height));
  put16(b, 1);
  put16(b, std::uint32_t(bits));
  put32(b, 0);  // BI_RGB
  put32(b, imageSize);
  put32(b, 0);
  put32(b, 0);
  // Zero colours used stands for the full count of the bit depth, which is why the 8-bit icon
  // writes 256 palette entries.
  put32(b, 0);
  put32(b, 0);
}

// Rounds a row up to whole 32-bit words: 18 pixels of 24 bits are 432 bits, giving 14 words or 56
// bytes, 2 of them padding.
int rowBytes(int width, int bits) { return ((width * bits + 31) / 32) * 4; }

// AND mask rows, bottom-up: a set bit lets the desktop show through.
void putAndMask(Bytes& b, const QImage& img, int alphaLimit) {
  // The leftmost pixel is the highest bit of its byte: x = 10 sets 0x20 in byte 1. Pixels with
  // alpha below alphaLimit get a set bit.
  const int n = img.width();
  const int stride = rowBytes(n, 1);
  for (int y = img.height() - 1; y >= 0; --y) {
    Bytes row(std::size_t(stride), 0);
    for (int x = 0; x < n; ++x)
      if (qAlpha(img.pixel(x, y)) < alphaLimit) row[std::size_t(x / 8)] |= std::uint8_t(0x80 >> (x % 8));
    b.insert(b.end(), row.begin(), row.end());
  }
}

// Median cut, fully ordered so the palette is the same every run.
std::vector<QRgb> medianCut(std::vector<QRgb> colours, std::size_t maxColours) {
  // Duplicates go first, so a colour counts once however many pixels use it, and a small enough
  // set is returned unchanged.
  std::sort(colours.begin(), colours.end());
  colours.erase(std::unique(colours.begin(), colours.end()), colours.end());
  if (colours.size() <= maxColours) return colours;
  std::vector<std::vector<QRgb>> boxes{colours};
  while (boxes.size() < maxColours) {
    std::size_t pick = boxes.size();
    int bestRange = 0;
    int bestChannel = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      if (boxes[i].size() < 2) continue;
      for (int c = 0; c < 3; ++c) {
        int lo = 255, hi = 0;
        for (QRgb v : boxes[i]) {
          const int ch = c == 0 ? qRed(v) : c == 1 ? qGreen(v) : qBlue(v);
          lo = std::min(lo, ch);
          hi = std::max(hi, ch);
        }
        // The strict comparison keeps the first box and channel on a tie, so the choice does not
        // vary.
        if (hi - lo > bestRange) {
          bestRange = hi - lo;
          pick = i;
          bestChannel = c;
        }
      }
    }
    if (pick == boxes.size()) break;
    auto& box = boxes[pick];
    auto key = [bestChannel](QRgb v) {
      const int ch = bestChannel == 0 ? qRed(v) : bestChannel == 1 ? qGreen(v) : qBlue(v);
      // The full colour value breaks ties between equal channel values, giving one possible order
      // although std::sort is not stable.
      return std::pair<int, QRgb>(ch, v);
    };
    std::sort(box.begin(), box.end(), [&](QRgb a, QRgb b) { return key(a) < key(b); });
    // The upper half is copied out before the box shrinks; 5 colours split into 2 and 3. The
    // push_back must stay last, as it may move the boxes and leave the reference dangling.
    std::vector<QRgb> upper(box.begin() + std::ptrdiff_t(box.size() / 2), box.end());
    box.resize(box.size() / 2);
    boxes.push_back(std::move(upper));
  }
  std::vector<QRgb> palette;
  for (const auto& box : boxes) {
    long r = 0, g = 0, b = 0;
    for (QRgb v : box) {
      r += qRed(v);
      g += qGreen(v);
      b += qBlue(v);
    }
    const long n = long(box.size());
    // Adding n / 2 rounds the mean to nearest instead of down: a sum of 5 over 2 colours gives 3.
    palette.push_back(qRgb(int((r + n / 2) / n), int((g + n / 2) / n), int((b + n / 2) / n)));
  }
  return palette;
}

// Searches from index `first` on, weighing green differences most and blue least. On a tie the
// lower index wins, and with no entries to search it returns `first`.
int nearest(const std::vector<QRgb>& palette, QRgb v, std::size_t first) {
  int best = int(first);
  int bestDist = 1 << 30;
  for (std::size_t i = first; i < palette.size(); ++i) {
    const int dr = qRed(v) - qRed(palette[i]);
    const int dg = qGreen(v) - qGreen(palette[i]);
    const int db = qBlue(v) - qBlue(palette[i]);
    const int d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
    if (d < bestDist) {
      bestDist = d;
      best = int(i);
    }
  }
  return best;
}

// The image must be square, as the width also serves as the row count.
Bytes iconImage8(const QImage& img) {
  const int n = img.width();
  std::vector<QRgb> opaque;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      if (qAlpha(img.pixel(x, y)) >= 128) opaque.push_back(img.pixel(x, y) | 0xff000000u);
  // Index 0 stays black for the transparent pixels; the rest come from the picture.
  std::vector<QRgb> palette{qRgb(0, 0, 0)};
  // 255 colours plus the reserved black make at most 256, so an index fits in one byte.
  for (QRgb c : medianCut(opaque, 255)) palette.push_back(c);
  const int stride = rowBytes(n, 8);
  Bytes b;
  // The size covers pixel and mask rows but not the palette: for n = 16 it is 256 + 64 = 320.
  putInfoHeader(b, n, 2 * n, 8, std::uint32_t(stride * n + rowBytes(n, 1) * n));
  for (int i = 0; i < 256; ++i) {
    const QRgb c = std::size_t(i) < palette.size() ? palette[std::size_t(i)] : qRgb(0, 0, 0);
    b.push_back(std::uint8_t(qBlue(c)));
    b.push_back(std::uint8_t(qGreen(c)));
    b.push_back(std::uint8_t(qRed(c)));
    b.push_back(0);
  }
  for (int y = n - 1; y >= 0; --y) {
    Bytes row(std::size_t(stride), 0);
    for (int x = 0; x < n; ++x) {
      const QRgb v = img.pixel(x, y);
      // Starting at 1 keeps opaque pixels off the entry reserved for transparent ones, even when
      // they are black.
      row[std::size_t(x)] = qAlpha(v) < 128 ? 0 : std::uint8_t(nearest(palette, v | 0xff000000u, 1));
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  putAndMask(b, img, 128);
  return b;
}

Bytes iconImage32(const QImage& img) {
  const int n = img.width();
  Bytes b;
  putInfoHeader(b, n, 2 * n, 32, std::uint32_t(4 * n * n + rowBytes(n, 1) * n));
  for (int y = n - 1; y >= 0; --y)
    for (int x = 0; x < n; ++x) {
      const QRgb v = img.pixel(x, y);
      b.push_back(std::uint8_t(qBlue(v)));
      b.push_back(std::uint8_t(qGreen(v)));
      b.push_back(std::uint8_t(qRed(v)));
      b.push_back(std::uint8_t(qAlpha(v)));
    }
  // With real alpha in the pixels, only fully transparent ones go into the mask.
  putAndMask(b, img, 1);
  return b;
}

}  // namespace

void writeBmp24(const QImage& image, const QString& path) {
  // Gives 4 bytes per pixel, which the QRgb cast on each scan line below relies on.
  const QImage img = image.convertToFormat(QImage::Format_RGB32);
  const int w = img.width();
  const int h = img.height();
  const int stride = rowBytes(w, 24);
  const std::uint32_t dataSize = std::uint32_t(stride * h);
  Bytes b;
  b.push_back('B');
  b.push_back('M');
  // File header, info header and pixels: an 18 by 19 picture takes 14 + 40 + 56 * 19 = 1118 bytes.
  put32(b, 14 + 40 + dataSize);
  put32(b, 0);
  put32(b, 14 + 40);
  putInfoHeader(b, w, h, 24, dataSize);
  for (int y = h - 1; y >= 0; --y) {
    const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < w; ++x) {
      b.push_back(std::uint8_t(qBlue(line[x])));
      b.push_back(std::uint8_t(qGreen(line[x])));
      b.push_back(std::uint8_t(qRed(line[x])));
    }
    for (int pad = w * 3; pad < stride; ++pad) b.push_back(0);
  }
  saveBytes(b, path);
}

void writeJpeg(const QImage& image, const QString& path, int quality) {
  QImage img = image.convertToFormat(QImage::Format_RGB32);
  // 3780 dots per metre is about 96 dots per inch.
  img.setDotsPerMeterX(3780);
  img.setDotsPerMeterY(3780);
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpg");
  writer.setQuality(quality);
  // Encoding into the buffer first means a failure here leaves an existing file at the path
  // untouched.
  if (!writer.write(img)) {
    std::fprintf(stderr, "artgen: JPEG encoding failed for %s: %s\n", qPrintable(path),
                 qPrintable(writer.errorString()));
    std::exit(2);
  }
  saveBytes(Bytes(data.begin(), data.end()), path);
}

void writeIco(const std::vector<IconImage>& images, const QString& path) {
  // Bodies are encoded before the directory, because its entries need their sizes and offsets.
  std::vector<Bytes> bodies;
  for (const auto& im : images) {
    const QImage img = im.image.convertToFormat(QImage::Format_ARGB32);
    bodies.push_back(im.bitsPerPixel == 8 ? iconImage8(img) : iconImage32(img));
  }
  Bytes b;
  put16(b, 0);
  put16(b, 1);  // icon
  put16(b, std::uint32_t(images.size()));
  // The first body follows the 6-byte header and the 16-byte entries, at offset 38 for two images.
  std::uint32_t offset = std::uint32_t(6 + 16 * images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const int n = images[i].image.width();
    // One byte cannot hold 256, so the format writes that size as 0.
    b.push_back(std::uint8_t(n >= 256 ? 0 : n));
    b.push_back(std::uint8_t(n >= 256 ? 0 : n));
    b.push_back(0);  // colour count: 0 for 256 colours and for true colour
    b.push_back(0);
    put16(b, 1);
    put16(b, std::uint32_t(images[i].bitsPerPixel));
    put32(b, std::uint32_t(bodies[i].size()));
    put32(b, offset);
    offset += std::uint32_t(bodies[i].size());
  }
  // Must keep the order of the entries, since the offsets were summed in that order.
  for (const auto& body : bodies) b.insert(b.end(), body.begin(), body.end());
  saveBytes(b, path);
}

}  // namespace art
