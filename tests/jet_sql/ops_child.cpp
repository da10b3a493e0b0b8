// A process that works on an account database beside others (the processes test):
//   jet_ops_child insert FILE TAG COUNT   inserts TAG-0 .. TAG-(COUNT-1), then sets
//                                         Uday of every tenth to its number; prints
//                                         "ok UID" or "set UID DAYS" per acknowledged
//                                         statement, "fail ..." otherwise
//   jet_ops_child read FILE COUNT         COUNT full reads of Users: a read never sees
//                                         fewer rows than the one before, nor a broken row
//   jet_ops_child hold FILE MARK RELEASE  opens a statement with one insert, creates MARK,
//                                         and keeps the lock until RELEASE exists (20 s at most)
// One connection is kept open for all statements, as the server keeps it.
#include <jet/engine.h>
#include <jet/ops.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

int rows_of(jet::ExternalDatabase& db, bool* ok) {
    jet::RecordSet rs = jet::db_query(db, "select * from Users order by id asc");
    *ok = jet::db_last_error(db).empty();
    int n = 0;
    jet::db_move_first(db, rs);
    while (!jet::db_is_past_last(db, rs)) {
        std::string uid = jet::db_read_field(db, rs, "Uid");
        if (uid.empty() || uid.find('-') == std::string::npos) *ok = false;
        ++n;
        jet::db_move_next(db, rs);
    }
    jet::db_close_recordset(db, rs);
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: jet_ops_child insert FILE TAG COUNT | read FILE COUNT | hold FILE MARK RELEASE\n");
        return 64;
    }
    std::string mode = argv[1], file = argv[2];
    if (mode == "hold" && argc == 5) {
        jet::OpenOptions opts;
        std::string err;
        auto db = jet::Database::open(file, u"", opts, &err);
        jet::Table* t = db ? db->table("Users") : nullptr;
        if (!t || !db->begin(&err)) {
            std::fprintf(stderr, "jet_ops_child: %s\n", err.c_str());
            return 1;
        }
        jet::Row r(t->columns().size());
        r[1] = jet::Value::of_text(u"held-0");
        if (!t->insert(r, nullptr, &err)) {
            std::fprintf(stderr, "jet_ops_child: %s\n", err.c_str());
            return 1;
        }
        std::ofstream(argv[3]) << "locked\n";
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!std::filesystem::exists(argv[4]) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        db->rollback();
        return 0;
    }
    jet::ExternalDatabase db;
    if (!jet::db_open_mdb(db, file, "")) {
        std::printf("fail open %s\n", jet::db_last_error(db).c_str());
        return 1;
    }
    if (mode == "insert" && argc == 5) {
        std::string tag = argv[3];
        int count = std::atoi(argv[4]);
        for (int k = 0; k < count; ++k) {
            std::string uid = tag + "-" + std::to_string(k);
            bool ok = jet::db_execute(db, "insert into Users(Uid,Pwd,Qq,Uday) values(?,?,?,?)", {uid, "p", "q", "0"});
            std::printf("%s %s %s\n", ok ? "ok" : "fail", uid.c_str(), ok ? "" : jet::db_last_error(db).c_str());
            if (ok && k % 10 == 0) {
                std::string days = std::to_string(k + 1);
                ok = jet::db_execute(db, "update Users set Uday=? where Uid=?", {days, uid});
                std::printf("%s %s %s\n", ok ? "set" : "fail", uid.c_str(), ok ? days.c_str() : jet::db_last_error(db).c_str());
            }
            std::fflush(stdout);
        }
        return 0;
    }
    if (mode == "read") {
        int count = std::atoi(argv[3]), last = 0, most = 0;
        for (int k = 0; k < count; ++k) {
            bool ok = true;
            int n = rows_of(db, &ok);
            if (!ok || n < last) {
                std::printf("fail read %d: %d rows after %d (%s)\n", k, n, last, jet::db_last_error(db).c_str());
                return 1;
            }
            last = n;
            most = n > most ? n : most;
        }
        std::printf("read %d times, up to %d rows\n", count, most);
        return 0;
    }
    std::fprintf(stderr, "jet_ops_child: unknown mode %s\n", mode.c_str());
    return 64;
}
