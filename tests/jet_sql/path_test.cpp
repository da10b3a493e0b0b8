// Database files in folders whose names are not ASCII, as an operator's folders
// on a Chinese system are: through the engine (UTF-8 names) and through the
// server's operations (GBK names).
#include "support.h"

#include <jet/engine.h>

using jsql::TempDir;

namespace {

namespace fs = std::filesystem;

// The folder name holds a space as well as Chinese characters. Both names are char8_t literals, so
// fs::path reads them as UTF-8 whatever the locale of the machine.
const char8_t* const kFolder = u8"账号数据 服务器";
const char8_t* const kFile = u8"服务器数据.mdb";

// The engine takes names as std::string while u8string() gives char8_t, so the bytes are copied
// over unchanged.
std::string utf8(const fs::path& p) {
    std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

// The folder holds the database under its own name, and whatever the engine
// keeps beside it (its journal) under names that start with it.
::testing::AssertionResult holds_the_file(const fs::path& dir) {
    // Names are compared as UTF-8 bytes. The database name plus a suffix passes as a companion
    // file; a name written in the wrong encoding fails the prefix test and is reported.
    std::string want = utf8(kFile);
    bool found = false;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string name = utf8(e.path().filename());
        if (name == want) found = true;
        else if (name.compare(0, want.size(), want) != 0)
            return ::testing::AssertionFailure() << "unexpected name in the folder: " << name;
    }
    if (!found) return ::testing::AssertionFailure() << "no " << want << " in the folder";
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(NonAsciiPaths, EngineCreatesWritesAndReopens) {
    TempDir tmp;
    fs::path dir = tmp.path() / kFolder;
    fs::create_directory(dir);
    std::string file = utf8(dir / kFile);
    std::string err;
    ASSERT_TRUE(jet::create_database(file, u"pw", jet::account_tables(), &err)) << err;
    // A second create must refuse the existing file; the steps below go on with the first one.
    EXPECT_FALSE(jet::create_database(file, u"pw", jet::account_tables(), &err)) << "made twice";
    {
        // The inner scope destroys the connection before the folder is listed and the file is
        // opened again, so the rows counted later do not come from this object.
        jet::OpenOptions opts;
        auto db = jet::Database::open(file, u"pw", opts, &err);
        ASSERT_TRUE(db) << err;
        jet::Table* users = db->table("Users");
        ASSERT_TRUE(users);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(db->begin(&err)) << err;
            jet::RowId id = 0;
            // The rows get the texts AB0, AB1 and AB2; the leading null leaves the key to the
            // engine.
            ASSERT_TRUE(users->insert({jet::Value::null(), jet::Value::of_text(u"AB" + std::u16string(1, u'0' + i)),
                                       jet::Value::of_text(u"密码"), jet::Value::null(), jet::Value::integer(i)},
                                      &id, &err))
                << err;
            ASSERT_TRUE(db->commit(&err)) << err;
        }
    }
    EXPECT_TRUE(holds_the_file(dir));
    jet::OpenOptions opts;
    auto db = jet::Database::open(file, u"pw", opts, &err);
    ASSERT_TRUE(db) << err;
    EXPECT_EQ(3u, db->table("Users")->row_count());
    // Let go of the file before verify_file opens it by name.
    db.reset();
    EXPECT_TRUE(jet::verify_file(file, u"pw").empty());
    EXPECT_FALSE(jet::Database::open(utf8(dir / u8"别的.mdb"), u"pw", opts, &err)) << "opened a missing file";
}

TEST(NonAsciiPaths, ServerOperationsTakeGbkNames) {
    TempDir tmp;
    fs::path dir = tmp.path() / kFolder;
    fs::create_directory(dir);
    std::string file = utf8(dir / kFile);
    std::string err;
    ASSERT_TRUE(jet::create_database(file, u"", jet::account_tables(), &err)) << err;
    jet::Text name;
    // The server's operations expect GBK, so the UTF-8 path is converted first; the folder check
    // below shows that the name led back to the same file.
    ASSERT_TRUE(jet::gbk_from_utf8(file, &name));
    jet::ExternalDatabase db;
    db.sync = false;
    ASSERT_TRUE(jet::db_open_mdb(db, name, "")) << jet::db_last_error(db);
    ASSERT_TRUE(jet::db_execute(db, "insert into Users(Uid,Pwd,Qq,Uday) values(?,?,?,?)", {"414243", "50", "51", "7"}));
    jet::RecordSet rs = jet::db_query(db, "select * from Users where Uid=?", {"414243"});
    jet::db_move_first(db, rs);
    EXPECT_FALSE(jet::db_is_past_last(db, rs));
    EXPECT_EQ("7", jet::db_read_field(db, rs, "Uday"));
    jet::db_close_recordset(db, rs);
    jet::db_close(db);
    EXPECT_TRUE(holds_the_file(dir));

    jet::Text missing;
    ASSERT_TRUE(jet::gbk_from_utf8(utf8(dir / u8"别的.mdb"), &missing));
    EXPECT_FALSE(jet::db_open_mdb(db, missing, ""));
    // This looks for the right name; the folder check after it would also catch a file made under
    // a garbled one.
    EXPECT_FALSE(fs::exists(dir / u8"别的.mdb")) << "opening a missing file made one";
    EXPECT_TRUE(holds_the_file(dir));
}
