// LatencyWindow: one measurement at creation and at each tick, the word and the light,
// addresses used as typed, pause and resume, and a fresh start at every open.
#include "tools_support.h"

using namespace toolstest;

namespace {

// Checks the latency viewer's measuring cycle by typing addresses, pressing its labels and waiting
// on its real timer. The fixture opens a new viewer for each test, and its helpers read the
// controls afresh at every call, so they keep no state of their own. A typical test changes the
// address or the run state, waits up to next_tick for the number to change, then calls
// expect_answered or expect_off to check number, word and light together. Unanswered runs the same
// fixture once per address.
class Latency : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        rt::open_window(orvessa::LatencyWindow, false);
        ASSERT_TRUE(seam::is_open(latency_id));
    }
    std::string number() { return caption(latency_id, "延迟显示框"); }
    std::string word() { return caption(latency_id, "外网文字显示框"); }
    std::string content(const char* box) { return utf8(seam::property(latency_id, box, rt::Prop::content).text); }
    bool red() { return seam::is_visible(latency_id, "外网断图片框"); }
    int interval() { return static_cast<int>(seam::property(latency_id, "时钟1", rt::Prop::interval).number); }
    // Takes UTF-8 and hands the control GBK, the reverse of content(), so tests can use plain
    // literals on both sides.
    void type(const std::string& address) { seam::set_text(latency_id, "IP地址框", rt::gbk(address)); }
    bool wait_for_number(const std::string& want, int ms) {
        return seam::wait_until([&] { return number() == want; }, ms);
    }
    void expect_answered() {
        const std::string n = number();
        // A failed assertion leaves only this helper, not the calling test. It keeps an empty text
        // from std::stoi below, which would throw on it.
        ASSERT_FALSE(n.empty());
        // The minus sign is not in the set, so "-1" fails here too.
        EXPECT_EQ(n.find_first_not_of("0123456789"), std::string::npos) << n;
        EXPECT_LT(std::stoi(n), 100) << "loopback answers at once";
        EXPECT_EQ(word(), "正常");
        EXPECT_FALSE(red());
        EXPECT_TRUE(seam::is_visible(latency_id, "外网通图片框"));
    }
    void expect_off() {
        EXPECT_EQ(number(), "-1");
        EXPECT_EQ(word(), "断网");
        EXPECT_TRUE(red());
    }
    // Two timer intervals and a measurement's time-out, with room to spare.
    static constexpr int next_tick = 2000 + 2000 + 2000;
};

TEST_F(Latency, OpensMeasuringTheLoopbackAddressAtOnce) {
    EXPECT_EQ(content("IP地址框"), "127.0.0.1");
    EXPECT_EQ(content("时钟开关"), "开");
    EXPECT_FALSE(seam::is_visible(latency_id, "时钟开关"));
    EXPECT_EQ(interval(), 2000);
    // Nothing waits before this call, so the first measurement must be finished when open_window
    // returns.
    expect_answered();
    rt::Rect w = seam::geometry(latency_id);
    EXPECT_EQ(w.w, 200);
    EXPECT_EQ(w.h, 120);
    EXPECT_EQ(utf8(seam::property(latency_id, "分组框1", rt::Prop::caption).text), "[专用延迟查看器，更准确!]");
    EXPECT_EQ(seam::property(latency_id, nullptr, rt::Prop::drag_to_move).number, 0);
}

// Anything the echo cannot test gives -1, taken as typed: no trimming, no name resolution.
class Unanswered : public Latency, public ::testing::WithParamInterface<const char*> {};

TEST_P(Unanswered, ShowsMinusOneOffAndTheRedLightThenRecovers) {
    type(GetParam());
    // The viewer opened with a loopback result, so "-1" can only come from a later measurement of
    // the typed address.
    ASSERT_TRUE(wait_for_number("-1", next_tick));
    expect_off();
    EXPECT_EQ(box_count(), 0u);
    type("127.0.0.1");
    // The loopback time varies from run to run, so the wait accepts any change and expect_answered
    // judges the value.
    ASSERT_TRUE(seam::wait_until([&] { return number() != "-1"; }, next_tick)) << "measuring goes on";
    expect_answered();
}

// Looked up by info.index, so the order must match the values below: index 5, "BadNumber", belongs
// to 127.0.0.256. The addresses themselves hold characters a test name may not contain.
const char* const unanswered_names[] = {"Empty", "MisspeltName", "HostName", "LeadingBlank", "TrailingBlank",
                                        "BadNumber"};
INSTANTIATE_TEST_SUITE_P(Addresses, Unanswered,
                         ::testing::Values("", "no-such-host.invalid", "localhost", " 127.0.0.1", "127.0.0.1 ",
                                           "127.0.0.256"),
                         [](const auto& info) { return std::string(unanswered_names[info.index]); });

TEST_F(Latency, ATypedAddressIsUsedAtTheNextTickWithoutApplying) {
    const std::string first = number();
    type("no-such-host.invalid");
    // Nothing measures on typing or on the other labels and the button.
    seam::press(latency_id, "设置按钮");
    seam::press(latency_id, "隐藏按钮");
    ASSERT_TRUE(seam::click(latency_id, "按钮1"));
    // Read straight after the presses, well inside the 2000 ms interval, so a change would mean
    // that one of them measured.
    EXPECT_EQ(number(), first);
    EXPECT_EQ(word(), "正常");
    EXPECT_TRUE(seam::is_open(latency_id));
    ASSERT_TRUE(wait_for_number("-1", next_tick));
    expect_off();
    EXPECT_EQ(content("IP地址框"), "no-such-host.invalid") << "what the player typed stays";
}

TEST_F(Latency, PauseFreezesTheResultAndResumeMeasuresAgainAtTheNextInterval) {
    expect_answered();
    const std::string first = number();
    seam::press(latency_id, "暂停按钮");
    EXPECT_EQ(word(), "暂停");
    EXPECT_EQ(content("时钟开关"), "关");
    EXPECT_EQ(interval(), 0);

    type("no-such-host.invalid");
    // Longer than one 2000 ms interval, so a timer still running would have ticked at least once
    // on the new address.
    seam::wait(2600);
    EXPECT_EQ(number(), first) << "paused: no measurement";
    EXPECT_EQ(word(), "暂停");
    EXPECT_FALSE(red());

    seam::press(latency_id, "暂停按钮");
    EXPECT_EQ(word(), "");
    EXPECT_EQ(content("时钟开关"), "开");
    EXPECT_EQ(interval(), 2000);
    EXPECT_EQ(number(), first) << "resuming does not measure at once";
    // Half an interval: the timer starts again with its full 2000 ms, so the old number and the
    // blank word must still stand.
    seam::wait(1000);
    EXPECT_EQ(number(), first);
    EXPECT_EQ(word(), "");
    ASSERT_TRUE(wait_for_number("-1", next_tick));
    expect_off();
}

TEST_F(Latency, AnUnexpectedRunStateResumes) {
    seam::press(latency_id, "暂停按钮");
    // This text is neither 开 nor 关, the two states the viewer writes itself; the next press must
    // treat it like 关 and resume.
    seam::set_text(latency_id, "时钟开关", rt::gbk("停"));
    seam::press(latency_id, "暂停按钮");
    EXPECT_EQ(content("时钟开关"), "开");
    EXPECT_EQ(word(), "");
    EXPECT_EQ(interval(), 2000);
}

TEST_F(Latency, ClosingWhilePausedAndOpeningAgainStartsAfresh) {
    type("no-such-host.invalid");
    ASSERT_TRUE(wait_for_number("-1", next_tick));
    // Pausing adds a stopped timer and the state 关 to the typed address, so opening again has all
    // three to reset.
    seam::press(latency_id, "暂停按钮");
    seam::press(latency_id, "关闭按钮");
    EXPECT_FALSE(seam::is_open(latency_id));

    rt::open_window(orvessa::LatencyWindow, false);
    EXPECT_EQ(content("IP地址框"), "127.0.0.1");
    EXPECT_EQ(content("时钟开关"), "开");
    EXPECT_EQ(interval(), 2000);
    expect_answered();
}

TEST_F(Latency, TheWindowCannotBeDragged) {
    rt::Rect before = seam::geometry(latency_id);
    drag_window(orvessa::LatencyWindow, QPoint(100, 100), 30, 20);
    rt::Rect after = seam::geometry(latency_id);
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
}

}  // namespace
