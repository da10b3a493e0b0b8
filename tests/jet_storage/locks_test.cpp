// Locks within one process: POSIX record locks belong to the process, so two
// connections of one process must still exclude each other, and closing one
// connection must not drop the lock another holds while a second process writes.
#include <atomic>
#include <set>
#include <thread>

#include "crash_model.h"
#include "test_util.h"

#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

using namespace jt;

#ifndef _WIN32

TEST(Locks, ConnectionsOfOneProcessAndAnotherProcessWriteSafelyTogether) {
    REQUIRE_FIXTURES();
    TempDir dir;
    std::string p = copy_fixture(dir, "V2000_with-password.mdb");
    // Another process writes all along (the crash test's writer, never killed mid-run here).
    std::vector<std::string> args = {CRASH_CHILD, p, "31", "0"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, CRASH_CHILD, nullptr, nullptr, argv.data(), environ), 0);
    // It takes the rows it finds at its start as its own: ours come after its first statement.
    bool started = false;
    for (int k = 0; k < 2000 && !started; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto db = open_db(p, u"password");
        for (auto& [id, r] : all_rows(db->table("Table1"))) started = started || crash::seq_of(u8(r[1].text)) > 0;
    }
    if (!started) kill(pid, SIGKILL);
    ASSERT_TRUE(started) << "the other writer did not start";

    const int kEach = 150;
    std::vector<std::string> errors[2];
    auto writer = [&](int w) {
        auto db = open_db(p, u"password");
        if (!db) return;
        for (int k = 0; k < kEach; ++k) {
            std::string err;
            bool ok = statement(*db, [&] {
                return db->table("Table1")->insert({null(), txt("mine-" + std::to_string(w) + "-" + std::to_string(k))},
                                                   nullptr, &err);
            }, &err);
            if (!ok) errors[w].push_back(err);
        }
    };
    std::thread a(writer, 0), b(writer, 1);
    // Connections opened and closed meanwhile in this process.
    int opened = 0;
    std::thread c([&] {
        for (int k = 0; k < 40; ++k) {
            auto db = open_db(p, u"password");
            if (db) ++opened, all_rows(db->table("Table1"));
        }
    });
    a.join();
    b.join();
    c.join();
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the other writer ran until it was stopped (status " << status << ")";
    EXPECT_TRUE(errors[0].empty() && errors[1].empty())
        << (errors[0].empty() ? "" : errors[0][0]) << (errors[1].empty() ? "" : errors[1][0]);
    EXPECT_EQ(opened, 40);

    auto db = open_db(p, u"password");
    ASSERT_TRUE(db);
    std::set<std::string> mine;
    for (auto& [id, r] : all_rows(db->table("Table1"))) {
        std::string t = u8(r[1].text);
        if (t.rfind("mine-", 0) == 0) {
            EXPECT_TRUE(mine.insert(t).second) << "twice: " << t;
        }
    }
    EXPECT_EQ(mine.size(), static_cast<size_t>(2 * kEach)) << "every committed insert is there";
    db.reset();
    EXPECT_TRUE(verified(p, u"password"));
}

#endif

// A read scope keeps writers out until it ends; a statement inside it sees its
// own change, and a writer waiting outside goes on as soon as the reader leaves.
TEST(Locks, ReadScopeHoldsWritersUntilItEnds) {
    REQUIRE_FIXTURES();
    TempDir dir;
    std::string p = copy_fixture(dir, "V2000_with-password.mdb");
    auto reader = open_db(p, u"password");
    auto writer = open_db(p, u"password");
    ASSERT_TRUE(reader && writer);
    std::string err;
    ASSERT_TRUE(reader->begin_read(&err)) << err;
    size_t before = all_rows(reader->table("Table1")).size();
    ASSERT_TRUE(statement(*reader, [&] { return reader->table("Table1")->insert({null(), txt("inside")}, nullptr, &err); },
                          &err))
        << err;
    EXPECT_EQ(all_rows(reader->table("Table1")).size(), before + 1);
    std::atomic<bool> wrote{false};
    std::string werr;
    std::thread w([&] {
        wrote = statement(*writer, [&] { return writer->table("Table1")->insert({null(), txt("outside")}, nullptr, &werr); },
                          &werr);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(wrote) << "the writer waits while the read scope lasts";
    EXPECT_EQ(all_rows(reader->table("Table1")).size(), before + 1);
    reader->end_read();
    w.join();
    EXPECT_TRUE(wrote) << werr;
    EXPECT_EQ(all_rows(reader->table("Table1")).size(), before + 2) << "the reader sees the writer's row next";
    reader.reset();
    writer.reset();
    EXPECT_TRUE(verified(p, u"password"));
}
