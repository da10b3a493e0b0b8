#pragma once
// Readers for the committed picture files, written from the file formats, not from the generator.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace artwork {

using Bytes = std::vector<std::uint8_t>;

std::filesystem::path launcherArt();
std::filesystem::path serverArt();
Bytes readAll(const std::filesystem::path& file);

std::uint32_t le16(const Bytes& b, std::size_t at);
std::uint32_t le32(const Bytes& b, std::size_t at);

struct Rgb {
  std::uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
  double luminance() const { return 0.299 * r + 0.587 * g + 0.114 * b; }
};
constexpr Rgb kMagenta{0xff, 0x00, 0xff};

// A 24-bit uncompressed BMP; throws std::runtime_error on any other layout.
struct Bmp {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;  // top row first
  Rgb at(int x, int y) const { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};
Bmp readBmp24(const std::filesystem::path& file);

struct Rect {
  int x, y, w, h;
};
double meanLuminance(const Bmp& img, Rect r);
int countColour(const Bmp& img, Rect r, Rgb c);

// Width and height from the first start-of-frame marker; `baseline` tells SOF0 from the others.
struct JpegSize {
  int width = 0;
  int height = 0;
  bool baseline = false;
};
JpegSize readJpegSize(const std::filesystem::path& file);

}  // namespace artwork
