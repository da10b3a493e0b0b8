// The card list, the card generator and the commands of the menu "卡号管理".
#include "server/core/field_cipher.h"
#include "server/core/md5.h"
#include "server/quelmont.h"

namespace quelmont {

using namespace rt;
using namespace server_window;
using namespace jet;

// Each tick makes one card, so 2000 ms comes to about 30 cards a minute while the timer runs.
constexpr int card_interval_ms = 2000;

void start_card_generation() {
    edit_append_text(ServerWindow, 信息显示框, "开始取卡...\r\n"_gbk);
    set_property(ServerWindow, 取卡时钟, Prop::interval, card_interval_ms);
}

void stop_card_generation() {
    edit_append_text(ServerWindow, 信息显示框, "停止取卡...\r\n"_gbk);
    // An interval of 0 switches the timer off; the cards already stored stay.
    set_property(ServerWindow, 取卡时钟, Prop::interval, 0);
}

void on_card_timer() {
    Text number = make_card_number();
    // only hexadecimal digits: nothing else can enter the statement
    if (db_execute(外部数据库1, "insert into Card(CardNumber) values(?)", {number})) reload_card_list();
}

// The seed is the key followed by the current time. The digest is taken over the hex characters of
// its cipher text, not over the ciphered bytes, and gives 32 upper-case digits.
Text make_card_number() {
    Text seed = cipher_key + now();
    ByteBlock block = value_to_bytes(encrypt_to_hex(seed, cipher_key));
    return md5_hex_of_bytes(block);
}

void reload_card_list() {
    list_clear(ServerWindow, 显示卡号列表框);
    RecordSet rs = db_query(外部数据库1, "select * from Card order by id asc");
    db_move_first(外部数据库1, rs);
    // After the move to the first row, either flag means there is no row to read.
    if (db_is_before_first(外部数据库1, rs) || db_is_past_last(外部数据库1, rs)) {
        list_add_item(ServerWindow, 显示卡号列表框, "暂无卡号"_gbk);
    } else {
        while (!db_is_past_last(外部数据库1, rs)) {
            Text number = db_read_field(外部数据库1, rs, "CardNumber");
            int id = text_to_int(db_read_field(外部数据库1, rs, "ID"));
            list_add_item(ServerWindow, 显示卡号列表框, number, id);
            db_move_next(外部数据库1, rs);
        }
    }
    db_close_recordset(外部数据库1, rs);
}

void on_refresh_cards() { reload_card_list(); }

void export_card_numbers() {
    Text path = program_folder() + "\\CardNumber.txt";
    // An existing file keeps its content, because lines are only added at its end: exporting twice
    // lists the cards twice.
    if (!file_present(path)) write_whole_file(path, value_to_bytes(""));
    int file = file_open(path);
    int count = list_item_count(ServerWindow, 显示卡号列表框);
    for (int i = 0; i < count; ++i) {
        seek_to_end(file);
        write_text_line(file, list_item_text(ServerWindow, 显示卡号列表框, i));
    }
    file_close(file);
}

void delete_all_cards() {
    db_execute(外部数据库1, "delete from Card");
    // The list is read again from the table rather than just cleared, so it shows whatever the
    // delete left behind.
    reload_card_list();
}

void copy_selected_card() {
    int index = get_property(ServerWindow, 显示卡号列表框, Prop::selected_index).integer();
    if (set_clipboard_text(list_item_text(ServerWindow, 显示卡号列表框, index)))
        edit_append_text(ServerWindow, 信息显示框, "复制成功...\r\n"_gbk);
    else
        edit_append_text(ServerWindow, 信息显示框, "复制失败...\r\n"_gbk);
}

void show_card_menu(int, int, int) { popup_menu(ServerWindow, 卡号管理); }

}  // namespace quelmont
