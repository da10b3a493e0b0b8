// bench_jet: insert rate, indexed lookup and full ordered scan of the Users
// table at 1k, 10k and 100k rows, on our engine through the server's own
// operations and on SQLite with the same statements and the same index.
// Then durable single-row updates beside SQLite's rollback journal with full
// sync, and the time to open a file of 100k accounts. Last, on our engine
// alone: the cost of an insert as rows with one Uid pile up (beside distinct
// Uids), and one statement setting the indexed Uid of 1k, 8k and 100k rows to
// one value.
// Prints figures and whether the targets are met; asserts nothing.
//   bench_jet [--sync] [--sizes N,N,...] [--lookups N]
// --sync makes every change fsync before it reports success, on both sides.
#include <jet/engine.h>
#include <jet/ops.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Runs on the steady clock, which never steps back, so a change of the system time during a run
// cannot distort a figure.
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Both engines run this same text. Id is left out, so each engine numbers the rows itself; the
// durable updates count on those ids running from 1 up to the number of rows.
const char* kInsert = "insert into Users(Uid,Pwd,Qq,Uday) values(?,?,?,?)";
const char* kLookup = "select * from Users where Uid=?";
const char* kScan = "select * from Users order by id asc";
const char* kFields[] = {"Id", "Uid", "Pwd", "Qq", "Uday"};

// Stored-form-like hex texts, distinct per row.
std::string hex_of(uint64_t v, int digits) {
    static const char h[] = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < digits; ++i) {
        // The lowest four bits come out first, so the text is the number's hex digits reversed: v
        // = 0x1A3 with digits = 4 gives "3A10".
        s += h[v & 15];
        // This rotates rather than shifts, so v is back at its start after 16 digits and longer
        // texts repeat themselves: 32 digits are the same 16 twice, and 18 digits end with the
        // first two again. A plain shift would pad them with zeros.
        v = (v >> 4) | (v << 60);
    }
    return s;
}
// The splitmix64 step. Each operation in it can be undone, so different inputs give different
// outputs; that is what makes the 16-digit Uid of every row distinct. It holds no state, so equal
// inputs give equal results in every run.
uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}
// The values follow the placeholders of kInsert: Uid, Pwd, Qq, Uday. They depend on i alone, so a
// lookup can compute the name of any inserted row again instead of keeping a list, and both
// engines store the same data.
std::vector<std::string> row_params(uint64_t i) {
    // Each column feeds mix a different number, so the columns of a row do not share their digits:
    // row 0 uses 0, 1000000007 and 7. Uday runs from -5 to 94 and starts over every 100 rows: row
    // 99 gets 94, row 100 gets -5.
    return {hex_of(mix(i), 16), hex_of(mix(i + 1000000007ull), 32), hex_of(mix(i * 3 + 7), 18),
            std::to_string(static_cast<int>(i % 100) - 5)};
}

// A run that stops early leaves the figures it did not reach at 0 and clears ok. A zero time would
// pass for a very fast one, so ok has to be looked at before a figure is compared with a target.
struct Figures {
    double insert_per_s = 0, lookup_us = 0, scan_ms = 0;
    bool ok = true;
};

// ---- our engine ----

std::vector<jet::NewTable> users_table() {
    // The column order is a contract: mass_update builds its rows by position from it. The index
    // on Uid has to accept equal keys, because the later measurements give every row the same Uid.
    return {{"Users",
             {{"Id", jet::ColType::Long, 4, true},
              {"Uid", jet::ColType::Text, 255, false},
              {"Pwd", jet::ColType::Text, 255, false},
              {"Qq", jet::ColType::Text, 255, false},
              {"Uday", jet::ColType::Long, 4, false}},
             {{"PrimaryKey", {"Id"}, true, true}, {"Uid", {"Uid"}, false, false}}}};
}

// The inserts, lookups and scans run one after another on one open database, so each phase works
// on what the earlier ones left. A failed create, open or insert ends the run at once; a wrong
// number of rows only clears ok, and the timing goes on. n and lookups must not be 0, since both
// are divisors.
Figures run_jet(const fs::path& file, std::size_t n, std::size_t lookups, bool sync) {
    Figures f;
    std::string err;
    if (!jet::create_database(file.string(), u"", users_table(), &err)) {
        std::fprintf(stderr, "bench_jet: cannot create %s: %s\n", file.c_str(), err.c_str());
        f.ok = false;
        return f;
    }
    jet::ExternalDatabase db;
    // Set before the open, as at the other places that open a database here, so the whole life of
    // the handle runs under one setting.
    db.sync = sync;
    if (!jet::db_open_mdb(db, file.string(), "")) {
        std::fprintf(stderr, "bench_jet: cannot open %s: %s\n", file.c_str(), jet::db_last_error(db).c_str());
        f.ok = false;
        return f;
    }
    // Creating and opening the file stay outside the insert figure. Building the parameters is
    // inside it, as it is on the SQLite side, so both rates carry the same extra cost.
    auto t = Clock::now();
    for (std::size_t i = 0; i < n; ++i) {
        if (!jet::db_execute(db, kInsert, row_params(i))) {
            std::fprintf(stderr, "bench_jet: insert %zu of %zu failed: %s\n", i + 1, n,
                         jet::db_last_error(db).c_str());
            f.ok = false;
            jet::db_close(db);
            return f;
        }
    }
    f.insert_per_s = static_cast<double>(n) / seconds_since(t);

    // read adds up the length of every field fetched, in the lookups and later in the scans.
    // Testing it for 0 after the lookups shows whether any text came back at all.
    std::size_t read = 0, lookups_missed = 0;
    t = Clock::now();
    for (std::size_t k = 0; k < lookups; ++k) {
        // The remainder keeps the row number below n, so the name is known to exist. The sequence
        // depends on k alone, which makes run_sqlite look up the same names in the same order.
        std::string uid = row_params(mix(k) % n)[0];
        jet::RecordSet rs = jet::db_query(db, kLookup, {uid});
        jet::db_move_first(db, rs);
        std::size_t found = 0;
        // All matches are walked to the end and every field is read, so the figure covers fetching
        // the data and not just finding the key.
        while (!jet::db_is_past_last(db, rs)) {
            for (const char* c : kFields) read += jet::db_read_field(db, rs, c).size();
            ++found;
            jet::db_move_next(db, rs);
        }
        jet::db_close_recordset(db, rs);
        // The name was inserted above, so an empty result is an error of the run and not an
        // ordinary miss.
        if (found == 0) lookups_missed++;
    }
    // Mean microseconds for one lookup: 2000 lookups in 0.05 s give 25.
    f.lookup_us = seconds_since(t) * 1e6 / static_cast<double>(lookups);
    if (read == 0 || lookups_missed > 0) {
        std::fprintf(stderr, "bench_jet: %zu of %zu lookups of existing names found nothing\n", lookups_missed,
                     lookups);
        f.ok = false;
    }

    // Starts far above any real time, so the first pass replaces it. The smallest of the three
    // passes counts, which drops those slowed by other work on the machine.
    double best = 1e9;
    for (int rep = 0; rep < 3; ++rep) {
        t = Clock::now();
        std::size_t rows = 0;
        jet::RecordSet rs = jet::db_query(db, kScan);
        jet::db_move_first(db, rs);
        while (!jet::db_is_past_last(db, rs)) {
            for (const char* c : kFields) read += jet::db_read_field(db, rs, c).size();
            ++rows;
            jet::db_move_next(db, rs);
        }
        jet::db_close_recordset(db, rs);
        // The time is taken before the row count is checked, so printing a message cannot lengthen
        // it. A pass with the wrong count still enters best, but it clears ok.
        best = std::min(best, seconds_since(t));
        if (rows != n) {
            std::fprintf(stderr, "bench_jet: the scan gave %zu rows of %zu\n", rows, n);
            f.ok = false;
        }
    }
    f.scan_ms = best * 1e3;
    jet::db_close(db);
    return f;
}

// ---- SQLite, prepared anew for every statement as the server's calls are ----

const char* kSqliteUsers = "CREATE TABLE Users(Id INTEGER PRIMARY KEY AUTOINCREMENT, Uid TEXT, Pwd TEXT, Qq TEXT,"
                           " Uday INTEGER); CREATE INDEX Uid ON Users(Uid COLLATE NOCASE);";

// One statement to its end; *bytes, when given, grows by every field of the rows it gives.
bool sqlite_run(sqlite3* db, const char* sql, const std::vector<std::string>& params, std::size_t* bytes = nullptr) {
    sqlite3_stmt* st = nullptr;
    // When preparing fails SQLite sets the statement pointer to null, so there is nothing to
    // finalize on this way out.
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return false;
    // SQLite numbers its parameters from 1, hence i + 1. Every value is bound as text; the INTEGER
    // affinity of Id and Uday turns "40" into a number when it is stored or compared.
    // SQLITE_TRANSIENT makes SQLite take its own copy of the text.
    for (std::size_t i = 0; i < params.size(); ++i)
        sqlite3_bind_text(st, static_cast<int>(i + 1), params[i].c_str(), static_cast<int>(params[i].size()),
                          SQLITE_TRANSIENT);
    int rc;
    // The loop leaves the last result code in rc: SQLITE_DONE after a complete run, an error code
    // otherwise. An insert or update gives no rows, so it goes straight to that code.
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        if (!bytes) continue;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            // Asking for the text first converts the value, integers included, so the byte count
            // that follows is the length of that text. This makes SQLite produce a text for each
            // field, as the reads on our engine do.
            sqlite3_column_text(st, c);
            *bytes += static_cast<std::size_t>(sqlite3_column_bytes(st, c));
        }
    }
    sqlite3_finalize(st);
    return rc == SQLITE_DONE;
}

// Takes the same steps as run_jet with the same rows and names. A failed statement only clears ok
// and the loop continues, so the rates are still computed, but the result must not be used.
Figures run_sqlite(const fs::path& file, std::size_t n, std::size_t lookups, bool sync) {
    Figures f;
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
        f.ok = false;
        return f;
    }
    // No statement here opens a transaction, so SQLite commits each one by itself. With FULL that
    // commit waits for the disk; with OFF it does not.
    std::string setup = std::string("PRAGMA journal_mode=DELETE; PRAGMA synchronous=") + (sync ? "FULL" : "OFF") +
                        "; " + kSqliteUsers;
    if (sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        f.ok = false;
        sqlite3_close(db);
        return f;
    }
    std::size_t bytes = 0;
    auto t = Clock::now();
    for (std::size_t i = 0; i < n; ++i)
        if (!sqlite_run(db, kInsert, row_params(i), &bytes)) f.ok = false;
    f.insert_per_s = static_cast<double>(n) / seconds_since(t);
    // Same condition as Jet's case-insensitive text comparison.
    const char* lookup = "select * from Users where Uid=? collate nocase";
    t = Clock::now();
    // The NOCASE in the condition is the collation the index on Uid was created with. With a
    // different one SQLite could not use the index for this search and would read the whole table.
    for (std::size_t k = 0; k < lookups; ++k)
        if (!sqlite_run(db, lookup, {row_params(mix(k) % n)[0]}, &bytes)) f.ok = false;
    f.lookup_us = seconds_since(t) * 1e6 / static_cast<double>(lookups);
    double best = 1e9;
    for (int rep = 0; rep < 3; ++rep) {
        t = Clock::now();
        if (!sqlite_run(db, kScan, {}, &bytes)) f.ok = false;
        best = std::min(best, seconds_since(t));
    }
    f.scan_ms = best * 1e3;
    sqlite3_close(db);
    return f;
}

// ---- durable single-row updates, each its own statement synced to disk ----

// The server's "update Users set Uday=? where Id=?" on a table of `rows` accounts,
// `n` times, every statement durable before the next starts.
double jet_durable_updates(const fs::path& file, std::size_t rows, std::size_t n) {
    std::string err;
    // A return of 0 stands for a failed run throughout this function; durable_update_figures tests
    // for it before it divides.
    if (!jet::create_database(file.string(), u"", jet::account_tables(), &err)) {
        std::fprintf(stderr, "bench_jet: cannot create %s: %s\n", file.c_str(), err.c_str());
        return 0;
    }
    jet::ExternalDatabase db;
    // Filling the table is not measured, so it runs without sync and does not pay for a disk flush
    // on each row.
    db.sync = false;
    if (!jet::db_open_mdb(db, file.string(), "")) return 0;
    for (std::size_t i = 0; i < rows; ++i) {
        auto p = row_params(i);
        if (!jet::db_execute(db, kInsert, p)) return 0;
    }
    jet::db_close(db);
    // The file is closed and opened again between the two settings, so the measured updates run on
    // a handle that had sync on from its opening.
    db.sync = true;
    if (!jet::db_open_mdb(db, file.string(), "")) return 0;
    auto t = Clock::now();
    for (std::size_t k = 0; k < n; ++k) {
        // Ids start at 1, so the remainder is moved up by one: with 1000 rows, remainder 0 gives
        // id 1 and 999 gives id 1000. The parameters go in the order of the placeholders, the days
        // first and the id second.
        std::string id = std::to_string(1 + mix(k) % rows), days = std::to_string(k % 1000);
        if (!jet::db_execute(db, "update Users set Uday=? where Id=?", {days, id})) return 0;
    }
    double rate = static_cast<double>(n) / seconds_since(t);
    jet::db_close(db);
    return rate;
}

double sqlite_durable_updates(const fs::path& file, const char* journal_mode, std::size_t rows, std::size_t n) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return 0;
    std::string setup =
        std::string("PRAGMA journal_mode=") + journal_mode + "; PRAGMA synchronous=OFF; " + kSqliteUsers;
    bool ok = sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    // The flag is part of the loop condition, so the first failed insert ends the filling, and
    // every later step is then skipped as well.
    for (std::size_t i = 0; ok && i < rows; ++i) ok = sqlite_run(db, kInsert, row_params(i));
    ok = ok && sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr) == SQLITE_OK;
    double rate = 0;
    if (ok) {
        auto t = Clock::now();
        for (std::size_t k = 0; ok && k < n; ++k)
            ok = sqlite_run(db, "update Users set Uday=? where Id=?",
                            {std::to_string(k % 1000), std::to_string(1 + mix(k) % rows)});
        // The rate is set only when every update succeeded. Otherwise it stays 0, the mark for a
        // failed run that the caller looks for.
        if (ok) rate = static_cast<double>(n) / seconds_since(t);
    }
    sqlite3_close(db);
    return rate;
}

void durable_update_figures(const fs::path& dir) {
    const std::size_t rows = 1000, n = 1000;
    double jet = jet_durable_updates(dir / "durable.mdb", rows, n);
    // Each journal mode gets a file of its own. DELETE removes the journal at every commit, while
    // PERSIST keeps the file and overwrites its header, which saves work on the directory.
    double del = sqlite_durable_updates(dir / "durable_delete.db", "DELETE", rows, n);
    double per = sqlite_durable_updates(dir / "durable_persist.db", "PERSIST", rows, n);
    std::printf("\ndurable single-row updates ('update Users set Uday=? where Id=?', %zu rows, %zu updates,"
                " each synced before the next):\n", rows, n);
    std::printf("  ours %.0f/s (%.0f us each); SQLite synchronous=FULL: journal_mode=DELETE %.0f/s,"
                " PERSIST %.0f/s%s\n", jet, jet > 0 ? 1e6 / jet : 0.0, del, per,
                jet > 0 && del > 0 && per > 0 ? "" : "  (a run failed: see stderr)");
}

// ---- opening a file of 100k accounts (the checks of its structures included) ----

void open_time_figures(const fs::path& dir) {
    const std::size_t rows = 100000;
    fs::path file = dir / "open_100k.mdb";
    std::string err;
    if (!jet::create_database(file.string(), u"", jet::account_tables(), &err)) {
        std::fprintf(stderr, "bench_jet: cannot create %s: %s\n", file.c_str(), err.c_str());
        return;
    }
    jet::ExternalDatabase db;
    db.sync = false;
    if (!jet::db_open_mdb(db, file.string(), "")) return;
    for (std::size_t i = 0; i < rows; ++i)
        if (!jet::db_execute(db, kInsert, row_params(i))) return;
    jet::db_close(db);
    double first = 0, best = 1e9;
    for (int rep = 0; rep < 5; ++rep) {
        auto t = Clock::now();
        bool ok = jet::db_open_mdb(db, file.string(), "");
        // Taken before the close, so closing the database is not part of the figure.
        double s = seconds_since(t);
        jet::db_close(db);
        if (!ok) {
            std::printf("\nopen of a %zu-account file failed: see stderr\n", rows);
            return;
        }
        // The first open is reported by itself and also takes part in the best of five, so the
        // second figure can never be larger than the first.
        if (rep == 0) first = s;
        best = std::min(best, s);
    }
    std::error_code ec;
    std::printf("\nopen of a %zu-account file (%.1f MB): first %.2f ms, best of 5 %.2f ms (goal: under 1 s)\n", rows,
                static_cast<double>(fs::file_size(file, ec)) / 1e6, first * 1e3, best * 1e3);
}

// Only whole thousands are shortened: 8000 becomes "8k" and 100000 becomes "100k", while 1500 and
// 500 stay as they are.
std::string label(std::size_t n) {
    if (n >= 1000 && n % 1000 == 0) return std::to_string(n / 1000) + "k";
    return std::to_string(n);
}

// ---- equal keys ----

fs::path scratch_dir(const char* what) {
    // The process id keeps runs at the same time apart, and the word in the middle keeps this
    // folder apart from the one main makes. With the error code nothing is thrown here; a folder
    // that could not be made shows up when the database in it cannot be created.
    fs::path d = fs::temp_directory_path() / ("bench_jet." + std::string(what) + "." + std::to_string(::getpid()));
    std::error_code ec;
    fs::create_directories(d, ec);
    return d;
}

// Mean cost of one insert statement over the `window` inserts before each
// count in `at`, with one Uid for every row or a new Uid each time.
bool equal_key_inserts(const fs::path& file, bool one_uid, bool sync, const std::vector<std::size_t>& at,
                       std::size_t window, std::vector<double>* us) {
    std::string err;
    if (!jet::create_database(file.string(), u"", users_table(), &err)) {
        std::fprintf(stderr, "bench_jet: cannot create %s: %s\n", file.c_str(), err.c_str());
        return false;
    }
    jet::ExternalDatabase db;
    db.sync = sync;
    if (!jet::db_open_mdb(db, file.string(), "")) return false;
    // done carries on from one mark to the next, so the table keeps growing and no row is inserted
    // twice.
    std::size_t done = 0;
    for (std::size_t mark : at) {
        Clock::time_point t{};
        for (; done < mark; ++done) {
            // The clock starts when `window` rows are still to come: for mark 4000 and window
            // 1000, rows 1000 to 2999 go in untimed and 3000 to 3999 are timed. The marks must
            // rise by at least `window`, and the first must not be below it; otherwise this test
            // never holds and t stays at the clock's epoch.
            if (done == mark - window) t = Clock::now();
            std::vector<std::string> p = row_params(done);
            // Only the Uid is replaced. The other columns still differ from row to row, so the two
            // series differ in the index key alone.
            if (one_uid) p[0] = "SameName";
            if (!jet::db_execute(db, kInsert, p)) {
                std::fprintf(stderr, "bench_jet: insert %zu failed: %s\n", done, jet::db_last_error(db).c_str());
                jet::db_close(db);
                return false;
            }
        }
        // One figure is added for each finished mark. After a failure the list is shorter than
        // `at`, which is how the caller notices it.
        us->push_back(seconds_since(t) * 1e6 / static_cast<double>(window));
    }
    jet::db_close(db);
    return true;
}

// One statement that sets the indexed Uid of all n rows to one value.
bool mass_update(const fs::path& file, std::size_t n, bool sync, double* secs) {
    std::string err;
    if (!jet::create_database(file.string(), u"", users_table(), &err)) return false;
    {
        // The rows are loaded directly through the engine in one unsynced transaction, because
        // loading is not measured. The block ends the life of d before the same file is opened
        // again below.
        jet::OpenOptions o;
        o.sync = false;
        auto d = jet::Database::open(file.string(), u"", o, &err);
        jet::Table* t = d ? d->table("Users") : nullptr;
        if (!t || !d->begin(&err)) return false;
        for (std::size_t i = 0; i < n; ++i) {
            std::vector<std::string> p = row_params(i);
            // The values stand in the column order of users_table, with a null Id for the engine
            // to number. The texts hold only hex digits, so widening them character by character
            // gives correct UTF-16.
            jet::Row r = {jet::Value::null(),
                          jet::Value::of_text(std::u16string(p[0].begin(), p[0].end())),
                          jet::Value::of_text(std::u16string(p[1].begin(), p[1].end())),
                          jet::Value::of_text(std::u16string(p[2].begin(), p[2].end())),
                          jet::Value::integer(std::stoi(p[3]))};
            if (!t->insert(r, nullptr, &err)) return false;
        }
        if (!d->commit(&err)) return false;
    }
    jet::ExternalDatabase db;
    db.sync = sync;
    if (!jet::db_open_mdb(db, file.string(), "")) return false;
    auto t = Clock::now();
    bool ok = jet::db_execute(db, "update Users set Uid=?", {"SameName"});
    *secs = seconds_since(t);
    if (!ok) std::fprintf(stderr, "bench_jet: mass update of %zu rows failed: %s\n", n, jet::db_last_error(db).c_str());
    // Runs after the time was taken. Asking in lower case for the name written in mixed case must
    // find all n rows, which checks that the index holds every changed key and still ignores case.
    jet::RecordSet rs = jet::db_query(db, kLookup, {"samename"});
    std::size_t rows = 0;
    for (jet::db_move_first(db, rs); !jet::db_is_past_last(db, rs); jet::db_move_next(db, rs)) ++rows;
    jet::db_close_recordset(db, rs);
    jet::db_close(db);
    return ok && rows == n;
}

// Inserts as equal keys pile up, and a mass update to one key: neither may
// grow with the number of rows that already hold the key.
bool equal_key_figures(bool sync) {
    fs::path dir = scratch_dir("equal");
    bool ok = true;
    const std::vector<std::size_t> at = {1000, 4000, 8000, 12000, 16000, 20000};
    const std::size_t window = 1000;
    std::vector<double> same, distinct;
    // The call stands before `&& ok`, so it runs even when an earlier step failed; the other way
    // round it would be skipped. The same order is used in the next line and at the end of main.
    ok = equal_key_inserts(dir / "same.mdb", true, sync, at, window, &same) && ok;
    ok = equal_key_inserts(dir / "distinct.mdb", false, sync, at, window, &distinct) && ok;
    std::printf("\nequal keys: one insert statement, us (mean of the %zu inserts before each row count)\n", window);
    std::printf("%6s | %10s %10s\n", "rows", "one Uid", "distinct");
    // A series that broke off has fewer figures than marks, so the places without one print 0.0
    // instead of reading past its end.
    for (std::size_t i = 0; i < at.size(); ++i)
        std::printf("%6s | %10.1f %10.1f\n", label(at[i]).c_str(), i < same.size() ? same[i] : 0.0,
                    i < distinct.size() ? distinct[i] : 0.0);
    // From 4k on the trees have their full depth; what grows after that grows with the equal keys.
    if (same.size() == at.size() && distinct.size() == at.size())
        std::printf("  %s -> %s: one Uid x%.2f, distinct x%.2f\n", label(at[1]).c_str(), label(at.back()).c_str(),
                    same.back() / same[1], distinct.back() / distinct[1]);
    else
        std::printf("  (a run failed: see stderr)\n");

    std::printf("\nmass update: 'update Users set Uid=?' on every row, one statement\n");
    std::printf("%6s | %10s %12s\n", "rows", "seconds", "us per row");
    for (std::size_t n : {std::size_t{1000}, std::size_t{8000}, std::size_t{100000}}) {
        double secs = 0;
        bool run = mass_update(dir / ("update_" + std::to_string(n) + ".mdb"), n, sync, &secs);
        ok = ok && run;
        std::printf("%6s | %10.3f %12.1f%s\n", label(n).c_str(), secs, secs * 1e6 / static_cast<double>(n),
                    run ? "" : "  (failed: see stderr)");
        std::fflush(stdout);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    bool sync = false;
    std::vector<std::size_t> sizes = {1000, 10000, 100000};
    std::size_t lookups = 2000;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--sync") {
            sync = true;
        } else if (a == "--sizes" && i + 1 < argc) {
            sizes.clear();
            std::string s = argv[++i];
            // Cuts the list at its commas: for "500,8000" p is 0 and q is 3, then p is 4 and q is
            // 8, the end of the text. A piece that is empty or not a number becomes 0, and the
            // size loop leaves it out.
            for (std::size_t p = 0; p < s.size();) {
                std::size_t q = s.find(',', p);
                if (q == std::string::npos) q = s.size();
                sizes.push_back(std::strtoull(s.substr(p, q - p).c_str(), nullptr, 10));
                p = q + 1;
            }
        } else if (a == "--lookups" && i + 1 < argc) {
            // At least one lookup, because the mean divides by this number.
            lookups = std::max<std::size_t>(1, std::strtoull(argv[++i], nullptr, 10));
        } else {
            std::fprintf(stderr, "usage: bench_jet [--sync] [--sizes N,N,...] [--lookups N]\n");
            return 64;
        }
    }
    std::error_code ec;
    fs::path dir = fs::temp_directory_path() / ("bench_jet." + std::to_string(::getpid()));
    fs::create_directories(dir, ec);

    std::printf("bench_jet: Users table, our engine through db_execute/db_query beside SQLite %s\n",
                sqlite3_libversion());
    std::printf("fsync: %s on both sides (%s); one statement per change, each its own transaction\n",
                sync ? "on" : "off", sync ? "--sync given" : "give --sync to turn it on");
    std::printf("lookup: '%s' with an index on Uid, %zu random existing names, every field read\n", kLookup,
                lookups);
    std::printf("scan: '%s', every field of every row read, best of 3\n\n", kScan);
    std::printf("%6s | %12s %12s %6s | %10s %10s %6s | %9s %9s %6s\n", "rows", "insert/s", "sqlite", "ratio",
                "lookup us", "sqlite", "ratio", "scan ms", "sqlite", "ratio");

    std::vector<std::pair<std::size_t, std::pair<Figures, Figures>>> all;
    bool ok = true;
    for (std::size_t n : sizes) {
        // A size of 0 cannot be measured: the choice of a row takes a remainder by n.
        if (n == 0) continue;
        Figures j = run_jet(dir / ("jet_" + std::to_string(n) + ".mdb"), n, lookups, sync);
        Figures s = run_sqlite(dir / ("sqlite_" + std::to_string(n) + ".db"), n, lookups, sync);
        ok = ok && j.ok && s.ok;
        std::printf("%6s | %12.0f %12.0f %6.2f | %10.2f %10.2f %6.2f | %9.2f %9.2f %6.2f%s\n", label(n).c_str(),
                    j.insert_per_s, s.insert_per_s, j.insert_per_s / s.insert_per_s, j.lookup_us, s.lookup_us,
                    j.lookup_us / s.lookup_us, j.scan_ms, s.scan_ms, j.scan_ms / s.scan_ms,
                    j.ok && s.ok ? "" : "  (a run failed: see stderr)");
        std::fflush(stdout);
        all.push_back({n, {j, s}});
    }
    durable_update_figures(dir);
    open_time_figures(dir);
    fs::remove_all(dir, ec);
    // What follows needs at least one result: it removes the last character of `within`, which is
    // empty without one.
    if (all.empty()) return 0;

    std::printf("\nratios are ours / SQLite: above 1 means we insert faster, or look up and scan slower\n");
    std::printf("targets (a size whose run failed meets none of them):\n");
    auto ran = [](const std::pair<Figures, Figures>& fs2) { return fs2.first.ok && fs2.second.ok; };
    std::string within;
    bool all_within = true;
    for (const auto& [n, fs2] : all) {
        bool met = ran(fs2) && fs2.first.lookup_us <= 2 * fs2.second.lookup_us;
        all_within = all_within && met;
        within += " " + label(n) + (met ? " met," : ran(fs2) ? " NOT MET," : " NOT MET (run failed),");
    }
    // Each entry ends in a comma, so the last one is taken off: " 1k met, 10k met," loses its
    // final character.
    within.pop_back();
    std::printf("  indexed lookup within 2x SQLite:%s -> %s\n", within.c_str(), all_within ? "met" : "not met");
    if (all.size() >= 2) {
        // First and last in the order given on the command line, not smallest and largest, so the
        // growth check makes sense for sizes listed in rising order.
        const auto& lo = all.front();
        const auto& hi = all.back();
        double growth = hi.second.first.lookup_us / lo.second.first.lookup_us;
        // The quotient of the two logarithms is the growth expected of a tree, whatever the base.
        // From 1k to 100k it is 5/3, about 1.67, so the lookup may take up to 3.33 times as long,
        // where linear growth would be 100 times.
        double logn = std::log(static_cast<double>(hi.first)) / std::log(static_cast<double>(lo.first));
        double linear = static_cast<double>(hi.first) / static_cast<double>(lo.first);
        bool both_ran = ran(lo.second) && ran(hi.second);
        bool met = both_ran && growth <= 2 * logn;
        std::printf("  lookup grows like log n: %s -> %s took x%.2f (log n gives x%.2f, linear x%.0f; met when"
                    " at most x%.2f) -> %s\n",
                    label(lo.first).c_str(), label(hi.first).c_str(), growth, logn, linear, 2 * logn,
                    met ? "met" : both_ran ? "not met" : "not met (run failed)");
    }
    for (const auto& [n, fs2] : all) {
        // The 50 ms goal is set for 100k rows only, so a run without that size prints no line for
        // it.
        if (n != 100000) continue;
        bool met = ran(fs2) && fs2.first.scan_ms <= 50;
        std::printf("  full scan of 100k rows within 50 ms: %.2f ms -> %s\n", fs2.first.scan_ms,
                    met ? "met" : ran(fs2) ? "not met" : "not met (run failed)");
    }
    ok = equal_key_figures(sync) && ok;
    // The exit code tells whether the size table and the equal-key runs worked. A missed target
    // does not change it, and neither does a failure in the durable updates or the opening times,
    // which show only in the output.
    return ok ? 0 : 1;
}
