// The card list, the card generator and the commands of "卡号管理", on a real database file.
#include "server_folder.h"

using namespace testserver;
using rt::Text;

namespace {

// Runs the server window against a database filled by prepare and checks that the card list, the
// Card table, the log, the clipboard and the export file agree after each command. Card numbers
// are stored as plain text, so list lines and column values can be compared directly. The lambdas
// given to run collect snapshots, and the checks follow after it returns. An empty table shows one
// placeholder line, which counts as an item in the list.
const std::string card1 = "0123456789ABCDEF0123456789ABCDEF";
const std::string card2 = "FEDCBA9876543210FEDCBA9876543210";

std::vector<Text> cards() { return seam::list_items(server_id, "显示卡号列表框"); }

// Accepts exactly 32 upper-case hexadecimal digits; a lower-case letter or any other length fails.
bool card_number(const std::string& s) {
    if (s.size() != 32) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

class Cards : public ServerRun {
protected:
    bool prepare(ServerFolder& f, const std::vector<std::string>& numbers) {
        f.set_config(config(std::to_string(21000 + std::stoi(f.ip.substr(f.ip.rfind('.') + 1)))));
        f.set_secrets(secrets("card-test-key", db_password));
        if (!f.make_database()) return false;
        std::vector<std::pair<std::string, std::vector<std::string>>> steps;
        for (auto& n : numbers) steps.push_back({"insert into Card(CardNumber) values(?)", {n}});
        return run_sql(f.dir / "ServerData.Mdb", steps);
    }
    // The timer's period in milliseconds: 2000 while cards are being made and 0 once stopped.
    int interval() { return seam::property(server_id, "取卡时钟", rt::Prop::interval).integer(); }
};

TEST_F(Cards, GeneratorMakesOneCardEveryTwoSecondsUntilStopped) {
    ServerFolder f("card-timer", "127.0.2.80");
    ASSERT_TRUE(prepare(f, {})) << "the database could not be made and filled";
    std::vector<Text> at_start, at_first, at_second, after_stop;
    int running = -1, stopped = -1;
    Text log_before, log_started, log_stopped;
    run([&] {
        at_start = cards();
        log_before = log_text();
        seam::menu_click(server_id, "开始取卡");
        seam::menu_click(server_id, "开始取卡");   // twice: two lines, still one timer
        log_started = log_text();
        running = interval();
        // The placeholder also makes the size 1, so the size alone would end this wait before a
        // card exists.
        seam::wait_until([] { return cards().size() == 1 && cards()[0] != "暂无卡号"_gbk; }, 4000);
        // Long enough for a second card from the same tick to show up, yet far below the 2000 ms
        // to the next tick.
        seam::wait(300);
        at_first = cards();
        seam::wait_until([] { return cards().size() >= 2; }, 4000);
        at_second = cards();
        seam::menu_click(server_id, "停止取卡");
        seam::menu_click(server_id, "停止取卡");
        log_stopped = log_text();
        stopped = interval();
        // Longer than one period, so a timer still running would add a third card here.
        seam::wait(2500);
        after_stop = cards();
    });
    EXPECT_EQ(at_start, std::vector<Text>{"暂无卡号"_gbk});
    EXPECT_EQ(log_started, log_before + "开始取卡...\r\n开始取卡...\r\n"_gbk);
    EXPECT_EQ(running, 2000);
    ASSERT_EQ(at_first.size(), 1u) << "one card per tick";
    ASSERT_EQ(at_second.size(), 2u);
    EXPECT_TRUE(card_number(at_second[0])) << at_second[0];
    EXPECT_TRUE(card_number(at_second[1])) << at_second[1];
    EXPECT_NE(at_second[0], at_second[1]);
    EXPECT_EQ(log_stopped, log_started + "停止取卡...\r\n停止取卡...\r\n"_gbk);
    EXPECT_EQ(stopped, 0);
    EXPECT_EQ(after_stop, at_second);
    // Each generated card must be in the table too, in the order in which it appeared.
    EXPECT_EQ(column_of(f.dir / "ServerData.Mdb", "select * from Card order by id asc", "CardNumber"),
              (std::vector<std::string>{at_second[0], at_second[1]}));
}

TEST_F(Cards, ExportAppendsTheListToCardNumberTxtEachTime) {
    ServerFolder f("card-export", "127.0.2.81");
    ASSERT_TRUE(prepare(f, {})) << "the database could not be made and filled";
    const fs::path out = f.dir / "CardNumber.txt";
    std::string after_placeholder, after_twice;
    run([&] {
        // With no cards the placeholder itself is exported as a line, and the second export adds
        // it again instead of replacing the file.
        seam::menu_click(server_id, "导出卡号");
        after_placeholder = read_file(out);
        seam::menu_click(server_id, "导出卡号");
        after_twice = read_file(out);
    });
    // Clears the seam state before the second run in this test.
    seam::reset();
    EXPECT_EQ(after_placeholder, "暂无卡号\r\n"_gbk);
    EXPECT_EQ(after_twice, "暂无卡号\r\n暂无卡号\r\n"_gbk);

    // with cards, after what the file already holds
    write_file(out, "old line\r\n");
    // The file was just overwritten with "old line", so the earlier placeholder lines are gone and
    // the next export must append after that one line. The cards are inserted between the runs and
    // are read at the next start.
    ASSERT_TRUE(run_sql(f.dir / "ServerData.Mdb", {{"insert into Card(CardNumber) values(?)", {card1}},
                                                    {"insert into Card(CardNumber) values(?)", {card2}}}));
    run([&] { seam::menu_click(server_id, "导出卡号"); });
    EXPECT_EQ(read_file(out), "old line\r\n" + card1 + "\r\n" + card2 + "\r\n");
}

TEST_F(Cards, CopyPutsTheSelectedNumberOnTheClipboardAndSaysWhetherItTook) {
    ServerFolder f("card-copy", "127.0.2.82");
    ASSERT_TRUE(prepare(f, {card1, card2})) << "the database could not be made and filled";
    Text clip, before, after_copy, after_refused;
    std::vector<std::string> popups;
    run([&] {
        before = log_text();
        // Position 1 is the second card, so a copy that ignored the selection and took the first
        // would be noticed.
        seam::select_item(server_id, "显示卡号列表框", 1);
        seam::menu_click(server_id, "复制卡号");
        clip = seam::clipboard_text();
        after_copy = log_text();
        // From here on the clipboard refuses new text, so the same command must log the failure
        // line.
        seam::set_clipboard_refuses(true);
        seam::menu_click(server_id, "复制卡号");
        after_refused = log_text();
        seam::press(server_id, "显示卡号列表框", true);
        popups = seam::popups();
    });
    EXPECT_EQ(clip, card2);
    EXPECT_EQ(after_copy, before + "复制成功...\r\n"_gbk);
    EXPECT_EQ(after_refused, after_copy + "复制失败...\r\n"_gbk);
    EXPECT_EQ(popups, std::vector<std::string>{"卡号管理"});
}

TEST_F(Cards, ClearingAndRefreshingTheCards) {
    ServerFolder f("card-clear", "127.0.2.83");
    ASSERT_TRUE(prepare(f, {card1, card2})) << "the database could not be made and filled";
    std::vector<Text> at_start, refreshed, cleared;
    Text log_before, log_after;
    run([&] {
        // Read before any command, so it shows what start-up loaded; the refresh must then give
        // the same list.
        at_start = cards();
        log_before = log_text();
        seam::menu_click(server_id, "刷新卡号");
        refreshed = cards();
        seam::menu_click(server_id, "清光卡号");
        cleared = cards();
        log_after = log_text();
    });
    EXPECT_EQ(at_start, (std::vector<Text>{card1, card2}));
    EXPECT_EQ(refreshed, at_start);
    EXPECT_EQ(cleared, std::vector<Text>{"暂无卡号"_gbk});
    EXPECT_EQ(log_after, log_before) << "neither writes a log line";
    // The placeholder in the list is not a row: the table itself must be empty after clearing.
    EXPECT_TRUE(column_of(f.dir / "ServerData.Mdb", "select * from Card", "ID").empty());
}

}  // namespace
