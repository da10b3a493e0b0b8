// LatencyWindow: pings the typed address every two seconds and shows the time, a word and a light.
#include "launcher/launcher.h"

namespace orvessa {

using namespace rt;

namespace latency_window {
enum : ControlId {
    // The ids count up in list order, so 外网断图片框 is 0x16010002 and 时钟1 is 0x1601000E. The other
    // windows start from the same number, so an id means something only together with its window,
    // and moving a name here renumbers those after it.
    外网通图片框 = 0x16010001, 外网断图片框, 外网文字显示框, 图片框1, 延迟显示框, 暂停按钮, 设置按钮, 关闭按钮,
    隐藏按钮, 分组框1, IP地址框, 时钟开关, 按钮1, 时钟1,
};
}
using namespace latency_window;

void on_latency_window_created();
void on_latency_timer();
void on_latency_pause_pressed(int x, int y, int keys);
void on_latency_close_pressed(int x, int y, int keys);

// Used by the declaration and again on resume, so a resumed timer keeps the pace it started with.
constexpr int latency_interval = 2000;
constexpr int latency_timeout = 2000;

// The two lights share the rectangle {8, 4, 21, 20}, and measure() switches only the red one; the
// green one stays as declared.
const WindowDecl LatencyWindow{
    .id = 0x5201006a,
    .self = 0x0601006b,
    .name = "LatencyWindow",
    .frame = Frame::none,
    .rect = {50, 50, 200, 120},
    .picture = "latency_window.jpg",   // 200x192: the window shows its top rows
    .events = {{Event::created, on_latency_window_created}},
    .controls = {
        {.id = 外网通图片框, .name = "外网通图片框", .kind = Kind::PictureBox, .rect = {8, 4, 21, 20},
         .picture = "latency_green.jpg"},
        {.id = 外网断图片框, .name = "外网断图片框", .kind = Kind::PictureBox, .rect = {8, 4, 21, 20},
         .visible = false, .picture = "latency_red.jpg"},
        {.id = 外网文字显示框, .name = "外网文字显示框", .kind = Kind::Label, .rect = {32, 5, 30, 18},
         .colour = Colour{0, 255, 255}, .background = Colour{0, 0, 0}},
        {.id = 图片框1, .name = "图片框1", .kind = Kind::PictureBox, .rect = {66, 3, 21, 21},
         .picture = "latency_icon.jpg"},
        {.id = 延迟显示框, .name = "延迟显示框", .kind = Kind::Label, .rect = {90, 5, 30, 18},
         .colour = Colour{0, 255, 255}, .background = Colour{0, 0, 0}},
        {.id = 暂停按钮, .name = "暂停按钮", .kind = Kind::TransparentLabel, .rect = {130, 4, 21, 20},
         .hand_cursor = true, .events = {{Event::left_button_pressed, on_latency_pause_pressed}}},
        {.id = 设置按钮, .name = "设置按钮", .kind = Kind::TransparentLabel, .rect = {152, 4, 21, 20},
         .hand_cursor = true},
        {.id = 关闭按钮, .name = "关闭按钮", .kind = Kind::TransparentLabel, .rect = {174, 4, 21, 20},
         .hand_cursor = true, .events = {{Event::left_button_pressed, on_latency_close_pressed}}},
        {.id = 隐藏按钮, .name = "隐藏按钮", .kind = Kind::TransparentLabel, .rect = {0, 0, 8, 25},
         .hand_cursor = true},
        {.id = 分组框1, .name = "分组框1", .kind = Kind::GroupBox, .rect = {8, 32, 182, 48},
         .caption = "[专用延迟查看器，更准确!]", .colour = Colour{65, 155, 228}},
        {.id = IP地址框, .name = "IP地址框", .kind = Kind::EditBox, .rect = {8, 16, 167, 20},
         .colour = Colour{255, 255, 255}, .background = Colour{0, 0, 0}, .content = "127.0.0.1", .parent = 分组框1},
        {.id = 时钟开关, .name = "时钟开关", .kind = Kind::EditBox, .rect = {48, 88, 32, 20}, .visible = false,
         .content = "开"},
        {.id = 按钮1, .name = "按钮1", .kind = Kind::Button, .rect = {118, 88, 72, 24}, .caption = "应用",
         .hand_cursor = true},
        {.id = 时钟1, .name = "时钟1", .kind = Kind::Timer, .interval = latency_interval,
         .events = {{Event::timer_fired, on_latency_timer}}},
    },
};

namespace {

// One echo to what the box holds, as typed: no resolution, no trimming.
void measure() {
    // The box is read again on each call, so an edited address takes effect at the next tick
    // without a button.
    Text address = get_property(LatencyWindow, IP地址框, Prop::content).text;
    int c = ping_host(address, latency_timeout);
    // The figure is written first and then tested as the label's text. A ping of 35 shows "35" and
    // falls to the else branch; a ping of -1 shows "-1" and takes the first branch, which brings
    // up the red light.
    set_property(LatencyWindow, 延迟显示框, Prop::caption, value_to_text(static_cast<int64_t>(c)));
    if (compare_texts(get_property(LatencyWindow, 延迟显示框, Prop::caption).text, "-1") == 0) {
        set_property(LatencyWindow, 外网断图片框, Prop::visible, true);
        set_property(LatencyWindow, 外网文字显示框, Prop::caption, "断网"_gbk);
    } else {
        set_property(LatencyWindow, 外网断图片框, Prop::visible, false);
        set_property(LatencyWindow, 外网文字显示框, Prop::caption, "正常"_gbk);
    }
}

}  // namespace

// Gives a first reading at once instead of after the timer's first 2000 ms.
void on_latency_window_created() { measure(); }

void on_latency_timer() { measure(); }

// The run state lives in the hidden box; anything but "开" there resumes.
void on_latency_pause_pressed(int, int, int) {
    // One label does both jobs, so this test decides between pausing and resuming. The box and the
    // timer's interval have to change together, or the next press would take the wrong branch.
    if (compare_texts(get_property(LatencyWindow, 时钟开关, Prop::content).text, "开"_gbk) == 0) {
        set_property(LatencyWindow, 外网文字显示框, Prop::caption, "暂停"_gbk);
        set_property(LatencyWindow, 时钟开关, Prop::content, "关"_gbk);
        // Pausing takes the interval to 0. The last figure and the light stay on show, as only
        // measure() changes them.
        set_property(LatencyWindow, 时钟1, Prop::interval, 0);
    } else {
        set_property(LatencyWindow, 时钟开关, Prop::content, "开"_gbk);
        // The word is left blank rather than guessed: the next tick's measure() fills it in, up to
        // 2000 ms later.
        set_property(LatencyWindow, 外网文字显示框, Prop::caption, Text());
        set_property(LatencyWindow, 时钟1, Prop::interval, latency_interval);
    }
}

void on_latency_close_pressed(int, int, int) { destroy_window(LatencyWindow); }

}  // namespace orvessa
