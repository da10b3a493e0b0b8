// The account list and the commands of "帐号管理", on a real database file.
#include "server/core/field_cipher.h"
#include "server_folder.h"

using namespace testserver;
using rt::Text;

namespace {

// Drives the running server window's account commands and compares the resulting list lines, log
// text and stored columns with exact expectations. A test calls prepare to write the configuration
// and secrets and fill Users, then hands run a lambda that clicks menus through seam and captures
// what it sees; many checks follow once run has returned. Uid, Pwd and Qq are stored enciphered
// under this key, so expected column values go through S, while Uday is plain digits. Expected Ids
// rest on the order of insertion into an empty table.
const std::string key = "account-test-key";
constexpr rt::WindowId editor_id = 0x52010002;

// Stored columns are compared with S(...) for equality, so this relies on the cipher giving the
// same hex each time for the same text and key.
std::string S(const std::string& plain) { return quelmont::encrypt_to_hex(plain, key); }

std::vector<Text> accounts() { return seam::list_items(server_id, "显示帐号列表框"); }

// Builds the list line in GBK, as the box holds it. The name is appended byte for byte, so a name
// outside ASCII must be GBK already. item(1, "alice", 2) gives "ID：1 帐号：alice 剩余：2天".
Text item(int id, const std::string& name, int days) {
    return "ID："_gbk + std::to_string(id) + " 帐号："_gbk + name + " 剩余："_gbk + std::to_string(days) + "天"_gbk;
}

// Numbers the rows 1, 2, 3 and so on, which fits only while no account has been deleted; the
// deletion test calls item with its own Ids instead.
std::vector<Text> items(const std::vector<std::pair<std::string, int>>& rows) {
    std::vector<Text> out;
    int id = 1;
    for (auto& [name, days] : rows) out.push_back(item(id++, name, days));
    return out;
}

class Accounts : public ServerRun {
protected:
    // Accounts alice, bob, carol, dave, erin (Id 1 to 5) with the days given.
    bool prepare(ServerFolder& f, const std::vector<int>& days) {
        f.set_config(config(std::to_string(21000 + std::stoi(f.ip.substr(f.ip.rfind('.') + 1)))));
        // This must be the key that S uses, or the server could not read back the rows inserted
        // below.
        f.set_secrets(secrets(key, db_password));
        if (!f.make_database()) return false;
        const char* names[] = {"alice", "bob", "carol", "dave", "erin"};
        std::vector<std::pair<std::string, std::vector<std::string>>> steps;
        // One account is made per entry in days, so days may hold at most the five names above. An
        // empty vector leaves Users empty.
        for (size_t i = 0; i < days.size(); ++i) {
            std::string n = names[i];
            // For i = 2 this stores carol with password pw-carol and QQ number 33333 (11111 * 3).
            // The Id is left to the database.
            steps.push_back({"insert into Users(Uid, Pwd, Qq, Uday) values(?, ?, ?, ?)",
                             {S(n), S("pw-" + n), S(std::to_string(11111 * (i + 1))), std::to_string(days[i])}});
        }
        return run_sql(f.dir / "ServerData.Mdb", steps);
    }
    fs::path db(const ServerFolder& f) { return f.dir / "ServerData.Mdb"; }
};

TEST_F(Accounts, ListShowsEveryAccountInOrderOfIdAndAPlaceholderWhenThereIsNone) {
    ServerFolder f("acc-list", "127.0.2.70");
    ASSERT_TRUE(prepare(f, {})) << "the database could not be made and filled";
    std::vector<Text> empty, full;
    std::vector<int> values;
    run([&] { empty = accounts(); });
    // Two runs share this test, so the seam state is reset between them. The rows are added while
    // no window is running, and the second run shows them without a refresh, so the list is filled
    // at start-up.
    seam::reset();
    ASSERT_TRUE(run_sql(db(f), {{"insert into Users(Uid, Pwd, Qq, Uday) values(?, ?, ?, ?)", {S("alice"), S("a"), S("1"), "30"}},
                                {"insert into Users(Uid, Pwd, Qq, Uday) values(?, ?, ?, ?)", {S(rt::gbk("张三")), S("b"), S("2"), "-5"}}}));
    run([&] {
        full = accounts();
        // The item's value is the account Id, not its position: positions 0 and 1 give 1 and 2.
        for (int i = 0; i < 2; ++i) values.push_back(rt::list_item_value(quelmont::ServerWindow, quelmont::server_window::显示帐号列表框, i));
    });
    EXPECT_EQ(empty, std::vector<Text>{"暂无帐号"_gbk});
    EXPECT_EQ(full, (std::vector<Text>{item(1, "alice", 30), "ID：2 帐号：张三 剩余：-5天"_gbk}));
    EXPECT_EQ(values, (std::vector<int>{1, 2}));
}

TEST_F(Accounts, DeductingAndGrantingTouchOnlyAccountsWithDaysLeftAndLogTheirLines) {
    ServerFolder f("acc-days", "127.0.2.71");
    ASSERT_TRUE(prepare(f, {2, 1, 0, -3, 5})) << "the database could not be made and filled";
    // days is the whole column expected after the step, starting from what the step before left,
    // so the steps cannot be reordered. A null line means that nothing may be logged.
    struct Step { const char* what; std::function<void()> act; std::vector<int> days; const char* line; };
    const Text deducted = "所有用户当天时间已经扣除...\r\n"_gbk;
    // Granting 3 takes alice from 1 to 4 and erin from 4 to 7, while bob at 0 and dave at -3 stay
    // put. Granting -10 then takes alice to -6 and erin to -3, so a grant may cross zero, and the
    // last deduction finds nobody to change. The answer is queued before the click because the
    // command asks for it while the click is being handled.
    const std::vector<Step> steps = {
        {"deduct", [] { seam::menu_click(server_id, "扣除当天"); }, {1, 0, 0, -3, 4}, "所有用户当天时间已经扣除...\r\n"},
        {"grant the initial 3", [] { seam::queue_input_answer(true, "3"); seam::menu_click(server_id, "补贴时间"); },
         {4, 0, 0, -3, 7}, "所有用户已经补贴3天时间...\r\n"},
        {"grant -10", [] { seam::queue_input_answer(true, "-10"); seam::menu_click(server_id, "补贴时间"); },
         {-6, 0, 0, -3, -3}, "所有用户已经补贴-10天时间...\r\n"},
        {"grant cancelled", [] { seam::queue_input_answer(false, ""); seam::menu_click(server_id, "补贴时间"); },
         {-6, 0, 0, -3, -3}, nullptr},
        {"deduct with no days left anywhere", [] { seam::menu_click(server_id, "扣除当天"); }, {-6, 0, 0, -3, -3},
         "所有用户当天时间已经扣除...\r\n"},
    };
    run([&] {
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            // The log keeps growing, so the text before the step plus the expected line is
            // compared as a whole; a second or stray line would fail too.
            Text before = log_text();
            s.act();
            const char* names[] = {"alice", "bob", "carol", "dave", "erin"};
            std::vector<std::pair<std::string, int>> rows;
            for (size_t i = 0; i < s.days.size(); ++i) rows.push_back({names[i], s.days[i]});
            EXPECT_EQ(accounts(), items(rows));
            EXPECT_EQ(log_text(), before + (s.line ? rt::gbk(s.line) : Text()));
        }
    });
    // Read from the file after the run, to show that the changes were stored and not merely
    // displayed.
    EXPECT_EQ(column_of(db(f), "select * from Users order by id asc", "Uday"),
              (std::vector<std::string>{"-6", "0", "0", "-3", "-3"}));
}

TEST_F(Accounts, SearchListsAccountsWhoseNameOrQqBeginsWithTheEntry) {
    ServerFolder f("acc-search", "127.0.2.72");
    ASSERT_TRUE(prepare(f, {2, 1, 0, -3, 5})) << "the database could not be made and filled";
    // Search results carry no days part, unlike the lines from item, and their Ids are given by
    // hand because matches need not be consecutive.
    auto found = [](std::initializer_list<std::pair<int, const char*>> rows) {
        std::vector<Text> out;
        for (auto& [id, name] : rows) out.push_back("ID："_gbk + std::to_string(id) + " 帐号："_gbk + name);
        return out;
    };
    struct Case { const char* what; bool confirm; const char* entry; std::vector<Text> list; };
    const std::vector<Case> cases = {
        {"first letters of a name", true, "car", found({{3, "carol"}})},
        {"first digits of a QQ number", true, "5555", found({{5, "erin"}})},
        {"nothing found: no placeholder", true, "zzz", {}},
        {"an empty entry lists everyone", true, "", found({{1, "alice"}, {2, "bob"}, {3, "carol"}, {4, "dave"}, {5, "erin"}})},
    };
    run([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            seam::queue_input_answer(c.confirm, c.entry);
            // A failed ASSERT here leaves only the lambda; the test itself goes on after run.
            ASSERT_TRUE(seam::menu_click(server_id, "查找帐号"));
            EXPECT_EQ(accounts(), c.list);
        }
        // a cancelled search leaves the list as it is; a refresh brings the full list back
        seam::queue_input_answer(false, "");
        seam::menu_click(server_id, "查找帐号");
        // The last case listed all five accounts in the short form, so five lines still in that
        // form show that the cancelled search changed nothing.
        EXPECT_EQ(accounts().size(), 5u);
        EXPECT_EQ(accounts()[0], "ID：1 帐号：alice"_gbk);
        seam::menu_click(server_id, "刷新列表");
        // The days part tells the full list from a search that matched everyone.
        EXPECT_EQ(accounts()[0], item(1, "alice", 2));
    });
}

TEST_F(Accounts, DeletingTheSelectedAccountAndAllAccounts) {
    ServerFolder f("acc-delete", "127.0.2.73");
    ASSERT_TRUE(prepare(f, {2, 1, 0})) << "the database could not be made and filled";
    std::vector<Text> after_one, after_all;
    std::vector<std::string> popups;
    run([&] {
        // Positions count from 0, so this selects bob, whose Id is 2.
        seam::select_item(server_id, "显示帐号列表框", 1);
        seam::menu_click(server_id, "删除帐号");
        after_one = accounts();
        seam::menu_click(server_id, "清光帐号");
        after_all = accounts();
        seam::press(server_id, "显示帐号列表框", true);
        popups = seam::popups();
    });
    // The remaining accounts keep their Ids: carol is still 3 although she is now second in the
    // list.
    EXPECT_EQ(after_one, (std::vector<Text>{item(1, "alice", 2), item(3, "carol", 0)}));
    EXPECT_EQ(after_all, std::vector<Text>{"暂无帐号"_gbk});
    EXPECT_TRUE(column_of(db(f), "select * from Users", "Id").empty());
    EXPECT_EQ(popups, std::vector<std::string>{"帐号管理"});
}

TEST_F(Accounts, EditorShowsThePlainAccountAndSavesWhatIsTyped) {
    ServerFolder f("acc-edit", "127.0.2.74");
    ASSERT_TRUE(prepare(f, {2, 1, 0})) << "the database could not be made and filled";
    std::vector<Text> shown, kept_after_failure;
    bool open_after_failure = false, closed_after_success = false, closed_unchanged = false;
    std::vector<Text> list_after_save;
    Text selected;
    // Starts as a text the dialog never has, so an empty title at the end proves that a visible
    // dialog was found.
    QString title = "not open";
    auto boxes = [] {
        std::vector<Text> v;
        for (const char* b : {"帐号编辑框", "密码编辑框", "QQ编辑框", "天数编辑框"})
            v.push_back(seam::property(editor_id, b, rt::Prop::content).text);
        return v;
    };
    run([&] {
        seam::set_default_box_answer(0);
        // unchanged save of carol
        seam::select_item(server_id, "显示帐号列表框", 2);
        // Scheduled before the menu click, because that click does not return until the dialog
        // closes. The callback runs while the dialog is open, and its submit click is what lets
        // the test continue.
        later.at(100, [&] {
            shown = boxes();
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == QStringLiteral("AccountEditDialog") && w->isVisible()) title = w->windowTitle();
            seam::click(editor_id, "修改提交按钮");
        });
        seam::menu_click(server_id, "修改帐号");   // waits while the dialog is open
        closed_unchanged = !seam::is_open(editor_id);
        selected = *quelmont::selected_account_id;

        // bob: days that are no number fail and keep the dialog, then a real change
        seam::select_item(server_id, "显示帐号列表框", 1);
        later.at(100, [&] {
            seam::set_text(editor_id, "帐号编辑框", "robert");
            seam::set_text(editor_id, "天数编辑框", "abc");
            seam::click(editor_id, "修改提交按钮");
            open_after_failure = seam::is_open(editor_id);
            // The failed save must keep all that was typed, "robert" included, since the second
            // submit changes only the days and still stores the new name.
            kept_after_failure = boxes();
            seam::set_text(editor_id, "天数编辑框", "9");
            seam::click(editor_id, "修改提交按钮");
        });
        seam::menu_click(server_id, "修改帐号");
        closed_after_success = !seam::is_open(editor_id);
        list_after_save = accounts();
    });
    std::vector<std::string> texts;
    // Three boxes are expected in order: carol's save, the refused "abc" and bob's corrected save.
    // The texts are turned into UTF-8 to match the literals.
    for (auto& b : seam::boxes()) texts.push_back(rt::utf8_of(b.text));
    EXPECT_EQ(shown, (std::vector<Text>{"carol", "pw-carol", "33333", "0"}));
    EXPECT_EQ(title.toStdString(), "") << "the dialog is declared with an empty title";
    EXPECT_TRUE(closed_unchanged);
    EXPECT_EQ(selected, "3");
    EXPECT_TRUE(open_after_failure);
    EXPECT_EQ(kept_after_failure, (std::vector<Text>{"robert", "pw-bob", "22222", "abc"}));
    EXPECT_TRUE(closed_after_success);
    EXPECT_EQ(texts, (std::vector<std::string>{"更新成功！", "更新失败！", "更新成功！"}));
    EXPECT_EQ(list_after_save[1], item(2, "bob", 1)) << "the list is not reloaded after a save";
    EXPECT_EQ(column_of(db(f), "select * from Users order by id asc", "Uid"),
              (std::vector<std::string>{S("alice"), S("robert"), S("carol")}));
    // Saving carol unchanged must leave the same ciphertext, so the plain password shown in the
    // dialog was enciphered again on the way back and not stored as shown.
    EXPECT_EQ(column_of(db(f), "select * from Users where Id=?", "Pwd", {"3"}), std::vector<std::string>{S("pw-carol")});
    EXPECT_EQ(column_of(db(f), "select * from Users order by id asc", "Uday"),
              (std::vector<std::string>{"2", "9", "0"}));
}

}  // namespace
