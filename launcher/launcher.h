// Orvessa: the windows, the program-wide variables and the routines they share.
#pragma once

#include <cstdint>

#include "runtime/services/files.h"
#include "runtime/services/ini.h"
#include "runtime/services/net.h"
#include "runtime/services/shell.h"
#include "runtime/services/transfer.h"
#include "runtime/text.h"
#include "runtime/ui/ui.h"

namespace orvessa {

using rt::Text;

// The six program-wide variables.
extern intptr_t* Downloader;
extern double download_total;
extern Text* update_address;
extern rt::TransferTask* TransferTask;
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

// The self-update (update_window.cpp).
int32_t on_transfer_event(int32_t code, int32_t w2, int32_t value, int32_t w4, int32_t w5);
void write_update_batch();
int progress_position(int32_t received, double total);

// The path of a file beside the launcher.
inline Text beside(const char* suffix) { return rt::program_folder() + suffix; }

}  // namespace orvessa
