// A small program on the window run time that ends from the place its argument names, the
// way a real program ends (no test harness around it). It prints "exit routine" from its
// exit routine and "went on" wherever code after the end would wrongly run.
#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "runtime/ui/ui.h"

using namespace rt;

namespace {

std::string where;
int code = 0;

enum : ControlId { 时钟 = 0x16010001 };

void went_on() { std::printf("went on\n"); std::fflush(stdout); }
void end_here() { exit_program(code); went_on(); }

void on_first_created();
void on_first_tick();
void on_inner_created();
void on_inner_tick();

const WindowDecl First{
    .id = 0x52010001, .self = 0x06010000, .name = "First", .frame = Frame::none, .rect = {10, 10, 100, 100},
    .events = {{Event::created, on_first_created}},
    .controls = {{.id = 时钟, .name = "时钟", .kind = Kind::Timer, .events = {{Event::timer_fired, on_first_tick}}}},
};

const WindowDecl Inner{
    .id = 0x52010002, .self = 0x06010002, .name = "Inner", .frame = Frame::standard, .rect = {20, 20, 120, 80},
    .events = {{Event::created, on_inner_created}},
    .controls = {{.id = 时钟, .name = "时钟", .kind = Kind::Timer, .events = {{Event::timer_fired, on_inner_tick}}}},
};

void tick_soon(const WindowDecl& w) { set_property(w, 时钟, Prop::interval, 50); }

void on_first_created() {
    if (where == "created") end_here();
    if (where == "after-box") {
        show_message_box("box", error_icon, "t");   // answered by RT_BOX_ANSWER_MS
        end_here();
    }
    if (where == "timer-in-box") {
        tick_soon(First);
        show_message_box("box", no_icon);
        went_on();
    }
    if (where == "timer-in-input-box") {
        tick_soon(First);
        Text answer;
        input_box("prompt", "t", "", &answer);
        went_on();
    }
    if (where == "modal" || where == "box-in-modal" || where == "notice-in-modal") {
        open_window(Inner, true);
        went_on();
    }
    if (where == "last-window") destroy_window(First);
    if (where == "timer") tick_soon(First);
}

void on_first_tick() { end_here(); }

void on_inner_created() {
    if (where == "modal") tick_soon(Inner);
    if (where == "box-in-modal") {
        tick_soon(Inner);
        show_message_box("box", no_icon);
        went_on();
    }
    if (where == "notice-in-modal") {
        // as the transfer component tells its notices: posted from its thread, run as a handler
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            QMetaObject::invokeMethod(qApp, [] { call_as_handler(end_here); }, Qt::QueuedConnection);
        }).detach();
    }
}

void on_inner_tick() { end_here(); }

void exit_routine() { std::printf("exit routine\n"); std::fflush(stdout); }

}  // namespace

int main(int argc, char** argv) {
    init_run_time(argc, argv, "exit_child");
    if (argc < 3) return 2;
    where = argv[1];
    code = std::atoi(argv[2]);
    register_exit_routine(exit_routine);
    if (where == "entry") end_here();
    open_first_window(First);
    run_message_loop();
    exit_program(code);
}
