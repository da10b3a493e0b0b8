// Shared bits of the storage tests: temporary folders, the Access-made
// fixtures, and a few shortcuts over the engine.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "jet/engine.h"
#include "storage/bytes.h"
#include "storage/journal.h"

namespace jt {

namespace fs = std::filesystem;

// SHARED_DIR has to be defined as a string by the build, otherwise no file that includes this
// header compiles.
inline fs::path fixtures_dir() { return fs::path(SHARED_DIR) / "fixtures" / "mdb"; }
inline bool have_fixtures() { return fs::is_directory(fixtures_dir()); }

// This is a macro because GTEST_SKIP returns from the function it stands in. Inside a helper it
// would leave only the helper, and the test would run on. Put it in the test body, before the
// first fixture is touched.
#define REQUIRE_FIXTURES()                                                                        \
    do {                                                                                          \
        if (!jt::have_fixtures())                                                                 \
            GTEST_SKIP() << "fixture folder " << jt::fixtures_dir().string() << " is not present"; \
    } while (0)

// A folder under the system temp folder, removed with everything in it.
class TempDir {
public:
    // The name joins a clock stamp, a random number and a per-process counter, so folders stay
    // apart both within one run and between test processes running side by side.
    TempDir() {
        static std::atomic<int> n{0};
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        std::random_device rd;
        path_ = fs::temp_directory_path() /
                ("jet_storage_" + std::to_string(stamp) + "_" + std::to_string(rd()) + "_" + std::to_string(n++));
        fs::create_directories(path_);
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor. Declare
    // the TempDir before any database opened in it: locals die in reverse order, so the files are
    // closed before the folder goes.
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // A copy would remove the same folder a second time, while the first owner still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// Returns the path of the copy. Copying the same name again into one folder replaces the earlier
// copy, changes included.
inline std::string copy_fixture(const TempDir& dir, const std::string& name) {
    std::string to = dir.file(name);
    fs::copy_file(fixtures_dir() / name, to, fs::copy_options::overwrite_existing);
    // The fixtures are read-only; the copy is ours to change.
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    return to;
}

// Binary mode keeps the bytes exact, which the before-and-after comparisons rely on. A file that
// cannot be opened gives an empty string, not an error.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::u16string u16(const std::string& s) { return jet::storage::utf8_to_utf16(s); }
inline std::string u8(const std::u16string& s) { return jet::storage::utf16_to_utf8(s); }

// A failed open is recorded as a test failure but does not stop the test: the caller gets null and
// must check it before use if it wants to go on.
inline std::unique_ptr<jet::Database> open_db(const std::string& path, const std::u16string& pw = u"",
                                              bool sync = false) {
    std::string err;
    jet::OpenOptions o;
    o.sync = sync;
    auto db = jet::Database::open(path, pw, o, &err);
    EXPECT_TRUE(db) << err;
    return db;
}

inline jet::Value txt(const std::string& s) { return jet::Value::of_text(u16(s)); }
inline jet::Value num(int64_t v) { return jet::Value::integer(v); }
inline jet::Value null() { return jet::Value::null(); }

// Every row of a table keyed by row id.
inline std::map<jet::RowId, jet::Row> all_rows(jet::Table* t) {
    std::map<jet::RowId, jet::Row> out;
    std::string err;
    bool ok = t->scan(
        [&](jet::RowId id, const jet::Row& r) {
            out[id] = r;
            return true;
        },
        &err);
    // A scan that stops early fails the test here, yet the rows gathered so far are still
    // returned.
    EXPECT_TRUE(ok) << err;
    return out;
}

// Text is quoted so that 'NULL' and '5' differ from a null and the integer 5. Bytes show only
// their length, so two values of equal size look the same.
inline std::string show(const jet::Value& v) {
    switch (v.kind) {
    case jet::Value::Kind::Null: return "NULL";
    case jet::Value::Kind::Int: return std::to_string(v.i);
    case jet::Value::Kind::Real: return std::to_string(v.d);
    case jet::Value::Kind::Text: return "'" + u8(v.text) + "'";
    case jet::Value::Kind::Bytes: return "<" + std::to_string(v.bytes.size()) + " bytes>";
    }
    return "?";
}

// Runs one change as its own statement.
template <class F>
bool statement(jet::Database& db, F&& change, std::string* err) {
    // The change must return false and fill *err itself when it fails; everything it did is then
    // rolled back. If begin fails there is nothing to undo, so no rollback follows.
    if (!db.begin(err)) return false;
    if (!change()) {
        db.rollback();
        return false;
    }
    return db.commit(err);
}

// A new file in `dir` with the server's account tables, without a password;
// Users has a non-unique index on Uid.
inline std::string new_account_file(const TempDir& dir, const std::string& name = "accounts.mdb") {
    std::string p = dir.file(name);
    std::string err;
    EXPECT_TRUE(jet::create_database(p, u"", jet::account_tables(), &err)) << err;
    return p;
}

// Whether the journal beside the file says a statement may be half written.
inline bool hot_journal(const std::string& db) {
    jet::storage::JournalState js;
    std::string err;
    EXPECT_TRUE(jet::storage::read_journal_state(db + "-journal", &js, &err)) << err;
    return js.hot;
}

// Works on the path, not on an open database, so it sees what has reached the file. Each problem
// goes on its own line of the failure message.
inline ::testing::AssertionResult verified(const std::string& path, const std::u16string& pw = u"") {
    auto problems = jet::verify_file(path, pw);
    if (problems.empty()) return ::testing::AssertionSuccess();
    auto r = ::testing::AssertionFailure() << "verifier found " << problems.size() << " problem(s):";
    for (const auto& p : problems) r << "\n  " << p;
    return r;
}

}  // namespace jt
