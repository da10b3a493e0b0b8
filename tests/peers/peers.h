// Independent readers of .mdb files, for tests that check what our engine writes.
//
// Two peers: mdbtools (Debian package, the mdb-* programs) and the npm package
// mdb-reader@3 (installed into tests/peers/node_modules by install.sh, driven by
// mdb_dump.mjs). All of them run as child processes with argument vectors, never
// through a shell.
//
// How to use from a test folder:
//   target_link_libraries(my_tests PRIVATE peers GTest::gtest_main)
//   gtest_discover_tests(my_tests PROPERTIES FIXTURES_REQUIRED peers)
//     (or set_tests_properties(T PROPERTIES FIXTURES_REQUIRED peers) for add_test)
// FIXTURES_REQUIRED peers makes ctest run the "peers_install" test first, which
// installs mdb-reader on a fresh clone. In each test that needs the peers, start with
//   PEERS_REQUIRE();          // both peers, or
//   MDBTOOLS_REQUIRE(); MDBREADER_REQUIRE();
// so that a missing tool skips the test with its reason instead of passing silently.
//
// The peers run on Linux only. On Windows PEERS_REQUIRE() does not end the test: it
// runs its own engine checks, and every comparison with a peer sits behind
//   if (PEERS_COMPARE()) { ... }    or, in a helper,   if (!PEERS_COMPARE()) return;
// which is false there and marks the test skipped ("engine checked, peers skipped: …")
// without leaving it, so an engine assertion before or after still fails the test.
// On Linux PEERS_COMPARE() is true. Tests that only compare peer output use
// PEERS_ONLY_REQUIRE(), MDBTOOLS_REQUIRE() or MDBREADER_REQUIRE(), which skip the
// whole test wherever the peer is missing.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace peers {

// Result of one child process.
struct RunResult {
    bool started = false;     // false: could not be run at all (see error)
    bool timed_out = false;
    int exit_code = -1;       // -1 when killed by a signal or not started
    std::string out, err, error;
    bool ok() const { return started && !timed_out && exit_code == 0; }
};
// Runs argv[0] (looked up in PATH) with the given arguments; stdin is /dev/null.
RunResult run(const std::vector<std::string>& argv, int timeout_seconds = 120);

bool mdbtools_available(std::string* why);
bool mdbreader_available(std::string* why);
bool peers_available(std::string* why);   // both of the above
// True the first time it is asked about this test (a gtest TestInfo), so that the
// skip note is given once per test however many comparisons it leaves out.
bool first_note_for(const void* test);

// ---- mdb-reader -------------------------------------------------------------
// One cell as mdb-reader gives it: dates as ISO text, buffers as hex, numbers
// in their JSON spelling ("35", "-5", "1.5"), booleans "true"/"false".
struct PeerCell {
    enum class Kind { Null, Bool, Number, String } kind = Kind::Null;
    std::string text;
    bool is_null() const { return kind == Kind::Null; }
    bool operator==(const PeerCell&) const = default;
};
struct PeerColumn {
    std::string name, type;   // type as mdb-reader names it: "long", "text", "datetime", …
    int size = 0;
    bool fixed_length = false, nullable = false, auto_long = false;
};
struct PeerTable {
    std::vector<std::string> columns;
    std::vector<PeerColumn> column_info;
    long row_count = -1;                       // the table definition's count
    std::vector<std::vector<PeerCell>> rows;   // what a scan finds, in storage order
};
struct PeerDump {
    bool ok = false;
    std::string error;                      // why not, when !ok
    std::optional<std::string> password;    // nullopt: none stored
    std::optional<std::string> creation_date;
    int sort_order = -1, sort_version = -1;
    std::vector<std::string> table_names;   // in the order mdb-reader lists them
    std::map<std::string, PeerTable> tables;
};
PeerDump mdbreader_dump(const std::string& path, bool with_system_tables = false);
// One table of a large file, row by row in storage order: each row is one text,
// its cells joined by tabs, null as \N, numbers in their JSON spelling. *row_count
// gets the table definition's count. False with *err set when mdb-reader fails.
// For tables whose texts hold no tabs or line ends.
bool mdbreader_lines(const std::string& path, const std::string& table,
                     const std::function<void(std::string_view)>& per_row, long* row_count, std::string* err,
                     int timeout_seconds = 600);

// ---- mdbtools -----------------------------------------------------------------
// Every function returns an empty text or -1 on failure and puts the reason in *err.
std::string mdbtools_ver(const std::string& path, std::string* err = nullptr);        // "JET4"
std::vector<std::string> mdbtools_tables(const std::string& path, std::string* err = nullptr);
// CSV with a header line; dates as "%Y-%m-%d %H:%M:%S".
std::string mdbtools_export(const std::string& path, const std::string& table, std::string* err = nullptr);
int mdbtools_count(const std::string& path, const std::string& table, std::string* err = nullptr);
// Rows a table scan finds (mdb-json prints one line per row).
int mdbtools_json_rows(const std::string& path, const std::string& table, std::string* err = nullptr);
std::string mdbtools_json(const std::string& path, const std::string& table, std::string* err = nullptr);
// `mdb-schema FILE postgres`, or of one table when table is not empty.
std::string mdbtools_schema(const std::string& path, const std::string& table = {}, std::string* err = nullptr);

}  // namespace peers

#define PEERS_SKIP_UNLESS_(fn)                                   \
    do {                                                         \
        std::string peers_why_;                                  \
        if (!peers::fn(&peers_why_)) GTEST_SKIP() << peers_why_; \
    } while (0)
#define PEERS_ONLY_REQUIRE() PEERS_SKIP_UNLESS_(peers_available)
#ifdef _WIN32
// GTEST_SKIP() inside a lambda returns from the lambda only: the skip is recorded and
// the test goes on.
#define PEERS_NOTE_SKIPPED_()                                                                      \
    [] {                                                                                           \
        std::string peers_why_;                                                                    \
        if (!peers::peers_available(&peers_why_) &&                                                \
            peers::first_note_for(::testing::UnitTest::GetInstance()->current_test_info()))        \
            GTEST_SKIP() << "engine checked, peers skipped: " << peers_why_;                       \
    }()
#define PEERS_REQUIRE() PEERS_NOTE_SKIPPED_()
#define PEERS_COMPARE() (PEERS_NOTE_SKIPPED_(), false)
#else
#define PEERS_REQUIRE() PEERS_SKIP_UNLESS_(peers_available)
#define PEERS_COMPARE() true
#endif
#define MDBTOOLS_REQUIRE() PEERS_SKIP_UNLESS_(mdbtools_available)
#define MDBREADER_REQUIRE() PEERS_SKIP_UNLESS_(mdbreader_available)
