// The pictures the three windows name: present in the program, of the sizes their windows
// and controls are declared with, and the tools window shaped from its magenta surround.
#include <QImage>

#include "tools_support.h"

using namespace toolstest;

namespace {

// Compares the program's pictures with a table of sizes, then checks that the tools window's mask
// follows its bitmap. The table is walked twice, first decoding each picture and then reading its
// raw bytes for the format. The Shape test opens the real window and reads the mask from its Qt
// widget.
struct Picture { const char* name; int w, h; };
const Picture pictures[] = {
    {"tools_window.bmp", 374, 292},      {"tools_close_normal.bmp", 18, 19}, {"tools_close_hover.bmp", 18, 19},
    {"tools_close_pressed.bmp", 18, 19}, {"latency_window.jpg", 200, 192},   {"latency_green.jpg", 21, 20},
    {"latency_red.jpg", 21, 20},         {"latency_icon.jpg", 21, 21},
};

// fromData recognises the format from the bytes and returns a null image on failure, so callers
// check isNull first.
QImage image_of(const char* name) {
    rt::ByteBlock bytes = rt::picture_bytes(name);
    return QImage::fromData(QByteArray::fromStdString(bytes));
}

TEST(Pictures, EachNamedPictureIsThereWithItsSize) {
    for (const Picture& p : pictures) {
        QImage img = image_of(p.name);
        ASSERT_FALSE(img.isNull()) << p.name << " is missing or unreadable";
        EXPECT_EQ(img.width(), p.w) << p.name;
        EXPECT_EQ(img.height(), p.h) << p.name;
    }
    // The formats as named: BMPs of 24 bits per pixel, the rest JPEG.
    for (const Picture& p : pictures) {
        rt::ByteBlock b = rt::picture_bytes(p.name);
        if (std::string(p.name).ends_with(".bmp")) {
            ASSERT_GT(b.size(), 30u) << p.name;
            EXPECT_EQ(b.substr(0, 2), "BM") << p.name;
            // A BMP header keeps the bit depth at offset 28, low byte first: 24 and 0 give 24. The
            // casts stop bytes above 127 from turning negative.
            EXPECT_EQ(static_cast<unsigned char>(b[28]) | static_cast<unsigned char>(b[29]) << 8, 24) << p.name;
        } else {
            EXPECT_EQ(b.substr(0, 2), "\xFF\xD8") << p.name;
        }
    }
}

class Shape : public GameTest {};

TEST_F(Shape, ToolsWindowTakesTheOutlineOfItsFrame) {
    QImage img = image_of("tools_window.bmp");
    ASSERT_FALSE(img.isNull());
    // pixel() includes alpha in the top byte, which the mask drops.
    ASSERT_EQ(img.pixel(0, 0) & 0xFFFFFF, 0xFF00FFu) << "the corner lies in the magenta surround";
    rt::open_window(orvessa::ToolsWindow, false);
    QWidget* win = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->objectName() == "ToolsWindow") win = top;
    ASSERT_NE(win, nullptr);
    QRegion mask = win->mask();
    ASSERT_FALSE(mask.isEmpty());
    EXPECT_FALSE(mask.contains(QPoint(0, 0)));
    // The centre of the 374 by 292 picture.
    EXPECT_TRUE(mask.contains(QPoint(187, 146)));
    for (const char* button : {"按钮1", "按钮6", "按钮3", "按钮5", "按钮2", "按钮7", "按钮4", "图形按钮1"}) {
        rt::Rect r = seam::geometry(tools_id, button);
        rt::Rect w = seam::geometry(tools_id);
        // Subtracting the window's corner turns the button's centre into mask coordinates.
        EXPECT_TRUE(mask.contains(QPoint(r.x - w.x + r.w / 2, r.y - w.y + r.h / 2))) << button << " lies on the panel";
    }
}

}  // namespace
