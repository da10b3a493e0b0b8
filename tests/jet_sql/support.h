// Shared helpers of the database operation tests: temporary folders, files made
// by the jetdb tool, GBK literals and the server's query pattern.
#pragma once

#include <gtest/gtest.h>
#include <jet/ops.h>
#include <peers.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace jsql {

namespace fs = std::filesystem;

inline fs::path fixture_dir() { return fs::path(SHARED_DIR) / "fixtures" / "mdb"; }

#define FIXTURE_REQUIRE(name)                                                                  \
    do {                                                                                       \
        if (!std::filesystem::exists(jsql::fixture_dir() / (name)))                            \
            GTEST_SKIP() << "fixture " << (name) << " not found under " << jsql::fixture_dir(); \
    } while (0)

class TempDir {
public:
    TempDir() {
#ifdef _WIN32
        std::random_device rd;
        for (int tries = 0; tries < 100 && path_.empty(); ++tries) {
            fs::path p = fs::temp_directory_path() / ("jet_sql." + std::to_string(rd()));
            std::error_code ec;
            if (fs::create_directory(p, ec)) path_ = p;
        }
#else
        std::string tmpl = (fs::temp_directory_path() / "jet_sql.XXXXXX").string();
        if (::mkdtemp(tmpl.data())) path_ = tmpl;
#endif
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

inline std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// UTF-8 literal to the GBK text the server holds.
inline jet::Text gbk(const std::string& utf8) {
    jet::Text out;
    EXPECT_TRUE(jet::gbk_from_utf8(utf8, &out)) << utf8;
    return out;
}

// The jetdb tool as a child process; the password goes through the environment.
inline peers::RunResult jetdb(const std::vector<std::string>& args, const std::string& password = "") {
#ifdef _WIN32
    ::_putenv_s("JETDB_PASSWORD", password.c_str());
#else
    ::setenv("JETDB_PASSWORD", password.c_str(), 1);
#endif
    std::vector<std::string> argv = {JETDB_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return peers::run(argv, 120);
}

using Record = std::map<std::string, std::string>;

// "list every row" as the server does it: query, first, test, read by name, next, close.
inline std::vector<Record> rows(jet::ExternalDatabase& db, const std::string& statement,
                                const std::vector<jet::Text>& params = {},
                                const std::vector<std::string>& fields = {"Id", "Uid", "Pwd", "Qq", "Uday"}) {
    std::vector<Record> out;
    jet::RecordSet rs = jet::db_query(db, statement, params);
    jet::db_move_first(db, rs);
    if (!jet::db_is_before_first(db, rs) && !jet::db_is_past_last(db, rs)) {
        while (!jet::db_is_past_last(db, rs)) {
            Record r;
            for (const auto& f : fields) r[f] = jet::db_read_field(db, rs, f);
            out.push_back(std::move(r));
            jet::db_move_next(db, rs);
        }
    }
    jet::db_close_recordset(db, rs);
    return out;
}

// "test for a row".
inline bool has_row(jet::ExternalDatabase& db, const std::string& statement, const std::vector<jet::Text>& params) {
    jet::RecordSet rs = jet::db_query(db, statement, params);
    jet::db_move_first(db, rs);
    bool before = jet::db_is_before_first(db, rs), past = jet::db_is_past_last(db, rs);
    EXPECT_EQ(before, past) << "the two tests disagree on " << statement;
    jet::db_close_recordset(db, rs);
    return !before && !past;
}

// "read one value": a read of the current row at once, neither move nor test.
inline std::string first_value(jet::ExternalDatabase& db, const std::string& statement,
                               const std::vector<jet::Text>& params, const std::string& field) {
    jet::RecordSet rs = jet::db_query(db, statement, params);
    std::string v = jet::db_read_field(db, rs, field);
    jet::db_close_recordset(db, rs);
    return v;
}

}  // namespace jsql
