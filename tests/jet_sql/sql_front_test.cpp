// The SQL front without a file: parsing, binding, conversions, conditions.
#include <gtest/gtest.h>

#include "sql/sql.h"

#include <string>
#include <vector>

using namespace jet;
using namespace jet::sql;

namespace {

// UTF-8 source text to UTF-16 (BMP is enough here).
std::u16string u(std::string_view s) {
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        // Goes through unsigned char, since a plain char may be signed and a lead byte such as
        // 0xE5 would then be negative and pass for ASCII.
        auto c = static_cast<unsigned char>(s[i]);
        char32_t v = c;
        // The lead byte gives the length: below 0x80 one byte, below 0xE0 two, otherwise three. Ä
        // is C3 84 and gives (3 << 6) | 4 = 0xC4; 张 is E5 BC A0 and gives 0x5000 | 0xF00 | 0x20 =
        // 0x5F20.
        int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : 3;
        if (n == 2) v = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
        if (n == 3) v = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
        out += static_cast<char16_t>(v);
        i += static_cast<std::size_t>(n);
    }
    return out;
}

Value text(std::string_view s) { return Value::of_text(u(s)); }

// The server's Users table as the engine would describe it.
std::vector<Column> users_columns() {
    // The order here is the cell order of a Row, so user() below must keep to it. Text sizes are
    // in bytes of UTF-16: 510 is 255 characters. Id is the AutoNumber column, which is why SqlBind
    // expects an update of it to be refused.
    return {
        {"Id", ColType::Long, 0, 4, true, false},
        {"Uid", ColType::Text, 1, 510, false, false},
        {"Pwd", ColType::Text, 2, 510, false, false},
        {"Qq", ColType::Text, 3, 510, false, false},
        {"Uday", ColType::Long, 4, 4, false, false},
    };
}

Row user(int64_t id, std::string_view uid, std::string_view pwd, std::string_view qq, int64_t days) {
    return {Value::integer(id), text(uid), text(pwd), text(qq), Value::integer(days)};
}

bool parses(std::string_view s, Statement* st = nullptr, std::string* err = nullptr) {
    Statement local;
    std::string e;
    bool ok = parse(u(s), st ? st : &local, &e);
    if (err) *err = e;
    return ok;
}

// Parses and binds a where clause against Users, then tells whether `row` matches.
bool where_matches(std::string_view where, const std::vector<std::string>& params, const Row& row) {
    // EXPECT is used in this helper because gtest's ASSERT macros return void and cannot stand in
    // a function that returns bool.
    Statement st;
    std::string err;
    std::string s = "select * from Users where " + std::string(where);
    EXPECT_TRUE(parse(u(s), &st, &err)) << s << ": " << err;
    std::vector<Value> values;
    // Parameters go in as text, even for number columns, so a test such as Id=? with 1 also covers
    // the conversion made by bind.
    for (const auto& p : params) values.push_back(text(p));
    Bound b;
    EXPECT_TRUE(sql::bind(st, users_columns(), values, &b, &err)) << s << ": " << err;
    return matches(b.where, users_columns(), row);
}

TEST(SqlParse, AcceptsTheServerStatementsAndTheirVariants) {
    // Parsing looks at no table, so Card and 用户 need no column list here. The variants cover
    // keyword case, tabs and line breaks, a closing semicolon, bracketed names, doubled quotes,
    // exponents, null and nested parentheses.
    const char* good[] = {
        "select * from Users order by id asc",
        "select * from Users where Uid=? and Pwd=?",
        "select Uday from Users where Uid=?",
        "select * from Users where Uday>0 order by id asc",
        "select * from Users where Uid like ? or Qq like ? order by id asc",
        "insert into Users(Uid,Pwd,Qq,Uday) values(?,?,?,?)",
        "update Users set Uday=? where Id=?",
        "update Users set Uid=?,Pwd=?,Qq=?,Uday=? where Id=?",
        "delete from Card where CardNumber=?",
        "insert into Card(CardNumber) values(?)",
        "insert into Card(CardNumber) values('0123456789ABCDEF0123456789ABCDEF')",
        "delete from Users",
        "select * from Card order by id asc",
        "SELECT * FROM users WHERE uid = ? AND pwd = ? ORDER BY ID DESC",
        "  select\t*\nfrom Users ;  ",
        "select Id, Uid from [Users] where (Uday > -3 or Uid = 'o''neil') and Qq like '%1_'",
        "update Users set Uday = 1.5e2, Qq = null where Uday > 0",
        "select * from Users where ((((Uid = ?))))",
        "select * from 用户 where 名字 = '张三'",
    };
    for (const char* s : good) {
        std::string err;
        EXPECT_TRUE(parses(s, nullptr, &err)) << s << ": " << err;
    }
}

TEST(SqlParse, RefusesEverythingOutsideTheForms) {
    // A condition has its column on the left, and < and <> are refused although > is accepted. A
    // call takes one statement, without comments, with strings in single quotes and, in an insert,
    // as many values as columns. Text left over after a complete statement is an error too.
    const char* bad[] = {
        "",
        ";",
        "drop table Users",
        "select from Users",
        "select * Users",
        "select * from",
        "select * from Users where",
        "select * from Users where Uid",
        "select * from Users where Uid = ",
        "select * from Users where Uid < 3",
        "select * from Users where Uid <> 3",
        "select * from Users where 3 = Uid",
        "select * from Users where Uid = 'open",
        "select * from Users where (Uid = 1",
        "select * from Users where Uid = 1)",
        "select * from Users order id",
        "select * from Users order by",
        "select * from Users; delete from Users",
        "select * from Users -- comment",
        "select * from Users where Uid = \"x\"",
        "insert into Users values(1)",
        "insert into Users(Uid,Pwd) values(?)",
        "insert into Users(Uid) values(?,?)",
        "insert into Users() values()",
        "update Users Uday=1",
        "update Users set Uday",
        "update Users set Uday=1 where",
        "delete Users",
        "delete * from Users",
        "select * from Users where Uday = 12abc",
        "select * from Users where Uday = 1e",
        "select * from [] ",
        "select * from [Users",
        "select * from Users where Uid = ? ?",
        "select * from Users where Uid = - 'x'",
    };
    for (const char* s : bad) EXPECT_FALSE(parses(s)) << s;
}

TEST(SqlParse, NestingIsBoundedInsteadOfOverflowingTheStack) {
    // A hundred thousand open parentheses must come back as a plain refusal; a recursive parser
    // with no limit would run out of stack first. Sixty levels still parse, so the limit must not
    // drop below that.
    std::string deep = "select * from Users where ";
    deep += std::string(100000, '(');
    EXPECT_FALSE(parses(deep));
    std::string ok = "select * from Users where " + std::string(60, '(') + "Uid=1" + std::string(60, ')');
    EXPECT_TRUE(parses(ok));
    // Long flat chains are fine: they add no depth.
    std::string chain = "select * from Users where Uid=1";
    // Were each or to count as a level, these 5001 conditions would run into the nesting limit.
    for (int i = 0; i < 5000; ++i) chain += " or Uid=1";
    EXPECT_TRUE(parses(chain));
}

TEST(SqlParse, ErrorsNeverRepeatTheStatementText) {
    // A literal may be a password, so an error may point to a place by its offset but must not
    // quote the literal or the stray word after it.
    std::string err;
    EXPECT_FALSE(parses("select * from Users where Pwd = 'hunter2' garbage", nullptr, &err));
    EXPECT_EQ(err.find("hunter2"), std::string::npos) << err;
    EXPECT_EQ(err.find("garbage"), std::string::npos) << err;
    EXPECT_NE(err.find("offset"), std::string::npos) << err;
    EXPECT_FALSE(parses("select * from Users where Pwd = 'hunter2", nullptr, &err));
    EXPECT_EQ(err.find("hunter2"), std::string::npos) << err;
}

TEST(SqlParse, ShapeOfParsedStatements) {
    Statement st;
    ASSERT_TRUE(parses("update Users set Uid=?,Pwd=?,Qq=?,Uday=? where Id=?", &st));
    EXPECT_EQ(st.kind, Kind::Update);
    // Parameters are numbered from zero in the order they are written, across clauses: the four
    // set values take 0 to 3 and the where clause takes 4.
    EXPECT_EQ(st.param_count, 5);
    ASSERT_EQ(st.sets.size(), 4u);
    EXPECT_EQ(st.sets[3].first, "Uday");
    EXPECT_EQ(st.sets[3].second.param, 3);
    EXPECT_EQ(st.where.rhs.param, 4);

    ASSERT_TRUE(parses("select Uday from Users where Uid = 'it''s' order by ID desc", &st));
    EXPECT_EQ(st.columns, std::vector<std::string>{"Uday"});
    EXPECT_EQ(st.where.rhs.literal.text, u"it's");
    EXPECT_EQ(st.order_by, "ID");
    EXPECT_TRUE(st.descending);

    // and binds tighter than or
    ASSERT_TRUE(parses("select * from Users where Uid=1 or Pwd=2 and Qq=3", &st));
    // The tree is Or(Uid=1, And(Pwd=2, Qq=3)): the and group is one child of the or.
    ASSERT_EQ(st.where.type, Cond::Type::Or);
    ASSERT_EQ(st.where.kids.size(), 2u);
    EXPECT_EQ(st.where.kids[1].type, Cond::Type::And);

    ASSERT_TRUE(parses("insert into Card(CardNumber) values(-12)", &st));
    EXPECT_EQ(st.values[0].literal.kind, Value::Kind::Int);
    EXPECT_EQ(st.values[0].literal.i, -12);
    ASSERT_TRUE(parses("insert into Card(CardNumber) values(99999999999999999999)", &st));
    // Twenty nines are beyond the int64 limit of about 9.2e18, so the literal becomes a real
    // number instead of wrapping round or being refused. Finding it in values[0] also shows that
    // parsing into a used Statement replaces the old values.
    EXPECT_EQ(st.values[0].literal.kind, Value::Kind::Real);
}

TEST(SqlBind, ParametersNamesAndColumns) {
    auto cols = users_columns();
    // Each statement here must parse; ok tells whether bind accepts it. The columns are first
    // known to bind, so that is where unknown or repeated names, writes to the AutoNumber column
    // and values that do not convert are found, along with wrong parameter counts.
    struct Case {
        const char* sql;
        std::vector<std::string> params;
        bool ok;
    } cases[] = {
        {"select * from Users where Uid=? and Pwd=?", {"A1", "B2"}, true},
        {"select * from Users where Uid=? and Pwd=?", {"A1"}, false},            // too few
        {"select * from Users where Uid=?", {"A1", "B2"}, false},                // too many
        {"select NoSuch from Users", {}, false},
        {"select * from Users order by NoSuch", {}, false},
        {"select * from Users where NoSuch = 1", {}, false},
        {"select UID, uday from Users order by ID", {}, true},                   // case-insensitive names
        {"insert into Users(Uid,Uid) values('a','b')", {}, false},               // column twice
        {"update Users set Uday=1, uday=2", {}, false},
        {"update Users set Id=5 where Id=1", {}, false},                         // AutoNumber
        {"update Users set Uday=? where Id=?", {"35", "1"}, true},
        {"update Users set Uday=? where Id=?", {"abc", "1"}, false},             // days not a number
        {"select * from Users where Id=?", {"abc"}, false},                      // criteria mismatch
        {"select * from Users where Uday>?", {" 0 "}, true},
    };
    for (const auto& c : cases) {
        Statement st;
        std::string err;
        ASSERT_TRUE(parse(u(c.sql), &st, &err)) << c.sql << ": " << err;
        std::vector<Value> values;
        for (const auto& p : c.params) values.push_back(text(p));
        Bound b;
        EXPECT_EQ(sql::bind(st, cols, values, &b, &err), c.ok) << c.sql << ": " << err;
        if (!c.ok) {
            EXPECT_FALSE(err.empty()) << c.sql;
        }
    }

    Statement st;
    std::string err;
    ASSERT_TRUE(parse(u("insert into Users(Uid,Pwd,Qq,Uday) values(?,?,?,?)"), &st, &err));
    Bound b;
    ASSERT_TRUE(sql::bind(st, cols, {text("AB"), text("CD"), text("EF"), text("35")}, &b, &err)) << err;
    // The row has one cell for each column of the table, in table order, not one for each name in
    // the statement: four names give five cells, with Id left null.
    ASSERT_EQ(b.insert_row.size(), 5u);
    EXPECT_TRUE(b.insert_row[0].is_null());  // the engine numbers the key
    EXPECT_EQ(b.insert_row[1].text, u"AB");
    EXPECT_EQ(b.insert_row[4].kind, Value::Kind::Int);
    EXPECT_EQ(b.insert_row[4].i, 35);
}

TEST(SqlConvert, IntoColumnsAsAccessConverts) {
    Column lng{"N", ColType::Long, 0, 4, false, false};
    // The size is in bytes and a UTF-16 unit takes two, so abcd fits in 8, and abcde, which needs
    // 10, is refused rather than cut.
    Column txt4{"T", ColType::Text, 1, 8, false, false};  // Text(4)
    // Currency is an integer count of ten-thousandths: 12.5 becomes 125000 and -0.0001 becomes -1.
    Column cur{"C", ColType::Currency, 2, 8, false, false};
    Column byt{"B", ColType::Byte, 3, 1, false, false};
    Column shr{"S", ColType::Int, 4, 2, false, false};
    // Words and numbers both convert; -1, which is True in Access, is stored as 1.
    Column bln{"F", ColType::Bool, 5, 0, false, false};
    Column dbl{"D", ColType::Double, 6, 8, false, false};
    // Dates are days since 1899-12-30 with the time as the fraction, so noon on 2000/1/1 is
    // 36526.5. Before day zero the fraction still counts the time forward: 1899-12-29 06:00 is day
    // -1 and a quarter, written -1.25 and not -0.75.
    Column dat{"W", ColType::DateTime, 7, 8, false, false};
    Column bin{"X", ColType::Binary, 8, 16, false, false};

    // For a Long, halves round to the even neighbour: 1.5 and 2.5 both give 2, 3.5 gives 4. Range
    // is checked, so 2147483648 is refused and does not wrap. Spaces around a number are ignored,
    // but 0x10, inf and nan, which the C library's strtod would take, are refused.
    struct Case {
        Column col;
        Value in;
        bool ok;
        Value out;
    } cases[] = {
        {lng, text("35"), true, Value::integer(35)},
        {lng, text("-5"), true, Value::integer(-5)},
        {lng, text("  7 "), true, Value::integer(7)},
        {lng, text("+8"), true, Value::integer(8)},
        {lng, text("1e3"), true, Value::integer(1000)},
        {lng, text("1.5"), true, Value::integer(2)},   // halves go to even
        {lng, text("2.5"), true, Value::integer(2)},
        {lng, text("-2.5"), true, Value::integer(-2)},
        {lng, text("2147483647"), true, Value::integer(2147483647)},
        {lng, text("2147483648"), false, {}},
        {lng, text("-2147483649"), false, {}},
        {lng, text("abc"), false, {}},
        {lng, text(""), false, {}},
        {lng, text(" "), false, {}},
        {lng, text("12abc"), false, {}},
        {lng, text("0x10"), false, {}},
        {lng, text("inf"), false, {}},
        {lng, text("nan"), false, {}},
        {lng, text("1e999999"), false, {}},
        {lng, text("."), false, {}},
        {lng, Value::real(3.5), true, Value::integer(4)},
        {lng, Value::null(), true, Value::null()},
        {txt4, Value::integer(1234), true, text("1234")},
        {txt4, Value::integer(12345), false, {}},  // its text is too long
        {txt4, Value::real(1.5), true, text("1.5")},
        {txt4, Value::integer(-3), true, text("-3")},
        {txt4, text("abcd"), true, text("abcd")},
        {txt4, text("abcde"), false, {}},
        {cur, text("12.5"), true, Value::integer(125000)},
        {cur, text("-0.0001"), true, Value::integer(-1)},
        {cur, Value::integer(3), true, Value::integer(30000)},
        {byt, text("255"), true, Value::integer(255)},
        {byt, text("256"), false, {}},
        {byt, text("-1"), false, {}},
        {shr, text("-32768"), true, Value::integer(-32768)},
        {shr, text("32768"), false, {}},
        {bln, text("Yes"), true, Value::integer(1)},
        {bln, text("false"), true, Value::integer(0)},
        {bln, text("-1"), true, Value::integer(1)},
        {bln, text("maybe"), false, {}},
        {dbl, text("0.25"), true, Value::real(0.25)},
        {dbl, text("1e400"), false, {}},
        {dat, text("1899-12-31"), true, Value::real(1)},
        {dat, text("2000/1/1 12:00:00"), true, Value::real(36526.5)},
        {dat, text("1899-12-29 06:00"), true, Value::real(-1.25)},
        {dat, text("2023-02-29"), false, {}},
        {dat, text("2024-13-01"), false, {}},
        {dat, text("45000"), true, Value::real(45000)},
        {dat, text("someday"), false, {}},
        {bin, text("00"), false, {}},
    };
    for (const auto& c : cases) {
        Value out;
        std::string err;
        bool ok = to_column_value(c.in, c.col, &out, &err);
        std::string what = c.col.name + " <- " + (c.in.kind == Value::Kind::Text ? std::string(c.in.text.begin(), c.in.text.end()) : cell_text(c.in, ColType::Double));
        ASSERT_EQ(ok, c.ok) << what << ": " << err;
        if (!ok) {
            EXPECT_FALSE(err.empty()) << what;
            continue;
        }
        // A wrong kind stops the test. After that all the payload fields are compared, so those
        // that the kind does not use must keep their defaults as well.
        ASSERT_EQ(out.kind, c.out.kind) << what;
        EXPECT_EQ(out.i, c.out.i) << what;
        EXPECT_DOUBLE_EQ(out.d, c.out.d) << what;
        EXPECT_EQ(out.text, c.out.text) << what;
    }
}

TEST(SqlConvert, TextFormsOfCells) {
    // Currency drops trailing zeros, so 125000 prints as 12.5. A date without a fraction prints
    // without a time, and a value within day zero prints as a time alone: 0.75 is 18:00:00.
    // 2958465.99999 lies 0.864 seconds before midnight and must stay at 23:59:59, not move into
    // the year 10000.
    struct Case {
        Value v;
        ColType type;
        const char* text;
    } cases[] = {
        {Value::integer(35), ColType::Long, "35"},
        {Value::integer(-5), ColType::Long, "-5"},
        {Value::integer(0), ColType::Long, "0"},
        {Value::null(), ColType::Long, ""},
        {Value::null(), ColType::Text, ""},
        {Value::integer(125000), ColType::Currency, "12.5"},
        {Value::integer(-10000), ColType::Currency, "-1"},
        {Value::integer(-1), ColType::Currency, "-0.0001"},
        {Value::integer(1), ColType::Bool, "True"},
        {Value::integer(0), ColType::Bool, "False"},
        {Value::real(0.1), ColType::Double, "0.1"},
        {Value::real(-2.5), ColType::Double, "-2.5"},
        {Value::real(1e20), ColType::Double, "1E+20"},
        {Value::real(1.0 / 3), ColType::Single, "0.3333333"},
        {Value::real(36526.5), ColType::DateTime, "2000/1/1 12:00:00"},
        {Value::real(45298), ColType::DateTime, "2024/1/7"},
        {Value::real(0.75), ColType::DateTime, "18:00:00"},
        {Value::real(-1.25), ColType::DateTime, "1899/12/29 6:00:00"},
        {Value::real(2958465.99999), ColType::DateTime, "9999/12/31 23:59:59"},
    };
    for (const auto& c : cases) EXPECT_EQ(cell_text(c.v, c.type), c.text) << c.text;
}

TEST(SqlLike, Patterns) {
    // A % stands for a run of characters, possibly empty, and _ for exactly one. Two parts of a
    // pattern cannot share characters: %ab%ab% matches abab but not ab. In the last row the % is
    // still a wildcard that happens to cover a percent sign.
    struct Case {
        const char* s;
        const char* p;
        bool m;
    } cases[] = {
        {"abc", "abc", true},    {"abc", "ab", false},    {"abc", "%", true},      {"", "%", true},
        {"", "%%", true},        {"", "_", false},        {"abc", "a%", true},     {"abc", "%c", true},
        {"abc", "%b%", true},    {"abc", "%d%", false},   {"abc", "a_c", true},    {"abc", "a__", true},
        {"abc", "a___", false},  {"aXbXc", "%b%c", true}, {"ab", "%ab%ab%", false}, {"abab", "%ab%ab%", true},
        {"mississippi", "%iss%ppi", true}, {"mississippi", "m%s%s%q", false},
        {"41424344", "%4243%", true}, {"41424344", "%4342%", false},
        {"a%b", "a%b", true},
    };
    for (const auto& c : cases) EXPECT_EQ(like_match(u(c.s), u(c.p)), c.m) << c.s << " like " << c.p;

    // The matcher does not go exponential on many wildcards.
    std::u16string s(5000, u'a'), p;
    // The text has no b, so the match must fail, but the 200 groups can be laid over 5000 letters
    // in a vast number of ways. A matcher that tried them all would not finish in useful time.
    for (int i = 0; i < 200; ++i) p += u"%a";
    p += u"%b";
    EXPECT_FALSE(like_match(s, p));
}

TEST(SqlEval, ConditionsOnRows) {
    Row alice = user(1, "414C494345", "505744", "3132333435", 30);
    Row broke = user(2, "424F42", "505744", "", 0);
    Row nulls = {Value::integer(3), Value::null(), Value::null(), Value::null(), Value::null()};

    EXPECT_TRUE(where_matches("Uid=? and Pwd=?", {"414C494345", "505744"}, alice));
    EXPECT_TRUE(where_matches("Uid=? and Pwd=?", {"414c494345", "505744"}, alice));  // case-insensitive
    EXPECT_FALSE(where_matches("Uid=? and Pwd=?", {"414C494345", "505745"}, alice));
    EXPECT_FALSE(where_matches("Uid=?", {"414C49434"}, alice));
    EXPECT_FALSE(where_matches("Uid=?", {"414C494345 "}, alice));
    EXPECT_TRUE(where_matches("Uday>0", {}, alice));
    EXPECT_FALSE(where_matches("Uday>0", {}, broke));
    EXPECT_TRUE(where_matches("Uday>?", {"-1"}, broke));
    // The limit is not rounded to the column's type: 29.5 would go to 30, and 30 > 30 is false. In
    // the same way Id=1.5 below must not be cut to 1.
    EXPECT_TRUE(where_matches("Uday > 29.5", {}, alice));
    EXPECT_TRUE(where_matches("Id=?", {"1"}, alice));
    EXPECT_TRUE(where_matches("Id=?", {" 1.0 "}, alice));
    EXPECT_FALSE(where_matches("Id=1.5", {}, alice));
    EXPECT_TRUE(where_matches("Uid like ? or Qq like ?", {"%4C49%", "%zz%"}, alice));
    EXPECT_TRUE(where_matches("Uid like ? or Qq like ?", {"%zz%", "%3334%"}, alice));
    EXPECT_FALSE(where_matches("Uid like ? or Qq like ?", {"%zz%", "%zz%"}, alice));
    EXPECT_TRUE(where_matches("Uid like ? or Qq like ?", {"%%", "%%"}, broke));  // empty search: all
    EXPECT_TRUE(where_matches("Uid like 'aBc%'", {}, user(9, "ABCDEF", "", "", 0)));
    EXPECT_TRUE(where_matches("Uday like '3%'", {}, alice));  // numbers match by their text
    // Order ignores case too: abd comes after ABC, abc is equal and so not greater, and abcd is
    // greater because it goes on after the shared part.
    EXPECT_TRUE(where_matches("Uid > 'ABC'", {}, user(9, "abd", "", "", 0)));
    EXPECT_FALSE(where_matches("Uid > 'ABC'", {}, user(9, "abc", "", "", 0)));
    EXPECT_TRUE(where_matches("Uid > 'ABC'", {}, user(9, "abcd", "", "", 0)));
    // Null never matches, not even against an empty pattern.
    EXPECT_FALSE(where_matches("Uid like '%'", {}, nulls));
    // Null is neither a small number nor equal to null: both comparisons are false, so = null
    // finds no rows.
    EXPECT_FALSE(where_matches("Uday > -100", {}, nulls));
    EXPECT_FALSE(where_matches("Uid = null", {}, nulls));
    // Precedence and parentheses.
    EXPECT_TRUE(where_matches("Id=1 or Id=2 and Uday>100", {}, alice));
    // Here alice has Id 1 and 30 days. Without parentheses Id=1 alone decides; with them Uday>100
    // must hold too, and it does not.
    EXPECT_FALSE(where_matches("(Id=1 or Id=2) and Uday>100", {}, alice));
    // Non-ASCII letters fold too.
    EXPECT_TRUE(where_matches("Uid = 'ÄÖÜ'", {}, user(9, "äöü", "", "", 0)));
}

TEST(SqlEval, OrderingOfCells) {
    // Sorting needs a place for null, so here, unlike in a where clause, it does compare: before
    // -100, and equal to another null.
    EXPECT_LT(compare_cells(Value::null(), Value::integer(-100), ColType::Long), 0);
    EXPECT_EQ(compare_cells(Value::null(), Value::null(), ColType::Long), 0);
    EXPECT_LT(compare_cells(Value::integer(2), Value::integer(10), ColType::Long), 0);
    EXPECT_EQ(compare_cells(text("abc"), text("ABC"), ColType::Text), 0);
    // Case is folded first, then a text that is the start of another comes before it: ab is less
    // than ABC.
    EXPECT_LT(compare_cells(text("ab"), text("ABC"), ColType::Text), 0);
    EXPECT_GT(compare_cells(text("b"), text("ABC"), ColType::Text), 0);
}

}  // namespace
