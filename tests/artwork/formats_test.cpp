// The committed pictures: file layouts, sizes and the magenta surround the window shaping relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "art_files.h"

namespace artwork {
namespace {

struct BmpSize {
  std::string file;
  int width;
  int height;
};

// These names are pieces of file names: each button has one picture per state in kStates, such as
// button_home_hover.bmp. A new entry is picked up by every test that loops over the list, and any
// button but "start" must then have a red face.
const char* const kButtons[] = {"start", "manual_update", "version_check", "settings", "update_settings",
                                "register", "home", "service", "forum", "exit"};
const char* const kStates[] = {"normal", "hover", "pressed"};

// Builds the list of 46 bitmaps with their required sizes: four backgrounds, four window signs in
// three states and ten buttons in three states.
std::vector<BmpSize> allBmps() {
  std::vector<BmpSize> v = {{"start_window.bmp", 234, 266}, {"start_bar.bmp", 181, 16},
                            {"launcher_window.bmp", 725, 604}, {"tools_window.bmp", 374, 292}};
  for (const char* sign : {"start_close", "main_minimise", "main_close", "tools_close"})
    for (const char* state : kStates) v.push_back({std::string(sign) + "_" + state + ".bmp", 18, 19});
  for (const char* button : kButtons)
    for (const char* state : kStates) v.push_back({std::string("button_") + button + "_" + state + ".bmp", 97, 34});
  return v;
}

// Checks only that the files exist. EXPECT rather than ASSERT lets one run name every missing
// file.
TEST(ArtworkFiles, EveryPictureIsCommitted) {
  std::vector<std::filesystem::path> files;
  for (const BmpSize& s : allBmps()) files.push_back(launcherArt() / s.file);
  for (const char* jpg : {"latency_window.jpg", "latency_green.jpg", "latency_red.jpg", "latency_icon.jpg"})
    files.push_back(launcherArt() / jpg);
  files.push_back(serverArt() / "quelmont.ico");
  for (const auto& f : files) EXPECT_TRUE(std::filesystem::is_regular_file(f)) << f;
}

TEST(ArtworkFiles, BmpHeadersAreExact) {
  for (const BmpSize& s : allBmps()) {
    SCOPED_TRACE(s.file);
    const Bytes b = readAll(launcherArt() / s.file);
    // The header reads below index the bytes directly, so a shorter file must end the test here.
    ASSERT_GE(b.size(), 54u);
    // Worked out from the expected width, not the stored one. For start_bar.bmp, 181 by 16, it
    // gives 544, so the whole file must be 54 + 544 * 16 = 8758 bytes, with nothing after the
    // pixels.
    const std::uint32_t stride = (std::uint32_t(s.width) * 3 + 3) / 4 * 4;
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(le32(b, 2), b.size());
    EXPECT_EQ(le32(b, 10), 54u);
    EXPECT_EQ(le32(b, 14), 40u);
    EXPECT_EQ(le32(b, 18), std::uint32_t(s.width));
    EXPECT_EQ(le32(b, 22), std::uint32_t(s.height));  // positive: rows stored bottom-up
    EXPECT_EQ(le16(b, 26), 1u);
    EXPECT_EQ(le16(b, 28), 24u);
    EXPECT_EQ(le32(b, 30), 0u);
    EXPECT_EQ(le32(b, 34), stride * std::uint32_t(s.height));
    EXPECT_EQ(b.size(), 54u + stride * std::uint32_t(s.height));
  }
}

struct Area {
  Rect rect;
  bool lightText;  // a label with light text lies here, so the picture must be dark
};

// What one background picture must satisfy. Points and rectangles are in pixels from the top left
// corner, as Bmp::at takes them, and must lie inside the picture because at does not check.
struct ShapedWindow {
  const char* file;
  int exactMagenta;  // -1: no exact number required
  // A point on the panel that must not be magenta. Without it, a picture that is magenta all over
  // could pass the corner and fill checks.
  std::array<int, 2> panelPoint;
  std::vector<Area> areas;  // controls and labels: never holes
};

const std::vector<ShapedWindow>& shapedWindows() {
  static const std::vector<ShapedWindow> windows = {
      {"start_window.bmp",
       15313,
       {117, 150},
       {{{30, 111, 152, 24}, true},
        {{30, 135, 152, 24}, true},
        {{30, 160, 152, 24}, true},
        {{31, 217, 97, 12}, true},
        {{139, 217, 56, 12}, true},
        {{193, 217, 27, 12}, true},
        {{25, 185, 181, 16}, false},
        {{195, 80, 18, 19}, false}}},
      {"launcher_window.bmp",
       -1,
       {250, 400},
       {{{39, 249, 417, 24}, true},  {{36, 270, 434, 278}, false}, {{491, 271, 79, 16}, true},
        {{491, 292, 79, 16}, true},  {{491, 313, 79, 16}, true},   {{491, 334, 79, 16}, true},
        {{601, 271, 79, 16}, true},  {{601, 292, 79, 16}, true},   {{600, 314, 79, 16}, true},
        {{601, 333, 79, 16}, true},  {{506, 355, 47, 14}, true},   {{608, 355, 31, 14}, true},
        {{641, 355, 31, 14}, true},  {{483, 377, 97, 182}, false}, {{592, 377, 97, 181}, false},
        {{622, 93, 18, 19}, false},  {{655, 93, 18, 19}, false}}},
      {"tools_window.bmp",
       -1,
       {187, 150},
       {{{26, 248, 230, 16}, true},
        {{32, 48, 96, 144}, false},
        {{160, 48, 96, 144}, false},
        {{335, 27, 18, 19}, false}}},
  };
  return windows;
}

// Magenta reachable from the picture's border through magenta neighbours.
std::vector<bool> outsideFill(const Bmp& img) {
  // Set when a pixel is queued, not when it is taken out, so each pixel enters the queue at most
  // once and the loop ends.
  std::vector<bool> seen(img.pixels.size(), false);
  std::deque<std::pair<int, int>> todo;
  // Drops positions outside the picture, pixels already seen and other colours, so the callers can
  // pass any neighbour unchecked.
  auto push = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= img.width || y >= img.height) return;
    const std::size_t i = std::size_t(y) * std::size_t(img.width) + std::size_t(x);
    if (seen[i] || !(img.pixels[i] == kMagenta)) return;
    seen[i] = true;
    todo.emplace_back(x, y);
  };
  for (int x = 0; x < img.width; ++x) {
    push(x, 0);
    push(x, img.height - 1);
  }
  for (int y = 0; y < img.height; ++y) {
    push(0, y);
    push(img.width - 1, y);
  }
  // Spreads in four directions only. Magenta that touches the outside just at a corner is not
  // reached and therefore counts as a hole.
  while (!todo.empty()) {
    const auto [x, y] = todo.front();
    todo.pop_front();
    push(x + 1, y);
    push(x - 1, y);
    push(x, y + 1);
    push(x, y - 1);
  }
  return seen;
}

TEST(ShapedWindows, MagentaSurroundsTheFrame) {
  for (const ShapedWindow& w : shapedWindows()) {
    SCOPED_TRACE(w.file);
    const Bmp img = readBmp24(launcherArt() / w.file);
    for (const auto& [x, y] : {std::pair{0, 0}, {img.width - 1, 0}, {0, img.height - 1}, {img.width - 1, img.height - 1}})
      EXPECT_EQ(img.at(x, y), kMagenta) << "corner " << x << "," << y;
    EXPECT_FALSE(img.at(w.panelPoint[0], w.panelPoint[1]) == kMagenta);

    const int magenta = countColour(img, {0, 0, img.width, img.height}, kMagenta);
    if (w.exactMagenta >= 0) {
      EXPECT_EQ(magenta, w.exactMagenta);
    }
    // Every hole must belong to the outside: a magenta pixel inside the frame would punch a hole in the window.
    const std::vector<bool> outside = outsideFill(img);
    int reached = 0;
    for (bool o : outside) reached += o;
    // The fill marks nothing but magenta, so reached can never exceed the total. A shortfall is
    // the number of enclosed pixels: 15313 in total with 15310 reached means three pixels of
    // holes.
    EXPECT_EQ(reached, magenta);
  }
}

TEST(ShapedWindows, EdgePixelsAreNotBlendedWithMagenta) {
  for (const ShapedWindow& w : shapedWindows()) {
    SCOPED_TRACE(w.file);
    const Bmp img = readBmp24(launcherArt() / w.file);
    int blended = 0;
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) {
        const Rgb c = img.at(x, y);
        // The surround itself would meet the fringe condition below, so it has to be skipped
        // first.
        if (c == kMagenta) continue;
        bool edge = false;
        for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
          const int nx = x + dx, ny = y + dy;
          // The range checks come before at in the && chain, so a pixel on the border never reads
          // a neighbour outside the picture.
          edge |= nx >= 0 && ny >= 0 && nx < img.width && ny < img.height && img.at(nx, ny) == kMagenta;
        }
        // Antialiasing against magenta leaves red and blue well above green: purple fringes.
        if (edge && std::min(c.r, c.b) > c.g + 60) ++blended;
      }
    EXPECT_EQ(blended, 0);
  }
}

TEST(ShapedWindows, ControlsLieOnThePanelAndLightTextOnDarkGround) {
  for (const ShapedWindow& w : shapedWindows()) {
    const Bmp img = readBmp24(launcherArt() / w.file);
    for (const Area& a : w.areas) {
      SCOPED_TRACE(std::string(w.file) + " at " + std::to_string(a.rect.x) + "," + std::to_string(a.rect.y));
      EXPECT_EQ(countColour(img, a.rect, kMagenta), 0);
      if (a.lightText) {
        // Luminance runs from 0 to 255, so the mean must stay below roughly a quarter of the
        // scale. It is a mean, so a few bright pixels in the area are tolerated.
        EXPECT_LT(meanLuminance(img, a.rect), 60.0);
      }
    }
  }
}

TEST(PictureButtons, HoverIsBrighterAndPressedDarkerThanNormal) {
  std::vector<std::string> bases = {"start_close", "main_minimise", "main_close", "tools_close"};
  for (const char* button : kButtons) bases.push_back(std::string("button_") + button);
  for (const std::string& base : bases) {
    SCOPED_TRACE(base);
    const Bmp normal = readBmp24(launcherArt() / (base + "_normal.bmp"));
    const Bmp hover = readBmp24(launcherArt() / (base + "_hover.bmp"));
    const Bmp pressed = readBmp24(launcherArt() / (base + "_pressed.bmp"));
    // Taken from the normal picture but used on all three states, so they must be the same size;
    // BmpHeadersAreExact checks that.
    const Rect all{0, 0, normal.width, normal.height};
    EXPECT_GT(meanLuminance(hover, all), meanLuminance(normal, all) + 3);
    EXPECT_LT(meanLuminance(pressed, all), meanLuminance(normal, all) - 3);
    // Counts cannot be negative, so a sum of zero means none of the three pictures holds magenta.
    EXPECT_EQ(countColour(normal, all, kMagenta) + countColour(hover, all, kMagenta) + countColour(pressed, all, kMagenta), 0);
  }
}

TEST(PictureButtons, StartIsBlueAndTheOthersRed) {
  for (const char* button : kButtons) {
    SCOPED_TRACE(button);
    const Bmp img = readBmp24(launcherArt() / (std::string("button_") + button + "_normal.bmp"));
    // The face of the button, left of the words.
    long r = 0, b = 0;
    // Sums 4 columns by 22 rows, 88 pixels. Comparing one sum with twice the other avoids a
    // division, which a zero sum would break.
    for (int y = 6; y < 28; ++y)
      for (int x = 4; x < 8; ++x) {
        r += img.at(x, y).r;
        b += img.at(x, y).b;
      }
    // The conversion to std::string makes this compare text; two plain char pointers would compare
    // addresses.
    if (std::string(button) == "start") {
      EXPECT_GT(b, 2 * r);
    } else {
      EXPECT_GT(r, 2 * b);
    }
  }
}

TEST(LatencyPictures, JpegSizes) {
  struct ExpectedSize {
    const char* file;
    int width, height;
  };
  for (const ExpectedSize& s : {ExpectedSize{"latency_window.jpg", 200, 192}, ExpectedSize{"latency_green.jpg", 21, 20},
                                ExpectedSize{"latency_red.jpg", 21, 20}, ExpectedSize{"latency_icon.jpg", 21, 21}}) {
    SCOPED_TRACE(s.file);
    const JpegSize size = readJpegSize(launcherArt() / s.file);
    EXPECT_EQ(size.width, s.width);
    EXPECT_EQ(size.height, s.height);
    EXPECT_TRUE(size.baseline);
    const Bytes b = readAll(launcherArt() / s.file);
    ASSERT_GE(b.size(), 2u);
    // readJpegSize stops at the frame header and would not notice a file cut off later, so the end
    // marker ff d9 is checked separately.
    EXPECT_EQ(b[b.size() - 2], 0xff);
    EXPECT_EQ(b[b.size() - 1], 0xd9);
  }
}

TEST(ServerIcon, DirectoryHoldsSixImagesInsideTheFile) {
  const Bytes b = readAll(serverArt() / "quelmont.ico");
  // The six images take 3752, 2216, 1384, 9640, 4264 and 1128 bytes, 22384 together; with the 102
  // bytes of header and directory that makes 22486.
  EXPECT_EQ(b.size(), 22486u);
  // A 6-byte header and six 16-byte entries must be present before the loop indexes into them.
  ASSERT_GE(b.size(), 6u + 6 * 16);
  EXPECT_EQ(le16(b, 0), 0u);
  EXPECT_EQ(le16(b, 2), 1u);
  ASSERT_EQ(le16(b, 4), 6u);

  std::set<std::pair<int, int>> kinds;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    // Entry 2, for example, starts at byte 38.
    const std::size_t e = 6 + 16 * std::size_t(i);
    const int n = b[e];
    const int bits = int(le16(b, e + 6));
    EXPECT_EQ(b[e + 1], n);
    EXPECT_EQ(b[e + 2], 0);  // 0 colours means 256 or true colour
    EXPECT_EQ(le16(b, e + 4), 1u);
    kinds.insert({n, bits});
    const std::uint32_t size = le32(b, e + 8), offset = le32(b, e + 12);
    ASSERT_GE(offset, 6u + 6 * 16);
    // Adding in 64 bits keeps a huge offset and size from wrapping round to a small sum that would
    // pass.
    ASSERT_LE(std::uint64_t(offset) + size, b.size());
    spans.push_back({offset, size});

    // The image itself: BITMAPINFOHEADER with doubled height, palette, colour rows and AND mask.
    EXPECT_EQ(le32(b, offset), 40u);
    EXPECT_EQ(le32(b, offset + 4), std::uint32_t(n));
    EXPECT_EQ(le32(b, offset + 8), std::uint32_t(2 * n));
    EXPECT_EQ(le16(b, offset + 12), 1u);
    EXPECT_EQ(le16(b, offset + 14), std::uint32_t(bits));
    EXPECT_EQ(le32(b, offset + 16), 0u);
    const std::uint32_t palette = bits == 8 ? 256 * 4 : 0;
    // Rows are rounded up to whole 32-bit units. A 16-pixel image at 8 bits has 16-byte colour
    // rows and 4-byte mask rows, so its size is 40 + 1024 + (16 + 4) * 16 = 1384.
    const std::uint32_t colourRow = (std::uint32_t(n) * std::uint32_t(bits) + 31) / 32 * 4;
    const std::uint32_t maskRow = (std::uint32_t(n) + 31) / 32 * 4;
    EXPECT_EQ(size, 40 + palette + (colourRow + maskRow) * std::uint32_t(n));

    // The corner is transparent and the centre opaque, in the AND mask (bottom-up rows).
    const std::uint32_t mask = offset + 40 + palette + colourRow * std::uint32_t(n);
    // Looks up a pixel counted from the top left. The leftmost pixel of a byte is its highest bit:
    // x = 10 is bit 5 of the row's second byte. A 1 means transparent.
    auto maskBit = [&](int x, int y) {
      return (b[mask + maskRow * std::uint32_t(n - 1 - y) + std::uint32_t(x / 8)] >> (7 - x % 8)) & 1;
    };
    EXPECT_EQ(maskBit(0, 0), 1);
    EXPECT_EQ(maskBit(n / 2, n / 2), 0);
    if (bits == 32) {
      // The mask and the alpha channel must agree on which pixels are fully transparent.
      int disagree = 0;
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          // Each 32-bit pixel is stored as blue, green, red, alpha, hence the + 3.
          const std::uint8_t a = b[offset + 40 + colourRow * std::uint32_t(n - 1 - y) + std::uint32_t(x) * 4 + 3];
          disagree += (a == 0) != (maskBit(x, y) == 1);
        }
      EXPECT_EQ(disagree, 0);
    }
  }
  // Repeated entries collapse in the set, so the six must be exactly these different kinds, in any
  // order.
  EXPECT_EQ(kinds, (std::set<std::pair<int, int>>{{48, 8}, {32, 8}, {16, 8}, {48, 32}, {32, 32}, {16, 32}}));
  // Sorting by offset makes it enough to compare neighbours for overlap, whatever order the
  // directory lists the images in.
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i) EXPECT_LE(spans[i - 1].first + spans[i - 1].second, spans[i].first);
}

}  // namespace
}  // namespace artwork
