// Changes on copies of the fixtures, checked by reopening, by the verifier and
// by both independent readers.
#include "peer_check.h"
#include "storage/database.h"

#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace jt;

namespace {

// A failed read is recorded, but the row comes back without its values. Callers index the result
// at once, so pass only ids of rows that exist.
jet::Row row_of(jet::Table* t, jet::RowId id) {
    jet::Row r;
    std::string err;
    EXPECT_TRUE(t->read(id, &r, &err)) << err;
    return r;
}

// Maps the integer in idcol to the text in textcol, so a whole table can be compared with one
// expected map. A null becomes "<null>" to keep it apart from an empty string. Rows sharing an id
// would fall into one entry, so idcol should be a key.
std::map<int64_t, std::string> id_text(jet::Table* t, int idcol, int textcol) {
    std::map<int64_t, std::string> out;
    for (auto& [rid, r] : all_rows(t))
        out[r[static_cast<size_t>(idcol)].i] =
            r[static_cast<size_t>(textcol)].is_null() ? "<null>" : u8(r[static_cast<size_t>(textcol)].text);
    return out;
}

}  // namespace

TEST(Write, InsertUpdateDeleteOnPasswordFile) {
    REQUIRE_FIXTURES();
    PEERS_REQUIRE();
    TempDir dir;
    std::string p = copy_fixture(dir, "V2000_with-password.mdb");
    // Kept to show at the end that none of the changes touched the first 4096 bytes.
    std::string page0 = read_file(p).substr(0, 4096);
    {
        // The third argument turns sync on, which open_db otherwise leaves off.
        auto db = open_db(p, u"password", true);
        jet::Table* t = db->table("Table1");
        std::string err;
        jet::RowId four = 0, five = 0;
        // A null in the AutoNumber column asks for the next number. The fixture holds 1 to 3, so
        // these two rows get 4 and 5.
        ASSERT_TRUE(statement(*db, [&] { return t->insert({null(), txt("Four")}, &four, &err); }, &err)) << err;
        ASSERT_TRUE(statement(*db, [&] { return t->insert({null(), txt("Five")}, &five, &err); }, &err)) << err;
        EXPECT_EQ(4, row_of(t, four)[0].i);
        EXPECT_EQ(5, row_of(t, five)[0].i);
        // The rows are looked up by key because update and remove take row ids, not key values.
        auto ids = t->find_equal(0, num(2), &err);
        ASSERT_TRUE(ids && ids->size() == 1);
        jet::RowId two = (*ids)[0];
        ids = t->find_equal(0, num(1), &err);
        jet::RowId one = (*ids)[0];
        ids = t->find_equal(0, num(3), &err);
        jet::RowId three = (*ids)[0];
        // Longer (the page has room: rebuilt), shorter (padded in place), delete.
        ASSERT_TRUE(statement(*db, [&] { return t->update(two, {num(2), txt(std::string(200, 'w'))}, &err); }, &err))
            << err;
        ASSERT_TRUE(statement(*db, [&] { return t->update(one, {num(1), txt("1")}, &err); }, &err)) << err;
        ASSERT_TRUE(statement(*db, [&] { return t->remove(three, &err); }, &err)) << err;
        EXPECT_FALSE(t->read(three, nullptr, &err));
        // Three fixture rows plus two inserted less one removed makes four; the updates do not
        // count.
        EXPECT_EQ(4u, t->row_count());
    }
    // The first handle is closed by now, so this one sees only what was really written to the
    // file.
    auto db = open_db(p, u"password");
    jet::Table* t = db->table("Table1");
    std::map<int64_t, std::string> want = {{1, "1"}, {2, std::string(200, 'w')}, {4, "Four"}, {5, "Five"}};
    EXPECT_EQ(want, id_text(t, 0, 1));
    EXPECT_EQ(page0, read_file(p).substr(0, 4096)) << "page 0 is never rewritten";
    EXPECT_FALSE(hot_journal(p));
    EXPECT_TRUE(verified(p, u"password"));
    expect_peers_agree(p, u"password", "Table1");
    if (PEERS_COMPARE()) {
        std::string err;
        std::string csv = peers::mdbtools_export(p, "Table1", &err);
        // Four was inserted and Three removed, so the export must show the one and not the other.
        // That also catches a deleted row that is still readable from outside.
        EXPECT_NE(std::string::npos, csv.find("\"Four\"")) << csv;
        EXPECT_EQ(std::string::npos, csv.find("Three")) << csv;
    }
}

TEST(Write, AutoNumberExplicitValuesAndUniqueKeys) {
    REQUIRE_FIXTURES();
    TempDir dir;
    std::string p = copy_fixture(dir, "V2003_with-password.mdb");
    auto db = open_db(p, u"password");
    jet::Table* t = db->table("Table1");
    std::string err;
    jet::RowId id = 0;
    // An explicit value above the counter moves the counter along: after 100 the next null gets
    // 101.
    ASSERT_TRUE(statement(*db, [&] { return t->insert({num(100), txt("hundred")}, &id, &err); }, &err)) << err;
    ASSERT_TRUE(statement(*db, [&] { return t->insert({null(), txt("next")}, &id, &err); }, &err)) << err;
    EXPECT_EQ(101, row_of(t, id)[0].i);
    std::string before = read_file(p);
    // A duplicate key fails alone; the statement's other changes stand.
    ASSERT_TRUE(db->begin(&err));
    // "a" takes 102, the insert with the existing key 2 is refused, and "b" takes 103. The refused
    // row neither uses up a number nor sets the counter back to 2.
    EXPECT_TRUE(t->insert({null(), txt("a")}, &id, &err)) << err;
    EXPECT_FALSE(t->insert({num(2), txt("dup")}, &id, &err));
    EXPECT_NE(std::string::npos, err.find("duplicate")) << err;
    EXPECT_TRUE(t->insert({null(), txt("b")}, &id, &err)) << err;
    ASSERT_TRUE(db->commit(&err)) << err;
    std::map<int64_t, std::string> want = {{1, "One"}, {2, "Two"},   {3, "Three"}, {100, "hundred"},
                                           {101, "next"}, {102, "a"}, {103, "b"}};
    EXPECT_EQ(want, id_text(t, 0, 1));
    // A statement that is rolled back leaves the file as it was.
    std::string mid = read_file(p);
    // The row is really inserted before the rollback, so both the file's bytes and the row count
    // held in memory have to return to their earlier state: 3 fixture rows plus 4 committed ones.
    ASSERT_TRUE(db->begin(&err));
    EXPECT_TRUE(t->insert({null(), txt("gone")}, &id, &err));
    db->rollback();
    EXPECT_EQ(mid, read_file(p));
    EXPECT_EQ(7u, t->row_count());
    EXPECT_TRUE(verified(p, u"password"));
    (void)before;
}

TEST(Write, BadValuesAndMisuseFailCleanly) {
    REQUIRE_FIXTURES();
    TempDir dir;
    std::string p = copy_fixture(dir, "V2000_with-password.mdb");
    std::string before = read_file(p);
    auto db = open_db(p, u"password");
    jet::Table* t = db->table("Table1");
    std::string err;
    jet::RowId id = 0;
    // Changes need an open statement; without begin the insert itself is refused.
    EXPECT_FALSE(t->insert({null(), txt("outside")}, &id, &err)) << "no statement";
    ASSERT_TRUE(db->begin(&err));
    // Each row breaks one rule: 256 characters of text, a number for a text column, text for a
    // number column, a number of 2^40, and one value where the table has two columns. The reason
    // is a piece of the message that must come back, so a refusal on other grounds does not pass.
    struct Case {
        jet::Row row;
        const char* reason;
    } cases[] = {
        {{null(), txt(std::string(256, 'x'))}, "too long"},
        {{null(), num(5)}, "takes text"},
        {{txt("x"), txt("x")}, "whole number"},
        {{num(int64_t{1} << 40), txt("x")}, "out of range"},
        {{null()}, "columns"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(t->insert(c.row, &id, &err));
        EXPECT_NE(std::string::npos, err.find(c.reason)) << err;
    }
    // A row id is the page number shifted left by 8 plus the row's slot, so this one names page
    // 32767, slot 0.
    EXPECT_FALSE(t->update(0x7FFF00, {num(1), txt("x")}, &err));
    EXPECT_FALSE(t->remove((1u << 8) | 0, &err)) << "page 1 holds no row of the table";
    ASSERT_TRUE(db->commit(&err)) << err;
    // Committing a statement in which every change failed must leave the file identical byte for
    // byte, so a refused change may not leave half its work behind.
    EXPECT_EQ(before, read_file(p));
}

TEST(Write, RefusedTablesAreLeftUntouched) {
    REQUIRE_FIXTURES();
    TempDir dir;
    // A text index with another sort order: patch the column's collation in a copy.
    std::string p = copy_fixture(dir, "testIndexPropertiesV2000.mdb");
    {
        auto db = open_db(p);
        // The cast reaches the storage layer's own table class, whose def() tells where the
        // table's definition lies in the file.
        auto* ti = static_cast<jet::storage::TableImpl*>(db->table("TableIgnoreNulls1"));
        ASSERT_TRUE(ti);
        const auto& td = ti->def();
        std::string bytes = read_file(p);
        // The column entries start 63 bytes into the definition page, after 12 bytes for each
        // entry of td.real, and take 25 bytes each. The collation sits at bytes 11 and 12 of an
        // entry: for the column at index 2 that is coldefs + 61 and coldefs + 62.
        size_t coldefs = td.page * 4096 + 63 + 12 * td.real.size();
        for (size_t i = 0; i < td.columns.size(); ++i)
            if (td.columns[i].name == u"data") bytes[coldefs + 25 * i + 11] = 0x04, bytes[coldefs + 25 * i + 12] = 0x08;
        write_file(p, bytes);
    }
    // Read only after the patching handle is closed, so that the comparison below covers just the
    // refused changes.
    std::string before = read_file(p);
    {
        auto db = open_db(p);
        jet::Table* t = db->table("TableIgnoreNulls1");
        EXPECT_NE(std::string::npos, t->write_refusal().find("sort order")) << t->write_refusal();
        EXPECT_FALSE(t->indexes()[0].maintainable && t->indexes()[1].maintainable);
        EXPECT_EQ(10u, all_rows(t).size()) << "reading still works";
        std::string err;
        jet::RowId id = 0;
        // The statement itself begins normally: the refusal belongs to the table and shows when a
        // change is tried.
        ASSERT_TRUE(db->begin(&err));
        EXPECT_FALSE(t->insert({txt("rowX"), txt("x")}, &id, &err));
        EXPECT_NE(std::string::npos, err.find("sort order")) << err;
        auto rows = all_rows(t);
        EXPECT_FALSE(t->remove(rows.begin()->first, &err));
        // Even writing a row back with its own values is refused, since the table as a whole
        // cannot be written.
        EXPECT_FALSE(t->update(rows.begin()->first, rows.begin()->second, &err));
        ASSERT_TRUE(db->commit(&err));
        // Other tables of the file stay writable.
        jet::Table* other = db->table("TableIgnoreNulls2");
        EXPECT_TRUE(other->write_refusal().empty()) << other->write_refusal();
    }
    EXPECT_EQ(before, read_file(p));

    // Non-ASCII text in a row being written: that change is refused, ASCII rows go in.
    std::string u = copy_fixture(dir, "testUnicodeCompV2003.mdb");
    {
        auto db = open_db(u);
        jet::Table* t = db->table("Table");
        std::string err;
        jet::RowId id = 0;
        ASSERT_TRUE(db->begin(&err));
        // Here the table stays writable and only the row with such text is turned down, unlike the
        // table above.
        EXPECT_FALSE(t->insert({null(), jet::Value::of_text(u"Мир 2")}, &id, &err));
        EXPECT_NE(std::string::npos, err.find("ASCII")) << err;
        EXPECT_TRUE(t->insert({null(), txt("plain ascii")}, &id, &err)) << err;
        ASSERT_TRUE(db->commit(&err));
        EXPECT_EQ(9u, t->row_count());
        // The refused insert used up no AutoNumber: the fixture's 8 rows are followed by number 9.
        EXPECT_EQ(9, row_of(t, id)[0].i);
        // Rows that already hold such text: their entries are found by row id.
        std::map<int64_t, jet::RowId> by_id;
        for (auto& [rid, r] : all_rows(t)) by_id[r[0].i] = rid;
        ASSERT_TRUE(db->begin(&err));
        EXPECT_TRUE(t->remove(by_id[3], &err)) << err;
        EXPECT_TRUE(t->update(by_id[2], {num(2), txt("now ascii")}, &err)) << err;
        // Writing row 5 back unchanged works because its index key stays the same, while row 4
        // would need a new key made from non-ASCII text and is refused.
        EXPECT_TRUE(t->update(by_id[5], row_of(t, by_id[5]), &err)) << "key unchanged: " << err;
        EXPECT_FALSE(t->update(by_id[4], {num(4), jet::Value::of_text(u"\u00e9t\u00e9")}, &err));
        ASSERT_TRUE(db->commit(&err)) << err;
        // The lookup uses capitals for a value stored in small letters, so it also shows that
        // index keys ignore case.
        auto found = t->find_equal(1, txt("NOW ASCII"), &err);
        ASSERT_TRUE(found && found->size() == 1) << err;
        EXPECT_EQ(by_id[2], (*found)[0]);
        EXPECT_EQ(8u, t->row_count());
    }
    EXPECT_TRUE(verified(u));
    {
        // With the non-ASCII rows gone the text index can be checked in full again.
        auto db = open_db(u);
        jet::Table* t = db->table("Table");
        std::string err;
        ASSERT_TRUE(db->begin(&err));
        // all_rows hands back its own map, so removing rows inside the loop does not disturb the
        // walk.
        for (auto& [rid, r] : all_rows(t))
            for (char16_t ch : r[1].text)
                if (ch < 0x20 || ch > 0x7E) {
                    // The break matters: a row with several such characters would otherwise be
                    // removed twice, and the second attempt would fail.
                    ASSERT_TRUE(t->remove(rid, &err)) << err;
                    break;
                }
        ASSERT_TRUE(db->commit(&err));
    }
    auto rep = jet::verify_file_report(u, u"");
    // The message is evaluated only when the check fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(rep.problems.empty()) << rep.problems.front();
    for (const auto& n : rep.notes) EXPECT_EQ(std::string::npos, n.find("table Table,")) << n;
}

#ifndef _WIN32
// What a user without write permission sees of the file; empty when all is as it should be.
std::string read_only_problems(const std::string& p) {
    // Findings are returned as text instead of gtest assertions, because the check may run in a
    // forked child. A failure recorded there would be lost with the process, while text can go
    // through a pipe.
    std::string err;
    auto db = jet::Database::open(p, u"", jet::OpenOptions{}, &err);
    if (!db) return "does not open: " + err;
    jet::Table* t = db->table("Table1");
    if (!t) return "no Table1";
    size_t rows = 0;
    // The comma expression counts the row and then returns true, which keeps the scan going.
    if (!t->scan([&](jet::RowId, const jet::Row&) { return ++rows, true; }, &err)) return "scan fails: " + err;
    std::string out;
    if (rows != 512) out += "scan finds " + std::to_string(rows) + " rows, not 512; ";
    if (t->write_refusal().find("read-only") == std::string::npos)
        out += "write refusal is '" + t->write_refusal() + "'; ";
    if (db->begin(&err)) out += "a change begins; ";
    return out;
}

// Root may write any file, so as root the check runs in a child that has become nobody.
TEST(Write, ReadOnlyFileOpensForReading) {
    REQUIRE_FIXTURES();
    TempDir dir;
    std::string p = copy_fixture(dir, "compIndexTestV2000.mdb");
    fs::permissions(p, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    if (geteuid() != 0) {
        EXPECT_EQ("", read_only_problems(p));
        return;
    }
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "running as root and there is no user nobody: file permissions do not apply";
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    // The child will no longer be the folder's owner, so others need read and execute rights to
    // reach the file in it.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    int pipe_fds[2];
    ASSERT_EQ(0, pipe(pipe_fds));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipe_fds[0]);
        // "!" stands for a child that could not change its user. An empty text means that all
        // checks passed, so the two cases need different answers.
        std::string out = "!";
        // The order matters: groups and group id go first, because once the user id is given up
        // the process no longer has the right to change them.
        if (setgroups(0, nullptr) == 0 && setresgid(gid, gid, gid) == 0 && setresuid(uid, uid, uid) == 0)
            out = read_only_problems(p);
        ssize_t ignored = write(pipe_fds[1], out.data(), out.size());
        (void)ignored;
        // _exit skips destructors and exit handlers. A normal exit path could run the child's copy
        // of TempDir and delete the folder the parent still uses.
        _exit(0);
    }
    // The parent must close its own write end, or the read loop below would never see the end of
    // the pipe.
    close(pipe_fds[1]);
    std::string got;
    char buf[512];
    for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // A child that crashed before writing also leaves an empty text, which would look like
    // success, so its exit status is checked before the text.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child as nobody did not end normally";
    if (got == "!") GTEST_SKIP() << "running as root and cannot become nobody: file permissions do not apply";
    EXPECT_EQ("", got) << "as nobody";
}
#endif

TEST(Write, OverflowRowsGrowShrinkAndGo) {
    REQUIRE_FIXTURES();
    PEERS_REQUIRE();
    TempDir dir;
    std::string p = copy_fixture(dir, "overflowTestV2000.mdb");
    auto db = open_db(p);
    jet::Table* t = db->table("Table1");
    std::string err;
    // Every row gets long values (pages fill up, rows move out), then short ones, twice.
    for (int round = 0; round < 2; ++round) {
        for (size_t len : {30, 3, 42, 0}) {
            auto rows = all_rows(t);
            // A row that has moved to another page must still be found exactly once, so the count
            // stays at seven through every round.
            ASSERT_EQ(7u, rows.size());
            ASSERT_TRUE(db->begin(&err));
            for (auto& [id, r] : rows) {
                jet::Row nr = r;
                // Up to 8 bytes of column 0, or "r" when it is null, start every new value. Column
                // 0 itself is left alone, so the rows stay recognisable.
                std::string first = u8(r[0].is_null() ? std::u16string(u"r") : r[0].text).substr(0, 8);
                // The letter depends on the column: with len 3 and first "abc", column 1 becomes
                // "abcbbb" and column 2 "abcccc". A value that ends up in the wrong column would
                // therefore show.
                for (size_t c = 1; c < nr.size(); ++c) nr[c] = txt(first + std::string(len, static_cast<char>('a' + c)));
                ASSERT_TRUE(t->update(id, nr, &err)) << err;
            }
            ASSERT_TRUE(db->commit(&err)) << err;
            ASSERT_TRUE(verified(p)) << "len " << len;
        }
    }
    // The database is closed before the independent readers open the file.
    db.reset();
    expect_peers_agree(p, u"", "Table1");
    db = open_db(p);
    t = db->table("Table1");
    auto rows = all_rows(t);
    ASSERT_TRUE(db->begin(&err));
    int n = 0;
    // Removes the first, third, fifth and seventh row, so 4 of the 7 go and 3 stay.
    for (auto& [id, r] : rows)
        if (n++ % 2 == 0) {
            ASSERT_TRUE(t->remove(id, &err)) << err;
        }
    ASSERT_TRUE(db->commit(&err));
    db.reset();
    EXPECT_TRUE(verified(p));
    expect_peers_agree(p, u"", "Table1");
}

// A full page: a row that grows moves out behind an overflow pointer, and
// later grows and shrinks there without leaving a stale copy.
TEST(Write, GrowingRowOnAFullPageMovesOut) {
    REQUIRE_FIXTURES();
    PEERS_REQUIRE();
    TempDir dir;
    std::string p = copy_fixture(dir, "V2000_with-password.mdb");
    auto db = open_db(p, u"password");
    jet::Table* t = db->table("Table1");
    std::string err;
    std::vector<jet::RowId> ids;
    ASSERT_TRUE(db->begin(&err));
    // Each text has at least 102 characters, so even at one byte per character 60 rows need over
    // 6,000 bytes and cannot share one 4096-byte page.
    for (int i = 0; i < 60; ++i) {
        jet::RowId id = 0;
        ASSERT_TRUE(t->insert({null(), txt("r" + std::to_string(i) + std::string(100, 'f'))}, &id, &err)) << err;
        ids.push_back(id);
    }
    ASSERT_TRUE(db->commit(&err));
    // The model holds the fixture's rows as well, so damage to a neighbour of the updated row is
    // noticed too.
    std::map<int64_t, std::string> model = id_text(t, 0, 1);
    // The first row of the first full page.
    jet::RowId victim = ids[0];
    int64_t vid = row_of(t, victim)[0].i;
    bool moved_out = false;
    // Growing and shrinking take turns, so the row is also rewritten after it has left its page.
    // The row id stays the same throughout, and every update uses it.
    for (size_t len : {250, 254, 10, 255, 1, 255}) {
        std::string s = std::string(len, 'G');
        ASSERT_TRUE(statement(*db, [&] { return t->update(victim, {num(vid), txt(s)}, &err); }, &err)) << err;
        // The row id gives the page (id >> 8) and the slot (id & 0xFF). Slot entries are two
        // bytes, low byte first, from offset 14 of the page: slot 3 lies at bytes 20 and 21. Bit
        // 0x4000 marks an entry that leads to an overflow pointer.
        std::string page = read_file(p).substr((victim >> 8) * 4096, 4096);
        auto slot = static_cast<uint16_t>(static_cast<uint8_t>(page[14 + 2 * (victim & 0xFF)]) |
                                          (static_cast<uint8_t>(page[15 + 2 * (victim & 0xFF)]) << 8));
        // Remembered across rounds, because one sighting of the bit is enough.
        moved_out = moved_out || (slot & 0x4000);
        model[vid] = s;
        ASSERT_EQ(model, id_text(t, 0, 1));
        ASSERT_TRUE(verified(p, u"password")) << len;
    }
    EXPECT_TRUE(moved_out) << "the row never left its full page";
    // Deleting a moved row removes both parts.
    ASSERT_TRUE(statement(*db, [&] { return t->remove(victim, &err); }, &err)) << err;
    model.erase(vid);
    EXPECT_EQ(model, id_text(t, 0, 1));
    db.reset();
    EXPECT_TRUE(verified(p, u"password"));
    expect_peers_agree(p, u"password", "Table1");
}

TEST(Write, MemoValuesInlineSingleAndChained) {
    REQUIRE_FIXTURES();
    PEERS_REQUIRE();
    TempDir dir;
    std::string p = copy_fixture(dir, "DateTestDatabase.mdb");
    auto db = open_db(p);
    jet::Table* t = db->table("DateTest");
    int memo = t->column_index("LongTextCol");
    auto make = [&](int64_t id, const std::u16string& m) {
        // Starts with a null for every column of the table, since a row must have as many values
        // as the table has columns.
        jet::Row r(t->columns().size(), null());
        r[0] = num(id);
        r[1] = jet::Value::real(45000.25);
        r[static_cast<size_t>(memo)] = jet::Value::of_text(m);
        r[static_cast<size_t>(t->column_index("ShortTextCol"))] = txt("s" + std::to_string(id));
        return r;
    };
    // The sizes are 10, 1500, 12000 and 307 characters. At 12000 characters the memo exceeds a
    // 4096-byte page even at one byte each, so it has to be spread over several. The last one
    // holds Cyrillic text.
    std::u16string small = u"short memo", mid(1500, u'm'), big, uni = u"Юникод " + std::u16string(300, u'ж');
    // The running alphabet makes a piece that is missing or in the wrong place show up in the
    // comparison, which a single repeated letter would hide.
    for (int i = 0; i < 12000; ++i) big.push_back(static_cast<char16_t>(u'a' + i % 26));
    std::string err;
    std::map<int64_t, jet::RowId> ids;
    ASSERT_TRUE(db->begin(&err));
    int64_t k = 100;
    // The four memos get the ids 100 to 103 in this order; the checks below rely on it.
    for (const auto& m : {small, mid, big, uni}) {
        jet::RowId id = 0;
        ASSERT_TRUE(t->insert(make(k, m), &id, &err)) << err;
        ids[k++] = id;
    }
    ASSERT_TRUE(db->commit(&err)) << err;
    EXPECT_EQ(big, row_of(t, ids[102])[static_cast<size_t>(memo)].text);
    EXPECT_EQ(uni, row_of(t, ids[103])[static_cast<size_t>(memo)].text);
    // Replace memos with other sizes, keep one, delete one.
    ASSERT_TRUE(db->begin(&err));
    // Row 100 goes from the short memo to the long one and row 102 the other way, so storage has
    // to be both added and given up within one statement.
    ASSERT_TRUE(t->update(ids[100], make(100, big), &err)) << err;
    ASSERT_TRUE(t->update(ids[102], make(102, small), &err)) << err;
    // The row is read and written back with only another column changed, so the 1500-character
    // memo must survive an update that does not concern it.
    jet::Row same = row_of(t, ids[101]);
    same[static_cast<size_t>(t->column_index("ShortTextCol"))] = txt("changed");
    ASSERT_TRUE(t->update(ids[101], same, &err)) << err;
    ASSERT_TRUE(t->remove(ids[103], &err)) << err;
    ASSERT_TRUE(db->commit(&err)) << err;
    EXPECT_EQ(big, row_of(t, ids[100])[static_cast<size_t>(memo)].text);
    EXPECT_EQ(small, row_of(t, ids[102])[static_cast<size_t>(memo)].text);
    EXPECT_EQ(mid, row_of(t, ids[101])[static_cast<size_t>(memo)].text);
    EXPECT_EQ(9u, t->row_count());
    db.reset();
    EXPECT_TRUE(verified(p));
    expect_peers_agree(p, u"", "DateTest");
}

TEST(Write, AccountLikeTableWithTextDateAndFixedColumns) {
    REQUIRE_FIXTURES();
    PEERS_REQUIRE();
    TempDir dir;
    std::string p = copy_fixture(dir, "fixedTextTestV2000.mdb");
    auto db = open_db(p);
    jet::Table* t = db->table("users");
    ASSERT_TRUE(t->write_refusal().empty()) << t->write_refusal();
    std::string err;
    // Logins contain an apostrophe and the date is 40000.5 plus the id, so both the text and the
    // date of a row can be worked out from its id.
    auto make = [&](int64_t id, const std::string& login) {
        jet::Row r(t->columns().size(), null());
        r[0] = num(id);
        r[1] = txt(login);
        r[2] = txt("PWD" + login);
        r[3] = txt("-" + std::to_string(id));
        r[4] = txt("Name of " + login);
        r[5] = num(1);
        r[6] = num(2);
        r[7] = num(-3);
        r[8] = txt("Y");
        r[9] = jet::Value::real(40000.5 + static_cast<double>(id));
        return r;
    };
    ASSERT_TRUE(db->begin(&err));
    for (int64_t i = 3; i < 40; ++i) ASSERT_TRUE(t->insert(make(i, "user'" + std::to_string(i)), nullptr, &err)) << err;
    // The refused row does not spoil the statement: the 37 rows with ids 3 to 39 are still
    // committed.
    EXPECT_FALSE(t->insert(make(2, "again"), nullptr, &err)) << "primary key 2 exists";
    ASSERT_TRUE(db->commit(&err)) << err;
    // Found in spite of the capitals, as text keys ignore case. The date lookup below, 40000.5 +
    // 17 = 40017.5, must lead to the same row id.
    auto got = t->find_equal(1, txt("USER'17"), &err);
    ASSERT_TRUE(got && got->size() == 1) << err;
    jet::Row r = row_of(t, (*got)[0]);
    EXPECT_EQ(17, r[0].i);
    EXPECT_EQ(u"Y", r[8].text);
    auto by_date = t->find_equal(9, jet::Value::real(40017.5), &err);
    ASSERT_TRUE(by_date && by_date->size() == 1);
    EXPECT_EQ((*got)[0], (*by_date)[0]);
    db.reset();
    EXPECT_TRUE(verified(p));
    expect_peers_agree(p, u"", "users");
}

TEST(Write, UniqueAndIgnoreNullsCompoundIndexes) {
    REQUIRE_FIXTURES();
    TempDir dir;
    std::string p = copy_fixture(dir, "testIndexPropertiesV2000.mdb");
    auto db = open_db(p);
    std::string err;
    jet::Table* u = db->table("TableUnique2_temp");
    jet::Table* n = db->table("TableIgnoreNulls2");
    ASSERT_TRUE(db->begin(&err));
    EXPECT_FALSE(u->insert({txt("rowX"), txt("stuff"), num(13)}, nullptr, &err)) << "(stuff, 13) exists";
    EXPECT_FALSE(u->insert({txt("rowX"), txt("STUFF"), num(13)}, nullptr, &err)) << "text keys ignore case";
    // This reuses "rowX" from the two refused rows above. It can go in only if those attempts left
    // no entry behind in the primary key.
    EXPECT_TRUE(u->insert({txt("rowX"), txt("stuff"), num(14)}, nullptr, &err)) << err;
    EXPECT_TRUE(u->insert({txt("rowY"), null(), null()}, nullptr, &err)) << "all-NULL keys may repeat: " << err;
    // Differs from "rowY" only in case, which is enough to clash in a text key.
    EXPECT_FALSE(u->insert({txt("ROWY"), txt("q"), num(1)}, nullptr, &err)) << "primary key 'rowY' exists";
    EXPECT_FALSE(u->insert({null(), txt("q"), num(1)}, nullptr, &err)) << "primary key needs a value";
    // Nulls in both other columns are accepted here as well.
    EXPECT_TRUE(n->insert({txt("rowN"), null(), null()}, nullptr, &err)) << err;
    EXPECT_TRUE(n->insert({txt("rowM"), txt("it's-a key"), num(-7)}, nullptr, &err)) << err;
    ASSERT_TRUE(db->commit(&err)) << err;
    // Two of the inserts into each table succeed, which takes both from 11 rows to 13. A refused
    // row that was still counted would show here.
    EXPECT_EQ(13u, u->row_count());
    EXPECT_EQ(13u, n->row_count());
    db.reset();
    EXPECT_TRUE(verified(p));
}
