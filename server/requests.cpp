// The clients of 服务器1: their arrival, their requests and their departure.
// A request is the cipher text of fields joined by "|"; the first field is the command
// word, enciphered once more. Every value of a request goes to its statement as a
// parameter.
#include <vector>

#include "server/core/field_cipher.h"
#include "server/quelmont.h"

namespace quelmont {

using namespace rt;
using namespace server_window;
using namespace jet;

constexpr int days_per_card = 30;

namespace {

// Needs both flags, while has_rows needs neither, so the two are not exact opposites: with one
// flag set, both return false. Callers move to the first row before asking.
bool is_empty(RecordSet rs) {
    return db_is_before_first(外部数据库1, rs) && db_is_past_last(外部数据库1, rs);
}

bool has_rows(RecordSet rs) {
    return !db_is_before_first(外部数据库1, rs) && !db_is_past_last(外部数据库1, rs);
}

// The whole reply is enciphered in one piece from a fresh keystream and sent as hex characters, so
// "noday" goes out as 10 characters.
void reply(const Text& client, const Text& text) {
    socket_send(ServerWindow, 服务器1, client, value_to_bytes(encrypt_to_hex(text, cipher_key)));
}

// Name and password must match in one row. An account that matches but has no days left gets its
// own answer: Uday 12 gives "loginsuccessful|12", while 0 or less gives "noday".
void login(const Text& client, const Text& name, const Text& password) {
    RecordSet a = db_query(外部数据库1, "select * from Users where Uid=? and Pwd=?", {name, password});
    db_move_first(外部数据库1, a);
    if (has_rows(a)) {
        RecordSet b = db_query(外部数据库1, "select Uday from Users where Uid=?", {name});
        Text days = db_read_field(外部数据库1, b, "Uday");
        if (text_to_int(days) > 0) reply(client, "loginsuccessful|" + days);
        else reply(client, "noday");
        db_close_recordset(外部数据库1, b);
    } else {
        reply(client, "loginfailed");
    }
    db_close_recordset(外部数据库1, a);
}

// The name is looked up first, so a taken one is answered with "registerbeing" and its row stays
// as it was. "registerfailed" means the name was free but the insert did not succeed.
void register_account(const Text& client, const Text& name, const Text& password, const Text& qq) {
    RecordSet a = db_query(外部数据库1, "select * from Users where Uid=?", {name});
    db_move_first(外部数据库1, a);
    if (is_empty(a)) {
        // new_user_days is null until load_server_config has run; a new account then starts with 0
        // days.
        if (db_execute(外部数据库1, "insert into Users(Uid, Pwd, Qq, Uday) values(?, ?, ?, ?)",
                       {name, password, qq, new_user_days ? *new_user_days : Text("0")})) {
            reply(client, "registersuccessful");
            reload_account_list();
        } else {
            reply(client, "registerfailed");
        }
    } else {
        reply(client, "registerbeing");
    }
    db_close_recordset(外部数据库1, a);
}

// Exchanges a card for days. The card number is enciphered a second time inside the request, so it
// is deciphered here once more before it is compared with the stored plain number.
void pay(const Text& client, const Text& name, const Text& card_cipher_text) {
    Text card = decrypt_from_hex(card_cipher_text, cipher_key);
    RecordSet a = db_query(外部数据库1, "select * from Card where CardNumber=?", {card});
    db_move_first(外部数据库1, a);
    if (is_empty(a)) {
        reply(client, "czfailed");
    } else {
        RecordSet b = db_query(外部数据库1, "select * from Users where Uid=?", {name});
        db_move_first(外部数据库1, b);
        // The account is checked before the card is touched, so a mistyped name does not use the
        // card up. This path sends no reply.
        if (!has_rows(b)) {
            db_close_recordset(外部数据库1, b);   // no such account: the card stays
        } else {
            db_close_recordset(外部数据库1, b);
            db_execute(外部数据库1, "delete from Card where CardNumber=?", {card});
            RecordSet c = db_query(外部数据库1, "select Uday from Users where Uid=?", {name});
            // An account with 5 days goes to 35. The sum is made in 64 bits, so a count near the
            // top of int does not overflow.
            Text new_days = value_to_text(int64_t{text_to_int(db_read_field(外部数据库1, c, "Uday"))} + days_per_card);
            db_close_recordset(外部数据库1, c);
            if (db_execute(外部数据库1, "update Users set Uday=? where Uid=?", {new_days, name})) {
                // The days are read back after the update, so the client is told what the table
                // now holds rather than what was computed.
                RecordSet d = db_query(外部数据库1, "select Uday from Users where Uid=?", {name});
                reply(client, "czsuccessful|" + db_read_field(外部数据库1, d, "Uday"));
                db_close_recordset(外部数据库1, d);
                reload_card_list();
                reload_account_list();
            } else {
                // the days could not be given: the card goes back, so the player loses nothing
                db_execute(外部数据库1, "insert into Card(CardNumber) values(?)", {card});
            }
        }
    }
    db_close_recordset(外部数据库1, a);
}

}  // namespace

// Handles one request in two layers: the whole text is deciphered and split at "|", then the first
// field is deciphered again to get the command word. An unknown command falls through without a
// reply.
void on_client_data() {
    Text client = socket_client_address(ServerWindow, 服务器1);
    Text received = socket_fetch_data(ServerWindow, 服务器1);
    Text plain = decrypt_from_hex(received, cipher_key);
    std::vector<Text> fields = split_text(plain, "|");
    if (fields.empty()) return;
    Text command = decrypt_from_hex(fields[0], cipher_key);
    // a request with fewer fields than its command needs is dropped before any database work
    if (command == "login") {
        // The count includes the command word: login needs word, name and password, hence 3.
        // Further fields are ignored.
        if (fields.size() >= 3) login(client, fields[1], fields[2]);
    } else if (command == "register") {
        if (fields.size() >= 4) register_account(client, fields[1], fields[2], fields[3]);
    } else if (command == "pay") {
        if (fields.size() >= 3) pay(client, fields[1], fields[2]);
    }
}

void on_client_connected() {
    edit_append_text(ServerWindow, 信息显示框,
                     "客户进入："_gbk + socket_client_address(ServerWindow, 服务器1) + "\r\n");
}

void on_client_disconnected() {
    edit_append_text(ServerWindow, 信息显示框,
                     "客户离开："_gbk + socket_client_address(ServerWindow, 服务器1) + "\r\n");
}

}  // namespace quelmont
