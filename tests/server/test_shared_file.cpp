// The server's database beside another process: jetdb changes the file while the
// server holds it open, and a damaged file is refused at start.
#include <random>

#include "server/core/field_cipher.h"
#include "server_folder.h"

using namespace testserver;
using rt::Text;

namespace {

// Runs the server inside the test process and jetdb as a child process, both on the same
// ServerData.Mdb. Each test writes the config and secrets and makes the database before run(),
// then compares results after run() has returned. The key below goes into the secrets file and
// into the inserted rows, so the server can read the names back.
const std::string key = "shared-file-key";

std::string S(const std::string& plain) { return quelmont::encrypt_to_hex(plain, key); }

std::vector<Text> accounts() { return seam::list_items(server_id, "显示帐号列表框"); }

// The line expected in the account list: item(1, "alice", 10) gives "ID：1 帐号：alice 剩余：10天". The
// name is plain here, although the row holds it enciphered.
Text item(int id, const std::string& name, int days) {
    return "ID："_gbk + std::to_string(id) + " 帐号："_gbk + name + " 剩余："_gbk + std::to_string(days) + "天"_gbk;
}

// jetdb as the operator runs it, in a process of its own.
int jetdb(const std::vector<std::string>& args) {
    std::string cmd = "JETDB_PASSWORD='" + std::string(db_password) + "' '" + jetdb_tool() + "'";
    // Single quotes keep the spaces and question marks of an SQL argument away from the shell; an
    // argument must not hold a single quote itself.
    for (const auto& a : args) cmd += " '" + a + "'";
    return std::system(cmd.c_str());
}

class SharedFile : public ServerRun {};

TEST_F(SharedFile, RefreshShowsWhatJetdbChangedAndDeductingStartsFromIt) {
    ServerFolder f("shared", "127.0.2.90");
    f.set_config(config("21090"));
    f.set_secrets(secrets(key, db_password));
    ASSERT_FALSE(jetdb_tool().empty()) << "jetdb is built before these tests";
    ASSERT_TRUE(f.make_database());
    const fs::path file = f.dir / "ServerData.Mdb";
    // Uday goes in as plain digits, unlike the enciphered columns. bob starts at 0 to show that a
    // deduction does not take him below it.
    ASSERT_TRUE(run_sql(file, {{"insert into Users(Uid, Pwd, Qq, Uday) values(?, ?, ?, ?)", {S("alice"), S("a"), S("1"), "10"}},
                               {"insert into Users(Uid, Pwd, Qq, Uday) values(?, ?, ?, ?)", {S("bob"), S("b"), S("2"), "0"}}}));
    std::vector<Text> at_start, after_refresh, after_deduct;
    int tool = -1;
    run([&] {
        at_start = accounts();
        tool = jetdb({"sql", file.string(), "update Users set Uday=? where Uid=?", "99", S("alice")});
        seam::menu_click(server_id, "刷新列表");
        after_refresh = accounts();
        // The deduction must start from the 99 in the file and give 98; starting from the 10 read
        // at start would give 9.
        seam::menu_click(server_id, "扣除当天");
        after_deduct = accounts();
    });
    EXPECT_EQ(tool, 0);
    EXPECT_EQ(at_start, (std::vector<Text>{item(1, "alice", 10), item(2, "bob", 0)}));
    EXPECT_EQ(after_refresh, (std::vector<Text>{item(1, "alice", 99), item(2, "bob", 0)}));
    EXPECT_EQ(after_deduct, (std::vector<Text>{item(1, "alice", 98), item(2, "bob", 0)}));
    EXPECT_EQ(column_of(file, "select * from Users order by id asc", "Uday"), (std::vector<std::string>{"98", "0"}));
    EXPECT_EQ(jetdb({"verify", file.string()}), 0);
}

// 4 KiB of the global usage map scrambled: the file is refused at start, not
// opened to drop every card that is then generated.
TEST_F(SharedFile, DamagedFileIsRefusedAtStart) {
    ServerFolder f("damaged", "127.0.2.91");
    f.set_config(config("21091"));
    f.set_secrets(secrets(key, db_password));
    ASSERT_FALSE(jetdb_tool().empty()) << "jetdb is built before these tests";
    ASSERT_TRUE(f.make_database());
    const fs::path file = f.dir / "ServerData.Mdb";
    std::string bytes = read_file(file);
    ASSERT_GT(bytes.size(), 2u * 4096);
    std::mt19937 rng(4);
    // Overwrites bytes 4096 to 8191. The fixed seed repeats the same damage in each run, and the
    // size check above keeps the loop inside the file.
    for (size_t i = 4096; i < 2 * 4096; ++i) bytes[i] = static_cast<char>(rng());
    write_file(file, bytes);
    ASSERT_NE(jetdb({"verify", file.string()}), 0) << "the verifier sees the damage";
    Text log;
    run([&] { log = log_text(); });
    EXPECT_NE(log.find("连接数据库失败...\r\n"_gbk), Text::npos) << rt::utf8_of(log);
    EXPECT_EQ(log.find("连接数据库完成..."_gbk), Text::npos);
    EXPECT_EQ(read_file(file), bytes) << "the refused file is left as it was";
}

}  // namespace
