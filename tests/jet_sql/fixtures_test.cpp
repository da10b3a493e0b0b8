// The operations on copies of Access-made files, and what independent readers
// (mdbtools, mdb-reader) see in the files our statements wrote.
#include "support.h"

#include <jet/engine.h>

using namespace jet;
using jsql::Record;
using jsql::TempDir;
namespace fs = std::filesystem;

namespace {

// A writable copy of a fixture in a fresh folder.
class FixtureCopy {
public:
    // The target folder is this object's own, so copy_file, which refuses to overwrite, finds no
    // earlier file there. A missing fixture makes it throw, so the tests name the fixture in
    // FIXTURE_REQUIRE before they build a copy.
    explicit FixtureCopy(const std::string& name) : path_((dir_ / name).string()) {
        fs::copy_file(jsql::fixture_dir() / name, path_);
        // A copied file can take over the permissions of its source, and a read-only fixture would
        // then give a copy that the writing tests cannot change. The call replaces the permission
        // bits and does not add to them.
        fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write);
    }
    const std::string& path() const { return path_; }

private:
    // Must stay declared before path_: members are built in declaration order, and path_ is
    // computed from dir_. The folder also has to live as long as the file is in use.
    TempDir dir_;
    std::string path_;
};

// A failed conversion is recorded as a test failure but does not stop the caller, which goes on
// with whatever `out` holds.
std::string utf8(const Text& gbk) {
    std::string out;
    EXPECT_TRUE(utf8_from_gbk(gbk, &out));
    return out;
}

// mdb-reader's text of a cell in the form db_read_field gives it.
std::string peer_text(const peers::PeerCell& c) {
    // Null and empty text both become "", so a comparison through this function cannot tell one
    // from the other.
    if (c.is_null()) return "";
    if (c.kind == peers::PeerCell::Kind::Bool) return c.text == "true" ? "True" : "False";
    return c.text;
}

// Both files go through the same steps: refused passwords, a read, three writes, a check by
// verify_file, then the other readers' view of the closed file.
TEST(AccessFiles, PasswordProtectedTableReadAndWritten) {
    for (const char* name : {"V2000_with-password.mdb", "V2003_with-password.mdb"}) {
        SCOPED_TRACE(name);
        FIXTURE_REQUIRE(name);
        FixtureCopy copy(name);
        ExternalDatabase db;
        db.sync = false;
        // The password is matched with its case, and an empty one is refused as well. The same
        // `db` is then opened properly, so a refused open must leave it usable.
        EXPECT_FALSE(db_open_mdb(db, copy.path(), "Password"));
        EXPECT_FALSE(db_open_mdb(db, copy.path(), ""));
        ASSERT_TRUE(db_open_mdb(db, copy.path(), "password"));
        auto rows = jsql::rows(db, "select * from Table1 order by id asc", {}, {"ID", "Data"});
        ASSERT_EQ(rows, (std::vector<Record>{{{"ID", "1"}, {"Data", "One"}},
                                             {{"ID", "2"}, {"Data", "Two"}},
                                             {{"ID", "3"}, {"Data", "Three"}}}));
        // Equality on text ignores case: "tWO" has to find the row holding "Two".
        EXPECT_TRUE(jsql::has_row(db, "select * from Table1 where Data=?", {"tWO"}));
        // The insert leaves out ID, so the engine numbers the new row 4. The update then turns row
        // 2 into "Zwei", and the delete finds "One" through "one" and removes row 1. Rows 2, 3 and
        // 4 remain, which is the count of 3 expected from the peers below.
        ASSERT_TRUE(db_execute(db, "insert into Table1(Data) values(?)", {"Four"}));
        ASSERT_TRUE(db_execute(db, "update Table1 set Data=? where ID=?", {"Zwei", "2"}));
        ASSERT_TRUE(db_execute(db, "delete from Table1 where Data=?", {"one"}));
        rows = jsql::rows(db, "select * from Table1 order by id asc", {}, {"ID", "Data"});
        ASSERT_EQ(rows, (std::vector<Record>{{{"ID", "2"}, {"Data", "Zwei"}},
                                             {{"ID", "3"}, {"Data", "Three"}},
                                             {{"ID", "4"}, {"Data", "Four"}}}));
        // Closed before verify_file and the peers open the file for themselves. `rows` stays
        // valid, being a plain vector of records, and serves as our side of the comparison.
        db_close(db);
        EXPECT_EQ(verify_file(copy.path(), u"password"), std::vector<std::string>{});

        PEERS_REQUIRE();
        if (PEERS_COMPARE()) {
            auto dump = peers::mdbreader_dump(copy.path());
            ASSERT_TRUE(dump.ok) << dump.error;
            EXPECT_EQ(dump.password, std::optional<std::string>("password"));
            const auto& t = dump.tables.at("Table1");
            EXPECT_EQ(t.row_count, 3);
            ASSERT_EQ(t.rows.size(), 3u);
            // Each row is joined into one string such as "2|Zwei". A multiset makes the comparison
            // independent of the order in which the peer lists rows, yet still notices a row that
            // is missing or doubled.
            std::multiset<std::string> peer_rows, ours;
            for (const auto& r : t.rows) peer_rows.insert(peer_text(r[0]) + "|" + peer_text(r[1]));
            for (auto& r : rows) ours.insert(r["ID"] + "|" + r["Data"]);
            EXPECT_EQ(peer_rows, ours);
            EXPECT_EQ(peers::mdbtools_count(copy.path(), "Table1"), 3);
            EXPECT_EQ(peers::mdbtools_json_rows(copy.path(), "Table1"), 3);
            EXPECT_NE(peers::mdbtools_export(copy.path(), "Table1").find("Zwei"), std::string::npos);
        }
    }
}

// Looks rows up by text, number and date, then changes the row of user 2 and lets mdb-reader
// confirm it. The two refused updates run after the good one, so the later checks also show that
// they left the file consistent.
TEST(AccessFiles, IndexedTextAndDatesOfAnAccountTable) {
    FIXTURE_REQUIRE("fixedTextTestV2000.mdb");
    FixtureCopy copy("fixedTextTestV2000.mdb");
    ExternalDatabase db;
    db.sync = false;
    ASSERT_TRUE(db_open_mdb(db, copy.path(), ""));
    const std::vector<std::string> f = {"i_user_id", "c_user_login", "c_user_session", "c_flag_", "d_stamp_", "i_user_merch"};
    auto admin = jsql::rows(db, "select * from users where c_user_login=?", {"ADMIN"}, f);
    // An ASSERT and not an EXPECT, because admin[0] is read next and would be out of bounds on an
    // empty result.
    ASSERT_EQ(admin.size(), 1u);
    EXPECT_EQ(admin[0], (Record{{"i_user_id", "2"}, {"c_user_login", "admin"}, {"c_user_session", "-1"},
                                {"c_flag_", "N"}, {"d_stamp_", "2009/10/22 3:57:13"}, {"i_user_merch", "120"}}));
    EXPECT_EQ(jsql::rows(db, "select * from users where c_user_session=? order by i_user_id desc", {"-1"}, f).size(), 2u);
    // The bound value is the text "-1" although the column holds numbers. The one row expected is
    // that of admin, whose value is 120.
    EXPECT_EQ(jsql::rows(db, "select * from users where i_user_merch>? ", {"-1"}, f).size(), 1u);
    // Dates come out with slashes and without leading zeros in month and day: the fifth of
    // November is "2009/11/5".
    EXPECT_EQ(jsql::first_value(db, "select d_stamp_ from users where i_user_id=1", {}, "d_stamp_"), "2009/11/5 23:41:28");
    // Dates go in as Access reads them, and come out the same.
    ASSERT_TRUE(db_execute(db, "update users set d_stamp_=?, c_user_name=? where c_user_login=?",
                           {"2024-01-07 16:19:12", "Boss", "admin"}))
        << db_last_error(db);
    // "2024-01-07 16:19:12" went in with dashes and a padded month and day; it is read back as
    // "2024/1/7 16:19:12".
    EXPECT_EQ(jsql::first_value(db, "select d_stamp_ from users where i_user_id=2", {}, "d_stamp_"), "2024/1/7 16:19:12");
    // A text that is no date fails the statement and does not store a null or a default. The peer
    // check below still expects the 2024 date in this row.
    EXPECT_FALSE(db_execute(db, "update users set d_stamp_=? where i_user_id=2", {"yesterday"}));
    // The fixed-length one-character column keeps its length.
    EXPECT_FALSE(db_execute(db, "update users set c_flag_=? where i_user_id=2", {"NO"}));
    db_close(db);
    EXPECT_EQ(verify_file(copy.path(), u""), std::vector<std::string>{});

    PEERS_REQUIRE();
    if (!PEERS_COMPARE()) return;
    auto dump = peers::mdbreader_dump(copy.path());
    ASSERT_TRUE(dump.ok) << dump.error;
    const auto& t = dump.tables.at("users");
    // Without this flag the test would pass with nothing compared if the dump had no row for user
    // 2.
    bool seen = false;
    for (const auto& r : t.rows) {
        if (peer_text(r[0]) != "2") continue;
        seen = true;
        EXPECT_EQ(peer_text(r[4]), "Boss");
        // The first 19 characters are the date, the "T" and the time to the second; whatever the
        // peer prints after them is not compared.
        EXPECT_EQ(peer_text(r[9]).substr(0, 19), "2024-01-07T16:19:12");
    }
    EXPECT_TRUE(seen);
}

// Only reads. The expected values cover dates far from the present, a date in a time column and a
// memo with a line break.
TEST(AccessFiles, DatesAndMemosRead) {
    FIXTURE_REQUIRE("DateTestDatabase.mdb");
    FixtureCopy copy("DateTestDatabase.mdb");
    ExternalDatabase db;
    ASSERT_TRUE(db_open_mdb(db, copy.path(), ""));
    auto rows = jsql::rows(db, "select * from DateTest order by IDCol asc", {},
                           {"IDCol", "DateTimeCol", "DateCol", "TimeCol", "LongTextCol", "ShortTextCol"});
    ASSERT_EQ(rows.size(), 6u);
    // A value at midnight is printed as the date alone, with no time after it.
    EXPECT_EQ(rows[0]["DateTimeCol"], "2021/12/2");
    EXPECT_EQ(rows[0]["LongTextCol"], "Hello");
    EXPECT_EQ(rows[1]["DateTimeCol"], "9999/1/1");
    EXPECT_EQ(rows[2]["DateTimeCol"], "1898/1/1");
    EXPECT_EQ(rows[2]["TimeCol"], "1900/1/1");
    // The year is padded to four digits while month and day are not, so the year 632 gives
    // "0632/1/1".
    EXPECT_EQ(rows[3]["DateTimeCol"], "0632/1/1");
    EXPECT_EQ(rows[5]["LongTextCol"], "New line\r\nin field");
    // Of the six rows, those dated 1898 and 632 fall before the bound, which leaves four. The
    // parameter is compared as a date: as plain text, "9999/1/1" and the like would follow other
    // rules.
    EXPECT_EQ(jsql::rows(db, "select * from DateTest where DateTimeCol > ?", {"2000-01-01"}, {"IDCol"}).size(), 4u);
    // `like` ignores case and works on memo columns. "%new line%" has to match "New line\r\nin
    // field", so the trailing % must also run across the line break.
    EXPECT_EQ(jsql::rows(db, "select * from DateTest where LongTextCol like ?", {"%new line%"}, {"IDCol"}).size(), 2u);
}

// Texts beyond ASCII: read as GBK, with '?' for a character GBK lacks; an
// equality on the indexed column still finds them.
TEST(AccessFiles, InternationalTextReadsAsGbk) {
    FIXTURE_REQUIRE("testUnicodeCompV2003.mdb");
    PEERS_ONLY_REQUIRE();
    FixtureCopy copy("testUnicodeCompV2003.mdb");
    auto dump = peers::mdbreader_dump(copy.path());
    ASSERT_TRUE(dump.ok) << dump.error;
    const auto& peer = dump.tables.at("Table");
    ExternalDatabase db;
    ASSERT_TRUE(db_open_mdb(db, copy.path(), ""));
    auto ours = jsql::rows(db, "select * from [Table] order by ID asc", {}, {"ID", "Unicode"});
    // Rows are paired by position from here on, so the counts must agree first. The ID comparison
    // in the loop then shows that both sides list them in the same order.
    ASSERT_EQ(ours.size(), peer.rows.size());
    int exact = 0, lossy = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        const std::string want = peer_text(peer.rows[i][1]);
        EXPECT_EQ(ours[i]["ID"], peer_text(peer.rows[i][0]));
        Text as_gbk;
        // The peer's UTF-8 text decides the case. If GBK can hold all of it, our text must be
        // equal byte for byte and be found by an equality; otherwise a '?' must stand somewhere in
        // ours.
        if (gbk_from_utf8(want, &as_gbk)) {
            ++exact;
            EXPECT_EQ(ours[i]["Unicode"], as_gbk) << want;
            EXPECT_TRUE(jsql::has_row(db, "select * from [Table] where Unicode=?", {as_gbk})) << want;
        } else {
            ++lossy;
            EXPECT_NE(ours[i]["Unicode"].find('?'), std::string::npos) << want;
        }
    }
    EXPECT_GT(exact, 2);  // ASCII, Cyrillic, CJK at least
    EXPECT_GT(lossy, 0);  // the row of every character up to U+00FF
    // The literal is converted first because statements and parameters are passed as GBK, like the
    // texts that come back.
    EXPECT_EQ(jsql::first_value(db, "select ID from [Table] where Unicode like ?", {jsql::gbk("%字仮名%")}, "ID"), "5");
}

// A table that the engine will not write (an index it cannot keep) is refused
// whole, with the reason on standard error, and the file stays as it was.
void expect_refused(const std::string& path, const std::string& password, const std::string& table,
                    const std::string& refusal, const std::string& change) {
    SCOPED_TRACE(path + " " + table);
    // Taken before the open and compared after the close, so a change made by opening, by the
    // refused statement, by the query or by closing would show.
    const std::string before = jsql::read_bytes(path);
    ExternalDatabase db;
    db.sync = false;
    ASSERT_TRUE(db_open_mdb(db, path, password));
    // The capture starts after the open and ends right after the statement, so only output of the
    // refused change is searched for the reason.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(db_execute(db, change));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(refusal), std::string::npos) << log;
    EXPECT_EQ(db_last_error(db), refusal);
    // Reading it still works.
    RecordSet rs = db_query(db, "select * from [" + table + "]");
    // The earlier refusal must not linger: a query that succeeds leaves the last error empty.
    EXPECT_EQ(db_last_error(db), "");
    db_close_recordset(db, rs);
    db_close(db);
    EXPECT_EQ(jsql::read_bytes(path), before);
}

// Asks the engine itself whether it can write a table with an index on a currency column, then
// tests whichever answer it gives: correct writes, or a refusal that leaves the file alone.
TEST(RefusedTables, AnIndexTheEngineCannotKeep) {
    TempDir dir;
    const std::string file = (dir / "money.mdb").string();
    std::string err;
    ASSERT_TRUE(create_database(file, u"",
                                {{"Money",
                                  {{"Id", ColType::Long, 4, true}, {"Amount", ColType::Currency, 8, false}},
                                  {{"PrimaryKey", {"Id"}, true, true}, {"Amount", {"Amount"}, false, false}}}},
                                &err))
        << err;
    // Read through a handle in its own scope, so the file is closed again before either branch
    // below opens it.
    std::string refusal;
    {
        auto raw = Database::open(file, u"", OpenOptions{}, &err);
        ASSERT_TRUE(raw) << err;
        refusal = raw->table("Money")->write_refusal();
    }
    if (refusal.empty()) {
        // The engine keeps a currency index now: then the writes must work and keep it right.
        ExternalDatabase db;
        db.sync = false;
        ASSERT_TRUE(db_open_mdb(db, file, ""));
        // The inserts get Id 1 to 5 in this order. Deleting -3 removes Id 2 and the update makes
        // Id 3 hold 7, so 12.5 is left in Id 1 and 4. The repeated 12.5 checks that the index
        // takes equal keys.
        for (const char* amount : {"12.5", "-3", "0.0001", "12.5", "1000000"})
            EXPECT_TRUE(db_execute(db, "insert into Money(Amount) values(?)", {amount}))
                << amount << ": " << db_last_error(db);
        EXPECT_TRUE(db_execute(db, "delete from Money where Amount=?", {"-3"})) << db_last_error(db);
        EXPECT_TRUE(db_execute(db, "update Money set Amount=? where Id=?", {"7", "3"})) << db_last_error(db);
        EXPECT_EQ(jsql::rows(db, "select * from Money where Amount=?", {"12.5"}, {"Id"}),
                  (std::vector<Record>{{{"Id", "1"}}, {{"Id", "4"}}}));
        EXPECT_EQ(jsql::rows(db, "select * from Money order by Id asc", {}, {"Id", "Amount"}),
                  (std::vector<Record>{{{"Id", "1"}, {"Amount", "12.5"}}, {{"Id", "3"}, {"Amount", "7"}},
                                       {{"Id", "4"}, {"Amount", "12.5"}}, {{"Id", "5"}, {"Amount", "1000000"}}}));
        db_close(db);
        EXPECT_EQ(verify_file(file, u""), std::vector<std::string>{});
        return;
    }
    // Both calls can use the same file because the first one checks that its bytes are unchanged.
    expect_refused(file, "", "Money", refusal, "insert into Money(Amount) values('12.5')");
    expect_refused(file, "", "Money", refusal, "delete from Money");
}

// A statement that fails on its second row leaves the first row unchanged too.
TEST(AccessFiles, AFailedStatementChangesNoRowAtAll) {
    FIXTURE_REQUIRE("testIndexPropertiesV2000.mdb");
    FixtureCopy copy("testIndexPropertiesV2000.mdb");
    ExternalDatabase db;
    db.sync = false;
    ASSERT_TRUE(db_open_mdb(db, copy.path(), ""));
    const std::string all = "select * from TableUnique1_temp order by row asc";
    auto before = jsql::rows(db, all, {}, {"row", "data"});
    ASSERT_EQ(before.size(), 10u);
    // `data` has a unique index: the second row given 'same' breaks it.
    EXPECT_FALSE(db_execute(db, "update TableUnique1_temp set data=? where data like ?", {"same", "%"}));
    EXPECT_EQ(jsql::rows(db, all, {}, {"row", "data"}), before);
    // The primary key `row` as well, through an insert of a key already there.
    EXPECT_FALSE(db_execute(db, "insert into TableUnique1_temp(row, data) values(?, ?)", {"ROW3", "fresh"}));
    EXPECT_EQ(jsql::rows(db, all, {}, {"row", "data"}), before);
    // "fresh" was part of the refused insert just above. Accepting it now shows that the refusal
    // left no entry behind in the unique index on `data`.
    EXPECT_TRUE(db_execute(db, "insert into TableUnique1_temp(row, data) values(?, ?)", {"row10", "fresh"}));
    EXPECT_EQ(jsql::rows(db, all, {}, {"row", "data"}).size(), 11u);
    db_close(db);
    EXPECT_EQ(verify_file(copy.path(), u""), std::vector<std::string>{});
}

// A file made by `jetdb create` and filled through the server's statements, as the peers see it.
TEST(JetdbFiles, PeersReadWhatTheServerStatementsWrote) {
    PEERS_REQUIRE();
    TempDir dir;
    const std::string file = (dir / "ServerData.Mdb").string();
    ASSERT_TRUE(jsql::jetdb({"create", file}, "qwert123456789").ok());
    if (PEERS_COMPARE()) {
        EXPECT_EQ(peers::mdbtools_ver(file), "JET4");
        auto tables = peers::mdbtools_tables(file);
        // Sorted because the order in which mdbtools lists the tables is not part of what is
        // tested.
        std::sort(tables.begin(), tables.end());
        EXPECT_EQ(tables, (std::vector<std::string>{"Card", "Users"}));
        std::string schema = peers::mdbtools_schema(file);
        EXPECT_NE(schema.find("SERIAL"), std::string::npos) << schema;
    }

    ExternalDatabase db;
    db.sync = false;
    ASSERT_TRUE(db_open_mdb(db, file, "qwert123456789"));
    // Id is left out, so the three rows are numbered 1, 2 and 3, and the later update by Id 2
    // reaches the row inserted with -5.
    const char* ins = "insert into Users(Uid,Pwd,Qq,Uday) values(?,?,?,?)";
    ASSERT_TRUE(db_execute(db, ins, {"616C696365", "707764", "3132333435", "30"}));
    ASSERT_TRUE(db_execute(db, ins, {"626F62", "707764", "", "-5"}));
    ASSERT_TRUE(db_execute(db, ins, {"636861726C6965", jsql::gbk("密码"), jsql::gbk("张三"), "1"}));
    ASSERT_TRUE(db_execute(db, "update Users set Uday=? where Id=?", {"35", "2"}));
    ASSERT_TRUE(db_execute(db, "insert into Card(CardNumber) values('0123456789ABCDEF0123456789ABCDEF')"));
    ASSERT_TRUE(db_execute(db, "insert into Card(CardNumber) values(?)", {"FEDCBA9876543210FEDCBA9876543210"}));
    // Removes the card with Id 1. The remaining one keeps Id 2, which the peer check at the end
    // expects: numbers are not handed out again or moved up.
    ASSERT_TRUE(db_execute(db, "delete from Card where CardNumber=?", {"0123456789ABCDEF0123456789ABCDEF"}));
    auto ours = jsql::rows(db, "select * from Users order by id asc");
    db_close(db);
    ASSERT_EQ(ours.size(), 3u);
    EXPECT_EQ(verify_file(file, u"qwert123456789"), std::vector<std::string>{});

    if (!PEERS_COMPARE()) return;
    auto dump = peers::mdbreader_dump(file);
    ASSERT_TRUE(dump.ok) << dump.error;
    EXPECT_EQ(dump.password, std::optional<std::string>("qwert123456789"));
    const auto& users = dump.tables.at("Users");
    EXPECT_EQ(users.columns, (std::vector<std::string>{"Id", "Uid", "Pwd", "Qq", "Uday"}));
    EXPECT_TRUE(users.column_info[0].auto_long);
    EXPECT_EQ(users.column_info[1].type, "text");
    EXPECT_EQ(users.column_info[4].type, "long");
    EXPECT_EQ(users.row_count, 3);
    ASSERT_EQ(users.rows.size(), 3u);
    // The fixed bounds rest on the two size checks of 3 above. Our texts are GBK and the peer's
    // are UTF-8, hence the conversion. The empty Qq of the second row matches whether the peer
    // reports it as empty or as null.
    for (std::size_t i = 0; i < 3; ++i) {
        const char* names[] = {"Id", "Uid", "Pwd", "Qq", "Uday"};
        for (std::size_t c = 0; c < 5; ++c)
            EXPECT_EQ(peer_text(users.rows[i][c]), utf8(ours[i][names[c]])) << i << " " << names[c];
    }
    // Compared with the literal too, so an error shared by our write and our read of the GBK text
    // cannot pass unseen.
    EXPECT_EQ(peer_text(users.rows[2][3]), "张三");
    const auto& card = dump.tables.at("Card");
    ASSERT_EQ(card.rows.size(), 1u);
    EXPECT_EQ(peer_text(card.rows[0][0]), "2");
    EXPECT_EQ(peer_text(card.rows[0][1]), "FEDCBA9876543210FEDCBA9876543210");
    EXPECT_EQ(peers::mdbtools_count(file, "Users"), 3);
    EXPECT_EQ(peers::mdbtools_json_rows(file, "Users"), 3);
    EXPECT_EQ(peers::mdbtools_json_rows(file, "Card"), 1);
}

}  // namespace
