// UpdateWindow: the self-update's progress window.
#include "launcher/launcher.h"

namespace orvessa {

using namespace rt;

namespace update_window {
enum : ControlId { 透明标签1 = 0x16010001, 时钟, 进度条1 };
}
using namespace update_window;

void on_update_window_created();
void on_update_timer();

const WindowDecl UpdateWindow{
    .id = 0x5201009b,
    .self = 0x0601009c,
    .name = "UpdateWindow",
    .frame = Frame::standard,
    .rect = {50, 50, 340, 89},
    .events = {{Event::created, on_update_window_created}},
    .controls = {
        {.id = 透明标签1, .name = "透明标签1", .kind = Kind::TransparentLabel, .rect = {11, 48, 100, 12},
         .caption = "升级中请稍后!", .colour = Colour{0, 0, 0}},
        {.id = 时钟, .name = "时钟", .kind = Kind::Timer, .rect = {288, 16, 32, 32}, .interval = 1000,
         .events = {{Event::timer_fired, on_update_timer}}},
        {.id = 进度条1, .name = "进度条1", .kind = Kind::ProgressBar, .rect = {11, 16, 312, 24}},
    },
};

// The download itself is not wired yet: the window shows and waits to be closed.
void on_update_window_created() {}
void on_update_timer() {}

}  // namespace orvessa
