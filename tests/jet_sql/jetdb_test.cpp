// The jetdb tool as a user runs it: a real process, real files.
#include "support.h"

using jsql::TempDir;
namespace fs = std::filesystem;

namespace {

// Each jetdb call gets this password, and the exit code test also searches the tool's error output
// for it, so it has to be a string that no message would contain by chance.
const std::string kPw = "asdfg987654321";

TEST(Jetdb, CreateMakesAnEmptyAccountDatabaseOnce) {
    TempDir dir;
    const std::string file = (dir / "ServerData.Mdb").string();
    auto r = jsql::jetdb({"create", file}, kPw);
    ASSERT_TRUE(r.ok()) << r.err;
    ASSERT_TRUE(fs::exists(file));
    // The file consists of whole 4096-byte pages. A length of zero would pass as well, so the
    // queries further down are what prove that the tables exist.
    EXPECT_EQ(fs::file_size(file) % 4096, 0u);
    const std::string made = jsql::read_bytes(file);
    // A second create refuses to touch the file.
    r = jsql::jetdb({"create", file}, kPw);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(jsql::read_bytes(file), made);

    r = jsql::jetdb({"sql", file, "select * from Users order by id asc"}, kPw);
    ASSERT_TRUE(r.ok()) << r.err;
    // A select prints a header line even when there are no rows, with tabs between the names and
    // the table's own spelling: Users has "Id" where Card has "ID".
    EXPECT_EQ(r.out, "Id\tUid\tPwd\tQq\tUday\n");
    r = jsql::jetdb({"sql", file, "select * from Card order by id asc"}, kPw);
    ASSERT_TRUE(r.ok()) << r.err;
    EXPECT_EQ(r.out, "ID\tCardNumber\n");
    r = jsql::jetdb({"verify", file}, kPw);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

TEST(Jetdb, SqlRunsStatementsWithParameters) {
    TempDir dir;
    const std::string file = (dir / "ServerData.Mdb").string();
    ASSERT_TRUE(jsql::jetdb({"create", file}, kPw).ok());
    const std::string ins = "insert into Users(Uid,Pwd,Qq,Uday) values(?,?,?,?)";
    auto r = jsql::jetdb({"sql", file, ins, "414243", "505744", "3132", "35"}, kPw);
    ASSERT_TRUE(r.ok()) << r.err;
    // Statements that change data print nothing when they succeed, so the output is compared with
    // an empty string.
    EXPECT_EQ(r.out, "");
    // UTF-8 on the command line, GBK in the operations, UTF-8 again on output.
    r = jsql::jetdb({"sql", file, ins, "ABC", "tab\there", "张三 back\\slash", "-5"}, kPw);
    ASSERT_TRUE(r.ok()) << r.err;
    r = jsql::jetdb({"sql", file, "select * from Users order by id asc"}, kPw);
    ASSERT_TRUE(r.ok()) << r.err;
    // Tabs and backslashes inside a value come out as \t and \\, so a real tab in the output is a
    // column separator. The second row covers both.
    EXPECT_EQ(r.out,
              "Id\tUid\tPwd\tQq\tUday\n"
              "1\t414243\t505744\t3132\t35\n"
              "2\tABC\ttab\\there\t张三 back\\\\slash\t-5\n");
    r = jsql::jetdb({"sql", file, "select Uday from Users where Qq like ?", "张三%"}, kPw);
    ASSERT_TRUE(r.ok()) << r.err;
    EXPECT_EQ(r.out, "Uday\n-5\n");
    // Keywords and names match without case and leading blanks are skipped. The columns follow the
    // select list, the header takes the table's spelling, and the row with -5 is filtered out.
    r = jsql::jetdb({"sql", file, "  SELECT uday, UID from users where uday > 0"}, kPw);
    ASSERT_TRUE(r.ok()) << r.err;
    EXPECT_EQ(r.out, "Uday\tUid\n35\t414243\n");
    r = jsql::jetdb({"sql", file, "update Users set Uday=? where Id=?", "36", "1"}, kPw);
    ASSERT_TRUE(r.ok()) << r.err;
    r = jsql::jetdb({"sql", file, "delete from Users where Qq like ?", "%三%"}, kPw);
    ASSERT_TRUE(r.ok()) << r.err;
    r = jsql::jetdb({"sql", file, "select Id, Uday from Users"}, kPw);
    EXPECT_EQ(r.out, "Id\tUday\n1\t36\n");
    EXPECT_EQ(jsql::jetdb({"verify", file}, kPw).exit_code, 0);
}

TEST(Jetdb, ExitCodesTellWhatFailed) {
    TempDir dir;
    const std::string file = (dir / "ServerData.Mdb").string();
    ASSERT_TRUE(jsql::jetdb({"create", file}, kPw).ok());
    // The expected codes fall into three groups: 1 when the statement fails, 2 when the database
    // cannot be opened, 64 when the command line is wrong.
    struct Case {
        std::vector<std::string> args;
        std::string password;
        int exit;
    } cases[] = {
        {{"sql", file, "select * from Nowhere"}, kPw, 1},
        {{"sql", file, "drop table Users"}, kPw, 1},
        {{"sql", file, "update Users set Uday=? where Id=?", "ten", "1"}, kPw, 1},
        {{"sql", file, "insert into Users(Uday) values(?)", "ten"}, kPw, 1},
        {{"sql", file, "insert into Users(Uday) values(?)"}, kPw, 1},              // parameter missing
        {{"sql", file, "insert into Users(Qq) values(?)", "😀"}, kPw, 1},         // no GBK form
        {{"sql", file, "select * from Users"}, "wrong", 2},
        {{"sql", file, "select * from Users"}, "", 2},
        {{"sql", (dir / "missing.mdb").string(), "select * from Users"}, kPw, 2},
        {{"sql", file}, kPw, 64},
        {{"create"}, kPw, 64},
        {{"verify", file, "extra"}, kPw, 64},
        {{"frobnicate", file}, kPw, 64},
    };
    for (const auto& c : cases) {
        auto r = jsql::jetdb(c.args, c.password);
        std::string what;
        for (const auto& a : c.args) what += a + " ";
        // The exit code means nothing if the process did not start, so this is checked first.
        ASSERT_TRUE(r.started) << r.error;
        EXPECT_EQ(r.exit_code, c.exit) << what << "\n" << r.err;
        if (c.exit) {
            EXPECT_FALSE(r.err.empty()) << what;
        }
        EXPECT_EQ(r.err.find(kPw), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir / "missing.mdb"));
    auto r = jsql::jetdb({"sql", file, "select * from Users"}, kPw);
    EXPECT_EQ(r.out, "Id\tUid\tPwd\tQq\tUday\n");  // none of the failures left a row
}

TEST(Jetdb, VerifyReportsARowThatDisagreesWithItsIndex) {
    TempDir dir;
    const std::string file = (dir / "ServerData.Mdb").string();
    ASSERT_TRUE(jsql::jetdb({"create", file}, kPw).ok());
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(jsql::jetdb({"sql", file, "insert into Card(CardNumber) values(?)", std::to_string(i * 7919)}, kPw).ok());
    auto r = jsql::jetdb({"verify", file}, kPw);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    // Change one character of one stored card number behind the engine's back:
    // the row ("388031", stored compressed) no longer matches its index entry.
    std::string bytes = jsql::read_bytes(file);
    // The literal is split because a hex escape takes in all hex digits that follow: "\xfe388031"
    // would be read as one oversized escape. The number itself is the last one inserted, 49 *
    // 7919.
    const std::string stored = std::string("\xff\xfe") + "388031";
    std::size_t at = bytes.find(stored);
    ASSERT_NE(at, std::string::npos);
    // The pattern must occur exactly once, or the patch could land somewhere other than in the
    // row.
    ASSERT_EQ(bytes.find(stored, at + 1), std::string::npos);
    // Two marker bytes come first, so at + 2 is the '3' and at + 3 the first '8': 388031 becomes
    // 398031. The length stays the same and nothing else in the file moves.
    bytes[at + 3] = '9';
    { std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes; }
    r = jsql::jetdb({"verify", file}, kPw);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_FALSE(r.out.empty());
}

}  // namespace
