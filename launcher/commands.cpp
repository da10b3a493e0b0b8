// LauncherWindow's commands: ending, minimising, web pages, notices, the tools and latency windows.
#include "launcher/launcher.h"

namespace orvessa {

void on_main_close_clicked() {}
void on_exit_clicked() {}
void on_minimise_clicked() {}
void on_service_clicked() {}
void on_register_clicked() {}
void on_manual_update_clicked() {}
void on_home_page_clicked() {}
void on_forum_clicked() {}
void on_version_check_clicked() {}
void on_update_settings_clicked() {}
void on_settings_clicked() {}
void on_latency_label_pressed(int, int, int) {}

}  // namespace orvessa
