// Quelmont: the server's window, its program-wide texts and settings, and the routines
// the server's files share.
#pragma once

#include <jet/ops.h>

#include "runtime/services/files.h"
#include "runtime/services/ini.h"
#include "runtime/services/shell.h"
#include "runtime/text.h"
#include "runtime/ui/ui.h"

namespace quelmont {

using Text = rt::Text;

// ServerWindow's controls and menus.
namespace server_window {
enum : rt::ControlId {
    信息显示框 = 0x16010001, 显示帐号列表框, 显示卡号列表框, 取卡时钟, 服务器1,
    外部数据库1_id,   // the control; its connection is 外部数据库1 below
    透明标签1, 透明标签4,
};
enum : rt::ControlId {
    删除日志 = 0x16010101,
    扣除当天, 补贴时间, 刷新列表, 删除帐号, 清光帐号, 修改帐号, 查找帐号,
    开始取卡, 停止取卡, 刷新卡号, 导出卡号, 清光卡号, 复制卡号,
};
// The menus by their place in the menu bar, as popup_menu takes them.
enum : int { 日志管理 = 0, 帐号管理 = 1, 卡号管理 = 2 };
}  // namespace server_window

extern const rt::WindowDecl ServerWindow;

// The database connection of the control 外部数据库1; it lives with ServerWindow.
extern jet::ExternalDatabase 外部数据库1;

// Program-wide texts, from start to exit.
extern Text* new_user_days;
extern Text* selected_account_id;

// Settings kept apart from ServerConfig.ini: never logged, shown or written.
extern Text cipher_key;
extern Text database_password;

void server_program_entry();
void release_server_globals();

// ServerWindow's start-up, log, tray and shutdown (server_window.cpp).
void on_server_window_created();
void load_server_config();
void load_server_secrets();
void release_server_secrets();
void on_server_window_moved();
void on_tray_notice(int kind);
void clear_log();
void show_log_menu(int x, int y, int keys);
void show_log_menu_from_log_box(int x, int y, int keys);
void on_server_window_destroy();

// The database (database.cpp).
void open_account_database();

// Clients of 服务器1 (requests.cpp).
void on_client_data();
void on_client_connected();
void on_client_disconnected();

// The account list and the menu "帐号管理" (accounts.cpp).
void reload_account_list();
void deduct_one_day();
void grant_days_to_all();
void on_refresh_accounts();
void delete_selected_account();
void delete_all_accounts();
void open_account_editor();
void search_accounts();
void show_account_menu(int x, int y, int keys);
extern const rt::WindowDecl AccountEditDialog;
void on_account_edit_dialog_created();
void on_submit_changes_clicked();

// The card list, the card timer and the menu "卡号管理" (cards.cpp).
void reload_card_list();
void on_card_timer();
Text make_card_number();
void start_card_generation();
void stop_card_generation();
void on_refresh_cards();
void export_card_numbers();
void delete_all_cards();
void copy_selected_card();
void show_card_menu(int x, int y, int keys);

}  // namespace quelmont
