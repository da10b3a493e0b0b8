// How a program runs and ends.
//
// A program ends in exactly one way: exit_program. It runs the exit routine once, tells every
// open box and loop to end, and then leaves. Inside a handler (depth > 0) it unwinds with
// ProgramExit to the handler's edge in dispatch; every nested loop that ends on the way
// (a modal window, a box) unwinds on to the next edge; once no handler is left on the stack
// (the program's entry, before or after the message loop) the process ends with the code.
// Nothing thrown ever leaves dispatch, and nothing at depth 0 throws.
#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QDialog>

#include <cstdio>
#include <cstdlib>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "runtime/ui/ui_internal.h"

namespace rt {

namespace detail {

RunTime& rt_state() {
    static RunTime s;
    return s;
}

void dispatch(const Handler& h, const EventArgs& a) {
    auto& s = rt_state();
    if (s.exiting || !h) return;
    ++s.depth;
    try {
        h(a);
    } catch (const ProgramExit&) {
        // unwound to this handler's edge; the loops were told to end
    }
    --s.depth;
    publish_lists();
}

[[noreturn]] void end_process() {
    auto& s = rt_state();
    // windows go first, then the process
    for (auto& [id, r] : s.windows)
        for (auto& [cid, cr] : r->controls) stop_control(cr);
    trace_line("end " + std::to_string(s.exit_code));
    std::fflush(nullptr);
    std::_Exit(s.exit_code);
}

void leave_for_exit() {
    auto& s = rt_state();
    if (s.depth > 0 || s.intercept_exit) throw ProgramExit{};
    end_process();
}

void after_nested_loop() {
    if (rt_state().exiting) leave_for_exit();
}

}  // namespace detail

using namespace detail;

void init_run_time(int& argc, char** argv, const char* program_name) {
    auto& s = rt_state();
    if (qApp) return;
#ifndef _WIN32
    // the embedded browser's sandbox refuses to start for root
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
#endif
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    s.app = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(program_name));
    // the default GUI font of a Chinese Windows desktop: 12 pixels
    QFont base = QApplication::font();
    base.setFamilies({QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Micro Hei"), base.family()});
    base.setPixelSize(12);
    QApplication::setFont(base);
    QApplication::setQuitOnLastWindowClosed(false);
    if (const char* ms = std::getenv("RT_BOX_ANSWER_MS"); ms && *ms) s.default_box_answer = std::atoi(ms);
    start_driving();
}

void register_exit_routine(void (*routine)()) { rt_state().exit_routine = routine; }

void open_first_window(const WindowDecl& w) { open_window(w, false); }

void run_message_loop() {
    auto& s = rt_state();
    if (s.exiting || s.windows.empty()) return;
    QEventLoop loop;
    s.main_loop = &loop;
    loop.exec();
    s.main_loop = nullptr;
}

void exit_program(int code) {
    auto& s = rt_state();
    if (!s.exiting) {
        s.exiting = true;
        s.exit_code = code;
        if (s.exit_routine && !s.exit_routine_ran) {
            s.exit_routine_ran = true;
            trace_line("exit routine");
            s.exit_routine();
        }
        for (QMessageBox* b : s.open_boxes) b->done(0);
        for (QDialog* d : s.open_dialogs) d->reject();
        for (auto& [id, r] : s.windows)
            if (r->loop) r->loop->quit();
        if (s.main_loop) s.main_loop->quit();
    }
    leave_for_exit();
}

void call_as_handler(const std::function<void()>& routine) {
    dispatch([routine](const EventArgs&) { routine(); }, {});
}

}  // namespace rt
