// LauncherWindow's commands: ending, minimising, web pages, notices, the tools and latency windows.
#include "launcher/launcher.h"

namespace orvessa {

using namespace rt;

namespace {

// Read at each press: the file may have changed since the last one.
void open_main_page(const char* key) {
    Text value = read_ini_entry(program_folder() + "/ravlok.ini", "Main", key);
    open_in_browser(value);
}

}  // namespace

void on_main_close_clicked() { exit_program(0); }

void on_exit_clicked() { exit_program(0); }

void on_minimise_clicked() { set_property(LauncherWindow, LauncherWindow.self, Prop::window_state, 2); }

void on_service_clicked() { open_main_page("fw"); }

void on_register_clicked() { open_main_page("reg"); }

void on_manual_update_clicked() { open_main_page("index"); }

void on_home_page_clicked() { open_main_page("index"); }

void on_forum_clicked() { open_main_page("bbs"); }

void on_version_check_clicked() { show_message_box("启动登录器时已经验证通过!"_gbk, no_icon); }

void on_update_settings_clicked() { show_message_box("默认为双线线路服务器进行更新!"_gbk, no_icon); }

void on_latency_label_pressed(int, int, int) { open_window(LatencyWindow, true); }

// An open ToolsWindow is only brought to the front: there is one of it.
void on_settings_clicked() { open_window(ToolsWindow, false); }

}  // namespace orvessa
