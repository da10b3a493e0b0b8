// The ten database operations on files made by `jetdb create`: result set
// semantics, the server's own statements, conversions, failures.
#include "support.h"

#include <jet/engine.h>

#include <set>

using namespace jet;
using jsql::Record;
using jsql::TempDir;

namespace {

// problems() repeats this password as a UTF-16 literal, so the two have to be changed together.
const char* kPassword = "qwert123456789";

// Repeats first and converts afterwards, so n counts copies of the text and not bytes: 255 copies
// of a Chinese character give 510 bytes of GBK.
Text repeat(const std::string& utf8, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += utf8;
    return jsql::gbk(s);
}

// Gives each test its own folder with a new database, created by the jetdb process and then opened
// through the operations under test. No rows carry over from one test to another, so generated
// keys start at 1 and tests can rely on exact Ids.
class AccountDb : public ::testing::Test {
protected:
    void SetUp() override {
        file_ = (dir_ / "ServerData.Mdb").string();
        auto r = jsql::jetdb({"create", file_}, kPassword);
        // A fatal failure in SetUp keeps the test body from running, so the tests can take an open
        // connection for granted.
        ASSERT_TRUE(r.ok()) << r.err << r.error;
        db_.sync = false;  // fsync is the engine's concern; these tests check meaning
        ASSERT_TRUE(db_open_mdb(db_, file_, kPassword));
    }
    // Runs before the members are destroyed, so the file is closed by the time dir_ goes away.
    void TearDown() override { db_close(db_); }

    // The ASSERT leaves only this helper when it fails; the calling test is marked as failed but
    // carries on.
    void add_user(const std::string& uid, const std::string& pwd, const std::string& qq, const std::string& days) {
        ASSERT_TRUE(db_execute(db_, "insert into Users(Uid,Pwd,Qq,Uday) values(?,?,?,?)", {uid, pwd, qq, days}))
            << db_last_error(db_);
    }
    // Ordering by id gives the rows in the order of insertion, which is why tests can use fixed
    // positions and back() for the newest row.
    std::vector<Record> all_users() { return jsql::rows(db_, "select * from Users order by id asc"); }
    // Checks the file with no connection of this test open, then opens it again so that the test
    // and TearDown still find a connection. Result sets obtained before the call are gone
    // afterwards, because db_close releases them.
    std::vector<std::string> problems() {
        db_close(db_);
        auto p = jet::verify_file(file_, u"qwert123456789");
        EXPECT_TRUE(db_open_mdb(db_, file_, kPassword));
        return p;
    }

    TempDir dir_;
    std::string file_;
    ExternalDatabase db_;
};

TEST_F(AccountDb, EmptyTableThenOneRowThenPastTheLast) {
    RecordSet rs = db_query(db_, "select * from Users order by id asc");
    // An empty result still has a number other than 0. The value 0 is what db_query returns when
    // the connection is not open, as expect_all_fail checks.
    ASSERT_NE(rs, 0);
    db_move_first(db_, rs);
    // With no rows, both end conditions hold at the same time. With a row present, moving past it
    // sets only the second one, as the steps below show.
    EXPECT_TRUE(db_is_before_first(db_, rs));
    EXPECT_TRUE(db_is_past_last(db_, rs));
    EXPECT_EQ(db_read_field(db_, rs, "Uday"), "");
    db_move_next(db_, rs);  // nothing to move over: no error, no change
    EXPECT_TRUE(db_is_past_last(db_, rs));
    db_close_recordset(db_, rs);

    add_user("414243", "505744", "3132", "35");
    rs = db_query(db_, "select * from Users order by id asc");
    db_move_first(db_, rs);
    EXPECT_FALSE(db_is_before_first(db_, rs));
    EXPECT_FALSE(db_is_past_last(db_, rs));
    EXPECT_EQ(db_read_field(db_, rs, "Uday"), "35");
    db_move_next(db_, rs);
    EXPECT_TRUE(db_is_past_last(db_, rs));
    EXPECT_FALSE(db_is_before_first(db_, rs));
    EXPECT_EQ(db_read_field(db_, rs, "Uid"), "");  // no current row
    db_move_next(db_, rs);
    EXPECT_TRUE(db_is_past_last(db_, rs));
    db_move_first(db_, rs);  // back to the start
    EXPECT_EQ(db_read_field(db_, rs, "Uid"), "414243");
    db_close_recordset(db_, rs);
}

TEST_F(AccountDb, KeysAreGeneratedInInsertionOrderAndReadAsDecimalText) {
    // The values include both limits of a signed 32-bit integer, the range of the Uday column.
    const char* days[] = {"35", "-5", "0", "2147483647", "-2147483648"};
    for (int i = 0; i < 5; ++i) add_user("55" + std::to_string(i), "50", "", days[i]);
    auto users = all_users();
    ASSERT_EQ(users.size(), 5u);
    std::set<std::string> ids;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(users[i]["Uid"], "55" + std::to_string(i));
        EXPECT_EQ(users[i]["Uday"], days[i]);
        if (i) {
            // The keys arrive as text, so they are compared as numbers; as text, "10" would sort
            // before "9".
            EXPECT_LT(std::stol(users[i - 1]["Id"]), std::stol(users[i]["Id"]));
        }
        ids.insert(users[i]["Id"]);
    }
    EXPECT_EQ(ids.size(), 5u);
    EXPECT_EQ(users[0]["Id"], "1");
    EXPECT_EQ(users[0]["Qq"], "");  // an empty text reads as empty
    auto desc = jsql::rows(db_, "select * from Users order by id desc");
    ASSERT_EQ(desc.size(), 5u);
    EXPECT_EQ(desc[0]["Uid"], "554");
    // A deleted key is not handed out again.
    ASSERT_TRUE(db_execute(db_, "delete from Users where Id=?", {users[4]["Id"]}));
    add_user("556", "50", "", "1");
    EXPECT_EQ(all_users().back()["Id"], "6");
}

TEST_F(AccountDb, ReadRightAfterTheQueryGivesTheFirstRow) {
    add_user("AAAA", "01", "", "7");
    add_user("AAAA", "02", "", "9");
    // Both rows share the name and differ in Uday, so "7" shows that the row inserted first is the
    // one read. A name without a row gives an empty string.
    EXPECT_EQ(jsql::first_value(db_, "select Uday from Users where Uid=?", {"AAAA"}, "Uday"), "7");
    EXPECT_EQ(jsql::first_value(db_, "select Uday from Users where Uid=?", {"aaaa"}, "Uday"), "7");
    EXPECT_EQ(jsql::first_value(db_, "select Uday from Users where Uid=?", {"BBBB"}, "Uday"), "");
}

TEST_F(AccountDb, ColumnNamesMatchWithoutCase) {
    add_user("41", "42", "43", "12");
    RecordSet rs = db_query(db_, "select * from Users order by id asc");
    // There is no db_move_first before these reads: a new result set already stands on its first
    // row.
    for (const char* name : {"Uday", "uday", "UDAY", "uDaY"}) EXPECT_EQ(db_read_field(db_, rs, name), "12") << name;
    for (const char* name : {"Id", "ID", "id"}) EXPECT_EQ(db_read_field(db_, rs, name), "1") << name;
    // An unknown column reads as an empty string, just like an empty or Null value, so a caller
    // cannot tell a misspelt name from missing data by the result.
    EXPECT_EQ(db_read_field(db_, rs, "NoSuch"), "");
    EXPECT_EQ(db_read_field(db_, rs, ""), "");
    EXPECT_EQ(db_field_names(db_, rs), (std::vector<Text>{"Id", "Uid", "Pwd", "Qq", "Uday"}));
    db_close_recordset(db_, rs);
    // Only the selected columns are in the set.
    rs = db_query(db_, "select Uday from Users where Uid=?", {"41"});
    EXPECT_EQ(db_read_field(db_, rs, "Uday"), "12");
    EXPECT_EQ(db_read_field(db_, rs, "Uid"), "");
    db_close_recordset(db_, rs);
}

// The statements of login, register, pay, the account commands and the card commands.
TEST_F(AccountDb, TheServerStatements) {
    const std::string name = "A1B2C3", pwd = "D4E5F6", qq = "313233343536";
    // register: the name is free, the row goes in with the new-user days.
    EXPECT_FALSE(jsql::has_row(db_, "select * from Users where Uid=?", {name}));
    ASSERT_TRUE(db_execute(db_, "insert into Users(Uid,Pwd,Qq,Uday) values(?,?,?,?)", {name, pwd, qq, "0"}));
    EXPECT_TRUE(jsql::has_row(db_, "select * from Users where Uid=?", {name}));
    add_user("FFEE", "0000", "393939", "5");

    // login
    EXPECT_TRUE(jsql::has_row(db_, "select * from Users where Uid=? and Pwd=?", {name, pwd}));
    // One wrong character in the password is enough to find nothing. The next check pairs the
    // password of one account with the name of another: both conditions have to hold in the same
    // row.
    EXPECT_FALSE(jsql::has_row(db_, "select * from Users where Uid=? and Pwd=?", {name, "D4E5F7"}));
    EXPECT_FALSE(jsql::has_row(db_, "select * from Users where Uid=? and Pwd=?", {"FFEE", pwd}));
    EXPECT_EQ(jsql::first_value(db_, "select Uday from Users where Uid=?", {name}, "Uday"), "0");

    // cards: a generated number goes in as a literal, a pay finds and removes it.
    const std::string card = "0123456789ABCDEF0123456789ABCDEF";
    // The number is pasted into the statement between quotes. This works because it consists of
    // hex digits only; a quote inside a literal has to be doubled, as 'it''s' in the conversion
    // test shows.
    ASSERT_TRUE(db_execute(db_, "insert into Card(CardNumber) values('" + card + "')"));
    ASSERT_TRUE(db_execute(db_, "insert into Card(CardNumber) values(?)", {"FEDCBA9876543210FEDCBA9876543210"}));
    auto cards = jsql::rows(db_, "select * from Card order by id asc", {}, {"ID", "CardNumber"});
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0]["CardNumber"], card);
    EXPECT_EQ(cards[0]["ID"], "1");
    EXPECT_EQ(cards[1]["ID"], "2");
    EXPECT_TRUE(jsql::has_row(db_, "select * from Card where CardNumber=?", {card}));
    EXPECT_TRUE(db_execute(db_, "delete from Card where CardNumber=?", {card}));
    EXPECT_FALSE(jsql::has_row(db_, "select * from Card where CardNumber=?", {card}));
    std::string days = jsql::first_value(db_, "select Uday from Users where Uid=?", {name}, "Uday");
    // The new total is worked out here and not in SQL: the days are read as text, "0" plus 30
    // makes "30", and the sum is bound as text again.
    ASSERT_TRUE(db_execute(db_, "update Users set Uday=? where Uid=?", {std::to_string(std::stoi(days) + 30), name}));
    EXPECT_EQ(jsql::first_value(db_, "select Uday from Users where Uid=?", {name}, "Uday"), "30");

    // deduct_one_day: every account with days left, one update by Id each.
    auto with_days = jsql::rows(db_, "select * from Users where Uday>0 order by id asc");
    ASSERT_EQ(with_days.size(), 2u);
    for (auto& r : with_days)
        EXPECT_TRUE(db_execute(db_, "update Users set Uday=? where Id=?", {std::to_string(std::stoi(r["Uday"]) - 1), r["Id"]}));
    auto users = all_users();
    EXPECT_EQ(users[0]["Uday"], "29");
    EXPECT_EQ(users[1]["Uday"], "4");

    // search: the pattern '%' + text + '%' on either column.
    auto found = jsql::rows(db_, "select * from Users where Uid like ? or Qq like ? order by id asc", {"%B2C%", "%B2C%"});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["Uid"], name);
    found = jsql::rows(db_, "select * from Users where Uid like ? or Qq like ? order by id asc", {"%3939%", "%3939%"});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["Uid"], "FFEE");
    // An empty search text turns into "%%", which matches every row here.
    EXPECT_EQ(jsql::rows(db_, "select * from Users where Uid like ? or Qq like ? order by id asc", {"%%", "%%"}).size(), 2u);
    EXPECT_TRUE(jsql::rows(db_, "select * from Users where Uid like ? or Qq like ? order by id asc", {"%77%", "%77%"}).empty());

    // the account editor: the days text goes in unchecked; a non-number fails and changes nothing.
    const std::string id = users[0]["Id"];
    // The bad value is the last of the four columns. Comparing the whole record afterwards shows
    // that the three good values before it were not stored either.
    EXPECT_FALSE(db_execute(db_, "update Users set Uid=?,Pwd=?,Qq=?,Uday=? where Id=?", {"AA", "BB", "CC", "ten", id}));
    EXPECT_FALSE(db_last_error(db_).empty());
    EXPECT_EQ(all_users()[0], users[0]);
    // Empty text is not a number: the update fails and does not store Null or 0.
    EXPECT_FALSE(db_execute(db_, "update Users set Uid=?,Pwd=?,Qq=?,Uday=? where Id=?", {"AA", "BB", "CC", "", id}));
    EXPECT_TRUE(db_execute(db_, "update Users set Uid=?,Pwd=?,Qq=?,Uday=? where Id=?", {"AA", "BB", "CC", "12", id}));
    EXPECT_EQ(all_users()[0], (Record{{"Id", id}, {"Uid", "AA"}, {"Pwd", "BB"}, {"Qq", "CC"}, {"Uday", "12"}}));
    EXPECT_EQ(all_users()[1], users[1]);
    // a key nobody holds: the statement runs and changes nothing.
    EXPECT_TRUE(db_execute(db_, "update Users set Uday=? where Id=?", {"1", "999"}));
    EXPECT_TRUE(db_execute(db_, "delete from Users where Id=?", {"999"}));
    EXPECT_EQ(all_users().size(), 2u);

    // clearing both tables
    EXPECT_TRUE(db_execute(db_, "delete from Users"));
    EXPECT_TRUE(all_users().empty());
    EXPECT_TRUE(db_execute(db_, "delete from Card"));
    EXPECT_TRUE(jsql::rows(db_, "select * from Card order by id asc", {}, {"ID"}).empty());
    // Both tables have been filled, changed and emptied by now, so this also checks that their
    // indexes kept up with the deletes.
    EXPECT_EQ(problems(), std::vector<std::string>{});
}

TEST_F(AccountDb, ValuesConvertAsAccessConvertsThem) {
    // Each case inserts one row or fails. Blanks around a number are ignored, 2.5 becomes 2
    // because Access rounds a half to the even neighbour, and 3000000000 fails because it is above
    // 2147483647. Null reads back as an empty string. Text may have 255 characters, not 256.
    struct Case {
        std::string statement;
        std::vector<Text> params;
        bool ok;
        std::string uid, uday;  // what the new row reads back as
    } cases[] = {
        {"insert into Users(Uid,Uday) values(?,?)", {"N1", "35"}, true, "N1", "35"},
        {"insert into Users(Uid,Uday) values(?,?)", {"N2", " -5 "}, true, "N2", "-5"},
        {"insert into Users(Uid,Uday) values(?,?)", {"N3", "2.5"}, true, "N3", "2"},
        {"insert into Users(Uid,Uday) values(?,?)", {"N4", "abc"}, false, "", ""},
        {"insert into Users(Uid,Uday) values(?,?)", {"N5", "3000000000"}, false, "", ""},
        {"insert into Users(Uid,Uday) values(12, 7)", {}, true, "12", "7"},           // a number into Text
        {"insert into Users(Uid,Uday) values(-1.5, '8')", {}, true, "-1.5", "8"},
        {"insert into Users(Uid,Uday) values('it''s', null)", {}, true, "it's", ""},
        {"insert into Users(Uid) values(?)", {std::string(255, 'A')}, true, std::string(255, 'A'), ""},
        {"insert into Users(Uid) values(?)", {std::string(256, 'A')}, false, "", ""},
    };
    // Counts the rows that should exist so far. Only a successful case raises it, so a failed
    // insert that left a row behind shows up at once.
    std::size_t expected = 0;
    for (const auto& c : cases) {
        bool ok = db_execute(db_, c.statement, c.params);
        ASSERT_EQ(ok, c.ok) << c.statement << ": " << db_last_error(db_);
        // The reason is checked before all_users() runs, because a later successful statement
        // clears it.
        if (!ok) {
            EXPECT_FALSE(db_last_error(db_).empty()) << c.statement;
        }
        auto users = all_users();
        if (!ok) {
            EXPECT_EQ(users.size(), expected) << c.statement << " left a row behind";
            continue;
        }
        ASSERT_EQ(users.size(), ++expected);
        EXPECT_EQ(users.back()["Uid"], c.uid) << c.statement;
        EXPECT_EQ(users.back()["Uday"], c.uday) << c.statement;
    }
    // The length counts characters, not GBK bytes.
    EXPECT_TRUE(db_execute(db_, "insert into Users(Uid,Qq) values(?,?)", {"Z1", repeat("张", 255)}));
    EXPECT_FALSE(db_execute(db_, "insert into Users(Uid,Qq) values(?,?)", {"Z2", repeat("张", 256)}));
    EXPECT_EQ(all_users().back()["Qq"], repeat("张", 255));
    // Z1 was added outside the loop, so it is counted by hand: seven good cases and this one make
    // 8. The card inserted below goes into another table and does not count.
    ++expected;
    // A card number longer than its 32 characters is refused.
    EXPECT_FALSE(db_execute(db_, "insert into Card(CardNumber) values(?)", {std::string(33, 'F')}));
    EXPECT_TRUE(db_execute(db_, "insert into Card(CardNumber) values(?)", {std::string(32, 'F')}));
    // Criteria convert too: a text key for the Long Id, a wrong one fails the statement.
    EXPECT_TRUE(jsql::has_row(db_, "select * from Users where Id=?", {"1"}));
    // has_row gives false both for no match and for a failed statement, so the error text checked
    // next is what tells the two apart.
    EXPECT_FALSE(jsql::has_row(db_, "select * from Users where Id=?", {"one"}));
    EXPECT_FALSE(db_last_error(db_).empty());
    EXPECT_FALSE(db_execute(db_, "delete from Users where Uday>?", {"many"}));
    EXPECT_EQ(all_users().size(), expected);
}

TEST_F(AccountDb, StatementsOutsideTheFormsFailCleanly) {
    add_user("41", "42", "43", "1");
    // None of these may change the table, which holds one row throughout. The entry with a
    // semicolon matters most: its first half is a valid query, and the delete behind it must not
    // run.
    const std::vector<std::pair<std::string, std::vector<Text>>> bad = {
        {"", {}},
        {"drop table Users", {}},
        {"delete from Users where", {}},
        {"select * from Nowhere", {}},
        {"delete from Nowhere", {}},
        {"update Users set Nothing=1", {}},
        {"update Users set Uday=? where Id=?", {"1"}},            // a parameter short
        {"update Users set Uday=? where Id=?", {"1", "1", "1"}},  // one too many
        {"insert into Users(Uid,Pwd) values(?)", {"x"}},
        {"select * from Users; delete from Users", {}},
        {"delete from Users where Uid = 'x", {}},
        {std::string("select * from Users where Uid = '\xff'"), {}},  // not GBK
        {"update Users set Id=7", {}},
    };
    for (const auto& [statement, params] : bad) {
        EXPECT_FALSE(db_execute(db_, statement, params)) << statement;
        EXPECT_FALSE(db_last_error(db_).empty()) << statement;
        // A statement that fails on an open connection still yields a numbered, empty result set.
        // Callers can run their usual loop over it and have to close it like any other.
        RecordSet rs = db_query(db_, statement, params);
        EXPECT_NE(rs, 0) << statement;
        db_move_first(db_, rs);
        EXPECT_TRUE(db_is_before_first(db_, rs)) << statement;
        EXPECT_TRUE(db_is_past_last(db_, rs)) << statement;
        EXPECT_EQ(db_read_field(db_, rs, "Uid"), "") << statement;
        db_close_recordset(db_, rs);
    }
    // A change through db_query does not happen; a query through db_execute fails.
    RecordSet rs = db_query(db_, "delete from Users");
    db_close_recordset(db_, rs);
    EXPECT_FALSE(db_execute(db_, "select * from Users"));
    EXPECT_EQ(all_users().size(), 1u);
    // A parameter that is not GBK text fails the statement.
    EXPECT_FALSE(db_execute(db_, "insert into Users(Uid) values(?)", {std::string("\x81")}));
    EXPECT_EQ(all_users().size(), 1u);
    // And a good statement clears the reason.
    EXPECT_TRUE(jsql::has_row(db_, "select * from Users where Uid=?", {"41"}));
    EXPECT_EQ(db_last_error(db_), "");
}

TEST_F(AccountDb, TextComparesWithoutCaseAndKeepsItsGbkBytes) {
    // The source is UTF-8, while the operations take and return GBK. The same bytes serve as
    // input, as criteria and as the expected result.
    const Text zhang = jsql::gbk("张三丰"), li = jsql::gbk("李四");
    add_user("AbCdEf", zhang, li, "3");
    EXPECT_TRUE(jsql::has_row(db_, "select * from Users where Uid=?", {"abcdef"}));
    EXPECT_TRUE(jsql::has_row(db_, "select * from Users where Uid=?", {"ABCDEF"}));
    // Equality needs the whole text: a prefix of the stored name does not match.
    EXPECT_FALSE(jsql::has_row(db_, "select * from Users where Uid=?", {"ABCDE"}));
    EXPECT_TRUE(jsql::has_row(db_, "select * from Users where Uid like ?", {"%cDe%"}));
    EXPECT_TRUE(jsql::has_row(db_, "select * from Users where Pwd=?", {zhang}));
    EXPECT_TRUE(jsql::has_row(db_, "select * from Users where Qq like ?", {jsql::gbk("李%")}));
    auto u = all_users();
    ASSERT_EQ(u.size(), 1u);
    EXPECT_EQ(u[0]["Uid"], "AbCdEf");
    EXPECT_EQ(u[0]["Pwd"], zhang);
    EXPECT_EQ(u[0]["Qq"], li);
    // Sorting by a text column ignores case too, and puts Null first.
    add_user("b", "", "", "1");
    add_user("ABD", "", "", "1");
    // Uid is left out and so stays Null. It reads back as the empty string that comes first in the
    // ascending order below and last in the descending one.
    ASSERT_TRUE(db_execute(db_, "insert into Users(Uday) values(1)"));
    std::vector<std::string> order;
    for (auto& r : jsql::rows(db_, "select * from Users order by Uid asc")) order.push_back(r["Uid"]);
    // "AbCdEf" comes before "ABD" because c sorts before d when case is ignored. A comparison by
    // bytes would put "ABD" first, since 'B' is less than 'b'.
    EXPECT_EQ(order, (std::vector<std::string>{"", "AbCdEf", "ABD", "b"}));
    order.clear();
    for (auto& r : jsql::rows(db_, "select * from Users order by uid DESC")) order.push_back(r["Uid"]);
    EXPECT_EQ(order, (std::vector<std::string>{"b", "ABD", "AbCdEf", ""}));
}

TEST_F(AccountDb, IndexedLookupsFindExactlyTheirRows) {
    // Enough rows for a tree of several pages; every third name occurs twice.
    std::map<std::string, std::vector<std::string>> days_by_name;
    ASSERT_TRUE(db_execute(db_, "delete from Users"));
    for (int i = 0; i < 1500; ++i) {
        char name[16];
        // The factor is odd, so multiplying modulo 2^32 maps different inputs to different values:
        // the 1000 names are distinct and do not arrive in sorted order. Those for i = 0 to 499
        // come again at i = 1000 to 1499. Eight hex digits and the terminator fit into the 16
        // bytes.
        std::snprintf(name, sizeof name, "%08X", static_cast<unsigned>(i % 1000) * 2654435761u);
        add_user(name, "50", "", std::to_string(i));
        days_by_name[name].push_back(std::to_string(i));
    }
    int checked = 0;
    for (const auto& [name, days] : days_by_name) {
        // Looks up only every 37th name, 27 of the 1000, to keep the test short.
        if (++checked % 37) continue;
        auto found = jsql::rows(db_, "select * from Users where Uid=? order by id asc", {name});
        ASSERT_EQ(found.size(), days.size()) << name;
        // Both lists are in the order of insertion. The name made from i = 0, for instance, must
        // give "0" and then "1000".
        for (std::size_t k = 0; k < days.size(); ++k) EXPECT_EQ(found[k]["Uday"], days[k]);
        std::string lower = name;
        for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(jsql::rows(db_, "select * from Users where Uid=?", {lower}).size(), days.size()) << lower;
        // A longer text that starts with a stored name must not find that name's rows.
        EXPECT_TRUE(jsql::rows(db_, "select * from Users where Uid=?", {name + " x"}).empty());
    }
    auto by_id = jsql::rows(db_, "select * from Users where Id=?", {"777"});
    ASSERT_EQ(by_id.size(), 1u);
    // Keys start at 1 while i starts at 0, so the row with Id 777 was inserted at i = 776, and
    // Uday holds i.
    EXPECT_EQ(by_id[0]["Uday"], "776");
    EXPECT_EQ(problems(), std::vector<std::string>{});
}

TEST_F(AccountDb, ResultSetsAreNumberedAndReleased) {
    add_user("41", "42", "43", "1");
    add_user("51", "52", "53", "2");
    RecordSet a = db_query(db_, "select * from Users order by id asc");
    RecordSet b = db_query(db_, "select * from Users order by id desc");
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    EXPECT_NE(a, b);
    // Only set a moves on. It then reads "51" as its second row, while b, in descending order, has
    // "51" as its first.
    db_move_next(db_, a);
    EXPECT_EQ(db_read_field(db_, a, "Uid"), "51");
    EXPECT_EQ(db_read_field(db_, b, "Uid"), "51");  // each set keeps its own position
    db_close_recordset(db_, a);
    EXPECT_EQ(db_read_field(db_, a, "Uid"), "");
    EXPECT_TRUE(db_is_before_first(db_, a));
    EXPECT_TRUE(db_is_past_last(db_, a));
    db_close_recordset(db_, a);  // twice: nothing happens
    EXPECT_EQ(db_read_field(db_, b, "Uid"), "51");
    // Numbers that were not given out, 0 and negative ones included, act like an empty set. Moving
    // and closing them does nothing, and b can still be read after the loop.
    for (RecordSet unknown : {0, -1, 999999, b + 1000}) {
        EXPECT_TRUE(db_is_before_first(db_, unknown));
        EXPECT_TRUE(db_is_past_last(db_, unknown));
        EXPECT_EQ(db_read_field(db_, unknown, "Uid"), "");
        db_move_first(db_, unknown);
        db_move_next(db_, unknown);
        db_close_recordset(db_, unknown);
    }
    // A set holds the rows of its query, not later changes.
    EXPECT_TRUE(db_execute(db_, "delete from Users"));
    EXPECT_EQ(db_read_field(db_, b, "Uid"), "51");
    db_close_recordset(db_, b);
}

TEST_F(AccountDb, ParameterValuesAndThePasswordStayOffTheLog) {
    // Each planted value contains the word "Secret", so one search covers parameters, a literal
    // and the wrong password. All five calls are meant to fail, because it is the failures that
    // write to the log.
    testing::internal::CaptureStderr();
    db_execute(db_, "update Users set Uday=? where Id=?", {"SecretDays77", "1"});
    // The 300 letters push the text over the limit of 255 characters, so the insert fails while it
    // is handling the planted value.
    db_execute(db_, "insert into Users(Uid) values(?)", {std::string(300, 'Q') + "SecretName77"});
    db_query(db_, "select * from Users where Id=?", {"SecretKey77"});
    db_execute(db_, "select * from Users where Uid='SecretLiteral77' garbage");
    db_close(db_);
    ExternalDatabase other;
    EXPECT_FALSE(db_open_mdb(other, file_, "WrongSecret77"));
    std::string log = testing::internal::GetCapturedStderr();
    // Without any output the two searches below would pass without proving a thing.
    EXPECT_FALSE(log.empty());
    EXPECT_EQ(log.find("Secret"), std::string::npos) << log;
    // The real password does not contain the marker word, so it needs its own search.
    EXPECT_EQ(log.find(kPassword), std::string::npos) << log;
}

// ---- a connection that is not open ----

void expect_all_fail(ExternalDatabase& db) {
    // Runs every kind of operation on a connection that is not open. Nothing may crash, reads come
    // back empty, changes fail, and an error text is left behind. The result set number is 0 here,
    // unlike that of a failed statement on an open connection.
    RecordSet rs = db_query(db, "select * from Users order by id asc");
    EXPECT_EQ(rs, 0);
    db_move_first(db, rs);
    EXPECT_TRUE(db_is_before_first(db, rs));
    EXPECT_TRUE(db_is_past_last(db, rs));
    EXPECT_EQ(db_read_field(db, rs, "Uid"), "");
    db_move_next(db, rs);
    db_close_recordset(db, rs);
    EXPECT_TRUE(db_field_names(db, rs).empty());
    EXPECT_FALSE(db_execute(db, "insert into Users(Uid) values(?)", {"41"}));
    EXPECT_FALSE(db_execute(db, "delete from Users"));
    EXPECT_FALSE(db_last_error(db).empty());
}

TEST(ClosedConnection, NeverOpened) {
    ExternalDatabase db;
    expect_all_fail(db);
    // Closing a connection that was never opened is allowed, even twice, and leaves it in the same
    // state.
    db_close(db);
    db_close(db);
    expect_all_fail(db);
}

TEST(ClosedConnection, FailedOpensCreateNothingAndSayWhy) {
    TempDir dir;
    const std::string missing = (dir / "ServerData.Mdb").string();
    ExternalDatabase db;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(db_open_mdb(db, missing, kPassword));
    std::string log = testing::internal::GetCapturedStderr();
    // The log has to name the file, so that whoever runs the program can see which path was tried.
    EXPECT_NE(log.find("ServerData.Mdb"), std::string::npos) << log;
    EXPECT_FALSE(jsql::fs::exists(missing));
    expect_all_fail(db);
    // Checked a second time because the operations in between, an insert among them, must not
    // create the file either.
    EXPECT_FALSE(jsql::fs::exists(missing));

    // A folder, an empty file, a file of junk: refused, and left as they were.
    jsql::fs::create_directory(dir / "folder.mdb");
    EXPECT_FALSE(db_open_mdb(db, (dir / "folder.mdb").string(), ""));
    { std::ofstream(dir / "empty.mdb"); }
    EXPECT_FALSE(db_open_mdb(db, (dir / "empty.mdb").string(), ""));
    EXPECT_EQ(jsql::fs::file_size(dir / "empty.mdb"), 0u);
    // The junk is as long as two whole 4096-byte pages, so its length alone does not rule it out
    // as a database. The pattern starts 3, 10, 17 and wraps around at 256.
    std::string junk(8192, '\0');
    for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>(i * 7 + 3);
    { std::ofstream(dir / "junk.mdb", std::ios::binary) << junk; }
    EXPECT_FALSE(db_open_mdb(db, (dir / "junk.mdb").string(), ""));
    EXPECT_EQ(jsql::read_bytes(dir / "junk.mdb"), junk);
    expect_all_fail(db);
    // A name that is not GBK text.
    EXPECT_FALSE(db_open_mdb(db, std::string("\x81"), ""));
}

TEST(ClosedConnection, WrongPasswordAndAfterClose) {
    TempDir dir;
    const std::string file = (dir / "ServerData.Mdb").string();
    ASSERT_TRUE(jsql::jetdb({"create", file}, kPassword).ok());
    const std::string before = jsql::read_bytes(file);
    ExternalDatabase db;
    db.sync = false;
    // Differs from the right password in the last digit only, so a comparison that stops early
    // would let it through.
    EXPECT_FALSE(db_open_mdb(db, file, "qwert123456780"));
    EXPECT_FALSE(db_open_mdb(db, file, ""));
    expect_all_fail(db);
    // Comparing all bytes shows that the refused opens wrote nothing to the file.
    EXPECT_EQ(jsql::read_bytes(file), before);

    ASSERT_TRUE(db_open_mdb(db, file, kPassword));
    ASSERT_TRUE(db_execute(db, "insert into Users(Uid,Uday) values(?,?)", {"41", "3"}));
    RecordSet rs = db_query(db, "select * from Users order by id asc");
    EXPECT_EQ(db_read_field(db, rs, "Uday"), "3");
    db_close(db);
    // Closing the connection releases its result sets, so the number that gave "3" a moment ago
    // now reads as empty.
    EXPECT_EQ(db_read_field(db, rs, "Uday"), "");
    EXPECT_TRUE(db_is_past_last(db, rs));
    expect_all_fail(db);
    // The change survived the close; a result set of the old connection means nothing to the new one.
    ASSERT_TRUE(db_open_mdb(db, file, kPassword));
    // Read before the new connection has run a query of its own, so the old number cannot stand
    // for one of its sets.
    EXPECT_EQ(db_read_field(db, rs, "Uday"), "");
    EXPECT_EQ(jsql::rows(db, "select * from Users order by id asc").size(), 1u);
    // Opening again closes the first connection.
    ASSERT_TRUE(db_open_mdb(db, file, kPassword));
    EXPECT_EQ(jsql::rows(db, "select * from Users order by id asc").size(), 1u);
}

}  // namespace
