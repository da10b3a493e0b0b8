// LauncherWindow: captions from the realm table, a realm press and its six files, the start button.
#include <gtest/gtest.h>

#include <QTimer>

#include "game_folder.h"
#include "later.h"
#include "launcher/launcher.h"
#include "runtime/ui/ui_seam.h"

using namespace testgame;
namespace seam = rt::seam;

namespace orvessa {
// Declared by hand so that StatusBands can feed it chosen numbers directly; the parameter types
// must match the definition or the test will not link.
void show_status(int c);
}

namespace {

constexpr rt::WindowId launcher_id = 0x52010010;

// Opens the launcher window on its own, without the start-up sequence, so the config file and the
// globals that sequence would prepare are set up here by hand.
class Realms : public ::testing::Test {
protected:
    // Order matters: the ini must be on disk before the window opens, because the captions are
    // taken from it then and later edits do not reach them.
    void SetUp() override {
        seam::reset();
        seam::set_default_box_answer(0);
        g = std::make_unique<GameFolder>("realms-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        write_file(g->dir / "ravlok.ini", ravlok_ini("1.1", "", 100, rt::gbk("魔兽")));
        orvessa::init_launcher_globals();
        rt::open_window(orvessa::LauncherWindow, false);
    }
    // The game folder goes last, after the window state and the globals that were set up on top of
    // it.
    void TearDown() override {
        seam::reset();
        orvessa::release_launcher_globals();
        g.reset();
    }
    // Returns the raw GBK bytes, so callers either compare with rt::gbk(...) or convert with
    // rt::utf8_of first.
    std::string caption(const char* label) { return seam::property(launcher_id, label, rt::Prop::caption).text; }
    void press(const char* label) { seam::press(launcher_id, label); }
    std::unique_ptr<GameFolder> g;
};

TEST_F(Realms, CaptionsTitleAndPageFollowTheRealmTable) {
    // Label numbers and realm numbers run differently, and realms 2 and 4 have no row: 透明标签2 must
    // read 第3区.
    const std::pair<const char*, int> table[] = {
        {"透明标签1", 1}, {"透明标签2", 3}, {"透明标签3", 5}, {"透明标签4", 6},
        {"透明标签5", 7}, {"透明标签10", 8}, {"透明标签9", 9}, {"透明标签11", 10},
    };
    for (auto& [label, n] : table) EXPECT_EQ(caption(label), rt::gbk("第" + std::to_string(n) + "区")) << label;
    EXPECT_EQ(seam::property(launcher_id, nullptr, rt::Prop::title).text, rt::gbk("魔兽"));
    EXPECT_EQ(seam::property(launcher_id, "超文本浏览框1", rt::Prop::page_address).text, "about:blank");
    EXPECT_EQ(caption("透明标签7"), "");
}

TEST_F(Realms, EachLabelRunsItsRealmAndWritesSixByteExactFiles) {
    // The number is the realm whose host gets written, which mostly differs from the one in the
    // caption: 透明标签1 reads 第1区 but writes realm 3, 127.0.0.103. Do not align this table with the
    // caption table.
    const std::pair<const char*, int> runs[] = {
        {"透明标签1", 3}, {"透明标签2", 5}, {"透明标签3", 6}, {"透明标签4", 7},
        {"透明标签5", 8}, {"透明标签10", 9}, {"透明标签9", 1}, {"透明标签11", 10},
    };
    for (auto& [label, n] : runs) {
        seam::clear_boxes();
        press(label);
        std::string want = "SET realmlist \"127.0.0." + std::to_string(100 + n) + "\"";
        // The whole content is compared, so even a trailing newline would fail.
        for (const char* f : realm_files) EXPECT_EQ(g->file(f), want) << label << " " << f;
        // ASSERT, because the next line indexes the first box.
        ASSERT_EQ(seam::boxes().size(), 1u);
        EXPECT_EQ(rt::utf8_of(seam::boxes()[0].text), "已选中区域，请点下方进入游戏!");
        EXPECT_EQ(rt::utf8_of(caption("透明标签7")), "畅通") << "loopback answers at once";
    }
}

TEST_F(Realms, DisabledRealmShowsSevenBoxesDestroysTheWindowAndWritesNothing) {
    std::string ini = ravlok_ini("1.1", "", 100);
    // 透明标签4 runs realm 7, and "07" in place of "7" is enough to disable it, although the two are
    // equal as numbers. The edit comes after the window opened, so the press itself must read the
    // file.
    ini.replace(ini.find("Server7=7"), 9, "Server7=07");
    write_file(g->dir / "ravlok.ini", ini);
    press("透明标签4");
    auto boxes = seam::boxes();
    ASSERT_EQ(boxes.size(), 7u);
    // Starts at 1: the first of the seven boxes is counted but its text is not checked.
    for (size_t i = 1; i < 7; ++i) {
        EXPECT_EQ(rt::utf8_of(boxes[i].text), "登陆器出现错误！");
        EXPECT_EQ(boxes[i].style, rt::error_icon);
        EXPECT_EQ(rt::utf8_of(*boxes[i].title), "错误提示");
    }
    EXPECT_FALSE(seam::is_open(launcher_id));
    for (const char* f : realm_files) EXPECT_FALSE(g->has(f)) << f;
}

TEST_F(Realms, StatusBands) {
    // Row order is part of the test. Starting at -1 makes 0 change the word, and 100 and 800 pass
    // only because 99 and 799 ran just before them.
    const std::pair<int, const char*> bands[] = {
        {-1, "维护"}, {0, "畅通"}, {99, "畅通"}, {100, "畅通"}, {101, "繁忙"},
        {799, "繁忙"}, {800, "繁忙"}, {801, "爆满"}, {5000, "爆满"},
    };
    // 100 and 800 fall in no band: the word stays what it was (here the row before)
    for (auto& [c, word] : bands) {
        orvessa::show_status(c);
        EXPECT_EQ(rt::utf8_of(caption("透明标签7")), word) << c;
    }
}

TEST_F(Realms, ShorterHostLeavesNoTailAndEmptyHostGivesSixteenBytes) {
    std::string ini = ravlok_ini("1.1", "", 100);
    // The 20 is the length of the text searched for, 9 for the key and 11 for the address; a wrong
    // count would leave part of the old host behind or eat the line end.
    ini.replace(ini.find("ServerD3=127.0.0.103"), 20, "ServerD3=a-realm-host-whose-first-label-is-longer-than-sixty-three-characters-allowed.example");
    write_file(g->dir / "ravlok.ini", ini);
    press("透明标签1");
    EXPECT_EQ(g->file("realmlist.wtf"), "SET realmlist \"a-realm-host-whose-first-label-is-longer-than-sixty-three-characters-allowed.example\"");
    EXPECT_EQ(rt::utf8_of(caption("透明标签7")), "维护") << "a host that cannot resolve (a label over 63 characters asks no name server)";
    // Again the full length, 9 + 84 = 93. Going from the longest host to none shows that old bytes
    // are cut off: SET realmlist "" is exactly 16 bytes.
    ini.replace(ini.find("ServerD3=a-realm-host-whose-first-label-is-longer-than-sixty-three-characters-allowed.example"), 93, "ServerD3=");
    write_file(g->dir / "ravlok.ini", ini);
    press("透明标签1");
    for (const char* f : realm_files) EXPECT_EQ(g->file(f), "SET realmlist \"\"") << f;
}

TEST_F(Realms, MissingLanguageFolderSkipsOnlyThatPlace) {
    fs::remove_all(g->dir / "Data" / "enCN");
    press("透明标签2");
    for (const char* f : realm_files) {
        if (std::string(f).find("enCN") != std::string::npos) continue;
        EXPECT_EQ(g->file(f), "SET realmlist \"127.0.0.105\"") << f;
    }
    EXPECT_FALSE(fs::exists(g->dir / "Data" / "enCN")) << "no folder is created";
    EXPECT_EQ(seam::boxes().size(), 1u) << "and no message";
}

TEST_F(Realms, EditedConfigReachesTheNextPressButNotTheCaptions) {
    std::string ini = ravlok_ini("1.1", "", 100);
    ini.replace(ini.find("ServerD5=127.0.0.105"), 20, "ServerD5=127.0.0.55");
    // Puts an X in front of realm 1's name. The "=" in the search text keeps it from matching a
    // ServerName10 key.
    ini.replace(ini.find("ServerName1="), 12, "ServerName1=X");
    write_file(g->dir / "ravlok.ini", ini);
    press("透明标签2");
    EXPECT_EQ(g->file("Data/enUS/realmlist.wtf"), "SET realmlist \"127.0.0.55\"");
    EXPECT_EQ(caption("透明标签1"), rt::gbk("第1区"));
}

TEST_F(Realms, StartButtonNeedsTheRootRealmFile) {
    // No realm was pressed before, so the root realmlist.wtf does not exist yet.
    seam::click(launcher_id, "图形按钮3");
    ASSERT_EQ(seam::boxes().size(), 1u);
    EXPECT_EQ(rt::utf8_of(seam::boxes()[0].text), "客户端缺少realmlist.wtf文件，无法运行!请先选择服务器游戏分区!");
    EXPECT_TRUE(seam::is_open(launcher_id));
    EXPECT_FALSE(g->wow_started());
}

TEST_F(Realms, StartButtonStartsTheGameAndEndsTheLauncher) {
    // The program entry sets up its own window and globals, so those from SetUp must go first.
    rt::destroy_window(orvessa::LauncherWindow);
    orvessa::release_launcher_globals();
    // the whole program, so that the end is the program's own: a realm, then start
    testnet::HttpServer http;
    g->serve(http, ravlok_ini("1.1", "", 100));
    Later later;
    later.at(3700, [] { seam::press(launcher_id, "透明标签1"); });
    later.at(4200, [] { seam::click(launcher_id, "图形按钮3"); });
    // A fallback that ends the loop if the start button does not; cancel drops it otherwise.
    later.at(8000, [] { rt::destroy_window(orvessa::LauncherWindow); });
    int code = seam::run_program(orvessa::launcher_program_entry);
    later.cancel();
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(seam::is_open(launcher_id)) << "the launcher ended at the press";
    EXPECT_TRUE(seam::wait_until([&] { return g->wow_started(); }, 3000));
    // Gives TearDown a set of globals to release, since those from SetUp are already gone.
    orvessa::init_launcher_globals();
}

}  // namespace
