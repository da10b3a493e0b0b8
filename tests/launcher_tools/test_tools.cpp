// ToolsWindow on a real game folder: the four cleaners, the reset, links that lead out of
// the folder, and the window's shape and drag.
#include "tools_support.h"

using namespace toolstest;

namespace {

// A client with something in every folder the tools touch, and some they must not.
const char* const client_files[] = {
    "WDB/enCN/creaturecache.wdb", "WDB/itemcache.wdb",
    "Interface/AddOns/Bags/Bags.toc", "Interface/AddOns/Bags/Bags.lua", "Interface/FrameXML/Custom.xml",
    "Fonts/FRIZQT__.TTF", "Logs/Sound.log", "Errors/crash.txt",
    "WTF/Config.wtf", "WTF/Account/PLAYER/macros-cache.txt",
    "realmlist.wtf", "Data/zhTW/realmlist.wtf", "Data/enTW/realmlist.wtf", "Data/zhCN/realmlist.wtf",
    "Data/enCN/realmlist.wtf", "Data/enUS/realmlist.wtf",
    "Data/zhCN/patch-zhCN.MPQ", "Screenshots/shot1.jpg",
};

// Every test starts with all of client_files in place before ToolsWindow opens. Each file's
// content names its own path, so expect_only_gone notices a file that was overwritten or swapped
// as well as one that was deleted.
class Tools : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        populate();
        rt::open_window(orvessa::ToolsWindow, false);
        ASSERT_TRUE(seam::is_open(tools_id));
    }
    void populate() {
        for (const char* f : client_files) write_file(g->dir / f, std::string("data of ") + f);
    }
    // Every client file outside `gone` is still there with its content.
    void expect_only_gone(const std::vector<std::string>& gone) {
        for (const char* f : client_files) {
            bool under = false;
            // A file counts as gone when it equals an entry or lies below it; rfind with position
            // 0 is a prefix test. The added slash keeps to whole folder names: "WTF" covers
            // "WTF/Config.wtf", but "Log" would not cover "Logs/Sound.log".
            for (auto& p : gone) under |= std::string(f) == p || std::string(f).rfind(p + "/", 0) == 0;
            if (under) EXPECT_FALSE(g->has(f)) << f << " should be deleted";
            else EXPECT_EQ(g->file(f), std::string("data of ") + f) << f << " should stay";
        }
        // These two are not in client_files, so the loop above does not cover them.
        EXPECT_TRUE(g->has("wow.exe"));
        EXPECT_TRUE(g->has("ravlok.ini"));
    }
    // Demands exactly one box and then empties the record, so each call covers only the presses
    // made since the previous one.
    void expect_box(const char* text) {
        auto boxes = seam::boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(utf8(boxes[0].text), text);
        EXPECT_EQ(boxes[0].style, rt::no_icon);
        ASSERT_TRUE(boxes[0].title.has_value());
        EXPECT_EQ(utf8(*boxes[0].title), "提示");
        seam::clear_boxes();
    }
};

struct Cleaner { const char* button; const char* folder; };
const Cleaner cleaners[] = {
    {"按钮3", "WDB"}, {"按钮1", "Interface"}, {"按钮5", "Fonts"}, {"按钮2", "Logs"},
};

TEST_F(Tools, EachCleanerDeletesItsWholeFolderAndReportsIt) {
    for (const Cleaner& c : cleaners) {
        SCOPED_TRACE(c.button);
        ASSERT_TRUE(seam::click(tools_id, c.button));
        EXPECT_FALSE(fs::exists(g->dir / c.folder));
        expect_only_gone({c.folder});
        expect_box("清除完毕");
        // Pressed again, the folder is no longer there to delete.
        ASSERT_TRUE(seam::click(tools_id, c.button));
        expect_box("清除失败");
        // Puts back the folder just deleted; otherwise the next round's expect_only_gone would
        // find two folders missing where it allows one.
        populate();
    }
}

TEST_F(Tools, ACleanerWhosePathIsNoFolderReportsFailureAndLeavesIt) {
    // The folder has to go first, because a file cannot be created under a name that a directory
    // holds.
    fs::remove_all(g->dir / "Logs");
    write_file(g->dir / "Logs", "a file where the folder should be");
    ASSERT_TRUE(seam::click(tools_id, "按钮2"));
    expect_box("清除失败");
    EXPECT_EQ(g->file("Logs"), "a file where the folder should be");
}

TEST_F(Tools, CleanersAndResetDeleteLinksButNothingTheyLeadTo) {
    fs::path outside = g->root / "outside";
    // These files are the measure of the test: a deletion that followed one of the links would
    // take them.
    write_file(outside / "keep.txt", "not the client's");
    write_file(outside / "deeper" / "keep2.txt", "nor this");
    // The links sit at different places: a folder link directly in a cleaner's folder, one deeper
    // down that only the reset reaches here, and a link to a single file.
    fs::create_directory_symlink(outside, g->dir / "WDB" / "link-to-outside");
    fs::create_directory_symlink(outside, g->dir / "Interface" / "AddOns" / "LinkedAddOn");
    fs::create_symlink(outside / "keep.txt", g->dir / "Logs" / "file-link.log");
    // A cleaner's folder that is itself a link: the link goes, the folder it names stays.
    fs::remove_all(g->dir / "Fonts");
    fs::create_directory_symlink(outside, g->dir / "Fonts");

    ASSERT_TRUE(seam::click(tools_id, "按钮3"));
    expect_box("清除完毕");
    ASSERT_TRUE(seam::click(tools_id, "按钮2"));
    expect_box("清除完毕");
    ASSERT_TRUE(seam::click(tools_id, "按钮5"));
    expect_box("清除完毕");
    // Plain exists() follows a link, so a link left behind whose target was gone would look
    // deleted. symlink_status examines the link itself.
    EXPECT_FALSE(fs::exists(fs::symlink_status(g->dir / "Fonts")));
    // The reset comes last, when WDB and Logs are already gone, so it passes over those and still
    // has the linked add-on under Interface/AddOns to remove.
    ASSERT_TRUE(seam::click(tools_id, "按钮4"));
    EXPECT_EQ(seam::boxes().size(), 0u);

    EXPECT_FALSE(fs::exists(g->dir / "WDB"));
    EXPECT_FALSE(fs::exists(g->dir / "Interface" / "AddOns"));
    EXPECT_EQ(testgame::read_file(outside / "keep.txt"), "not the client's");
    EXPECT_EQ(testgame::read_file(outside / "deeper" / "keep2.txt"), "nor this");
}

TEST_F(Tools, ResetDeletesItsNinePathsSilentlyAndLeavesTheRest) {
    ASSERT_TRUE(seam::click(tools_id, "按钮4"));
    EXPECT_EQ(seam::boxes().size(), 0u);
    // Data/enTW and Data/enCN are not in the list, so their realmlist.wtf must survive, as must
    // patch-zhCN.MPQ beside the one deleted in Data/zhCN.
    expect_only_gone({"WDB", "Interface/AddOns", "Errors", "Logs", "WTF", "realmlist.wtf",
                      "Data/zhCN/realmlist.wtf", "Data/zhTW/realmlist.wtf", "Data/enUS/realmlist.wtf"});
    EXPECT_TRUE(fs::is_directory(g->dir / "Interface")) << "only its AddOns go";
    for (const char* lang : {"zhTW", "enTW", "zhCN", "enCN", "enUS"})
        EXPECT_TRUE(fs::is_directory(g->dir / "Data" / lang)) << "the language folders stay";
    EXPECT_TRUE(seam::is_open(tools_id));
}

TEST_F(Tools, ResetGoesOnPastWhatIsMissing) {
    // Four of the nine paths are taken away beforehand, one of them together with its parent
    // folder, so the reset meets both kinds of gap and must still delete the others.
    fs::remove_all(g->dir / "Data" / "zhCN");
    fs::remove_all(g->dir / "WDB");
    fs::remove_all(g->dir / "Errors");
    fs::remove(g->dir / "realmlist.wtf");
    ASSERT_TRUE(seam::click(tools_id, "按钮4"));
    EXPECT_EQ(seam::boxes().size(), 0u);
    EXPECT_FALSE(g->has("Data/zhTW/realmlist.wtf"));
    EXPECT_FALSE(g->has("Data/enUS/realmlist.wtf"));
    EXPECT_FALSE(g->has("WTF"));
    EXPECT_TRUE(g->has("Data/enCN/realmlist.wtf"));
    EXPECT_TRUE(g->has("Data/enTW/realmlist.wtf"));

    // With none of the nine left, a second reset still shows nothing.
    ASSERT_TRUE(seam::click(tools_id, "按钮4"));
    EXPECT_EQ(seam::boxes().size(), 0u);
    EXPECT_TRUE(g->has("Fonts/FRIZQT__.TTF"));
}

TEST_F(Tools, TheWindowCanBeDraggedByItsPicture) {
    // The same property reads 0 on LatencyWindow, which stays put when dragged.
    EXPECT_EQ(seam::property(tools_id, nullptr, rt::Prop::drag_to_move).number, 1);
    rt::Rect before = seam::geometry(tools_id);
    EXPECT_EQ(before.w, 374);
    EXPECT_EQ(before.h, 292);
    drag_window(orvessa::ToolsWindow, QPoint(300, 150), 40, 25);
    rt::Rect after = seam::geometry(tools_id);
    // The window must follow the pointer exactly: a drag of 40 across and 25 down moves its corner
    // by the same amounts.
    EXPECT_EQ(after.x, before.x + 40);
    EXPECT_EQ(after.y, before.y + 25);
}

}  // namespace
