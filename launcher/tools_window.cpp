// ToolsWindow: the client's cleaners, the reset, and the way to the latency and weather windows.
#include "launcher/launcher.h"

namespace orvessa {

using namespace rt;

namespace tools_window {
enum : ControlId {
    按钮1 = 0x16010001, 按钮6, 按钮3, 按钮5, 按钮2, 按钮7, 按钮4, 图形按钮1, 透明标签1,
};
}
using namespace tools_window;

void on_tools_window_created();
void on_clear_addons_clicked();
void on_weather_clicked();
void on_clear_cache_clicked();
void on_clear_fonts_clicked();
void on_clear_logs_clicked();
void on_latency_test_clicked();
void on_reset_clicked();
void on_tools_close_clicked();
void prepare_weather_page();   // weather_window.cpp

const WindowDecl ToolsWindow{
    .id = 0x52010036,
    .self = 0x06010037,
    .name = "ToolsWindow",
    .frame = Frame::none,
    .rect = {50, 50, 374, 292},
    .picture = "tools_window.bmp",
    .events = {{Event::created, on_tools_window_created}},
    .controls = {
        {.id = 按钮1, .name = "按钮1", .kind = Kind::Button, .rect = {32, 48, 96, 24}, .caption = "清理插件",
         .events = {{Event::clicked, on_clear_addons_clicked}}},
        {.id = 按钮6, .name = "按钮6", .kind = Kind::Button, .rect = {160, 48, 96, 24}, .caption = "全国天气预报",
         .events = {{Event::clicked, on_weather_clicked}}},
        {.id = 按钮3, .name = "按钮3", .kind = Kind::Button, .rect = {32, 88, 96, 24}, .caption = "清除缓存",
         .events = {{Event::clicked, on_clear_cache_clicked}}},
        {.id = 按钮5, .name = "按钮5", .kind = Kind::Button, .rect = {160, 88, 96, 24}, .caption = "清理字体",
         .events = {{Event::clicked, on_clear_fonts_clicked}}},
        {.id = 按钮2, .name = "按钮2", .kind = Kind::Button, .rect = {32, 128, 96, 24}, .caption = "清除错误日志",
         .events = {{Event::clicked, on_clear_logs_clicked}}},
        {.id = 按钮7, .name = "按钮7", .kind = Kind::Button, .rect = {160, 128, 96, 24}, .caption = "IP延迟查询检测",
         .events = {{Event::clicked, on_latency_test_clicked}}, .focusable = false},
        {.id = 按钮4, .name = "按钮4", .kind = Kind::Button, .rect = {32, 168, 96, 24}, .caption = "重置到官方",
         .events = {{Event::clicked, on_reset_clicked}}},
        {.id = 图形按钮1, .name = "图形按钮1", .kind = Kind::PictureButton, .rect = {335, 27, 18, 19},
         .pictures = {"tools_close_normal.bmp", "tools_close_hover.bmp", "tools_close_pressed.bmp"},
         .events = {{Event::clicked, on_tools_close_clicked}}},
        {.id = 透明标签1, .name = "透明标签1", .kind = Kind::TransparentLabel, .rect = {26, 248, 230, 16},
         .caption = "提示：清理前请先关闭游戏客户端。", .colour = Colour{255, 255, 255}},
    },
};

namespace {

// Deletes one folder beside the launcher and tells the player how it went.
void clear_folder(const char* suffix) {
    // The suffix must begin with a backslash, since the folder is joined without one: C:\Game and
    // "\WDB" give C:\Game\WDB, while "WDB" would name C:\GameWDB. An empty suffix would name the
    // launcher's own folder. Windows refuses to delete files that a running client holds open,
    // which is why the window asks for the client to be closed first.
    bool removed = remove_folder_tree(program_folder() + suffix);
    show_message_box(removed ? "清除完毕"_gbk : "清除失败"_gbk, no_icon, "提示"_gbk);
}

// The flag picks the call in on_reset_clicked: true removes a whole tree, false a single file. It
// has to agree with what the path names.
struct ResetPath { const char* suffix; bool folder; };
// Two realm files stay: "\Data\enCN" and "\Data\enTW" keep theirs.
const ResetPath reset_paths[] = {
    {"\\WDB", true},
    {"\\Interface\\AddOns", true},
    {"\\Errors", true},
    {"\\Logs", true},
    {"\\WTF", true},
    {"\\realmlist.wtf", false},
    {"\\Data\\zhCN\\realmlist.wtf", false},
    {"\\Data\\zhTW\\realmlist.wtf", false},
    {"\\Data\\enUS\\realmlist.wtf", false},
};

}  // namespace

void on_tools_window_created() {
    // The picture is read back from the window rather than named again, so the outline follows
    // whatever the declaration gives.
    Text picture = get_property(ToolsWindow, ToolsWindow.self, Prop::background_picture).text;
    set_window_shape(ToolsWindow, picture, 0xFF00FF);
    set_property(ToolsWindow, ToolsWindow.self, Prop::drag_to_move, 1);
}

void on_clear_cache_clicked() { clear_folder("\\WDB"); }

// Takes the whole Interface folder, where the reset takes only Interface\AddOns.
void on_clear_addons_clicked() { clear_folder("\\Interface"); }

void on_clear_fonts_clicked() { clear_folder("\\Fonts"); }

// The Errors folder is not touched here; only the reset removes it.
void on_clear_logs_clicked() { clear_folder("\\Logs"); }

// Nothing is reported and nothing stops it: each path goes on its own.
void on_reset_clicked() {
    // The results are dropped, so a missing folder does not keep the later paths from being tried,
    // and the order of the table does not matter. Since the root realmlist.wtf goes too,
    // on_start_game_clicked will then ask for a realm to be chosen again before it starts the
    // game.
    for (const ResetPath& p : reset_paths) {
        const Text path = program_folder() + p.suffix;
        if (p.folder) remove_folder_tree(path);
        else remove_file(path);
    }
}

// Opens the same window as the latency label on LauncherWindow.
void on_latency_test_clicked() { open_window(LatencyWindow, true); }

void on_weather_clicked() {
    // Has to come before the window opens: WeatherWindow's declaration points at a character
    // buffer that is empty until this call fills it. Later calls find it filled and return at
    // once.
    prepare_weather_page();
    open_window(WeatherWindow, true);
}

void on_tools_close_clicked() { destroy_window(ToolsWindow); }

}  // namespace orvessa
