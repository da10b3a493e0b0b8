// Another process (jetdb) against a file this process holds: it waits for the
// lock, gives up with "database is busy" and changes nothing, and writes once
// the lock is gone. The same on Linux and on Windows, whose locks work otherwise.
#include "support.h"

#include <jet/engine.h>

using jsql::TempDir;

namespace {

long cards(const std::string& file) {
    std::string err;
    jet::OpenOptions opts;
    auto db = jet::Database::open(file, u"", opts, &err);
    EXPECT_TRUE(db) << err;
    return db ? static_cast<long>(db->table("Card")->row_count()) : -1;
}

}  // namespace

TEST(OtherProcess, WaitsForTheLockThenGivesUpOrWrites) {
    TempDir dir;
    std::string file = (dir / "ServerData.Mdb").string();
    std::string err;
    ASSERT_TRUE(jet::create_database(file, u"", jet::account_tables(), &err)) << err;
    const std::vector<std::string> insert = {"sql", file, "insert into Card(CardNumber) values(?)",
                                             "0123456789ABCDEF0123456789ABCDEF"};
    {
        jet::OpenOptions opts;
        auto holder = jet::Database::open(file, u"", opts, &err);
        ASSERT_TRUE(holder) << err;
        ASSERT_TRUE(holder->begin_read(&err)) << err;
        peers::RunResult r = jsql::jetdb(insert);
        EXPECT_TRUE(r.started) << r.error;
        EXPECT_EQ(1, r.exit_code) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("database is busy")) << r.err;
        EXPECT_EQ(0u, holder->table("Card")->row_count());
        holder->end_read();
    }
    EXPECT_EQ(0, cards(file));
    peers::RunResult r = jsql::jetdb(insert);
    EXPECT_TRUE(r.ok()) << r.err << r.error;
    EXPECT_EQ(1, cards(file));
    EXPECT_TRUE(jet::verify_file(file, u"").empty());
}
