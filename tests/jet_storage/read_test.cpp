// Reading the Access-made fixtures: header and password, catalog, rows of
// every kind, overflow rows, memo values, lookups through indexes.
#include <cstring>
#include <functional>
#include <set>

#include "storage/database.h"
#include "storage/header.h"
#include "peers.h"
#include "test_util.h"

using namespace jt;

namespace {
// Turns one of our values into the text the peer dump is compared by. Null becomes the same
// "<null>" marker that the test uses for the peer's nulls, and whatever is neither null nor Int is
// read from its text field. A Real or Bytes value would therefore lose its content here, so the
// caller leaves floating-point and date columns out and turns Bytes into hex itself.
std::string cell_text_for_peer(const jet::Value& v) {
    if (v.is_null()) return "<null>";
    if (v.kind == jet::Value::Kind::Int) return std::to_string(v.i);
    return u8(v.text);
}
}  // namespace

// RC4 XORs its key stream into the buffer, so a buffer of zeros comes out as the key stream itself
// and can be compared with known bytes.
TEST(Header, ObfuscationKeyStream) {
    uint8_t buf[128] = {};
    const uint8_t key[4] = {0xC7, 0xDA, 0x39, 0x6B};
    jet::storage::rc4_apply(key, 4, buf, sizeof buf);
    const uint8_t head[8] = {0xB5, 0x6F, 0x03, 0x62, 0x61, 0x08, 0xC2, 0x55};
    const uint8_t tail[4] = {0xE9, 0x2D, 0x62, 0xD4};
    EXPECT_EQ(0, std::memcmp(buf, head, 8));
    // Bytes 124 to 127 are the end of the 128-byte buffer. Each RC4 byte depends on the state left
    // by those before it, so a slip in the middle shows up here even when the first eight bytes
    // match.
    EXPECT_EQ(0, std::memcmp(buf + 124, tail, 4));
}

// The refused passwords differ from the right one by case, a trailing space, a missing last letter
// or everything, so folding, trimming or prefix matching would be caught. A password given for a
// file that has none must be refused too.
TEST(Open, PasswordIsCheckedExactly) {
    REQUIRE_FIXTURES();
    struct Case {
        const char* file;
        std::u16string pw;
        bool opens;
    } cases[] = {
        {"V2000_with-password.mdb", u"password", true},
        {"V2003_with-password.mdb", u"password", true},
        {"V2000_with-password.mdb", u"Password", false},
        {"V2000_with-password.mdb", u"password ", false},
        {"V2000_with-password.mdb", u"passwor", false},
        {"V2000_with-password.mdb", u"", false},
        {"V2003_with-password.mdb", u"wrong", false},
        {"compIndexTestV2000.mdb", u"", true},
        {"compIndexTestV2000.mdb", u"password", false},
    };
    for (const auto& c : cases) {
        std::string err;
        auto db = jet::Database::open((fixtures_dir() / c.file).string(), c.pw, {}, &err);
        EXPECT_EQ(c.opens, db != nullptr) << c.file << " with '" << u8(c.pw) << "': " << err;
        if (!c.opens) {
            // The error has to speak of the password. Otherwise a file refused for another reason,
            // such as damage, would pass for a correct password check.
            EXPECT_NE(err.find("password"), std::string::npos) << err;
        }
    }
}

TEST(Open, RefusesWhatIsNotAJet4File) {
    REQUIRE_FIXTURES();
    TempDir dir;
    std::string good = read_file((fixtures_dir() / "compIndexTestV2000.mdb").string());
    // Changes a private copy of the good bytes, writes it under its own name and returns the path.
    // The calls run while the case table is being built, so each altered file exists before the
    // loop opens it.
    auto with = [&](const std::string& name, auto change) {
        std::string bytes = good;
        change(bytes);
        std::string p = dir.file(name);
        write_file(p, bytes);
        return p;
    };
    // The database key sits in the obfuscated region: decode, set, encode.
    auto set_db_key = [](std::string& b) {
        // RC4 with the same key undoes itself, so the first pass yields plain bytes and the second
        // restores the encoding. Setting the byte without decoding would store 0x5A XORed with the
        // key stream instead. The region starts at file offset 0x18, so offset 0x3E is index 0x26,
        // or 38, and the other 127 bytes end up as they were.
        const uint8_t key[4] = {0xC7, 0xDA, 0x39, 0x6B};
        auto* region = reinterpret_cast<uint8_t*>(&b[0x18]);
        jet::storage::rc4_apply(key, 4, region, 128);
        region[0x3E - 0x18] = 0x5A;
        jet::storage::rc4_apply(key, 4, region, 128);
    };
    // Each altered file departs from the good one in one respect, so the expected reason can be
    // tied to a single check. The short file is exactly two pages, 8192 bytes, and so cannot be
    // refused for a length that is not a multiple of 4096; the ragged one keeps nearly all its
    // bytes and tests just that.
    struct Case {
        std::string path;
        std::string reason;
    } cases[] = {
        {dir.file("missing.mdb"), "not found"},
        {with("jet3.mdb", [](std::string& b) { b[0x14] = 0; }), "Jet 3"},
        {with("ace.mdb", [](std::string& b) { std::memcpy(&b[4], "Standard ACE DB", 15); }), "ACE"},
        {with("ace12.mdb", [](std::string& b) { b[0x14] = 2; }), "ACE"},
        {with("money.mdb", [](std::string& b) { std::memcpy(&b[4], "MSISAM Database", 15); }), "not an Access"},
        {with("encrypted.mdb", set_db_key), "encrypted"},
        {with("badsig.mdb", [](std::string& b) { b[0] = 1; }), "not an Access"},
        {with("short.mdb", [](std::string& b) { b.resize(4096 * 2); }), "too short"},
        {with("ragged.mdb", [](std::string& b) { b.resize(b.size() - 100); }), "multiple of 4096"},
        {with("empty.mdb", [](std::string& b) { b.clear(); }), "damaged"},
    };
    for (const auto& c : cases) {
        std::string err;
        auto db = jet::Database::open(c.path, u"", {}, &err);
        EXPECT_FALSE(db) << c.path;
        EXPECT_NE(err.find(c.reason), std::string::npos) << c.path << ": " << err;
    }
    // Checked after the loop, because it is the attempt to open the missing path that could have
    // created it.
    EXPECT_FALSE(fs::exists(dir.file("missing.mdb"))) << "open must never create a file";
}

TEST(Open, NeverWritesTheFileWhenOnlyReading) {
    REQUIRE_FIXTURES();
    TempDir dir;
    std::string p = copy_fixture(dir, "V2000_with-password.mdb");
    std::string before = read_file(p);
    {
        // The inner scope closes the database before the bytes are compared, so a write made on
        // closing would be noticed as well.
        auto db = open_db(p, u"password");
        ASSERT_TRUE(db);
        all_rows(db->table("Table1"));
        std::string err;
        ASSERT_TRUE(db->begin(&err)) << err;
        ASSERT_TRUE(db->commit(&err)) << err;   // an empty statement writes nothing
    }
    EXPECT_EQ(before, read_file(p));
    EXPECT_FALSE(fs::exists(p + "-journal"));
}

// Row counts, AutoNumber counters and sample rows the README gives.
TEST(Fixtures, TablesRowsAndCounters) {
    REQUIRE_FIXTURES();
    struct Case {
        const char* file;
        std::u16string pw;
        const char* table;
        uint32_t rows;
        uint32_t autonumber;              // TDEF counter: last value handed out
        std::vector<std::string> names;   // user tables
    } cases[] = {
        {"V2000_with-password.mdb", u"password", "Table1", 3, 3, {"Table1"}},
        {"V2003_with-password.mdb", u"password", "Table1", 3, 3, {"Table1"}},
        {"testUnicodeCompV2003.mdb", u"", "Table", 8, 8, {"Table"}},
        {"fixedTextTestV2000.mdb", u"", "users", 2, 0, {"users"}},
        {"compIndexTestV2000.mdb", u"", "Table1", 512, 0, {"Table1"}},
        {"overflowTestV2000.mdb", u"", "Table1", 7, 0, {"Table1"}},
        {"DateTestDatabase.mdb", u"", "DateTest", 6, 0, {"DateTest"}},
        {"testIndexPropertiesV2000.mdb", u"", "TableIgnoreNulls2", 11, 0,
         {"TableIgnoreNulls1", "TableIgnoreNulls1_temp", "TableIgnoreNulls2", "TableIgnoreNulls2_temp",
          "TableUnique1_temp", "TableUnique2_temp"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto db = open_db((fixtures_dir() / c.file).string(), c.pw);
        ASSERT_TRUE(db);
        auto names = db->table_names();
        // The expected lists are written in sorted order, so sorting makes the comparison
        // independent of the order in which the catalog yields its tables.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(c.names, names);
        jet::Table* t = db->table(c.table);
        ASSERT_TRUE(t);
        EXPECT_EQ(c.rows, t->row_count());
        // The line above checks the count the table reports; this one checks how many rows a full
        // scan really finds. Either can be wrong while the other is right.
        EXPECT_EQ(c.rows, all_rows(t).size());
        EXPECT_EQ(c.autonumber, static_cast<jet::storage::TableImpl*>(t)->autonumber_counter());
        EXPECT_TRUE(t->write_refusal().empty()) << t->write_refusal();
    }
}

TEST(Fixtures, PasswordFileRowsAndAutoNumber) {
    REQUIRE_FIXTURES();
    for (const char* f : {"V2000_with-password.mdb", "V2003_with-password.mdb"}) {
        auto db = open_db((fixtures_dir() / f).string(), u"password");
        ASSERT_TRUE(db);
        jet::Table* t = db->table("TABLE1");   // names match without regard to case
        ASSERT_TRUE(t);
        // Column names ignore case as table names do, and an unknown name gives -1. Callers must
        // test for that before casting to size_t, where -1 would become a huge index.
        EXPECT_EQ(0, t->column_index("id"));
        EXPECT_EQ(1, t->column_index("DATA"));
        EXPECT_EQ(-1, t->column_index("nope"));
        // A fatal assertion, since the lines below index into the columns and would read past the
        // end if there were fewer.
        ASSERT_EQ(2u, t->columns().size());
        EXPECT_TRUE(t->columns()[0].autonumber);
        EXPECT_EQ(jet::ColType::Long, t->columns()[0].type);
        EXPECT_EQ(jet::ColType::Text, t->columns()[1].type);
        ASSERT_EQ(1u, t->indexes().size());
        EXPECT_TRUE(t->indexes()[0].primary);
        EXPECT_TRUE(t->indexes()[0].unique);
        std::vector<std::pair<int64_t, std::string>> got;
        for (auto& [id, r] : all_rows(t)) got.emplace_back(r[0].i, u8(r[1].text));
        std::vector<std::pair<int64_t, std::string>> want = {{1, "One"}, {2, "Two"}, {3, "Three"}};
        EXPECT_EQ(want, got) << f;
        // The next AutoNumber is 4: insert and look.
        TempDir dir;
        // The insert goes to a copy, so the fixture keeps its three rows and its counter for the
        // other tests. The reader opened above stays on the original file.
        std::string p = copy_fixture(dir, f);
        auto w = open_db(p, u"password");
        std::string err;
        jet::RowId id = 0;
        // The null in the AutoNumber column asks the engine for the next number. The counter
        // stands at 3, so the row read back below must hold 4.
        ASSERT_TRUE(statement(*w, [&] { return w->table("Table1")->insert({null(), txt("Four")}, &id, &err); }, &err))
            << err;
        jet::Row r;
        ASSERT_TRUE(w->table("Table1")->read(id, &r, &err)) << err;
        EXPECT_EQ(4, r[0].i);
    }
    // An unknown table is a null pointer, not an error. The temporary database lives until the end
    // of this full expression, long enough for table() to be called on it.
    EXPECT_EQ(nullptr, open_db((fixtures_dir() / "V2000_with-password.mdb").string(), u"password")->table("Table2"));
}

TEST(Fixtures, UnicodeCompressedText) {
    REQUIRE_FIXTURES();
    auto db = open_db((fixtures_dir() / "testUnicodeCompV2003.mdb").string());
    ASSERT_TRUE(db);
    std::map<int64_t, std::u16string> got;
    for (auto& [id, r] : all_rows(db->table("Table"))) got[r[0].i] = r[1].text;
    // Holds U+0001 to U+00FF, 255 characters whose high byte is zero and which compression can
    // therefore store in one byte each. Zero is left out.
    std::u16string every;
    for (char16_t c = 1; c <= 0xFF; ++c) every.push_back(c);
    std::map<int64_t, std::u16string> want = {
        {1, u"only ascii chars"},
        {2, u"ääkkösiä"},
        {3, u"Мир"},
        {4, u"\u03F0\u03B1\u1F76 \u03C4\u1F79\u03C4' \u1F10\u03B3\u1F7C \u039A\u1F7B\u03F0\u03BB\u03C9\u03C0\u03B1"},
        {5, u"漢字仮名交じり文"},
        {6, u"3L9\u001D52\u0002_AB(\u00A5\u0005!!V"},
        {7, u"ümlaut"},
        {8, every},
    };
    EXPECT_EQ(want, got);
}

TEST(Fixtures, OverflowRows) {
    REQUIRE_FIXTURES();
    auto db = open_db((fixtures_dir() / "overflowTestV2000.mdb").string());
    ASSERT_TRUE(db);
    jet::Table* t = db->table("Table1");
    ASSERT_EQ(9u, t->columns().size());   // data2 was deleted and left a gap
    EXPECT_EQ(-1, t->column_index("data2"));
    std::map<std::string, std::vector<std::string>> got;   // first non-null value -> all non-null values
    for (auto& [id, r] : all_rows(t)) {
        std::vector<std::string> vals;
        for (const auto& v : r)
            if (!v.is_null()) vals.push_back(u8(v.text));
        // front() needs at least one non-null value, which holds for the seven rows of this
        // fixture. Nulls are dropped, so the comparison covers the values and their order, not the
        // column each one stands in.
        got[vals.front()] = vals;
    }
    std::map<std::string, std::vector<std::string>> want = {
        {"row1col1", {"row1col1"}},
        {"row2col1", {"row2col1", "row2col3"}},
        {"row3col3", {"row3col3", "row3col9"}},
        {"row4col1", {"row4col1", "row4col2"}},
        {"row5col2", {"row5col2"}},
        {"row6col2", {"row6col2", "row6col3"}},
        {"row7col1", {"row7col1", "row7col7"}},
    };
    EXPECT_EQ(want, got);
}

TEST(Fixtures, DatesAndMemo) {
    REQUIRE_FIXTURES();
    auto db = open_db((fixtures_dir() / "DateTestDatabase.mdb").string());
    ASSERT_TRUE(db);
    jet::Table* t = db->table("DateTest");
    int memo = t->column_index("LongTextCol"), when = t->column_index("DateTimeCol");
    // Must come before the cast on the next line, as a missing column would give -1.
    ASSERT_GE(memo, 0);
    EXPECT_EQ(jet::ColType::Memo, t->columns()[static_cast<size_t>(memo)].type);
    // Keyed by the ID column, so the order of the scan does not matter. A missing row shows up as
    // a default entry, 0.0 and empty text, which fails the checks below.
    std::map<int64_t, std::pair<double, std::string>> got;
    for (auto& [id, r] : all_rows(t)) got[r[0].i] = {r[static_cast<size_t>(when)].d, u8(r[static_cast<size_t>(memo)].text)};
    EXPECT_EQ(44532.0, got[1].first);   // 2021-12-02
    EXPECT_EQ("Hello", got[1].second);
    EXPECT_EQ(2958101.0, got[2].first);   // 9999-12-31
    EXPECT_EQ("Year 9999", got[2].second);
    // Dates are doubles that count days from 30 December 1899, so an earlier day is negative and
    // must not be clamped or read as unsigned.
    EXPECT_EQ(-463126.0, got[4].first);
    EXPECT_EQ("Pre-1000 years", got[4].second);
    EXPECT_EQ(0u, got[6].second.find("New line"));
    // The start and the part from the line feed on are checked separately, which leaves open what
    // stands directly before the line feed.
    EXPECT_NE(std::string::npos, got[6].second.find("\nin field"));
}

TEST(Fixtures, FixedTextAndAccountLikeRows) {
    REQUIRE_FIXTURES();
    auto db = open_db((fixtures_dir() / "fixedTextTestV2000.mdb").string());
    jet::Table* t = db->table("users");
    int flag = t->column_index("c_flag_");
    EXPECT_TRUE(t->columns()[static_cast<size_t>(flag)].fixed);
    auto rows = all_rows(t);
    ASSERT_EQ(2u, rows.size());
    auto r = rows.begin()->second;
    EXPECT_EQ(1, r[0].i);
    EXPECT_EQ(u"CORE USER", r[1].text);
    // A lone space is a real value and must come back untrimmed.
    EXPECT_EQ(u" ", r[2].text);
    EXPECT_EQ(u"-1", r[3].text);
    EXPECT_EQ(u"N", r[static_cast<size_t>(flag)].text);
    // A signed number, unlike the "-1" above, which is text. Read as unsigned it would come out as
    // 4294967295.
    EXPECT_EQ(-1, r[static_cast<size_t>(t->column_index("i_user_merch"))].i);
}

// find_equal descends the tree; the rows it names are the rows that hold the key.
TEST(FindEqual, MatchesAScanOnEveryIndexedColumn) {
    REQUIRE_FIXTURES();
    struct Case {
        const char* file;
        std::u16string pw;
        const char* table;
        const char* column;
    } cases[] = {
        {"V2000_with-password.mdb", u"password", "Table1", "ID"},
        {"compIndexTestV2000.mdb", u"", "Table1", "CD_AGENTE"},   // descending, two levels, prefix-compressed
        {"fixedTextTestV2000.mdb", u"", "users", "c_user_login"},
        {"fixedTextTestV2000.mdb", u"", "users", "c_user_session"},
        {"fixedTextTestV2000.mdb", u"", "users", "d_stamp_"},
        {"testIndexPropertiesV2000.mdb", u"", "TableIgnoreNulls1", "data"},
        {"testIndexPropertiesV2000.mdb", u"", "TableUnique1_temp", "row"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.column);
        auto db = open_db((fixtures_dir() / c.file).string(), c.pw);
        jet::Table* t = db->table(c.table);
        int col = t->column_index(c.column);
        ASSERT_GE(col, 0);
        auto rows = all_rows(t);
        // The answers expected from the index, built by a plain scan: rows are grouped by what
        // show() prints for their value. Nulls are left out because a lookup never matches them.
        std::map<std::string, std::vector<jet::RowId>> want;
        for (auto& [id, r] : rows)
            if (!r[static_cast<size_t>(col)].is_null()) want[show(r[static_cast<size_t>(col)])].push_back(id);
        size_t checked = 0;
        for (auto& [id, r] : rows) {
            const jet::Value& key = r[static_cast<size_t>(col)];
            if (key.is_null()) continue;
            std::string err;
            auto got = t->find_equal(col, key, &err);
            ASSERT_TRUE(got) << err;
            // An index may name rows in another order than the scan did. Sorting by row id makes
            // the two lists comparable, given that the scan collected its ids in ascending order.
            std::sort(got->begin(), got->end());
            EXPECT_EQ(want[show(key)], *got) << show(key);
            ++checked;
        }
        // Without this a column holding nothing but nulls would pass with no lookup made.
        EXPECT_GT(checked, 0u);
        std::string err;
        // A key that no row holds must give a result that is present but empty. An absent result
        // means something else, that the index could not answer. The probe is text for a text
        // column and a number for the others.
        auto none = t->find_equal(col, t->columns()[static_cast<size_t>(col)].type == jet::ColType::Text ? txt("zz no such")
                                                                                                           : num(987654),
                                  &err);
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->empty());
    }
}

// Goes through the outcomes of find_equal: a list of rows, an empty list, and no result at all
// when there is no usable index or the key cannot be encoded. A caller has to scan in the last
// case, and must not take it for "no rows".
TEST(FindEqual, TextIsCaseInsensitiveAndUnindexedColumnsSayNo) {
    REQUIRE_FIXTURES();
    auto db = open_db((fixtures_dir() / "fixedTextTestV2000.mdb").string());
    jet::Table* t = db->table("users");
    std::string err;
    auto got = t->find_equal(t->column_index("c_user_login"), txt("ADMIN"), &err);
    ASSERT_TRUE(got) << err;
    // Fatal, because the next step reads the first id without a further check.
    ASSERT_EQ(1u, got->size());
    jet::Row r;
    ASSERT_TRUE(t->read((*got)[0], &r, &err));
    EXPECT_EQ(u"admin", r[1].text);
    EXPECT_FALSE(t->find_equal(t->column_index("c_user_pwd"), txt("x"), &err)) << "no index on c_user_pwd";
    // Null equals nothing, not even another null, so the answer is an empty list and not the rows
    // whose login is null.
    auto nul = t->find_equal(t->column_index("c_user_login"), null(), &err);
    ASSERT_TRUE(nul);
    EXPECT_TRUE(nul->empty());
    auto db2 = open_db((fixtures_dir() / "testUnicodeCompV2003.mdb").string());
    jet::Table* u = db2->table("Table");
    auto ascii = u->find_equal(1, txt("ONLY ascii CHARS"), &err);
    ASSERT_TRUE(ascii) << err;
    EXPECT_EQ(1u, ascii->size());
    // A key this engine cannot encode leaves the lookup to a scan.
    EXPECT_FALSE(u->find_equal(1, jet::Value::of_text(u"Мир"), &err));
}

TEST(Verifier, PassesOnEveryUntouchedFixture) {
    REQUIRE_FIXTURES();
    for (const auto& e : fs::directory_iterator(fixtures_dir())) {
        if (e.path().extension() != ".mdb") continue;
        // The password is chosen by file name: a fixture with "password" in its name must be
        // protected by exactly that word, and the others must have none. A new .mdb file in the
        // directory is picked up without a change here and has to keep to this.
        std::u16string pw = e.path().filename().string().find("password") != std::string::npos ? u"password" : u"";
        auto rep = jet::verify_file_report(e.path().string(), pw);
        EXPECT_TRUE(rep.problems.empty()) << e.path() << ": " << (rep.problems.empty() ? "" : rep.problems[0]);
        if (e.path().filename() == "testUnicodeCompV2003.mdb") {
            bool skipped = false;
            // Both words must stand in the same note. A skipped index belongs in the notes, not
            // the problems, so the file still passes while the gap in the checking stays visible.
            for (const auto& n : rep.notes) skipped = skipped || (n.find("index Unicode") != std::string::npos &&
                                                                  n.find("skipped") != std::string::npos);
            EXPECT_TRUE(skipped) << "the non-ASCII text index is reported as skipped";
        }
    }
}

// The verifier is only worth something if it notices faults: one planted fault per case.
TEST(Verifier, NoticesPlantedFaults) {
    REQUIRE_FIXTURES();
    // Reads a little-endian 16-bit number: bytes 0x34 0x12 give 0x1234. The casts to uint8_t
    // matter where char is signed, as a byte of 0x80 or more would otherwise be sign-extended and
    // spoil the upper bits.
    auto u16at = [](const std::string& b, size_t off) {
        return static_cast<unsigned>(static_cast<uint8_t>(b[off]) | (static_cast<uint8_t>(b[off + 1]) << 8));
    };
    // Gives the file offset of a row. The page's row table starts at byte 14 with two bytes a row,
    // so the entry for row 2 is at 18. The low 13 bits are the row's offset within the page and
    // the bits above them are flags, which the mask removes.
    auto row_start = [&](const std::string& b, size_t page, unsigned row) {
        return page * 4096 + (u16at(b, page * 4096 + 14 + 2 * row) & 0x1FFF);
    };
    // The edits rely on the exact layout of these fixtures, so a replaced fixture needs new
    // offsets. In the password file, page 45 holds the table's counters: the row count goes from 3
    // to 4, and the AutoNumber counter from 3 to 1, below IDs in use. The "nothing points to it"
    // case sets the top flag bit in the entry of row 2 on page 64 and leaves its offset alone. The
    // lambdas capture the helpers above by reference, which is fine as they run within this test.
    struct Case {
        const char* file;
        const char* what;   // expected in a problem
        std::function<void(std::string&)> plant;
    } cases[] = {
        {"V2000_with-password.mdb", "row count", [](std::string& b) { b[45 * 4096 + 16] = 4; }},
        {"V2000_with-password.mdb", "AutoNumber counter", [](std::string& b) { b[45 * 4096 + 20] = 1; }},
        {"V2000_with-password.mdb", "missing",
         [&](std::string& b) { b[row_start(b, 64, 0) + 2] = 9; }},   // ID 1 -> 9 behind the index's back
        {"V2000_with-password.mdb", "marked free",
         [&](std::string& b) {
             // Row 0 of page 1 holds a bitmap with one bit per page, starting 5 bytes into the
             // row, where a set bit means free. For page 45 that is byte 45 / 8 = 5 and bit 45 % 8
             // = 5, so 0x20 is set in the byte at m + 10. The page is still in use as the table's
             // definition, which is the contradiction to be found.
             size_t m = row_start(b, 1, 0);
             b[m + 5 + 45 / 8] = static_cast<char>(b[m + 5 + 45 / 8] | (1 << (45 % 8)));
         }},
        {"V2000_with-password.mdb", "nothing points to it",
         [&](std::string& b) { b[64 * 4096 + 14 + 2 * 2 + 1] = static_cast<char>(b[64 * 4096 + 14 + 2 * 2 + 1] | 0x80); }},
        {"compIndexTestV2000.mdb", "free space field", [](std::string& b) { b[32 * 4096 + 2] = 0x11; }},
        {"compIndexTestV2000.mdb", "sibling links", [](std::string& b) { b[32 * 4096 + 16] = 0; }},
        {"compIndexTestV2000.mdb", "not the last entry",
         [&](std::string& b) {
             // the node's one entry names its child's last entry; change its row byte
             size_t e = 29 * 4096 + 0x1E0;
             // Finds where the first entry ends. The bitmap takes 453 bytes from 0x1B, up to 0x1E0
             // where the entries begin, and a set bit i means that an entry ends i bytes after
             // that point.
             unsigned end = 0;
             for (unsigned i = 0; i < 453 * 8; ++i)
                 if (b[29 * 4096 + 0x1B + i / 8] & (1 << (i % 8))) {
                     // The lowest set bit belongs to the first entry, so the search has to stop
                     // here; going on would pick up a later one.
                     end = i;
                     break;
                 }
             // A node entry closes with its row byte and then four bytes for the child page. If
             // end were 12, the child number would fill bytes 8 to 11 and the row byte would be 7,
             // which is end - 5. Changing just this byte keeps the link to the child intact, so
             // the mismatch with the child's last entry is what remains to be noticed.
             b[e + end - 5] = static_cast<char>(b[e + end - 5] - 1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string p = dir.file("f.mdb");
        std::string bytes = read_file((fixtures_dir() / c.file).string());
        // The fault is planted in memory and written to a temporary file, so the fixture itself is
        // never touched.
        c.plant(bytes);
        write_file(p, bytes);
        std::u16string pw = std::string(c.file).find("password") != std::string::npos ? u"password" : u"";
        auto problems = jet::verify_file(p, pw);
        bool found = false;
        // One fault can upset several checks, so the expected text may be in any of the problems,
        // not necessarily the first.
        for (const auto& pr : problems) found = found || pr.find(c.what) != std::string::npos;
        EXPECT_TRUE(found) << (problems.empty() ? std::string("no problem reported") : problems.front());
    }
}

// Every table of every fixture, system tables too (Yes/No, binary, OLE values on
// long-value pages): our rows equal mdb-reader's.
TEST(Fixtures, EveryTableMatchesMdbReader) {
    REQUIRE_FIXTURES();
    MDBREADER_REQUIRE();
    auto hex = [](const std::string& b) {
        static const char* d = "0123456789abcdef";
        std::string s;
        // Iterating as unsigned char keeps c >> 4 within 0 to 15. With a signed char, a byte such
        // as 0xAB would be negative and index before the digits.
        for (unsigned char c : b) {
            s += d[c >> 4];
            s += d[c & 15];
        }
        return s;
    };
    int files = 0;
    for (const auto& e : fs::directory_iterator(fixtures_dir())) {
        if (e.path().extension() != ".mdb") continue;
        SCOPED_TRACE(e.path().filename().string());
        std::u16string pw = e.path().filename().string().find("password") != std::string::npos ? u"password" : u"";
        auto dump = peers::mdbreader_dump(e.path().string(), true);
        if (!dump.ok) continue;   // mdb-reader cannot read some system tables of some files
        ++files;
        auto db = open_db(e.path().string(), pw);
        auto& impl = static_cast<jet::storage::DatabaseImpl&>(*db);
        size_t tables = 0;
        for (const auto& ce : impl.catalog()) {
            std::string name = u8(ce.name);
            // Only tables that both readers know are compared. The minimum number of tables
            // checked after this loop keeps that from hiding a dump that is nearly empty.
            if (!dump.tables.count(name)) continue;
            SCOPED_TRACE(name);
            ++tables;
            std::string err;
            jet::storage::TableImpl* t = impl.table_at(ce, &err);
            ASSERT_TRUE(t) << err;
            const peers::PeerTable& pt = dump.tables[name];
            // For each of our columns, the position of the column with the same name in the peer's
            // table, or -1 to leave it out. Columns are left out when the peer lacks the name or
            // when the type, such as a date or a double, is not among those compared as text.
            std::vector<int> at;
            for (const auto& c : t->columns()) {
                int k = -1;
                for (size_t i = 0; i < pt.columns.size(); ++i)
                    if (pt.columns[i] == c.name) k = static_cast<int>(i);
                bool cmp = c.type == jet::ColType::Bool || c.type == jet::ColType::Long || c.type == jet::ColType::Int ||
                           c.type == jet::ColType::Byte || c.type == jet::ColType::Text || c.type == jet::ColType::Memo ||
                           c.type == jet::ColType::Binary || c.type == jet::ColType::Ole;
                at.push_back(cmp ? k : -1);
            }
            // The two readers may return rows in different orders, so they are compared as
            // multisets. Unlike plain sets these keep duplicates: a row we return twice and the
            // peer once is a difference.
            std::multiset<std::vector<std::string>> ours, theirs;
            for (auto& [id, r] : all_rows(t)) {
                std::vector<std::string> v;
                for (size_t i = 0; i < r.size(); ++i) {
                    if (at[i] < 0) continue;
                    // A Bool is spelled out as the peer's text has it; left to the general case it
                    // would come out as a number and never match.
                    if (t->columns()[i].type == jet::ColType::Bool) v.push_back(r[i].i ? "true" : "false");
                    else if (r[i].kind == jet::Value::Kind::Bytes) v.push_back(hex(r[i].bytes));
                    else v.push_back(cell_text_for_peer(r[i]));
                }
                ours.insert(v);
            }
            for (const auto& pr : pt.rows) {
                std::vector<std::string> v;
                // Walks our columns, not the peer's, so both sides list the same columns in the
                // same order even if the peer orders its own differently.
                for (size_t i = 0; i < at.size(); ++i)
                    if (at[i] >= 0) v.push_back(pr[static_cast<size_t>(at[i])].is_null() ? "<null>" : pr[static_cast<size_t>(at[i])].text);
                theirs.insert(v);
            }
            EXPECT_EQ(pt.row_count, static_cast<long>(t->row_count()));
            EXPECT_TRUE(ours == theirs);
        }
        EXPECT_GT(tables, 5u);
    }
    // Files the peer cannot read are skipped without failing, so this lower bound is what stops
    // the test from passing with next to nothing compared.
    EXPECT_GE(files, 3) << "mdb-reader read the system tables of too few fixtures";
}
