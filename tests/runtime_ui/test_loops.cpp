// One thread, nested loops: timers and other windows keep being served inside modal
// boxes and windows; windows destroyed under a waiting handler; the exit routine once.
#include <gtest/gtest.h>

#include <QTimer>

#include "runtime/ui/ui.h"
#include "runtime/ui/ui_seam.h"

using namespace rt;

namespace {

int ticks = 0;
int exit_routine_runs = 0;
std::vector<std::string> trace;

enum : ControlId { 时钟 = 0x16010001, 按钮 };

void on_tick() { ++ticks; }
void count_exit() { ++exit_routine_runs; }

const WindowDecl Ticker{
    .id = 0x52010001, .self = 0x06010000, .name = "Ticker", .frame = Frame::none, .rect = {10, 10, 100, 100},
    .controls = {{.id = 时钟, .name = "时钟", .kind = Kind::Timer, .interval = 50,
                  .events = {{Event::timer_fired, on_tick}}}},
};

// Declared ahead because the window's table names the handler and the handler names the window.
void close_modal();
const WindowDecl Modal{
    .id = 0x52010002, .self = 0x06010002, .name = "Modal", .frame = Frame::standard, .rect = {20, 20, 120, 80},
    .controls = {{.id = 按钮, .name = "按钮", .kind = Kind::Button, .rect = {5, 5, 60, 24}, .caption = "关闭",
                  .events = {{Event::clicked, close_modal}}}},
};
void close_modal() { destroy_window(Modal); }

class Loops : public ::testing::Test {
protected:
    void SetUp() override {
        seam::reset();
        ticks = 0;
        exit_routine_runs = 0;
        trace.clear();
    }
    void TearDown() override { seam::reset(); }
};

TEST_F(Loops, TimersFireInsideAModalMessageBox) {
    open_window(Ticker, false);
    // The answer is queued beforehand, since show_message_box does not return until the box is
    // answered.
    seam::queue_box_answer(400);
    int before = ticks;
    show_message_box("等一下"_gbk, no_icon);
    // With a tick every 50 ms about eight fit into 400 ms; asking for four leaves room for a slow
    // machine.
    EXPECT_GE(ticks - before, 4) << "the window's timer must run while the box waits";
    ASSERT_EQ(seam::boxes().size(), 1u);
    EXPECT_EQ(seam::boxes()[0].text, "等一下"_gbk);
    EXPECT_FALSE(seam::boxes()[0].title.has_value());
}

TEST_F(Loops, TimersFireInsideAModalWindowAndItsCloseEndsTheWait) {
    open_window(Ticker, false);
    // The click is scheduled before the window opens, because a modal open_window blocks and only
    // its inner loop can deliver the timer. About six ticks fit into the 300 ms, and three are
    // asked for.
    QTimer::singleShot(300, [] { seam::click(Modal.id, "按钮"); });
    int before = ticks;
    open_window(Modal, true);   // returns once the button destroyed it
    EXPECT_FALSE(window_is_open(Modal));
    EXPECT_GE(ticks - before, 3);
}

TEST_F(Loops, WindowDestroyedUnderAWaitingHandlerIsHarmless) {
    open_window(Ticker, false);
    // The window goes at 100 ms and the box is answered at 300, so the wait outlives the window by
    // some 200 ms.
    QTimer::singleShot(100, [] { destroy_window(Ticker); });
    seam::queue_box_answer(300);
    show_message_box("x"_gbk, no_icon);   // the box survives its window going
    EXPECT_FALSE(window_is_open(Ticker));
    // later accesses are no-ops
    set_property(Ticker, 时钟, Prop::interval, 10);
    // A property of a closed window reads as 0, so the write of 10 above has left nothing behind.
    EXPECT_EQ(get_property(Ticker, 时钟, Prop::interval).number, 0);
    destroy_window(Ticker);
    destroy_window(Ticker);
    int t = ticks;
    // Three intervals of the old timer: one still running would have raised the count.
    seam::wait(150);
    EXPECT_EQ(ticks, t) << "a destroyed window's timer is stopped";
}

TEST_F(Loops, PropertyWriteOnAWindowNotYetOpenIsHarmless) {
    set_property(Modal, Modal.self, Prop::visible, false);
    set_property(Modal, 按钮, Prop::caption, "x"_gbk);
    EXPECT_FALSE(window_is_open(Modal));
    open_window(Modal, false);
    // Writes made before the opening are dropped, not kept for later: the window opens as
    // declared, with the button visible and its caption 关闭, not "x".
    EXPECT_TRUE(seam::is_visible(Modal.id, "按钮"));
    EXPECT_EQ(get_property(Modal, 按钮, Prop::caption).text, "关闭"_gbk);
}

TEST_F(Loops, MessageBoxShowsWithNoWindowLeft) {
    seam::queue_box_answer(50);
    show_message_box("无窗口"_gbk, error_icon, "错误"_gbk);
    ASSERT_EQ(seam::boxes().size(), 1u);
    EXPECT_EQ(seam::boxes()[0].style, error_icon);
    EXPECT_EQ(*seam::boxes()[0].title, "错误"_gbk);
}

// A program whose timer handler ends it from inside a box that another handler waits in.
void exit_from_timer() {
    trace.push_back("tick");
    exit_program(0);
}
enum : ControlId { 退出钟 = 0x16010001 };
void wait_in_box();
const WindowDecl Exiter{
    .id = 0x52010001, .self = 0x06010000, .name = "Exiter", .frame = Frame::none, .rect = {10, 10, 50, 50},
    .events = {{Event::created, wait_in_box}},
    .controls = {{.id = 退出钟, .name = "退出钟", .kind = Kind::Timer,
                  .events = {{Event::timer_fired, exit_from_timer}}}},
};
void wait_in_box() {
    // The timer is declared without an interval and gets it here, before the box blocks the
    // handler; set afterwards it would never fire and nothing would end the wait.
    set_property(Exiter, 退出钟, Prop::interval, 100);
    show_message_box("waiting"_gbk, no_icon);   // never answered: the exit ends it
    trace.push_back("after box");               // must not run: the program has ended
}
void exiter_entry() {
    register_exit_routine(count_exit);
    open_first_window(Exiter);
    run_message_loop();
    trace.push_back("loop returned");
    exit_program(0);
}

TEST_F(Loops, ExitInsideNestedLoopEndsEverythingAndRunsTheExitRoutineOnce) {
    // With -1 no box is answered by default, so the timer's exit is the one way out of the wait.
    seam::set_default_box_answer(-1);
    int code = seam::run_program(exiter_entry);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(exit_routine_runs, 1);
    // A single "tick" proves that neither the code after the box nor the code after the message
    // loop went on once the program had ended.
    EXPECT_EQ(trace, (std::vector<std::string>{"tick"}));
    EXPECT_EQ(seam::open_box_count(), 0);
}

void plain_entry() {
    register_exit_routine(count_exit);
    open_first_window(Modal);
    run_message_loop();
    trace.push_back("loop returned");
    exit_program(0);
}

TEST_F(Loops, LoopReturnsWhenTheLastWindowGoesAndExitRoutineRunsOnce) {
    // Scheduled before the program starts, the click is delivered by its message loop and destroys
    // the only window.
    QTimer::singleShot(100, [] { seam::click(Modal.id, "按钮"); });
    int code = seam::run_program(plain_entry);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(exit_routine_runs, 1);
    // Here the loop ends by itself and the entry goes on to its own exit_program, in contrast to
    // the exit from inside a nested loop; the exit routine still runs once.
    EXPECT_EQ(trace, (std::vector<std::string>{"loop returned"}));
}

}  // namespace
