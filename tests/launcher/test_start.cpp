// The start-up sequence of the real launcher, run in-process in a temporary game folder.
#include <gtest/gtest.h>

#include <QTimer>

#include "game_folder.h"
#include "later.h"
#include "launcher/launcher.h"
#include "net_fixtures.h"
#include "runtime/seam.h"
#include "runtime/ui/ui_seam.h"

using namespace testgame;
namespace seam = rt::seam;

namespace {

constexpr rt::WindowId start_id = 0x52010001, launcher_id = 0x52010010, update_id = 0x5201009b;

// Runs the whole program, unlike a test that opens one window. Each test builds its own game
// folder and server before calling run, and some do so several times in one body. Timers go
// through the shared `later`, so a test can add its own before run starts the loop.
class Start : public ::testing::Test {
protected:
    void SetUp() override {
        seam::reset();
        seam::set_default_box_answer(0);
    }
    // Cancels again for timers of a test that set them but did not get as far as run.
    void TearDown() override {
        later.cancel();
        seam::reset();
    }

    // Runs the launcher; `then` runs inside its loop at `at_ms`, and the launcher is
    // ended after `end_ms` if it is still running.
    int run(int end_ms, std::function<void()> then = {}, int at_ms = 3600) {
        // The default of 3600 lies past the three-second point where the main window replaces the
        // start window.
        if (then) later.at(at_ms, then);
        // Either window may already be gone, hence the checks. UpdateWindow is not closed here, so
        // a test that leads to an update has to close it itself.
        later.at(end_ms, [] {
            if (seam::is_open(launcher_id)) rt::destroy_window(orvessa::LauncherWindow);
            if (seam::is_open(start_id)) rt::destroy_window(orvessa::StartWindow);
        });
        int code = seam::run_program(orvessa::launcher_program_entry);
        // The callbacks capture locals of the test by reference, so none may stay pending once run
        // returns; it also keeps one case's timers out of the next.
        later.cancel();
        return code;
    }
    Later later;
    // Texts in the order the boxes were shown, converted from GBK so they compare with the
    // literals in these tests.
    std::vector<std::string> box_texts() {
        std::vector<std::string> out;
        for (auto& b : seam::boxes()) out.push_back(rt::utf8_of(b.text));
        return out;
    }
};

TEST_F(Start, NormalStartStoresConfigMakesShortcutConnectsAndOpensTheMainWindow) {
    GameFolder g("normal");
    testnet::HttpServer http;
    // Must be listening before the launcher runs; the same address is handed to the config below
    // as the presence host.
    testnet::Listener presence("127.0.0.71", 1123);
    ASSERT_TRUE(presence.ok());
    std::string ini = ravlok_ini("1.1", "127.0.0.71", 100, rt::gbk("魔兽登录器"));
    g.serve(http, ini);
    // Old realm files are planted so that their removal during the start can be seen at the end.
    for (const char* f : realm_files) write_file(g.dir / f, "SET realmlist \"old\"");

    bool main_open_at_3600 = false, start_gone_at_3600 = false, labels_at_2500 = false;
    size_t presence_seen = 0;
    // 2500 falls between the presence connection at two seconds and the window change at three, so
    // the start window is still there to be looked at.
    later.at(2500, [&] {
        labels_at_2500 = seam::is_visible(start_id, "透明标签6") && seam::is_visible(start_id, "透明标签5") &&
                         !seam::is_visible(start_id, "透明标签1");
        presence_seen = static_cast<size_t>(presence.accepted());
    });
    int code = run(4500, [&] {
        main_open_at_3600 = seam::is_open(launcher_id);
        start_gone_at_3600 = !seam::is_open(start_id);
    });

    EXPECT_EQ(code, 0);
    EXPECT_EQ(g.file("ravlok.ini"), ini) << "stored whole, byte for byte";
    EXPECT_TRUE(labels_at_2500);
    EXPECT_EQ(presence_seen, 1u) << "the presence connection at two seconds";
    // Waits, because the listener may notice the closed connection a little after the program has
    // returned.
    EXPECT_TRUE(seam::wait_until([&] { return presence.closed_by_peer() == 1; }, 2000))
        << "it ends with the start window";
    EXPECT_EQ(presence.received(), 0u) << "it sends nothing";
    EXPECT_TRUE(main_open_at_3600);
    EXPECT_TRUE(start_gone_at_3600);
    for (const char* f : realm_files) EXPECT_FALSE(g.has(f)) << f;
    fs::path lnk = g.desktop / (std::string("魔兽登录器") + ".lnk");
    EXPECT_TRUE(fs::exists(lnk));
    EXPECT_TRUE(box_texts().empty()) << "no box in an undisturbed start";
    // The link's content is checked only where the lnkinfo tool is installed; elsewhere the file's
    // existence is all that is tested.
    if (fs::exists(lnk) && std::system("command -v lnkinfo >/dev/null 2>&1") == 0) {
        std::string out = (g.root / "lnkinfo.txt").string();
        std::system(("lnkinfo '" + lnk.string() + "' > '" + out + "' 2>&1").c_str());
        std::string info = read_file(out);
        EXPECT_NE(info.find("Orvessa"), std::string::npos) << info;
        EXPECT_NE(info.find(g.dir.string()), std::string::npos) << info;
    }
}

TEST_F(Start, VersionTextsAreComparedByteForByte) {
    struct Case { std::string vs; bool update; };
    // The launcher's own version is "1.1". "1.1 " shows that a trailing space counts, and "1.10"
    // would be equal if the texts were compared as numbers.
    for (const Case& c : {Case{"1.1", false}, Case{"1.1 ", true}, Case{"1.10", true}, Case{"", true}}) {
        // SetUp runs once per test, not per case, so boxes left from the previous case must be
        // cleared here.
        seam::reset();
        seam::set_default_box_answer(0);
        GameFolder g("version");
        testnet::HttpServer http;
        g.serve(http, ravlok_ini(c.vs, "", 100));
        bool update_seen = false;
        // close UpdateWindow when it shows, as a player would
        later.at(3700, [&] {
            update_seen = seam::is_open(update_id);
            if (update_seen) rt::destroy_window(orvessa::UpdateWindow);
        });
        EXPECT_EQ(run(4300), 0);
        auto boxes = box_texts();
        // Searches the list instead of counting, because the empty presence host adds a failure
        // box of its own.
        bool asked = std::find(boxes.begin(), boxes.end(), "登录器文件需要更新..开始进入更新系统..") != boxes.end();
        EXPECT_EQ(asked, c.update) << "vs=[" << c.vs << "]";
        EXPECT_EQ(update_seen, c.update) << "vs=[" << c.vs << "]";
    }
}

TEST_F(Start, WithoutWowExeItRefusesAndDeletesNoRealmFile) {
    GameFolder g("nowow");
    testnet::HttpServer http;
    g.serve(http, ravlok_ini("1.1", "", 100));
    fs::remove(g.dir / "wow.exe");
    // Planted to show that the check for wow.exe comes before the realm files are deleted.
    for (const char* f : realm_files) write_file(g.dir / f, "x");
    EXPECT_EQ(run(5000), 0);
    auto boxes = seam::boxes();
    // back() on an empty vector is undefined, so the test must stop here if no box was shown.
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(rt::utf8_of(boxes.back().text), "请把本程序放在魔兽世界客户端目录运行");
    EXPECT_EQ(boxes.back().style, rt::error_icon);
    EXPECT_EQ(rt::utf8_of(*boxes.back().title), "错误");
    for (const char* f : realm_files) EXPECT_TRUE(g.has(f)) << f;
    EXPECT_FALSE(seam::is_open(launcher_id));
}

TEST_F(Start, MissingLanguageFoldersAreNoError) {
    GameFolder g("nolang");
    testnet::HttpServer http;
    g.serve(http, ravlok_ini("1.1", "", 100));
    fs::remove_all(g.dir / "Data" / "enCN");
    fs::remove_all(g.dir / "Data" / "enTW");
    // Only the four places whose folders still exist get a file; the loop after the run then
    // covers all of realm_files.
    for (const char* f : {"realmlist.wtf", "Data/zhTW/realmlist.wtf", "Data/zhCN/realmlist.wtf", "Data/enUS/realmlist.wtf"})
        write_file(g.dir / f, "x");
    run(3800);
    for (const char* f : realm_files) EXPECT_FALSE(g.has(f)) << f;
    EXPECT_FALSE(g.has("Data/enCN")) << "no folder is created";
    auto boxes = box_texts();
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "连接防外挂服务器失败!"), 1) << "the empty presence host";
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(Start, NamesThatAreNoFileNameMakeNoShortcut) {
    // Each name holds a character that separates path or drive parts, so no link may appear on the
    // desktop. The single box expected is the presence failure from the empty host, not a
    // complaint about the name.
    for (std::string name : {std::string("a\\b"), std::string("a/b"), std::string("c:d")}) {
        seam::reset();
        seam::set_default_box_answer(0);
        GameFolder g("badname");
        testnet::HttpServer http;
        g.serve(http, ravlok_ini("1.1", "", 100, name));
        run(3700);
        EXPECT_TRUE(fs::is_empty(g.desktop)) << name;
        EXPECT_TRUE(seam::boxes().size() == 1u) << "the start goes on: " << name;
    }
    // a GBK name whose second byte is a backslash is still a plain name
    seam::reset();
    seam::set_default_box_answer(0);
    GameFolder g("gbkname");
    testnet::HttpServer http;
    std::string name = rt::gbk("誠");   // 0xD5 0x5C
    // Makes sure the conversion really yields a backslash byte; without it the case would not test
    // that names are examined by character and not by byte.
    ASSERT_EQ(name[1], '\\');
    g.serve(http, ravlok_ini("1.1", "", 100, name));
    run(3700);
    EXPECT_TRUE(fs::exists(g.desktop / "誠.lnk"));
}

TEST_F(Start, TheVersionMessageLeftOpenPastThreeSecondsLetsTheMainWindowOpenBehindIt) {
    GameFolder g("lateanswer");
    testnet::HttpServer http;
    g.serve(http, ravlok_ini("2.0", "", 100));
    // Answers are used in the order the boxes appear, so this one must be queued first. It keeps
    // the version box open beyond the look at 3500, and the update follows before the look at
    // 4600.
    seam::queue_box_answer(4000);   // the version message
    seam::queue_box_answer(0);      // the presence failure
    // Each flag starts at the opposite of what is expected, so a timer that does not fire fails
    // the test.
    bool main_at_3500 = false, start_at_3500 = true, hidden_during_update = false;
    later.at(3500, [&] {
        main_at_3500 = seam::is_open(launcher_id);
        start_at_3500 = seam::is_open(start_id);
    });
    later.at(4600, [&] {
        hidden_during_update = seam::is_open(update_id) && !seam::is_visible(launcher_id);
        rt::destroy_window(orvessa::UpdateWindow);
    });
    run(5200);
    EXPECT_TRUE(main_at_3500);
    EXPECT_FALSE(start_at_3500);
    EXPECT_TRUE(hidden_during_update) << "the update shows with the main window hidden";
}

TEST_F(Start, StartCloseButtonEndsBeforeTheMainWindow) {
    GameFolder g("close");
    testnet::HttpServer http;
    g.serve(http, ravlok_ini("1.1", "", 100));
    // Well before the three-second change to the main window.
    later.at(800, [] { seam::click(start_id, "图形按钮1"); });
    bool opened = false;
    // If the program has ended, this does not run and `opened` stays false; it can turn true only
    // when the start went on regardless.
    later.at(3500, [&] { opened = seam::is_open(launcher_id); });
    EXPECT_EQ(run(4000), 0);
    EXPECT_FALSE(opened);
}

TEST_F(Start, BadConfigurationNeverStopsTheStart) {
    struct Case { const char* what; bool with_update_ini; testnet::HttpServer::Answer answer; };
    std::string garbage;
    // 7919 is odd, so each run of 256 steps gives every byte value once, 16 times over in 4096
    // bytes. The first byte is 0, which would cut the stored file short if it were handled as a C
    // string.
    for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>((i * 7919) & 0xFF));
    std::vector<Case> cases = {
        {"no update.ini", false, {}},
        {"error page", true, {500, "<html>[Main]name=x</html>", 0}},
        {"binary", true, {200, garbage, 0}},
        {"50 MB", true, {200, std::string(50 * 1024 * 1024, 'A'), 0}},
    };
    for (auto& c : cases) {
        seam::reset();
        seam::set_default_box_answer(0);
        GameFolder g("bad");
        testnet::HttpServer http;
        if (c.with_update_ini) {
            http.set("/ravlok.ini", c.answer);
            // update.ini tells the launcher where to fetch its config; the first case leaves it
            // out, so there is nothing to fetch.
            write_file(g.dir / "update.ini", "[lorndeck]\r\nvss=" + http.url("/ravlok.ini") + "\r\n");
        }
        later.at(3700, [] {
            if (seam::is_open(update_id)) rt::destroy_window(orvessa::UpdateWindow);
        });
        EXPECT_EQ(run(4500), 0) << c.what;
        // The body is stored whatever the status code, so even the 500 page ends up in ravlok.ini.
        EXPECT_EQ(g.file("ravlok.ini"), c.with_update_ini ? c.answer.body : std::string()) << c.what;
        auto boxes = box_texts();
        // None of these bodies yields the version "1.1", so each case leads to the update message.
        // The error page does contain name=x, but the shortcut below still gets an empty name.
        EXPECT_NE(std::find(boxes.begin(), boxes.end(), "登录器文件需要更新..开始进入更新系统.."), boxes.end()) << c.what;
        EXPECT_TRUE(fs::exists(g.desktop / ".lnk")) << c.what << ": an empty name gives \".lnk\"";
    }
    // a server that cannot be reached
    seam::reset();
    seam::set_default_box_answer(0);
    GameFolder g("unreachable");
    // Nothing is expected to listen on this loopback port, so the download fails at the
    // connection.
    write_file(g.dir / "update.ini", "[lorndeck]\r\nvss=http://127.0.0.1:9/ravlok.ini\r\n");
    // An earlier config is left in place to show that a failed download does not fall back on it.
    write_file(g.dir / "ravlok.ini", "old");
    later.at(3700, [] {
        if (seam::is_open(update_id)) rt::destroy_window(orvessa::UpdateWindow);
    });
    EXPECT_EQ(run(4500), 0);
    EXPECT_EQ(g.file("ravlok.ini"), "") << "no older copy survives";
}

}  // namespace
