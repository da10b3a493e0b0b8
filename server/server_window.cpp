// ServerWindow: the frame of the server, its start-up, configuration, log, tray and shutdown.
#include <cstdio>

#include "server/quelmont.h"

namespace quelmont {

using namespace rt;
using namespace server_window;

namespace {
// A menu item runs a routine that takes nothing.
Handler run(void (*routine)()) {
    // The routine's pointer is captured by value, so the handler stays valid after run returns;
    // the event's arguments are dropped.
    return [routine](const EventArgs&) { routine(); };
}
}  // namespace

// The log text in load_server_config spells this number out, so the two must be changed together.
constexpr int default_server_port = 1123;

// Ties each control, event and menu item to its routine. The order of the menus matters:
// popup_menu takes a menu by its place in the bar, so it must match 日志管理 = 0, 帐号管理 = 1 and 卡号管理 =
// 2 in the header. A menu put in between would make the right-click handlers open the wrong one.
const WindowDecl ServerWindow{
    .id = 0x52010001,
    .self = 0x06010000,
    .name = "ServerWindow",
    .frame = Frame::fixed,
    .rect = {50, 50, 678, 324},
    .title = "Quelmont",
    .events = {{Event::created, on_server_window_created},
               {Event::about_to_be_destroyed, on_server_window_destroy},
               {Event::moved_or_resized, on_server_window_moved},
               {Event::tray_notice, on_tray_notice},
               {Event::right_button_pressed, show_log_menu}},
    .controls = {
        {.id = 信息显示框, .name = "信息显示框", .kind = Kind::EditBox, .rect = {8, 8, 216, 264},
         .colour = Colour{0, 0, 0}, .background = Colour{255, 255, 255}, .multiline = true,
         .events = {{Event::right_button_pressed, show_log_menu_from_log_box}}},
        // The two lists fill the room right of the log; in a 12-pixel character cell an
        // account of a six-digit realm and a whole card number each fit their width.
        {.id = 显示帐号列表框, .name = "显示帐号列表框", .kind = Kind::ListBox, .rect = {232, 8, 217, 264},
         .font_height = 12, .events = {{Event::right_button_pressed, show_account_menu}}},
        {.id = 显示卡号列表框, .name = "显示卡号列表框", .kind = Kind::ListBox, .rect = {457, 8, 213, 264},
         .font_height = 12, .events = {{Event::right_button_pressed, show_card_menu}}},
        {.id = 取卡时钟, .name = "取卡时钟", .kind = Kind::Timer, .rect = {104, 48, 32, 32},
         .events = {{Event::timer_fired, on_card_timer}}},
        {.id = 服务器1, .name = "服务器1", .kind = Kind::ServerSocket, .rect = {24, 48, 32, 32},
         .events = {{Event::data_arrived, on_client_data},
                    {Event::client_connected, on_client_connected},
                    {Event::client_disconnected, on_client_disconnected}}},
        {.id = 外部数据库1_id, .name = "外部数据库1", .kind = Kind::ExternalDatabase, .rect = {64, 48, 32, 32}},
        {.id = 透明标签1, .name = "透明标签1", .kind = Kind::TransparentLabel, .rect = {12, 198, 168, 24},
         .caption = "________________________", .colour = Colour{0, 0, 0}},
        {.id = 透明标签4, .name = "透明标签4", .kind = Kind::TransparentLabel, .rect = {12, 237, 168, 24},
         .caption = "________________________", .colour = Colour{0, 0, 0}},
    },
    .menus = {
        {"日志管理", {{删除日志, "删除日志", run(clear_log)}}},
        {"帐号管理",
         {{扣除当天, "扣除当天", run(deduct_one_day)},
          {补贴时间, "补贴时间", run(grant_days_to_all)},
          {刷新列表, "刷新列表", run(on_refresh_accounts)},
          {删除帐号, "删除帐号", run(delete_selected_account)},
          {清光帐号, "清光帐号", run(delete_all_accounts)},
          {修改帐号, "修改帐号", run(open_account_editor)},
          {查找帐号, "查找帐号", run(search_accounts)}}},
        {"卡号管理",
         {{开始取卡, "开始取卡", run(start_card_generation)},
          {停止取卡, "停止取卡", run(stop_card_generation)},
          {刷新卡号, "刷新卡号", run(on_refresh_cards)},
          {导出卡号, "导出卡号", run(export_card_numbers)},
          {清光卡号, "清光卡号", run(delete_all_cards)},
          {复制卡号, "复制卡号", run(copy_selected_card)}}},
    },
};

// The order counts: the configuration step also loads database_password, which opening the
// database needs, and both lists are filled by queries on the open connection.
void on_server_window_created() {
    load_server_config();
    open_account_database();
    reload_account_list();
    edit_append_text(ServerWindow, 信息显示框, "游戏服务端数据读取完成...\r\n"_gbk);
    reload_card_list();
}

void load_server_config() {
    Text port = read_ini_entry(program_folder() + "\\ServerConfig.ini", "ServerConfig", "ServerPort");
    Text days = read_ini_entry(program_folder() + "\\ServerConfig.ini", "ServerConfig", "NewUserGiveDay");

    // only the empty text counts as missing; anything else goes to text_to_int as it is
    if (!port.empty()) {
        // The port is converted for the socket, but the log shows the text as it stands in the
        // file.
        set_property(ServerWindow, 服务器1, Prop::port, text_to_int(port));
        edit_append_text(ServerWindow, 信息显示框, "服务器端口:"_gbk + port + "\r\n");
    } else {
        set_property(ServerWindow, 服务器1, Prop::port, default_server_port);
        edit_append_text(ServerWindow, 信息显示框, "服务器使用默认端口:1123\r\n"_gbk);
    }
    // nothing tells whether the listening started
    edit_append_text(ServerWindow, 信息显示框, "服务器已启动...\r\n"_gbk);

    // Frees the text of an earlier load, so the routine can run again without a leak; on the first
    // run the pointer is null and delete does nothing.
    delete new_user_days;
    // A missing entry becomes "0", so register_account has a number to store as Uday.
    new_user_days = new Text(!days.empty() ? days : Text("0"));

    load_server_secrets();
}

// Runs on every move or resize, so it returns at once unless the window state is 2. The tray icon
// is set before the window is hidden, because the icon's notice is what brings the window back.
void on_server_window_moved() {
    if (get_property(ServerWindow, ServerWindow.self, Prop::window_state).integer() != 2) return;
    set_tray_icon(ServerWindow, "quelmont.ico", "Quelmont"_gbk);
    set_property(ServerWindow, ServerWindow.self, Prop::visible, 0);
}

// Undoes on_server_window_moved: the null icon name takes the tray icon away, then the window is
// shown and its state set to 0. Were the state left at 2, the next move or resize event would hide
// the window again.
void on_tray_notice(int kind) {
    if (kind != 1) return;
    set_tray_icon(ServerWindow, nullptr, Text());
    set_property(ServerWindow, ServerWindow.self, Prop::visible, 1);
    set_property(ServerWindow, ServerWindow.self, Prop::window_state, 0);
}

// Other routines only append to this box, so the log grows until it is emptied here.
void clear_log() { set_property(ServerWindow, 信息显示框, Prop::content, Text()); }

void show_log_menu(int, int, int) { popup_menu(ServerWindow, 日志管理); }

// The log box has a right-button event of its own, apart from the window's, so it needs this
// second handler to open the same menu.
void show_log_menu_from_log_box(int, int, int) { popup_menu(ServerWindow, 日志管理); }

// The connection is a global object that outlives the window, so it is closed here explicitly. The
// program-wide texts and secrets stay until release_server_globals runs at exit.
void on_server_window_destroy() {
    db_close(外部数据库1);
    skin_release();
}

}  // namespace quelmont
