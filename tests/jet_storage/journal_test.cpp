// The rollback journal: a journal left by a crash is rolled back at the next
// open, an incomplete one is dropped, a failed change takes back only its own
// pages; and a child process killed at random points leaves every statement
// whole or absent.
#include <thread>

#include "crash_model.h"
#include "peer_check.h"
#include "storage/database.h"
#include "storage/journal.h"

#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// Tests recovery in two ways. The Journal tests take snapshots of a database before and after one
// transaction, build a half-written file and its journal from them by hand, and check what the
// next open makes of it. The Crash tests, built on POSIX systems, start a child process that
// writes a seeded sequence of statements and kill it with SIGKILL. Since the same seed yields the
// same statements, the expected state is recomputed in this process and compared with the rows and
// autonumber counter read from the file.
extern char** environ;
#endif

using namespace jt;

namespace {

// The pages of `from` that differ from `to` (within `to`'s length).
std::map<uint32_t, std::string> changed_pages(const std::string& from, const std::string& to) {
    std::map<uint32_t, std::string> out;
    // The stored bytes come from `to`: called with (changed, original) this gives the images that
    // undo a statement, and the other way round those that make it. Pages past the end of the
    // shorter file are left out.
    for (size_t off = 0; off < to.size() && off < from.size(); off += 4096)
        if (from.compare(off, 4096, to, off, 4096) != 0) out[static_cast<uint32_t>(off / 4096)] = to.substr(off, 4096);
    return out;
}

// The journal a statement from `original` to `changed` writes before it touches the file.
std::string journal_for(const std::string& db, const std::string& original, const std::string& changed) {
    std::map<uint32_t, std::string> orig = changed_pages(changed, original);
    std::map<uint32_t, const uint8_t*> pages;
    // These pointers lead into the strings of `orig`, which therefore has to live until the
    // journal is written.
    for (auto& [pg, bytes] : orig) pages[pg] = reinterpret_cast<const uint8_t*>(bytes.data());
    jet::storage::JournalHeader h;
    h.generation = 7;
    h.counter = 3;
    h.orig_len = original.size();
    h.new_len = changed.size();
    jet::storage::PageHash ph;
    // The hash covers the new contents, not the saved old ones: first the overwritten pages, then
    // the appended ones below. With it recovery can tell a statement that reached the file whole
    // from one that did not.
    for (auto& [pg, bytes] : orig) ph.add(pg, reinterpret_cast<const uint8_t*>(changed.data()) + size_t{pg} * 4096);
    // Appended pages have no old image to save, so they enter the hash alone. Growing from 10 to
    // 12 pages adds pages 10 and 11 here.
    for (size_t off = original.size(); off < changed.size(); off += 4096)
        ph.add(static_cast<uint32_t>(off / 4096), reinterpret_cast<const uint8_t*>(changed.data()) + off);
    h.new_hash = ph.value();
    std::string err;
    EXPECT_TRUE(jet::storage::write_journal_file(db + "-journal", h, pages, false, &err)) << err;
    // The bytes go back to the caller so that a test can cut or damage them and write them again.
    return read_file(db + "-journal");
}

// Original file, and the file after a statement that appended pages.
struct Pair {
    std::string path, original, changed;
};

Pair make_pair_of_states(const TempDir& dir) {
    Pair p;
    p.path = copy_fixture(dir, "V2000_with-password.mdb");
    p.original = read_file(p.path);
    auto db = open_db(p.path, u"password");
    std::string err;
    EXPECT_TRUE(db->begin(&err));
    // All 200 inserts share one transaction, so one journal covers them. The rows carry over 100
    // characters each to make the file grow.
    for (int i = 0; i < 200; ++i)
        EXPECT_TRUE(db->table("Table1")->insert({null(), txt("row " + std::to_string(i) + std::string(100, 'x'))},
                                                nullptr, &err));
    EXPECT_TRUE(db->commit(&err)) << err;
    // The connection is closed before the second snapshot is read.
    db.reset();
    p.changed = read_file(p.path);
    // The cases with appended pages would test nothing if the file had kept its length.
    EXPECT_GT(p.changed.size(), p.original.size());
    return p;
}

}  // namespace

// The file as a crash left it: every page of the statement written but the last one.
std::string all_but_one_page(const Pair& s) {
    std::string half = s.changed;
    auto back = changed_pages(s.changed, s.original);
    EXPECT_FALSE(back.empty());
    // The map is ordered by page number, so rbegin() is the highest changed page that the original
    // file also has. Appended pages stay as written.
    half.replace(back.rbegin()->first * 4096, 4096, back.rbegin()->second);
    return half;
}

TEST(Journal, LeftByACrashIsRolledBackAtOpen) {
    REQUIRE_FIXTURES();
    TempDir dir;
    Pair s = make_pair_of_states(dir);
    auto changed = changed_pages(s.original, s.changed);
    // With at least three changed pages, the alternating case below has both old and new pages in
    // it.
    ASSERT_GT(changed.size(), 2u);
    // Crash after some of the pages were written: half the changed pages, and the appended ones.
    struct Case {
        const char* name;
        std::string file;
        bool stands;   // the statement reached the file whole: only the idle mark was lost
    } cases[] = {
        {"every other page written", [&] {
             std::string half = s.changed;
             int n = 0;
             // The pages at odd positions in the map get their old bytes back: of three changed
             // pages the second is old, the first and third are new.
             for (auto& [pg, bytes] : changed_pages(s.changed, s.original))
                 if (n++ % 2) half.replace(pg * 4096, 4096, bytes);
             return half;
         }(), false},
        {"all but one page written", all_but_one_page(s), false},
        {"nothing written yet", s.original, false},
        {"appended pages missing", s.changed.substr(0, s.original.size()), false},
        {"all written and synced, idle mark lost", s.changed, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets up both the file and the journal again, because the open in the case
        // before has changed or removed them.
        write_file(s.path, c.file);
        journal_for(s.path, s.original, s.changed);
        ASSERT_TRUE(hot_journal(s.path));
        auto db = open_db(s.path, u"password");
        ASSERT_TRUE(db);
        // The fixture has 3 rows and the transaction adds 200, so a statement that stands gives
        // 203.
        EXPECT_EQ(c.stands ? 203u : 3u, db->table("Table1")->row_count());
        db.reset();
        EXPECT_FALSE(hot_journal(s.path));
        // Comparing inside EXPECT_TRUE keeps whole database files out of the failure message.
        EXPECT_TRUE(read_file(s.path) == (c.stands ? s.changed : s.original)) << "pages and file length";
        EXPECT_TRUE(verified(s.path, u"password"));
    }
}

TEST(Journal, IncompleteJournalIsDroppedAndTheFileKept) {
    REQUIRE_FIXTURES();
    TempDir dir;
    Pair s = make_pair_of_states(dir);
    // The journal is written before the file is touched, so an incomplete journal goes with an
    // unchanged file.
    write_file(s.path, s.original);
    std::string j = journal_for(s.path, s.original, s.changed);
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"cut short", j.substr(0, j.size() - 10)},
        {"header only", j.substr(0, 64)},
        {"empty", ""},
        {"checksum wrong", [&] {
             std::string b = j;
             // XOR with a nonzero mask changes the byte whatever its value was.
             b[40] = static_cast<char>(b[40] ^ 0x55);
             return b;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(s.path + "-journal", c.bytes);
        auto db = open_db(s.path, u"password");
        ASSERT_TRUE(db);
        db.reset();
        EXPECT_FALSE(hot_journal(s.path));
        EXPECT_EQ(s.original, read_file(s.path));
    }
}

TEST(Journal, WrongPasswordStillRollsBackFirst) {
    REQUIRE_FIXTURES();
    TempDir dir;
    Pair s = make_pair_of_states(dir);
    write_file(s.path, all_but_one_page(s));
    journal_for(s.path, s.original, s.changed);
    std::string err;
    // The open has to fail on the password and still leave the file rolled back.
    EXPECT_FALSE(jet::Database::open(s.path, u"nope", {}, &err));
    EXPECT_TRUE(s.original == read_file(s.path)) << "recovery runs before anything else is read";
}

// A change that fails half-way takes back its own pages; the statement's other changes stay.
TEST(Journal, FailedChangeRestoresItsPages) {
    REQUIRE_FIXTURES();
    TempDir dir;
    std::string p = copy_fixture(dir, "compIndexTestV2000.mdb");
    // Damage the tail leaf (page 33, NULL keys) so that only inserts of NULL keys reach it.
    std::string bytes = read_file(p);
    bytes[33 * 4096 + 4] = 0x7F;
    write_file(p, bytes);
    auto db = open_db(p);
    jet::Table* t = db->table("Table1");
    std::string err;
    ASSERT_TRUE(db->begin(&err));
    jet::RowId good = 0, bad = 0;
    // This key is not NULL, so the insert stays clear of the damaged leaf and succeeds.
    EXPECT_TRUE(t->insert({num(1000000), txt("kept"), txt("k")}, &good, &err)) << err;
    EXPECT_FALSE(t->insert({null(), txt("failed"), txt("f")}, &bad, &err));
    // The message must name the damaged page, which shows that the insert failed there and not
    // earlier for another reason.
    EXPECT_NE(std::string::npos, err.find("index page 33")) << err;
    // The failed insert must not spoil the transaction: the commit still goes through with the
    // first row.
    ASSERT_TRUE(db->commit(&err)) << err;
    db.reset();
    db = open_db(p);
    t = db->table("Table1");
    // 513 counts the kept row but not the failed one; 514 would mean that the failed insert had
    // left its mark on the count.
    EXPECT_EQ(513u, t->row_count());
    int kept = 0, failed = 0;
    for (auto& [id, r] : all_rows(t)) {
        kept += r[1].text == u"kept";
        failed += r[1].text == u"failed";
    }
    EXPECT_EQ(1, kept);
    EXPECT_EQ(0, failed);
}

TEST(Journal, CommitLeavesNoHotJournalWithAndWithoutSync) {
    REQUIRE_FIXTURES();
    for (bool sync : {false, true}) {
        TempDir dir;
        std::string p = copy_fixture(dir, "V2000_with-password.mdb");
        auto db = open_db(p, u"password", sync);
        std::string err;
        ASSERT_TRUE(statement(*db, [&] { return db->table("Table1")->insert({null(), txt("x")}, nullptr, &err); }, &err));
        // Checked while the connection is still open, so it is the commit that must retire the
        // journal, not the close.
        EXPECT_FALSE(hot_journal(p));
        db.reset();
        EXPECT_TRUE(verified(p, u"password"));
    }
}

#ifndef _WIN32

namespace {

// Opening the file runs any pending recovery, so the state returned is the one after rollback. If
// the open fails, the state is empty and err tells why.
crash::State read_state(const std::string& path, std::string* err) {
    crash::State st;
    auto db = jet::Database::open(path, u"password", {}, err);
    if (!db) return st;
    db->table("Table1")->scan(
        [&](jet::RowId, const jet::Row& r) {
            st.rows[r[0].i] = u8(r[1].text);
            return true;
        },
        err);
    st.counter = static_cast<jet::storage::TableImpl*>(db->table("Table1"))->autonumber_counter();
    return st;
}

pid_t spawn_child(const std::string& db, unsigned seed, bool sync) {
    std::vector<std::string> args = {CRASH_CHILD, db, std::to_string(seed), sync ? "1" : "0"};
    std::vector<char*> argv;
    // argv points into the strings of `args`, so it is filled once that vector is complete; the
    // null pointer after the last one ends the list, as posix_spawn requires.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, CRASH_CHILD, nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

}  // namespace

TEST(Crash, KilledWriterLeavesEveryStatementWholeOrAbsent) {
    REQUIRE_FIXTURES();
    PEERS_REQUIRE();
    TempDir dir;
    std::string p = copy_fixture(dir, "V2000_with-password.mdb");
    std::string err;
    const crash::State initial = read_state(p, &err);
    ASSERT_EQ(3u, initial.rows.size()) << err;
    // The child and the model below must use the same seed, or the recomputed statements would not
    // match those written.
    const unsigned seed = 20240;
    std::mt19937 rng(seed);
    int64_t last = 0;
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Rounds 2, 5, 8 and so on run with sync on.
        bool sync = round % 3 == 2;
        pid_t pid = spawn_child(p, seed, sync);
        ASSERT_GT(pid, 0);
        // The delay is 30 to 279 ms, so the kills fall at different points of the child's work.
        std::this_thread::sleep_for(std::chrono::milliseconds(30 + rng() % 250));
        kill(pid, SIGKILL);
        int status = 0;
        // Waiting makes sure that the child is gone before the file is opened again.
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself (status " << status << ")";
        crash::State got = read_state(p, &err);
        ASSERT_TRUE(err.empty()) << err;
        EXPECT_FALSE(hot_journal(p));
        int64_t j = crash::last_seq(got);
        EXPECT_GE(j, last) << "committed statements never vanish";
        last = j;
        crash::State want = initial;
        // statement() takes the state reached so far, so the sequence has to be replayed in order
        // from the initial rows. The file carries over between rounds, hence the start at 1 each
        // time.
        for (int64_t k = 1; k <= j; ++k) crash::apply(crash::statement(seed, k, want), want);
        ASSERT_EQ(want.rows, got.rows) << "state after statement " << j;
        ASSERT_EQ(want.counter, got.counter);
        ASSERT_TRUE(verified(p, u"password"));
        // The slower comparison with the other readers runs in rounds 7, 15 and 23.
        if (round % 8 == 7) expect_peers_agree(p, u"password", "Table1");
    }
    EXPECT_GT(last, 20) << "the child made progress";
}

// A reader that keeps the file open beside a writer that is then killed sees
// only whole statements, in order, and the writer's last one after the kill.
TEST(Crash, ReaderBesideTheWriterSeesOnlyWholeStatements) {
    REQUIRE_FIXTURES();
    TempDir dir;
    std::string p = copy_fixture(dir, "V2000_with-password.mdb");
    std::string err;
    const crash::State initial = read_state(p, &err);
    ASSERT_EQ(3u, initial.rows.size()) << err;
    const unsigned seed = 777;
    auto db = open_db(p, u"password");
    ASSERT_TRUE(db);
    crash::State want = initial;
    int64_t applied = 0, reads = 0;
    // A failed ASSERT returns from this lambda only, so the callers test HasFatalFailure()
    // themselves.
    auto check = [&](const char* when) {
        crash::State got;
        // The rows and the counter are read in one read scope, so that no statement of the writer
        // can fall between them.
        ASSERT_TRUE(db->begin_read(&err)) << err;
        bool ok = db->table("Table1")->scan(
            [&](jet::RowId, const jet::Row& r) {
                got.rows[r[0].i] = u8(r[1].text);
                return true;
            },
            &err);
        got.counter = static_cast<jet::storage::TableImpl*>(db->table("Table1"))->autonumber_counter();
        // The scope ends before the scan result is asserted, so a failed scan does not leave the
        // writer locked out.
        db->end_read();
        ASSERT_TRUE(ok) << when << ": " << err;
        int64_t j = crash::last_seq(got);
        ASSERT_GE(j, applied) << when << ": statements never vanish";
        // Only the statements new since the last check are applied: with applied at 4 and j at 6,
        // these are 5 and 6.
        for (; applied < j; ++applied) crash::apply(crash::statement(seed, applied + 1, want), want);
        ASSERT_EQ(want.rows, got.rows) << when << ": the state after statement " << j;
        ASSERT_EQ(want.counter, got.counter) << when;
        ++reads;
    };
    pid_t pid = spawn_child(p, seed, false);
    ASSERT_GT(pid, 0);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < until && !HasFatalFailure()) check("while the writer runs");
    // The child is killed and reaped before the early return, so a failed check does not leave it
    // running.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (HasFatalFailure()) return;
    check("after the writer was killed");
    EXPECT_GT(applied, 20) << "the writer made progress";
    EXPECT_GT(reads, 20) << "the reader read meanwhile";
    db.reset();
    EXPECT_TRUE(verified(p, u"password"));
}

#endif
