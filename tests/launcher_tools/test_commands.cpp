// LauncherWindow's commands: the web pages read at each press, the two notices, minimising,
// the modal latency viewer, the tools window beside the main window, and ending the launcher.
#include <map>
#include <optional>

#include "tools_support.h"

using namespace toolstest;

namespace {

// Drives the launcher's main window through the seam helpers and checks what each press leaves
// behind: browser calls, message boxes, window states or the program's exit code. The Commands
// fixture opens LauncherWindow directly, and its tests press controls by name and compare the
// records. Modal cases give inside_modal two callbacks, one that opens the viewer and one that
// runs while it is up. The Ending and LastWindow tests run the whole program entry instead, so
// they queue their presses on a zero timer before the program's loop starts.
class Commands : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        rt::open_window(orvessa::LauncherWindow, false);
        ASSERT_TRUE(seam::is_open(launcher_id));
    }
    // The address the browser was last handed after pressing `button`, and whether it was handed one.
    std::optional<rt::Text> page_of(const char* button) {
        // The record of calls grows over the whole test, so only the difference made by this press
        // counts. Exactly one new entry gives a value; no call and two calls both give nullopt.
        size_t before = seam::browser_calls().size();
        EXPECT_TRUE(seam::click(launcher_id, button)) << button;
        auto calls = seam::browser_calls();
        if (calls.size() != before + 1) return std::nullopt;
        return calls.back();
    }
};

// The values are joined in unchanged, so a leading or trailing blank reaches the file exactly as
// the test wrote it.
std::string main_section(const std::string& fw, const std::string& reg, const std::string& index,
                         const std::string& bbs) {
    return "[Main]\r\nname=x\r\nfw=" + fw + "\r\nreg=" + reg + "\r\nindex=" + index + "\r\nbbs=" + bbs + "\r\n";
}

struct PageButton { const char* button; const char* key; };
// Two buttons share the index key, so five presses cover four keys.
const PageButton page_buttons[] = {
    {"图形按钮6", "fw"}, {"图形按钮4", "reg"}, {"图形按钮11", "index"}, {"图形按钮5", "index"}, {"图形按钮7", "bbs"},
};

TEST_F(Commands, EachPageButtonOpensItsKeyAsReadAtThatPress) {
    // Values come through byte for byte: blanks, a query and GBK text included.
    const std::map<std::string, std::string> first = {
        {"fw", "http://fw.invalid/service"}, {"reg", " http://reg.invalid/new?x=1&y=2"},
        {"index", "http://home.invalid/"}, {"bbs", "http://bbs.invalid/" + rt::gbk("论坛") + " "}};
    // Every value differs from the first set, so a value kept from the first round cannot match.
    // Two of them have no scheme, which shows that the text reaches the browser without being
    // completed or rejected.
    const std::map<std::string, std::string> second = {
        {"fw", "http://fw2.invalid/"}, {"reg", "reg.invalid"},
        {"index", "http://home2.invalid/index.htm"}, {"bbs", "not an address"}};
    // LauncherWindow stays open while the file is rewritten between the rounds, so the second
    // round passes only if each press reads the file again.
    for (auto* values : {&first, &second}) {
        write_file(g->dir / "ravlok.ini", main_section(values->at("fw"), values->at("reg"), values->at("index"),
                                                       values->at("bbs")));
        for (const PageButton& b : page_buttons) {
            auto page = page_of(b.button);
            ASSERT_TRUE(page.has_value()) << b.button;
            EXPECT_EQ(*page, values->at(b.key)) << b.button << " opens [Main] " << b.key;
        }
    }
    EXPECT_EQ(box_count(), 0u);
    EXPECT_TRUE(seam::is_open(launcher_id));
}

TEST_F(Commands, AnEmptyOrMissingKeyStillGoesToTheBrowserAsTheEmptyText) {
    write_file(g->dir / "ravlok.ini", "[Main]\r\nfw=\r\nindex=http://home.invalid/\r\n");
    const char* buttons[] = {"图形按钮6", "图形按钮4", "图形按钮7"};   // empty fw, no reg, no bbs
    for (const char* b : buttons) {
        auto page = page_of(b);
        // An empty optional means the browser was not called, while an empty text means it was
        // called with nothing. Only the second is right here, so both are checked.
        ASSERT_TRUE(page.has_value()) << b;
        EXPECT_EQ(*page, "") << b;
    }
    // The index key had a value until now, so an empty result after the file is gone also shows
    // that no earlier reading is reused.
    fs::remove(g->dir / "ravlok.ini");
    auto page = page_of("图形按钮5");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(*page, "") << "no configuration file reads as the empty text";
    EXPECT_EQ(box_count(), 0u);
}

TEST_F(Commands, TheTwoNoticesShowTheirTextsWithNoIconAndNoTitle) {
    const std::pair<const char*, const char*> notices[] = {
        {"图形按钮10", "启动登录器时已经验证通过!"},
        {"图形按钮9", "默认为双线线路服务器进行更新!"},
    };
    for (auto& [button, text] : notices) {
        // Boxes add up in the record; without this the second notice would find two and fail the
        // count below.
        seam::clear_boxes();
        ASSERT_TRUE(seam::click(launcher_id, button));
        auto boxes = seam::boxes();
        ASSERT_EQ(boxes.size(), 1u) << button;
        EXPECT_EQ(boxes[0].text, rt::gbk(text));
        // A full-width mark takes two bytes in GBK and the second is not '!', so the last byte
        // tells the two marks apart.
        EXPECT_EQ(boxes[0].text.back(), '!') << "the one-byte exclamation mark";
        EXPECT_EQ(boxes[0].style, rt::no_icon);
        EXPECT_FALSE(boxes[0].title.has_value());
    }
    EXPECT_TRUE(seam::browser_calls().empty());
    EXPECT_TRUE(seam::is_open(launcher_id));
}

TEST_F(Commands, TheMinimiseSignMinimisesLauncherWindow) {
    // The state is read before the press as well, so the 2 below can only come from the press.
    EXPECT_EQ(seam::property(launcher_id, nullptr, rt::Prop::window_state).number, 0);
    ASSERT_TRUE(seam::click(launcher_id, "图形按钮2"));
    EXPECT_EQ(seam::property(launcher_id, nullptr, rt::Prop::window_state).number, 2);
    EXPECT_TRUE(seam::is_open(launcher_id));
}

TEST_F(Commands, LatencyViewerFromTheLabelIsModalAndItsTimerKeepsMeasuring) {
    bool returned_early = false;
    bool ran = inside_modal(
        orvessa::LatencyWindow,
        [&] {
            seam::press(launcher_id, "透明标签8");
            // Runs as soon as the press returns. A press that came back while the viewer was still
            // up would store true; one that holds until the viewer closes stores false.
            returned_early = rt::window_is_open(orvessa::LatencyWindow);
        },
        [&] {
            EXPECT_EQ(caption(latency_id, "外网文字显示框"), "正常");
            // The main window's buttons take no input meanwhile.
            seam::click(launcher_id, "图形按钮10");
            seam::click(launcher_id, "图形按钮6");
            seam::press(launcher_id, "透明标签8");
            // Gives a wrongly accepted press time to show its effect before the two records are
            // checked for being empty.
            seam::wait(100);
            EXPECT_EQ(box_count(), 0u);
            EXPECT_TRUE(seam::browser_calls().empty());
            // The viewer's own timer still ticks: a new address shows at the next measurement.
            seam::set_text(latency_id, "IP地址框", "no-such-host.invalid");
            // The limit of 5000 ms is longer than two of the viewer's 2000 ms intervals, so at
            // least one tick falls inside the wait.
            EXPECT_TRUE(seam::wait_until([] { return caption(latency_id, "延迟显示框") == "-1"; }, 5000));
            EXPECT_EQ(caption(latency_id, "外网文字显示框"), "断网");
            seam::press(latency_id, "关闭按钮");
            EXPECT_FALSE(rt::window_is_open(orvessa::LatencyWindow)) << "its close label ends the wait";
        });
    // The expectations in the second callback count only if it ran; without this check a viewer
    // that never opened could pass unnoticed.
    ASSERT_TRUE(ran);
    EXPECT_FALSE(returned_early) << "the press returns only once the viewer is closed";

    // Usable again, and the label opens a fresh viewer.
    ASSERT_TRUE(seam::click(launcher_id, "图形按钮10"));
    // Exactly one box: presses made during the modal wait must have been dropped, because any that
    // were merely held back would add to this count.
    EXPECT_EQ(box_count(), 1u);
    ran = inside_modal(
        orvessa::LatencyWindow, [&] { seam::press(launcher_id, "透明标签8"); },
        [&] {
            // The first viewer was closed with another address typed in, so the loopback address
            // here shows that nothing typed carries over.
            EXPECT_EQ(utf8(seam::property(latency_id, "IP地址框", rt::Prop::content).text), "127.0.0.1");
            EXPECT_EQ(caption(latency_id, "外网文字显示框"), "正常");
        });
    EXPECT_TRUE(ran);
}

TEST_F(Commands, ToolsWindowOpensBesideAUsableLauncherWindowAndOnlyOnce) {
    ASSERT_TRUE(seam::click(launcher_id, "图形按钮12"));
    ASSERT_TRUE(seam::is_open(tools_id)) << "the press returns at once, the window open";
    // Both windows take input.
    ASSERT_TRUE(seam::click(launcher_id, "图形按钮10"));
    ASSERT_TRUE(seam::click(tools_id, "按钮3"));   // no WDB folder here
    auto boxes = seam::boxes();
    // One box from each window, in the order of the presses: the launcher's notice first, then the
    // cleaner's failure.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(utf8(boxes[0].text), "启动登录器时已经验证通过!");
    EXPECT_EQ(utf8(boxes[1].text), "清除失败");

    // A second press keeps the one window, with what it holds.
    rt::Rect before = seam::geometry(tools_id);
    ASSERT_TRUE(seam::click(launcher_id, "图形按钮12"));
    EXPECT_TRUE(seam::is_open(tools_id));
    rt::Rect after = seam::geometry(tools_id);
    // Comparing the corner catches a second press that moves or recentres the open window.
    EXPECT_EQ(before.x, after.x);
    EXPECT_EQ(before.y, after.y);

    // The tools window's close sign leaves the main window open and usable.
    ASSERT_TRUE(seam::click(tools_id, "图形按钮1"));
    EXPECT_FALSE(seam::is_open(tools_id));
    ASSERT_TRUE(seam::is_open(launcher_id));
    ASSERT_TRUE(seam::click(launcher_id, "图形按钮9"));
    // The boxes are not cleared in this test: two came from the presses at the start and this
    // notice is the third.
    EXPECT_EQ(box_count(), 3u);
    ASSERT_TRUE(seam::click(launcher_id, "图形按钮12"));
    EXPECT_TRUE(seam::is_open(tools_id)) << "and opens it again";
}

TEST_F(Commands, LatencyTestFromToolsWindowHoldsToolsWindowUntilClosed) {
    ASSERT_TRUE(seam::click(launcher_id, "图形按钮12"));
    ASSERT_TRUE(seam::is_open(tools_id));
    bool ran = inside_modal(
        orvessa::LatencyWindow, [&] { seam::click(tools_id, "按钮7"); },
        [&] {
            EXPECT_EQ(utf8(seam::property(latency_id, "IP地址框", rt::Prop::content).text), "127.0.0.1");
            EXPECT_EQ(caption(latency_id, "外网文字显示框"), "正常");
            // If ToolsWindow took input, the first press would show a box and the second would
            // close the window, so the two checks after the wait cover one press each.
            seam::click(tools_id, "按钮3");
            seam::click(tools_id, "图形按钮1");
            seam::wait(100);
            EXPECT_EQ(box_count(), 0u) << "ToolsWindow takes no input";
            EXPECT_TRUE(seam::is_open(tools_id));
            seam::press(latency_id, "关闭按钮");
        });
    ASSERT_TRUE(ran);
    ASSERT_TRUE(seam::click(tools_id, "按钮3"));
    EXPECT_EQ(box_count(), 1u) << "usable again once the viewer is gone";
}

// The whole program: its start-up opens LauncherWindow, the player opens ToolsWindow and
// then ends the launcher with the close sign or 退出.
struct EndButton { const char* name; const char* button; };
// GoogleTest finds this overload by argument-dependent lookup, so a failure prints the case's name
// instead of the struct's bytes.
void PrintTo(const EndButton& b, std::ostream* out) { *out << b.name; }

// Starts with no window open, unlike Commands, because the program entry has to open
// LauncherWindow itself.
class Ending : public GameTest, public ::testing::WithParamInterface<EndButton> {};

TEST_P(Ending, EndsTheLauncherWithZeroWhileToolsWindowIsOpen) {
    testnet::HttpServer http;
    g->serve(http, testgame::ravlok_ini("1.1", ""));
    orvessa::release_launcher_globals();   // the program makes its own
    const char* button = GetParam().button;
    bool tools_was_open = false;
    bool gave_up = false;
    // run_program holds this thread until the program ends, so the steps are queued beforehand and
    // run from inside its loop. The locals captured by reference are still alive then, as the test
    // function has not returned.
    QTimer::singleShot(0, [&] {
        // The order of the conditions matters: the button is pressed only once LauncherWindow is
        // open, and ToolsWindow is looked for only after the press. Any failed step leads to the
        // fallback.
        if (!seam::wait_until([] { return seam::is_open(launcher_id); }, 15000) ||
            !seam::click(launcher_id, "图形按钮12") || !seam::is_open(tools_id)) {
            gave_up = true;   // end the program another way, so the test reports instead of waiting
            for (auto* w : {&orvessa::StartWindow, &orvessa::LauncherWindow, &orvessa::ToolsWindow})
                rt::destroy_window(*w);
            return;
        }
        tools_was_open = true;
        seam::click(launcher_id, button);
    });
    int code = seam::run_program(orvessa::launcher_program_entry);
    // The fallback also ends the program, so the exit code alone could not tell a real ending from
    // an abandoned one.
    EXPECT_FALSE(gave_up);
    EXPECT_TRUE(tools_was_open);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(orvessa::TransferTask, nullptr) << "the exit routine ran";
    EXPECT_FALSE(g->wow_started());
}

// The lambda supplies the test name's suffix, which may hold only ASCII letters, digits and
// underscores, so the button names could not serve there.
INSTANTIATE_TEST_SUITE_P(CloseSignAndExit, Ending,
                         ::testing::Values(EndButton{"CloseSign", "图形按钮1"}, EndButton{"Exit", "图形按钮8"}),
                         [](const auto& info) { return std::string(info.param.name); });

// With LauncherWindow gone (a disabled realm destroys it), ToolsWindow is the last window:
// its close sign ends the message loop and so the launcher.
class LastWindow : public GameTest {};

TEST_F(LastWindow, ClosingToolsWindowAfterLauncherWindowIsGoneEndsTheLauncher) {
    testnet::HttpServer http;
    std::string ini = testgame::ravlok_ini("1.1", "");
    // The 9 is the length of "Server3=3". The text must be present in the generated ini: with find
    // returning npos, replace would throw std::out_of_range.
    ini.replace(ini.find("Server3=3"), 9, "Server3=03");
    g->serve(http, ini);
    orvessa::release_launcher_globals();
    bool steps_done = false;
    bool gave_up = false;
    QTimer::singleShot(0, [&] {
        // The steps build on each other. After the press on 透明标签1 LauncherWindow must be gone and
        // ToolsWindow still open; only then is ToolsWindow the last window, as the final press
        // needs.
        if (!seam::wait_until([] { return seam::is_open(launcher_id); }, 15000) ||
            !seam::click(launcher_id, "图形按钮12") || !seam::is_open(tools_id) ||
            !seam::press(launcher_id, "透明标签1") || seam::is_open(launcher_id) || !seam::is_open(tools_id)) {
            gave_up = true;
            for (auto* w : {&orvessa::StartWindow, &orvessa::LauncherWindow, &orvessa::ToolsWindow})
                rt::destroy_window(*w);
            return;
        }
        steps_done = true;
        // Nothing after this press destroys a window or ends the loop, so the program's end has to
        // follow from closing ToolsWindow.
        seam::click(tools_id, "图形按钮1");
    });
    int code = seam::run_program(orvessa::launcher_program_entry);
    EXPECT_FALSE(gave_up);
    EXPECT_TRUE(steps_done);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(orvessa::TransferTask, nullptr) << "the exit routine ran";
}

}  // namespace
