// StartWindow: the splash window and the start-up sequence.
#include "launcher/launcher.h"

namespace orvessa {

using namespace rt;

namespace start_window {
enum : ControlId {
    客户1 = 0x16010001, 图形按钮1, 透明标签6, 透明标签5, 时钟2, 时钟1, 透明标签4, 透明标签3, 透明标签2,
    透明标签1, 图片框1, 时钟,
};
}
using namespace start_window;

void on_start_window_created();
void on_version_label_timer();
void on_connect_timer();
void on_open_main_timer();
void on_presence_lost();
void on_start_close_clicked();

constexpr int presence_port = 1123;   // default_server_port: the server's, fixed

// The three timers carry no interval here; on_start_window_created sets them once ravlok.ini has
// been stored. The caption "1.1" of 透明标签3 is more than display text: the version check reads it as
// this program's version.
const WindowDecl StartWindow{
    .id = 0x52010001,
    .self = 0x06010000,
    .name = "StartWindow",
    .frame = Frame::none,
    .rect = {50, 50, 234, 266},
    .picture = "start_window.bmp",
    .events = {{Event::created, on_start_window_created}},
    .controls = {
        {.id = 客户1, .name = "客户1", .kind = Kind::ClientSocket, .rect = {80, 16, 32, 32},
         .events = {{Event::connection_closed, on_presence_lost}}},
        {.id = 图形按钮1, .name = "图形按钮1", .kind = Kind::PictureButton, .rect = {195, 80, 18, 19},
         .pictures = {"start_close_normal.bmp", "start_close_hover.bmp", "start_close_pressed.bmp"},
         .events = {{Event::clicked, on_start_close_clicked}}},
        {.id = 透明标签6, .name = "透明标签6", .kind = Kind::TransparentLabel, .rect = {30, 111, 152, 24},
         .caption = "检测登录器版本..", .visible = false, .colour = Colour{255, 255, 255}},
        {.id = 透明标签5, .name = "透明标签5", .kind = Kind::TransparentLabel, .rect = {30, 135, 152, 24},
         .caption = "启动防外挂系统....", .visible = false, .colour = Colour{255, 255, 255}},
        {.id = 时钟2, .name = "时钟2", .kind = Kind::Timer, .rect = {40, 16, 32, 32},
         .events = {{Event::timer_fired, on_version_label_timer}}},
        {.id = 时钟1, .name = "时钟1", .kind = Kind::Timer, .rect = {8, 16, 32, 32},
         .events = {{Event::timer_fired, on_connect_timer}}},
        {.id = 透明标签4, .name = "透明标签4", .kind = Kind::TransparentLabel, .rect = {31, 217, 97, 12},
         .caption = "魔兽世界 官方登录器", .colour = Colour{255, 255, 0}},
        {.id = 透明标签3, .name = "透明标签3", .kind = Kind::TransparentLabel, .rect = {193, 217, 27, 12},
         .caption = "1.1", .colour = Colour{255, 255, 255}},
        {.id = 透明标签2, .name = "透明标签2", .kind = Kind::TransparentLabel, .rect = {139, 217, 56, 12},
         .caption = "当前版本:", .colour = Colour{255, 255, 255}},
        {.id = 透明标签1, .name = "透明标签1", .kind = Kind::TransparentLabel, .rect = {30, 160, 152, 24},
         .caption = "程序正在加载中......", .visible = false, .colour = Colour{255, 255, 255}},
        {.id = 图片框1, .name = "图片框1", .kind = Kind::PictureBox, .rect = {25, 185, 181, 16},
         .picture = "start_bar.bmp"},
        {.id = 时钟, .name = "时钟", .kind = Kind::Timer, .rect = {192, 16, 32, 32},
         .events = {{Event::timer_fired, on_open_main_timer}}},
    },
};

namespace {

// The same six places select_realm writes to, in another order, which does not matter for removal.
// A place added there needs adding here, or its file would outlive the run.
const Text realm_files_at_start[] = {
    "\\realmlist.wtf",           "\\Data\\zhCN\\realmlist.wtf", "\\Data\\zhTW\\realmlist.wtf",
    "\\Data\\enUS\\realmlist.wtf", "\\Data\\enCN\\realmlist.wtf", "\\Data\\enTW\\realmlist.wtf",
};

// The name comes from the fetched ravlok.ini and becomes part of a path on the desktop, where a
// separator or a colon would point to another folder or drive: "a/b" is refused. The search has to
// know GBK, because the second byte of a GBK character can equal a backslash.
bool usable_as_file_name(const Text& name) {
    return !gbk_has_char(name, '\\') && !gbk_has_char(name, '/') && !gbk_has_char(name, ':');
}

}  // namespace

void on_start_window_created() {
    // 1. the window takes the outline of its picture
    Text picture = get_property(StartWindow, StartWindow.self, Prop::background_picture).text;
    set_window_shape(StartWindow, picture, 0xFF00FF);
    set_property(StartWindow, StartWindow.self, Prop::drag_to_move, 1);

    // 2. and 3. fetch the configuration and store it whole
    Text address = read_ini_entry(program_folder() + "/update.ini", "lorndeck", "vss");
    write_whole_file(program_folder() + "/ravlok.ini", http_get_file(address));

    // 4. and 5. the desktop shortcut
    Text name = read_ini_entry(program_folder() + "/ravlok.ini", "Main", "name");
    // A refused name costs only the shortcut; start-up goes on.
    if (usable_as_file_name(name)) {
        create_shortcut(special_folder_path(folder_desktop) + name + ".lnk",
                        program_folder() + "\\" + program_file_name(), name + "\r\n" + name, "",
                        program_folder() + "\\");
    }

    // 6. the three timers
    set_property(StartWindow, 时钟, Prop::interval, 3000);
    set_property(StartWindow, 时钟1, Prop::interval, 2000);
    set_property(StartWindow, 时钟2, Prop::interval, 1000);

    // 7. the version check; the timers keep running inside the boxes
    Text version = read_ini_entry(program_folder() + "/ravlok.ini", "vs", "vs");
    Text own_version = get_property(StartWindow, 透明标签3, Prop::caption).text;
    // The comparison is of text, not of numbers: "1.10" differs from "1.1", and an older version
    // starts the update just as a newer one does.
    if (compare_texts(version, own_version) != 0) {
        show_message_box("登录器文件需要更新..开始进入更新系统.."_gbk, no_icon);
        // The 3000 ms timer may have opened LauncherWindow while the box above was waiting, so it
        // is hidden before the update window appears.
        set_property(LauncherWindow, LauncherWindow.self, Prop::visible, false);
        open_window(UpdateWindow, true);
    }

    // 8. only in the game's folder
    if (!file_present(program_folder() + "/wow.exe")) {
        show_message_box("请把本程序放在魔兽世界客户端目录运行"_gbk, error_icon, "错误"_gbk);
        exit_program(0);
    }

    // 9. the realm files of the last run go
    for (const Text& suffix : realm_files_at_start) remove_file(program_folder() + suffix);
}

// Only reveals the label; the comparison itself is made in on_start_window_created.
void on_version_label_timer() { set_property(StartWindow, 透明标签6, Prop::visible, true); }

void on_connect_timer() {
    set_property(StartWindow, 透明标签5, Prop::visible, true);
    Text host = read_ini_entry(program_folder() + "/ravlok.ini", "offine", "ip");
    // A failed connection brings up a notice and nothing more: LauncherWindow's opening hangs on
    // its own timer, not on this result.
    if (!socket_connect(StartWindow, 客户1, host, presence_port))
        show_message_box("连接防外挂服务器失败!"_gbk, no_icon);
}

void on_open_main_timer() {
    set_property(StartWindow, 透明标签1, Prop::visible, true);
    // The new window opens before the old one goes, so the program is not left without a window
    // between the two.
    open_window(LauncherWindow, false);
    destroy_window(StartWindow);
}

void on_presence_lost() { show_message_box("与防外挂服务器连接断开！"_gbk, no_icon); }

void on_start_close_clicked() { exit_program(0); }

}  // namespace orvessa
