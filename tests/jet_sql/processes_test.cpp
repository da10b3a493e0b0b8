// Several processes on one account database, as when the operator runs jetdb
// while the server holds the file open: real processes, a real file.
#include "support.h"

#include <chrono>
#include <set>
#include <sstream>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;

using jsql::TempDir;
namespace fs = std::filesystem;

namespace {

peers::RunResult child(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {OPS_CHILD};
    argv.insert(argv.end(), args.begin(), args.end());
    return peers::run(argv, 300);
}

std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

std::string make_db(const TempDir& dir) {
    std::string file = (dir / "ServerData.Mdb").string();
    auto r = jsql::jetdb({"create", file});
    EXPECT_TRUE(r.ok()) << r.err;
    return file;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

// Two writers that keep the file open, a reader that keeps it open, and jetdb
// starting anew for each statement, all at once: every acknowledged statement
// is in the file, nothing else is, and the file is sound for us and for mdbtools.
TEST(Processes, WritersAndReadersLoseNothing) {
    TempDir dir;
    const std::string file = make_db(dir);
    const int kEach = 300, kJetdb = 60;
    peers::RunResult a, b, reader;
    std::thread ta([&] { a = child({"insert", file, "a", std::to_string(kEach)}); });
    std::thread tb([&] { b = child({"insert", file, "b", std::to_string(kEach)}); });
    std::thread tr([&] { reader = child({"read", file, "300"}); });
    std::set<std::string> acked;
    std::map<std::string, std::string> days;
    for (int k = 0; k < kJetdb; ++k) {
        std::string uid = "j-" + std::to_string(k);
        auto r = jsql::jetdb({"sql", file, "insert into Users(Uid,Pwd,Qq,Uday) values(?,?,?,?)", uid, "p", "q", "7"});
        EXPECT_TRUE(r.ok()) << uid << ": " << r.err;
        if (r.ok()) acked.insert(uid), days[uid] = "7";
    }
    ta.join();
    tb.join();
    tr.join();
    ASSERT_TRUE(a.ok()) << a.err;
    ASSERT_TRUE(b.ok()) << b.err;
    EXPECT_TRUE(reader.ok()) << reader.out << reader.err;
    for (const auto* r : {&a, &b}) {
        for (const auto& l : lines(r->out)) {
            std::istringstream in(l);
            std::string what, uid, rest;
            in >> what >> uid >> rest;
            EXPECT_NE(what, "fail") << l;
            if (what == "ok") acked.insert(uid), days[uid] = "0";
            if (what == "set") days[uid] = rest;
        }
    }
    EXPECT_EQ(acked.size(), static_cast<size_t>(2 * kEach + kJetdb));

    jet::ExternalDatabase db;
    ASSERT_TRUE(jet::db_open_mdb(db, file, ""));
    std::map<std::string, std::string> got;
    for (const auto& row : jsql::rows(db, "select * from Users order by id asc")) {
        EXPECT_EQ(got.count(row.at("Uid")), 0u) << "twice: " << row.at("Uid");
        got[row.at("Uid")] = row.at("Uday");
    }
    jet::db_close(db);
    EXPECT_EQ(got, days) << "every acknowledged statement and nothing else";

    auto v = jsql::jetdb({"verify", file});
    EXPECT_EQ(v.exit_code, 0) << v.out << v.err;
    std::string why;
    if (peers::mdbtools_available(&why)) {
        std::string err;
        EXPECT_EQ(peers::mdbtools_count(file, "Users", &err), static_cast<int>(days.size())) << err;
        std::string csv = peers::mdbtools_export(file, "Users", &err);
        for (const auto& [uid, d] : days) EXPECT_NE(csv.find("\"" + uid + "\""), std::string::npos) << uid;
    } else {
        ADD_FAILURE() << "mdbtools is needed here and is installed by the project's scripts: " << why;
    }
}

// A connection kept open sees at its next statement what another process
// committed, and changes the new value, not the one it read before.
TEST(Processes, AnOpenConnectionSeesAnotherProcesssChange) {
    TempDir dir;
    const std::string file = make_db(dir);
    ASSERT_TRUE(jsql::jetdb({"sql", file, "insert into Users(Uid,Pwd,Qq,Uday) values(?,?,?,?)", "u1", "p", "q", "10"})
                    .ok());
    jet::ExternalDatabase db;
    ASSERT_TRUE(jet::db_open_mdb(db, file, ""));
    EXPECT_EQ(jsql::first_value(db, "select Uday from Users where Uid=?", {"u1"}, "Uday"), "10");
    auto r = jsql::jetdb({"sql", file, "update Users set Uday=? where Uid=?", "99", "u1"});
    ASSERT_TRUE(r.ok()) << r.err;
    EXPECT_EQ(jsql::first_value(db, "select Uday from Users where Uid=?", {"u1"}, "Uday"), "99");
    // Many rows at once: the other process's new pages, not the cached ones.
    for (int k = 0; k < 40; ++k)
        ASSERT_TRUE(jsql::jetdb({"sql", file, "insert into Users(Uid,Pwd,Qq,Uday) values(?,?,?,?)",
                                 "n" + std::to_string(k), std::string(200, 'p'), "q", "1"})
                        .ok());
    EXPECT_EQ(jsql::rows(db, "select * from Users order by id asc").size(), 41u);
    ASSERT_TRUE(jet::db_execute(db, "update Users set Uday=? where Uid=?", {"98", "u1"}));
    jet::db_close(db);
    r = jsql::jetdb({"sql", file, "select Uday from Users where Uid=?", "u1"});
    EXPECT_EQ(r.out, "Uday\n98\n");
    EXPECT_EQ(jsql::jetdb({"verify", file}).exit_code, 0);
}

// While another process holds the file for a statement, readers and writers
// wait a bounded time, then fail with a clear error and change nothing.
TEST(Processes, BusyFileFailsAfterABoundedWaitAndChangesNothing) {
    TempDir dir;
    const std::string file = make_db(dir);
    ASSERT_TRUE(jsql::jetdb({"sql", file, "insert into Users(Uid,Pwd,Qq,Uday) values(?,?,?,?)", "u1", "p", "q", "10"})
                    .ok());
    const std::string before = jsql::read_bytes(file);
    const std::string mark = (dir / "locked").string(), release = (dir / "release").string();
    jet::ExternalDatabase w, r;
    ASSERT_TRUE(jet::db_open_mdb(w, file, ""));
    ASSERT_TRUE(jet::db_open_mdb(r, file, ""));
    peers::RunResult holder;
    std::thread th([&] { holder = child({"hold", file, mark, release}); });
    auto t0 = std::chrono::steady_clock::now();
    while (!fs::exists(mark) && seconds_since(t0) < 20) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!fs::exists(mark)) {
        std::ofstream(release) << "go\n";
        th.join();
        FAIL() << "the holder did not lock the file: " << holder.err;
    }

    // Three at once: a write and a read in this process, a write by jetdb.
    peers::RunResult tool;
    double tool_s = 0;
    std::thread tj([&] {
        auto t = std::chrono::steady_clock::now();
        tool = jsql::jetdb({"sql", file, "update Users set Uday=? where Uid=?", "1", "u1"});
        tool_s = seconds_since(t);
    });
    bool read_ok = true;
    double read_s = 0;
    std::string read_err;
    std::thread tr([&] {
        auto t = std::chrono::steady_clock::now();
        read_ok = jsql::has_row(r, "select * from Users where Uid=?", {"u1"});
        read_err = jet::db_last_error(r);
        read_s = seconds_since(t);
    });
    auto t1 = std::chrono::steady_clock::now();
    bool wrote = jet::db_execute(w, "insert into Users(Uid,Pwd,Qq,Uday) values(?,?,?,?)", {"u2", "p", "q", "1"});
    double write_s = seconds_since(t1);
    std::string write_err = jet::db_last_error(w);
    tj.join();
    tr.join();

    EXPECT_FALSE(wrote);
    EXPECT_NE(write_err.find("database is busy"), std::string::npos) << write_err;
    EXPECT_FALSE(read_ok);
    EXPECT_NE(read_err.find("database is busy"), std::string::npos) << read_err;
    EXPECT_NE(tool.exit_code, 0);   // it could not even open the file
    EXPECT_NE(tool.err.find("database is busy"), std::string::npos) << tool.err;
    for (double s : {write_s, read_s, tool_s}) {
        EXPECT_GE(s, 4.0) << "waited before giving up";
        EXPECT_LT(s, 15.0) << "the wait is bounded";
    }
    EXPECT_TRUE(jsql::read_bytes(file) == before) << "nothing changed";

    // The holder ends its statement without committing: everyone goes on.
    std::ofstream(release) << "go\n";
    th.join();
    EXPECT_TRUE(holder.ok()) << holder.err;
    EXPECT_TRUE(jet::db_execute(w, "insert into Users(Uid,Pwd,Qq,Uday) values(?,?,?,?)", {"u2", "p", "q", "1"}))
        << jet::db_last_error(w);
    EXPECT_EQ(jsql::rows(r, "select * from Users order by id asc").size(), 2u);
    jet::db_close(w);
    jet::db_close(r);
    EXPECT_EQ(jsql::jetdb({"verify", file}).exit_code, 0);
}

// A writer killed in the middle of its statement leaves the file to the next one.
TEST(Processes, KilledHolderReleasesTheFile) {
    TempDir dir;
    const std::string file = make_db(dir);
    const std::string before = jsql::read_bytes(file);
    const std::string mark = (dir / "locked").string();
    std::vector<std::string> argv = {OPS_CHILD, "hold", file, mark, (dir / "never").string()};
    std::vector<char*> args;
    for (auto& s : argv) args.push_back(s.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, OPS_CHILD, nullptr, nullptr, args.data(), environ), 0);
    auto t0 = std::chrono::steady_clock::now();
    while (!fs::exists(mark) && seconds_since(t0) < 20) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fs::exists(mark));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    auto t1 = std::chrono::steady_clock::now();
    auto r = jsql::jetdb({"sql", file, "insert into Users(Uid,Pwd,Qq,Uday) values(?,?,?,?)", "u1", "p", "q", "1"});
    EXPECT_TRUE(r.ok()) << r.err;
    EXPECT_LT(seconds_since(t1), 3.0) << "the lock died with its process";
    r = jsql::jetdb({"sql", file, "select Uid from Users order by id asc"});
    EXPECT_EQ(r.out, "Uid\nu1\n");
    EXPECT_NE(jsql::read_bytes(file), before);
}
