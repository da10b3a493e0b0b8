// Orvessa: the windows, the program-wide variables and the routines they share.
#pragma once

#include <cstdint>

#include "runtime/services/files.h"
#include "runtime/services/ini.h"
#include "runtime/services/net.h"
#include "runtime/services/shell.h"
#include "runtime/text.h"
#include "runtime/ui/ui.h"

namespace orvessa {

using rt::Text;

// The description of a download as the transfer component takes it: twenty fields,
// named by their byte offsets in the record.
struct TransferTaskRecord {
    int32_t at0 = 1;
    Text at4_address;               // file to download
    Text at8_local_file;            // file that receives it
    Text at12_user = "anonymous";
    Text at16_password = "player@orvessa.invalid";
    int32_t at20 = 1;
    int32_t at24 = 0;
    int32_t at28 = 20000;
    int32_t at32 = 20000;
    int32_t at36 = 20000;
    int32_t at40 = 1000;
    int32_t at44 = 20480;
    int32_t at48 = 1024;
    int32_t at52 = 0;
    int32_t (*at56_notify)(int32_t, int32_t, int32_t, int32_t, int32_t) = nullptr;
    Text at60;
    int32_t at64 = 1;
    Text at68_suffixes = ".exe|.rar|.zip|.gif|.jpg|.mp3|.rm";
    Text at72;                      // absent
    Text at76;                      // absent
};

// The six program-wide variables.
extern intptr_t* Downloader;
extern double download_total;
extern Text* update_address;
extern TransferTaskRecord* TransferTask;
extern int32_t realm_file;
extern Text* realm_host;

void launcher_program_entry();
void init_launcher_globals();
void release_launcher_globals();

extern const rt::WindowDecl StartWindow;
extern const rt::WindowDecl UpdateWindow;
extern const rt::WindowDecl LauncherWindow;
extern const rt::WindowDecl ToolsWindow;
extern const rt::WindowDecl WeatherWindow;
extern const rt::WindowDecl LatencyWindow;

// LauncherWindow's commands (commands.cpp).
void on_main_close_clicked();
void on_exit_clicked();
void on_minimise_clicked();
void on_service_clicked();
void on_register_clicked();
void on_manual_update_clicked();
void on_home_page_clicked();
void on_forum_clicked();
void on_version_check_clicked();
void on_update_settings_clicked();
void on_settings_clicked();
void on_latency_label_pressed(int x, int y, int keys);

// The path of a file beside the launcher.
inline Text beside(const char* suffix) { return rt::program_folder() + suffix; }

}  // namespace orvessa
