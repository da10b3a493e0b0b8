/*
 * Picks header fields out of the raw bytes by offset, so the tests can judge a picture without an
 * image library. Both format readers load the whole file through readAll and throw
 * std::runtime_error when the layout is not the expected one. readBmp24 turns its file into pixels
 * that meanLuminance and countColour then measure; those two do no bounds check, so the caller
 * must keep the rectangle inside the picture.
 */
#include "art_files.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace artwork {

std::filesystem::path launcherArt() { return std::filesystem::path(ART_SOURCE_DIR) / "launcher" / "art"; }
std::filesystem::path serverArt() { return std::filesystem::path(ART_SOURCE_DIR) / "server" / "art"; }

Bytes readAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + file.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uint32_t le16(const Bytes& b, std::size_t at) {
  if (at + 2 > b.size()) throw std::runtime_error("read past the end");
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8;
}

// Both halves go through le16, so a field cut off by the end of the file throws too. Bytes 36 00
// 00 00 give 54.
std::uint32_t le32(const Bytes& b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

Bmp readBmp24(const std::filesystem::path& file) {
  const Bytes b = readAll(file);
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') throw std::runtime_error(file.string() + ": not a BMP");
  if (le32(b, 14) != 40) throw std::runtime_error(file.string() + ": not BITMAPINFOHEADER");
  if (le16(b, 28) != 24 || le32(b, 30) != 0) throw std::runtime_error(file.string() + ": not 24 bpp uncompressed");
  Bmp img;
  img.width = int(le32(b, 18));
  img.height = int(std::int32_t(le32(b, 22)));
  // A negative height would mean rows stored top-down, which the row flip below would turn upside
  // down.
  if (img.width <= 0 || img.height <= 0) throw std::runtime_error(file.string() + ": not a bottom-up bitmap");
  // BMP rows are padded to a multiple of four bytes: 181 pixels take 543 bytes, stored as 544.
  const std::size_t stride = (std::size_t(img.width) * 3 + 3) / 4 * 4;
  const std::size_t offset = le32(b, 10);
  if (offset + stride * std::size_t(img.height) > b.size()) throw std::runtime_error(file.string() + ": truncated");
  img.pixels.resize(std::size_t(img.width) * std::size_t(img.height));
  for (int y = 0; y < img.height; ++y) {
    const std::size_t row = offset + stride * std::size_t(img.height - 1 - y);
    for (int x = 0; x < img.width; ++x) {
      const std::size_t p = row + std::size_t(x) * 3;
      // The file stores blue, green, red.
      img.pixels[std::size_t(y) * std::size_t(img.width) + std::size_t(x)] = Rgb{b[p + 2], b[p + 1], b[p]};
    }
  }
  return img;
}

double meanLuminance(const Bmp& img, Rect r) {
  double sum = 0;
  for (int y = r.y; y < r.y + r.h; ++y)
    for (int x = r.x; x < r.x + r.w; ++x) sum += img.at(x, y).luminance();
  // A rectangle without area gives NaN here, not zero.
  return sum / (r.w * r.h);
}

int countColour(const Bmp& img, Rect r, Rgb c) {
  int n = 0;
  for (int y = r.y; y < r.y + r.h; ++y)
    for (int x = r.x; x < r.x + r.w; ++x) n += img.at(x, y) == c;
  return n;
}

JpegSize readJpegSize(const std::filesystem::path& file) {
  const Bytes b = readAll(file);
  if (b.size() < 4 || b[0] != 0xff || b[1] != 0xd8) throw std::runtime_error(file.string() + ": no JPEG start marker");
  std::size_t i = 2;
  while (i + 4 <= b.size()) {
    if (b[i] != 0xff) throw std::runtime_error(file.string() + ": marker expected");
    const std::uint8_t m = b[i + 1];
    const std::size_t len = std::size_t(b[i + 2]) << 8 | b[i + 3];
    // 0xc4, 0xc8 and 0xcc lie in the same range but do not start a frame.
    const bool sof = m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc;
    if (sof) {
      // The width ends nine bytes after the marker starts; a shorter rest ends in the throw below.
      if (i + 9 > b.size()) break;
      JpegSize s;
      s.height = int(b[i + 5]) << 8 | b[i + 6];
      s.width = int(b[i + 7]) << 8 | b[i + 8];
      s.baseline = m == 0xc0;
      return s;
    }
    // The length counts its own two bytes but not the marker: a segment at 2 with length 16 puts
    // the next marker at 20.
    i += 2 + len;
  }
  throw std::runtime_error(file.string() + ": no start-of-frame marker");
}

}  // namespace artwork
