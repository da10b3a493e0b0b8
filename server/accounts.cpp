// The account list, the commands of the menu "帐号管理" and AccountEditDialog.
#include "server/core/field_cipher.h"
#include "server/quelmont.h"

namespace quelmont {

using namespace rt;
using namespace server_window;
using namespace jet;

namespace account_edit_dialog {
// Ids count up from the first: 帐号编辑框 is 0x16010202 and 修改提交按钮 0x16010209. A name inserted in the
// middle shifts all those after it.
enum : ControlId {
    帐号标签 = 0x16010201, 帐号编辑框, 密码标签, 密码编辑框, QQ标签, QQ编辑框, 天数标签, 天数编辑框, 修改提交按钮,
};
}
using namespace account_edit_dialog;

void on_account_edit_dialog_created();
void on_submit_changes_clicked();

// The created handler fills the four edit boxes from the database and the button writes them back;
// the declaration itself holds no account data.
const WindowDecl AccountEditDialog{
    .id = 0x52010002,
    .self = 0x06010002,
    .name = "AccountEditDialog",
    .frame = Frame::fixed,
    .rect = {50, 50, 193, 171},
    .title = "",
    .events = {{Event::created, on_account_edit_dialog_created}},
    .controls = {
        {.id = 帐号标签, .name = "帐号标签", .kind = Kind::Label, .rect = {16, 16, 40, 16}, .caption = "帐号：",
         .colour = Colour{0, 0, 0}},
        {.id = 帐号编辑框, .name = "帐号编辑框", .kind = Kind::EditBox, .rect = {56, 16, 112, 16}},
        {.id = 密码标签, .name = "密码标签", .kind = Kind::Label, .rect = {16, 40, 40, 16}, .caption = "密码：",
         .colour = Colour{0, 0, 0}},
        {.id = 密码编辑框, .name = "密码编辑框", .kind = Kind::EditBox, .rect = {56, 40, 112, 16}, .password = true},
        {.id = QQ标签, .name = "QQ标签", .kind = Kind::Label, .rect = {16, 64, 40, 16}, .caption = "Q  Q：",
         .colour = Colour{0, 0, 0}},
        {.id = QQ编辑框, .name = "QQ编辑框", .kind = Kind::EditBox, .rect = {56, 64, 112, 16}},
        {.id = 天数标签, .name = "天数标签", .kind = Kind::Label, .rect = {16, 88, 40, 16}, .caption = "天数：",
         .colour = Colour{0, 0, 0}},
        {.id = 天数编辑框, .name = "天数编辑框", .kind = Kind::EditBox, .rect = {56, 88, 112, 16}},
        {.id = 修改提交按钮, .name = "修改提交按钮", .kind = Kind::Button, .rect = {120, 112, 48, 16}, .caption = "更新",
         .events = {{Event::clicked, on_submit_changes_clicked}}},
    },
};

namespace {
// The fixed pieces of an item, converted once: a refill joins them for every row.
const Text& id_piece() { static const Text t = "ID："_gbk; return t; }
const Text& name_piece() { static const Text t = " 帐号："_gbk; return t; }
const Text& days_piece() { static const Text t = " 剩余："_gbk; return t; }
const Text& day_unit() { static const Text t = "天"_gbk; return t; }
}  // namespace

// Rebuilds the list from the table. The account with Id 7, name abc and 30 days becomes "ID：7
// 帐号：abc 剩余：30天" with item value 7. That value is what deleting and editing go by, so it has to
// stay the row's Id.
void reload_account_list() {
    list_clear(ServerWindow, 显示帐号列表框);
    RecordSet rs = db_query(外部数据库1, "select * from Users order by id asc");
    db_move_first(外部数据库1, rs);
    // After moving to the first record, standing before the first or past the last means there are
    // no rows; the list then shows a placeholder instead of staying blank.
    if (db_is_before_first(外部数据库1, rs) || db_is_past_last(外部数据库1, rs)) {
        list_add_item(ServerWindow, 显示帐号列表框, "暂无帐号"_gbk);
    } else {
        const FieldKey key(cipher_key);   // set up once for every row
        while (!db_is_past_last(外部数据库1, rs)) {
            Text id = db_read_field(外部数据库1, rs, "Id");
            Text name = decrypt_from_hex(db_read_field(外部数据库1, rs, "Uid"), key);
            Text days = db_read_field(外部数据库1, rs, "Uday");
            Text item = join_texts({id_piece(), id, name_piece(), name, days_piece(), days, day_unit()});
            list_add_item(ServerWindow, 显示帐号列表框, item, text_to_int(id));
            db_move_next(外部数据库1, rs);
        }
    }
    // Reached from both branches, so the record set is closed for an empty table too.
    db_close_recordset(外部数据库1, rs);
}

void on_refresh_accounts() { reload_account_list(); }

// Goes by the item's value, not its position, so it also works on the shorter list that
// search_accounts leaves. The reload afterwards brings back the full list.
void delete_selected_account() {
    int index = get_property(ServerWindow, 显示帐号列表框, Prop::selected_index).integer();
    int id = list_item_value(ServerWindow, 显示帐号列表框, index);
    db_execute(外部数据库1, "delete from Users where Id=?", {value_to_text(int64_t{id})});
    reload_account_list();
}

void delete_all_accounts() {
    db_execute(外部数据库1, "delete from Users");
    reload_account_list();
}

namespace {

// Adds `days` to every account that has at least one day left, one update per row.
void add_days_to_accounts_with_days_left(double days) {
    // Accounts at 0 are left out. A deduction takes 1 to 0 and the next one passes that account
    // by, while a grant does not bring an expired account back.
    RecordSet rs = db_query(外部数据库1, "select * from Users where Uday>0 order by id asc");
    db_move_first(外部数据库1, rs);
    while (!db_is_past_last(外部数据库1, rs)) {
        Text id = db_read_field(外部数据库1, rs, "Id");
        Text left = db_read_field(外部数据库1, rs, "Uday");
        // With "30" stored and days at -1.0, the row gets 29.
        double new_days = static_cast<double>(text_to_int(left)) + days;
        db_execute(外部数据库1, "update Users set Uday=? where Id=?", {value_to_text(new_days), id});
        db_move_next(外部数据库1, rs);
    }
    db_close_recordset(外部数据库1, rs);
}

}  // namespace

// Nothing here records that a day was taken: two calls deduct two days, so how often it runs is up
// to the caller.
void deduct_one_day() {
    add_days_to_accounts_with_days_left(-1.0);
    reload_account_list();
    edit_append_text(ServerWindow, 信息显示框, "所有用户当天时间已经扣除...\r\n"_gbk);
}

void grant_days_to_all() {
    int n = 0;
    // Anything but 1 from the box counts as not confirmed, and no account is changed. On
    // confirmation n holds the number entered, with 3 offered as the default.
    if (input_box("输入补贴天数："_gbk, "提示："_gbk, "3", &n) != 1) return;
    add_days_to_accounts_with_days_left(static_cast<double>(n));
    reload_account_list();
    edit_append_text(ServerWindow, 信息显示框,
                     "所有用户已经补贴"_gbk + value_to_text(int64_t{n}) + "天时间...\r\n"_gbk);
}

// Names and QQ numbers are stored as encrypted hex, so the entry is encrypted with the same key
// and compared in that form; the search never sees readable names. The pattern is bound twice,
// once for each column.
void search_accounts() {
    Text entry;
    // Cancelling returns before the list is cleared, so the old list stays in place.
    if (input_box("请输入预搜索的用户名或QQ："_gbk, "提示："_gbk, Text(), &entry) != 1) return;
    list_clear(ServerWindow, 显示帐号列表框);
    Text pattern = "%" + encrypt_to_hex(entry, cipher_key) + "%";
    RecordSet rs = db_query(外部数据库1, "select * from Users where Uid like ? or Qq like ? order by id asc",
                            {pattern, pattern});
    db_move_first(外部数据库1, rs);
    const FieldKey key(cipher_key);
    while (!db_is_past_last(外部数据库1, rs)) {
        Text id = db_read_field(外部数据库1, rs, "Id");
        Text name = decrypt_from_hex(db_read_field(外部数据库1, rs, "Uid"), key);
        // Carries the row's Id as its value like the full list, so deleting and editing work on
        // search results. The days are not shown, and no match leaves the list empty.
        list_add_item(ServerWindow, 显示帐号列表框, join_texts({id_piece(), id, name_piece(), name}), text_to_int(id));
        db_move_next(外部数据库1, rs);
    }
    db_close_recordset(外部数据库1, rs);
}

void show_account_menu(int, int, int) { popup_menu(ServerWindow, 帐号管理); }

void open_account_editor() { open_window(AccountEditDialog, true); }

// Runs inside open_window, after the dialog is shown and before its modal wait begins. The chosen
// Id is kept in selected_account_id, so the submit handler updates the row picked at opening
// without asking the list again.
void on_account_edit_dialog_created() {
    int index = get_property(ServerWindow, 显示帐号列表框, Prop::selected_index).integer();
    // The pointer owns its text: the one from the last opening is freed before a new one is made.
    // It has to be null or come from new.
    delete selected_account_id;
    selected_account_id = new Text(value_to_text(int64_t{list_item_value(ServerWindow, 显示帐号列表框, index)}));

    RecordSet rs = db_query(外部数据库1, "select * from Users where Id=?", {*selected_account_id});
    db_move_first(外部数据库1, rs);
    // Uid, Pwd and Qq are stored encrypted and are decrypted for display; Uday is stored plain.
    // on_submit_changes_clicked has to treat the same columns the same way, or the next reading
    // garbles them.
    set_property(AccountEditDialog, 帐号编辑框, Prop::content,
                 decrypt_from_hex(db_read_field(外部数据库1, rs, "Uid"), cipher_key));
    set_property(AccountEditDialog, 密码编辑框, Prop::content,
                 decrypt_from_hex(db_read_field(外部数据库1, rs, "Pwd"), cipher_key));
    set_property(AccountEditDialog, QQ编辑框, Prop::content,
                 decrypt_from_hex(db_read_field(外部数据库1, rs, "Qq"), cipher_key));
    set_property(AccountEditDialog, 天数编辑框, Prop::content, db_read_field(外部数据库1, rs, "Uday"));
    db_close_recordset(外部数据库1, rs);
}

// The reverse of the created handler: three fields are encrypted again, and the days go to the
// database as the text typed.
void on_submit_changes_clicked() {
    Text name = encrypt_to_hex(get_property(AccountEditDialog, 帐号编辑框, Prop::content).text, cipher_key);
    Text password = encrypt_to_hex(get_property(AccountEditDialog, 密码编辑框, Prop::content).text, cipher_key);
    Text qq = encrypt_to_hex(get_property(AccountEditDialog, QQ编辑框, Prop::content).text, cipher_key);
    Text days = get_property(AccountEditDialog, 天数编辑框, Prop::content).text;
    // The values fill the question marks in order, so the Id comes last. It relies on the created
    // handler having set selected_account_id.
    if (db_execute(外部数据库1, "update Users set Uid=?, Pwd=?, Qq=?, Uday=? where Id=?",
                   {name, password, qq, days, *selected_account_id})) {
        show_message_box("更新成功！"_gbk, no_icon);
        // Closing the dialog ends the modal wait in open_account_editor. After a failed update it
        // stays open with the entries intact for another try.
        destroy_window(AccountEditDialog);
    } else {
        show_message_box("更新失败！"_gbk, no_icon);
    }
}

}  // namespace quelmont
