/*
 * Runs the rt file functions on real files in a temporary folder and checks the outcome on disk
 * through std::filesystem. The rt calls get paths built on gdir(), with either kind of slash and
 * with names in GBK, while the checks reach the same folder through dir with UTF-8 names. Numbered
 * files follow a fixed order: file_open gives a positive number, writes and seeks use it, and
 * file_close ends it before the bytes are compared. The folder deletion tests also keep a second
 * folder beside the one being deleted, whose files must survive.
 */
#include "runtime/services/files.h"

#include "support.h"

namespace svc_test {
namespace {

class Files : public TempFolder {};

TEST_F(Files, WholeFileWriteCreatesAndTruncates) {
    const rt::Text p = gdir() + "\\ravlok.ini";
    ASSERT_TRUE(rt::write_whole_file(p, "[Main]\r\nname=a long first body\r\n"));
    // The second body is shorter on purpose: without truncation the rest of the first would follow
    // "short".
    ASSERT_TRUE(rt::write_whole_file(p, "short"));
    EXPECT_EQ(file_bytes(dir / "ravlok.ini"), "short");
    EXPECT_EQ(rt::read_whole_file(p), "short");
    ASSERT_TRUE(rt::write_whole_file(p, ""));
    EXPECT_EQ(file_bytes(dir / "ravlok.ini"), "");
    // The length 6 is needed because the text starts with a zero byte, where a plain literal would
    // end. The equal read below shows that neither CR LF nor 0x1A is translated or taken as an
    // end.
    const std::string binary("\0\x01\xFF\r\n\x1A", 6);
    ASSERT_TRUE(rt::write_whole_file(p, binary));
    EXPECT_EQ(rt::read_whole_file(p), binary);

    EXPECT_FALSE(rt::write_whole_file(gdir() + "\\missing\\x.txt", "x"));
    EXPECT_FALSE(fs::exists(dir / "missing"));
    // A missing file reads as empty text, just like an empty one; file_present is what tells them
    // apart.
    EXPECT_EQ(rt::read_whole_file(gdir() + "\\none.txt"), "");
}

TEST_F(Files, GbkFileNamesBecomeUtf8) {
    // The name goes in as GBK bytes and has to be found under its UTF-8 spelling, so the
    // conversion happens inside the rt call.
    ASSERT_TRUE(rt::write_whole_file(gdir() + rt::gbk("\\魔兽.txt"), "x"));
    EXPECT_TRUE(fs::exists(dir / "魔兽.txt"));
    EXPECT_TRUE(rt::file_present(gdir() + rt::gbk("/魔兽.txt")));
}

// The realm-file pattern: empty the file, open it, write the line, close it; a second,
// shorter host must leave no tail of the first.
TEST_F(Files, RealmFileRewriteLeavesNoTail) {
    fs::create_directories(dir / "Data" / "zhCN");
    for (const rt::Text host : {"a-very-long-realm-host.example.com", "short.cn"}) {
        for (const char* place : {"\\realmlist.wtf", "\\Data\\zhCN\\realmlist.wtf"}) {
            const rt::Text p = gdir() + place;
            // file_open keeps what a file holds, so this empty write is what clears it. The long
            // host makes a line of 50 bytes and the short one 24; without this step 26 old bytes
            // would remain.
            rt::write_whole_file(p, "");
            int f = rt::file_open(p);
            ASSERT_GT(f, 0);
            EXPECT_TRUE(rt::write_text(f, "SET realmlist \"" + host + "\""));
            rt::file_close(f);
        }
    }
    EXPECT_EQ(file_bytes(dir / "realmlist.wtf"), "SET realmlist \"short.cn\"");
    EXPECT_EQ(file_bytes(dir / "Data" / "zhCN" / "realmlist.wtf"), "SET realmlist \"short.cn\"");
}

TEST_F(Files, NumberedFiles) {
    put_file(dir / "old.txt", "12345");
    int a = rt::file_open(gdir() + "/old.txt");
    int b = rt::file_open(gdir() + "/new.txt");   // created when missing
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    // Both files are open at this point, so their numbers must differ.
    EXPECT_NE(a, b);
    EXPECT_TRUE(fs::exists(dir / "new.txt"));

    // Opened at the start, without truncation.
    EXPECT_TRUE(rt::write_text(a, "AB"));
    rt::file_close(a);
    // Writing began at offset 0 and replaced just "12"; "345" is the untouched rest.
    EXPECT_EQ(file_bytes(dir / "old.txt"), "AB345");

    // The card export pattern: to the end, then a line with the Windows line end.
    EXPECT_TRUE(rt::write_text_line(b, "first"));
    rt::file_close(b);
    int c = rt::file_open(gdir() + "/new.txt");
    ASSERT_GT(c, 0);
    // A reopened file starts at offset 0, so without this seek the next line would overwrite
    // "first".
    rt::seek_to_end(c);
    EXPECT_TRUE(rt::write_text_line(c, rt::gbk("暂无卡号")));
    rt::seek_to_end(c);
    // An empty line still writes its CR LF, which is why the expected bytes end in two line ends.
    EXPECT_TRUE(rt::write_text_line(c, ""));
    rt::file_close(c);
    EXPECT_EQ(file_bytes(dir / "new.txt"), "first\r\n" + rt::gbk("暂无卡号") + "\r\n\r\n");

    // Closed and unknown numbers are refused quietly.
    EXPECT_FALSE(rt::write_text(c, "x"));
    EXPECT_FALSE(rt::write_text_line(12345, "x"));
    // These calls have no result checked here; the byte comparison at the end shows that they left
    // the file alone.
    rt::seek_to_end(-1);
    rt::file_close(c);
    rt::file_close(0);
    EXPECT_EQ(file_bytes(dir / "new.txt"), "first\r\n" + rt::gbk("暂无卡号") + "\r\n\r\n");
}

TEST_F(Files, NumberedOpenFailures) {
    EXPECT_EQ(rt::file_open(gdir() + "\\Data\\enCN\\realmlist.wtf"), 0);   // folder missing
    EXPECT_EQ(rt::file_open(gdir()), 0);                                   // a folder
    EXPECT_EQ(rt::file_open(""), 0);
    // A failed open must not create the folders named in its path.
    EXPECT_FALSE(fs::exists(dir / "Data"));
}

TEST_F(Files, PresenceAndRemoval) {
    put_file(dir / "wow.exe", "MZ");
    fs::create_directory(dir / "WDB");
    EXPECT_TRUE(rt::file_present(gdir() + "/wow.exe"));
    EXPECT_FALSE(rt::file_present(gdir() + "/WDB"));
    EXPECT_FALSE(rt::file_present(gdir() + "/nothing"));
    EXPECT_FALSE(rt::file_present(""));

    EXPECT_TRUE(rt::remove_file(gdir() + "\\wow.exe"));
    EXPECT_FALSE(fs::exists(dir / "wow.exe"));
    EXPECT_FALSE(rt::remove_file(gdir() + "\\wow.exe"));
    // WDB is empty here, so a general remove call would delete it; remove_file has to refuse
    // folders even then.
    EXPECT_FALSE(rt::remove_file(gdir() + "\\WDB"));
    EXPECT_TRUE(fs::is_directory(dir / "WDB"));

    // A link is removed as a link.
    put_file(dir / "target.txt", "keep");
    fs::create_symlink(dir / "target.txt", dir / "link.txt");
    EXPECT_TRUE(rt::remove_file(gdir() + "/link.txt"));
    EXPECT_FALSE(fs::is_symlink(dir / "link.txt"));
    EXPECT_EQ(file_bytes(dir / "target.txt"), "keep");
}

// Adds a game folder to delete from and an outside folder that must stay whole. game is only a
// path until a test puts something in it.
class FolderTree : public TempFolder {
protected:
    void SetUp() override {
        // Must come first, because dir is used right after it.
        TempFolder::SetUp();
        game = dir / "game";
        outside = dir / "outside";
        put_file(outside / "precious.txt", "do not delete");
        put_file(outside / "sub" / "deep.txt", "nor this");
    }
    fs::path game, outside;
};

TEST_F(FolderTree, RemovesNestedContent) {
    put_file(game / "Interface" / "AddOns" / "A" / "a.lua", "x");
    put_file(game / "Interface" / "AddOns" / "B" / "b.toc", "y");
    put_file(game / "Interface" / "top.txt", "z");
    fs::create_directories(game / "Interface" / "empty" / "deeper");
    put_file(game / "Interface" / ".hidden", "h");
    put_file(game / "Fonts" / "f.ttf", "f");

    EXPECT_TRUE(rt::remove_folder_tree(rt::gbk(game.string()) + "\\Interface\\AddOns"));
    EXPECT_FALSE(fs::exists(game / "Interface" / "AddOns"));
    EXPECT_TRUE(fs::exists(game / "Interface" / "top.txt"));

    // What is left covers a plain file, a hidden one and empty folders inside each other; any
    // entry passed over would keep Interface from being removed.
    EXPECT_TRUE(rt::remove_folder_tree(rt::gbk(game.string()) + "\\Interface"));
    EXPECT_FALSE(fs::exists(game / "Interface"));
    EXPECT_TRUE(fs::exists(game / "Fonts" / "f.ttf"));

    // A second press finds nothing to delete.
    EXPECT_FALSE(rt::remove_folder_tree(rt::gbk(game.string()) + "\\Interface"));
    EXPECT_FALSE(rt::remove_folder_tree(""));
}

TEST_F(FolderTree, RefusesWhatIsNotAFolder) {
    put_file(game / "WDB", "a file, not a folder");
    EXPECT_FALSE(rt::remove_folder_tree(rt::gbk(game.string()) + "\\WDB"));
    EXPECT_EQ(file_bytes(game / "WDB"), "a file, not a folder");
}

TEST_F(FolderTree, NeverFollowsLinksInside) {
    put_file(game / "WDB" / "cache.wdb", "c");
    fs::create_directory_symlink(outside, game / "WDB" / "to_outside");
    fs::create_symlink(outside / "precious.txt", game / "WDB" / "file_link");
    fs::create_directories(game / "WDB" / "nested");
    fs::create_directory_symlink(outside / "sub", game / "WDB" / "nested" / "to_sub");
    // The target does not exist, so a check that follows links would report nothing here. The
    // entry has to be removed as a link, or WDB would not be empty at the end.
    fs::create_symlink(dir / "nowhere", game / "WDB" / "dangling");

    EXPECT_TRUE(rt::remove_folder_tree(rt::gbk(game.string()) + "\\WDB"));
    // symlink_status looks at the entry itself, so a leftover link would be noticed even if its
    // target were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(game / "WDB")));
    EXPECT_EQ(file_bytes(outside / "precious.txt"), "do not delete");
    EXPECT_EQ(file_bytes(outside / "sub" / "deep.txt"), "nor this");
}

// A top-level link to a folder: the link goes, the folder it points at stays whole.
TEST_F(FolderTree, TopLevelLinkIsRemovedAsALink) {
    // No put_file call has created game in this test, and a link needs its parent folder.
    fs::create_directories(game);
    fs::create_directory_symlink(outside, game / "Logs");
    EXPECT_TRUE(rt::remove_folder_tree(rt::gbk(game.string()) + "\\Logs"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(game / "Logs")));
    EXPECT_EQ(file_bytes(outside / "precious.txt"), "do not delete");
    EXPECT_EQ(file_bytes(outside / "sub" / "deep.txt"), "nor this");

    // A link to a file is not a folder.
    fs::create_symlink(outside / "precious.txt", game / "Errors");
    // remove_file accepts a link to a file, but remove_folder_tree refuses it and leaves the link
    // in place.
    EXPECT_FALSE(rt::remove_folder_tree(rt::gbk(game.string()) + "\\Errors"));
    EXPECT_TRUE(fs::is_symlink(game / "Errors"));
}

TEST_F(FolderTree, TrailingSeparatorAndGbkNames) {
    put_file(game / "缓存" / "x.txt", "x");
    // A path ending in a separator has an empty last part, yet it must still name the folder
    // before it.
    EXPECT_TRUE(rt::remove_folder_tree(rt::gbk(game.string()) + rt::gbk("\\缓存\\")));
    EXPECT_FALSE(fs::exists(game / "缓存"));
}

}  // namespace
}  // namespace svc_test
