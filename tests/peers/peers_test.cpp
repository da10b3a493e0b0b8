// The peers themselves, on the Access-made sample files: if these fail, every test
// that relies on the peers would prove nothing.
#include "peers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// SHARED_DIR has to be a string macro set by the build, since nothing here defines it.
std::string fixture(const std::string& name) { return std::string(SHARED_DIR) + "/fixtures/mdb/" + name; }

// GTEST_SKIP returns from the function it stands in, so this macro belongs directly in a test
// body; in a helper it would leave only the helper.
#define FIXTURE_REQUIRE(name)                                                                     \
    do {                                                                                          \
        if (!fs::exists(fixture(name))) GTEST_SKIP() << "sample files not found: " << fixture(name); \
    } while (0)

// Owns one scratch folder for the length of a scope; dir is empty when the folder could not be
// made.
struct TempDir {
    fs::path dir;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "peers_test_XXXXXX").string();
        // mkdtemp writes the chosen name over the XXXXXX in t itself, so t must be a writable
        // buffer and is read only after the call.
        dir = mkdtemp(t.data()) ? fs::path(t) : fs::path();
    }
    ~TempDir() {
        std::error_code ec;
        // The overload with ec reports file system errors without throwing, which a destructor
        // must not do. An empty dir removes nothing.
        fs::remove_all(dir, ec);
    }
};

TEST(PeersRun, ReportsMissingProgramsFailuresAndTimeouts) {
    auto missing = peers::run({"no-such-program-for-peers"});
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.ok());

    // One child gives output, error text and a non-zero code together, so swapped or merged
    // streams would show up in the exact comparisons.
    auto failing = peers::run({"sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_TRUE(failing.started);
    EXPECT_EQ(failing.exit_code, 3);
    EXPECT_EQ(failing.out, "out\n");
    EXPECT_EQ(failing.err, "err\n");

    // The limit of 1 second is far below the sleep of 30, so a run that ignored it would end
    // normally with timed_out false.
    auto slow = peers::run({"sleep", "30"}, 1);
    EXPECT_TRUE(slow.timed_out);
    EXPECT_FALSE(slow.ok());
}

TEST(PeersRun, PassesArgumentsWithoutAShell) {
    // a path full of shell syntax must arrive as one argument, unchanged
    auto r = peers::run({"printf", "%s|", "a b", "$(echo x);`id`", "'\""});
    // printf repeats its format for each remaining argument, so every argument that arrives ends
    // in one bar. Splitting "a b" would give "a|b|" instead of "a b|".
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.out, "a b|$(echo x);`id`|'\"|");
}

TEST(PeersMdbReader, SeesPasswordTablesAndRows) {
    MDBREADER_REQUIRE();
    FIXTURE_REQUIRE("V2000_with-password.mdb");
    auto d = peers::mdbreader_dump(fixture("V2000_with-password.mdb"));
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_TRUE(d.password.has_value());
    EXPECT_EQ(*d.password, "password");
    ASSERT_EQ(d.table_names, std::vector<std::string>{"Table1"});
    // operator[] adds an empty table when the name is absent, so a wrong name shows up as failed
    // checks below, not as an exception.
    const auto& t = d.tables["Table1"];
    EXPECT_EQ(t.columns, (std::vector<std::string>{"ID", "Data"}));
    ASSERT_EQ(t.column_info.size(), 2u);
    EXPECT_EQ(t.column_info[0].type, "long");
    EXPECT_TRUE(t.column_info[0].auto_long);
    EXPECT_EQ(t.column_info[1].type, "text");
    EXPECT_EQ(t.column_info[1].size, 510);
    EXPECT_EQ(t.row_count, 3);
    // Must stay an ASSERT, because rows[2] below is read without a bounds check.
    ASSERT_EQ(t.rows.size(), 3u);
    // The kind takes part in the comparison: a String cell holding "3" would not equal this Number
    // cell.
    EXPECT_EQ(t.rows[2][0], (peers::PeerCell{peers::PeerCell::Kind::Number, "3"}));
    EXPECT_EQ(t.rows[2][1], (peers::PeerCell{peers::PeerCell::Kind::String, "Three"}));
}

TEST(PeersMdbReader, DatesAsIsoTextAndNonAsciiText) {
    MDBREADER_REQUIRE();
    FIXTURE_REQUIRE("DateTestDatabase.mdb");
    FIXTURE_REQUIRE("testUnicodeCompV2003.mdb");
    auto d = peers::mdbreader_dump(fixture("DateTestDatabase.mdb"));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_FALSE(d.password.has_value());
    const auto& t = d.tables["DateTest"];
    ASSERT_GE(t.rows.size(), 2u);
    EXPECT_EQ(t.rows[1][1].text, "9999-01-01T00:00:00.000Z");

    auto u = peers::mdbreader_dump(fixture("testUnicodeCompV2003.mdb"));
    ASSERT_TRUE(u.ok) << u.error;
    // The byte search cannot hit the middle of another character, since UTF-8 continuation bytes
    // lie in 0x80 to 0xBF. U+0414, for example, is D0 94.
    bool cyrillic = false;
    for (const auto& row : u.tables["Table"].rows)
        for (const auto& c : row)
            if (c.text.find("\xD0") != std::string::npos) cyrillic = true;  // UTF-8 lead byte of U+04xx
    EXPECT_TRUE(cyrillic);
}

TEST(PeersMdbTools, VersionTablesCountsSchemaExport) {
    MDBTOOLS_REQUIRE();
    FIXTURE_REQUIRE("V2000_with-password.mdb");
    FIXTURE_REQUIRE("testUnicodeCompV2003.mdb");
    std::string f = fixture("V2000_with-password.mdb");
    std::string err;
    EXPECT_EQ(peers::mdbtools_ver(f, &err), "JET4") << err;
    EXPECT_EQ(peers::mdbtools_tables(f, &err), std::vector<std::string>{"Table1"}) << err;
    EXPECT_EQ(peers::mdbtools_count(f, "Table1", &err), 3) << err;
    EXPECT_EQ(peers::mdbtools_json_rows(f, "Table1", &err), 3) << err;
    std::string schema = peers::mdbtools_schema(f, {}, &err);
    EXPECT_NE(schema.find("\"id\"\t\t\tSERIAL"), std::string::npos) << schema;
    std::string csv = peers::mdbtools_export(f, "Table1", &err);
    EXPECT_EQ(csv, "ID,Data\n1,\"One\"\n2,\"Two\"\n3,\"Three\"\n");
    // a value with line breaks: mdb-json still gives one line per row
    EXPECT_EQ(peers::mdbtools_json_rows(fixture("testUnicodeCompV2003.mdb"), "Table", &err), 8) << err;
}

TEST(PeersBadInput, MissingAndGarbageFilesFailWithAReason) {
    TempDir tmp;
    // With an empty dir the paths below would be relative and the garbage file would land in the
    // working directory.
    ASSERT_FALSE(tmp.dir.empty());
    std::string garbage = (tmp.dir / "garbage.mdb").string();
    {
        // The inner scope closes the stream, so all 8192 bytes are written out before a peer opens
        // the file.
        std::ofstream o(garbage, std::ios::binary);
        // 7 is odd, so i * 7 runs through all 256 byte values before it repeats: 0, 7, 14 and so
        // on, 32 rounds in all.
        for (int i = 0; i < 8192; ++i) o.put(char(i * 7));
    }
    std::string missing = (tmp.dir / "missing.mdb").string();
    std::string why;
    if (peers::mdbreader_available(&why)) {
        for (const auto& f : {garbage, missing}) {
            auto d = peers::mdbreader_dump(f);
            EXPECT_FALSE(d.ok) << f;
            EXPECT_FALSE(d.error.empty());
        }
    }
    if (peers::mdbtools_available(&why)) {
        for (const auto& f : {garbage, missing}) {
            std::string err;
            EXPECT_EQ(peers::mdbtools_count(f, "Table1", &err), -1) << f;
            EXPECT_FALSE(err.empty());
        }
    }
    // The skip comes last so that a machine with just one of the peers still runs the checks for
    // that one.
    if (!peers::peers_available(&why)) GTEST_SKIP() << why;
}

}  // namespace
