/*
 * Drives open windows from inside the process: it finds them by id and their controls by declared
 * name, feeds them mouse input, scripts the answers to boxes and reads back what the user would
 * see. Queues, logs and exit state live in the single RunTime that rt_state() returns, so they
 * carry over from one call to the next. run_program leaves the exiting flag set, and open_window
 * opens nothing while it is; call reset() before the next program run. Lookups that find nothing
 * give false or an empty value instead of failing.
 */
#include "runtime/ui/ui_seam.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QWindow>

#include "runtime/ui/ui_internal.h"

// QtGui exports this function but no public header declares it, so it is declared by hand. The
// signature has to match the linked Qt exactly, or the program does not link.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_handleMouseEvent(QWindow* window, const QPointF& local, const QPointF& global,
                                      Qt::MouseButtons state, Qt::MouseButton button, QEvent::Type type,
                                      Qt::KeyboardModifiers mods, int timestamp);
QT_END_NAMESPACE

namespace rt::seam {

using namespace rt::detail;

namespace {

WindowRec* open_rec(WindowId w) { return rec_of(w); }

// Accepts a null record, so callers can pass open_rec() straight in and test only the result. The
// pointer leads into the record's map and stays good as long as the record lives.
ControlRec* named(WindowRec* r, const char* control) {
    if (!r || !control) return nullptr;
    for (auto& [id, cr] : r->controls)
        if (std::string(cr.decl->name) == control) return &cr;
    return nullptr;
}

// The times are made up, not read from a clock: 1500, 2000, 2500 and so on. A press and its
// release take one each, so the presses of two clicks in a row lie 1000 ms apart.
int stamp() {
    static int t = 1000;
    t += 500;   // far enough apart never to make a double click
    return t;
}

// Aims at the centre of the target but hands the event to its top-level window, so Qt picks the
// receiver: a widget lying over that point gets it instead. A 112x16 box at (56, 16) in the window
// is hit at (112, 24). True means the input was delivered to Qt, not that a handler ran.
bool mouse(QWidget* target, bool right, bool release) {
    if (!target) return false;
    QWidget* top = target->window();
    // A widget that was never shown may have no native window yet; winId() creates one.
    if (!top->windowHandle()) top->winId();
    QWindow* handle = top->windowHandle();
    if (!handle) return false;
    QPointF local = target->mapTo(top, QPointF(target->width() / 2.0, target->height() / 2.0));
    QPointF global = top->mapToGlobal(local);
    Qt::MouseButton b = right ? Qt::RightButton : Qt::LeftButton;
    qt_handleMouseEvent(handle, local, global, b, b, QEvent::MouseButtonPress, Qt::NoModifier, stamp());
    // On release the state holds the buttons still down, which is none, while the button argument
    // names the one let go.
    if (release)
        qt_handleMouseEvent(handle, local, global, Qt::NoButton, b, QEvent::MouseButtonRelease, Qt::NoModifier,
                            stamp());
    return true;
}

}  // namespace

void queue_box_answer(int after_ms) { rt_state().box_queue.push_back(after_ms); }
void set_default_box_answer(int after_ms) { rt_state().default_box_answer = after_ms; }
void queue_input_answer(bool confirm, const Text& value, int after_ms) {
    rt_state().input_queue.push_back({confirm, value, after_ms});
}
// Returns a copy, so boxes shown later do not change a result the caller already holds.
std::vector<BoxRecord> boxes() { return rt_state().box_log; }
void clear_boxes() { rt_state().box_log.clear(); }
int open_box_count() {
    auto& s = rt_state();
    return static_cast<int>(s.open_boxes.size() + s.open_dialogs.size());
}

// An entry that simply returns is treated like one that exits: its windows are destroyed and the
// exit code is read from the state.
int run_program(void (*entry)()) {
    auto& s = rt_state();
    s.intercept_exit = true;
    try {
        entry();
    } catch (const ProgramExit&) {
    }
    // the process would be gone now: so are its windows
    std::vector<const WindowDecl*> open;
    // destroy_window erases from s.windows, which would break a loop over that map, so the
    // declarations are collected first.
    for (auto& [id, r] : s.windows) open.push_back(r->decl);
    // Set before the loop so that nothing run while the windows close can open another through
    // open_window.
    s.exiting = true;
    for (auto* d : open) destroy_window(*d);
    return s.exit_code;
}

// The order matters: windows are destroyed first, then Qt works off their pending events and
// deletions, and only then are the kept records and the exit state dropped. intercept_exit and the
// clock keep their values.
void reset() {
    auto& s = rt_state();
    std::vector<const WindowDecl*> open;
    for (auto& [id, r] : s.windows) open.push_back(r->decl);
    bool was = s.exiting;
    s.exiting = true;   // no handlers while tearing down
    for (auto* d : open) destroy_window(*d);
    s.exiting = was;
    QCoreApplication::processEvents();
    // processEvents() does not carry out deleteLater() requests made outside a loop, so the
    // widgets' deletions are forced here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Signals of dying widgets may still refer to these records, so they are freed after the
    // widgets.
    s.dying.clear();
    s.exiting = false;
    s.exit_code = 0;
    s.exit_routine = nullptr;
    s.exit_routine_ran = false;
    s.depth = 0;
    s.box_queue.clear();
    s.input_queue.clear();
    s.box_log.clear();
    s.popups.clear();
    s.tray_shown = false;
    s.tray_tip.clear();
    s.clipboard_refuses = false;
    s.skin_releases = 0;
    s.default_box_answer = -1;
    s.main_loop = nullptr;
}

bool click(WindowId w, const char* control) {
    ControlRec* cr = named(open_rec(w), control);
    if (!cr || !cr->widget || !cr->widget->isVisible()) return false;
    return mouse(cr->widget, false, true);
}

bool press(WindowId w, const char* control, bool right) {
    ControlRec* cr = named(open_rec(w), control);
    if (!cr || !cr->widget) return false;
    QWidget* target = cr->widget;
    // An item view takes mouse input on its viewport, the child that shows the rows, so the aim is
    // the centre of that child.
    if (auto* v = qobject_cast<QAbstractItemView*>(target)) target = v->viewport();
    return mouse(target, right, true);
}

bool press_window(WindowId w, bool right) {
    WindowRec* r = open_rec(w);
    if (!r || !r->win) return false;
    QWidget* top = r->win;
    if (!top->windowHandle()) top->winId();
    // Two pixels in from the left and bottom edges: a window 171 high is pressed at (2, 169). A
    // control covering that corner would receive the press instead of the window.
    QPointF local(2, top->height() - 2.0);
    Qt::MouseButton b = right ? Qt::RightButton : Qt::LeftButton;
    qt_handleMouseEvent(top->windowHandle(), local, top->mapToGlobal(local), b, b, QEvent::MouseButtonPress,
                        Qt::NoModifier, stamp());
    qt_handleMouseEvent(top->windowHandle(), local, top->mapToGlobal(local), Qt::NoButton, b,
                        QEvent::MouseButtonRelease, Qt::NoModifier, stamp());
    return true;
}

// A null control asks for a property of the window itself, addressed by the declaration's self id.
// A closed window or unknown name gives an empty Value.
Value property(WindowId w, const char* control, Prop p) {
    WindowRec* r = open_rec(w);
    if (!r) return {};
    if (!control) return get_property(*r->decl, r->decl->self, p);
    ControlRec* cr = named(r, control);
    return cr ? get_property(*r->decl, cr->decl->id, p) : Value();
}

// Replaces the whole content of a one-line or multi-line box; other kinds of control are left as
// they are.
void set_text(WindowId w, const char* control, const Text& text) {
    ControlRec* cr = named(open_rec(w), control);
    if (!cr) return;
    QString s = QString::fromStdString(utf8_of(text));
    if (auto* le = qobject_cast<QLineEdit*>(cr->widget.data())) le->setText(s);
    else if (auto* pe = qobject_cast<QPlainTextEdit*>(cr->widget.data())) pe->setPlainText(s);
}

bool is_open(WindowId w) { return open_rec(w) != nullptr; }

bool is_visible(WindowId w, const char* control) {
    WindowRec* r = open_rec(w);
    if (!r || !r->win) return false;
    if (!control) return r->win->isVisible();
    ControlRec* cr = named(r, control);
    return cr && cr->widget && cr->widget->isVisible();
}

// The position is the top left corner inside the window frame, and the size excludes the frame
// too.
Rect geometry(WindowId w, const char* control) {
    WindowRec* r = open_rec(w);
    if (!r || !r->win) return {};
    QWidget* target = r->win;
    if (control) {
        ControlRec* cr = named(r, control);
        if (!cr || !cr->widget) return {};
        target = cr->widget;
    }
    QPoint g = target->mapToGlobal(QPoint(0, 0));
    return {g.x(), g.y(), target->width(), target->height()};
}

// Reads the model, not the view, so items added but not yet published are included.
std::vector<Text> list_items(WindowId w, const char* control) {
    std::vector<Text> out;
    ControlRec* cr = named(open_rec(w), control);
    if (cr && cr->model)
        for (int i = 0; i < cr->model->size(); ++i) out.emplace_back(cr->model->text(i));
    return out;
}

// r is used only when cr was found, and cr is null for a closed window.
void select_item(WindowId w, const char* control, int index) {
    WindowRec* r = open_rec(w);
    ControlRec* cr = named(r, control);
    if (cr) set_property(*r->decl, cr->decl->id, Prop::selected_index, index);
}

// The declaration's menus and the record's QMenu objects are matched by index, so build_window has
// to create them in declaration order.
bool menu_click(WindowId w, const char* caption) {
    WindowRec* r = open_rec(w);
    if (!r) return false;
    for (size_t m = 0; m < r->decl->menus.size(); ++m)
        for (auto& item : r->decl->menus[m].items)
            if (std::string(item.caption) == caption) {
                for (QAction* a : r->menus[m]->actions())
                    if (a->text() == QString::fromUtf8(caption)) {
                        // The handler may close the window, so nothing of r is touched after the
                        // trigger.
                        a->trigger();
                        return true;
                    }
            }
    return false;
}

TrayState tray() {
    auto& s = rt_state();
    return {s.tray_shown, s.tray_tip};
}

void tray_activate(WindowId w, int kind) {
    EventArgs a;
    a.kind = kind;
    window_event(w, Event::tray_notice, a);
}

std::vector<std::string> popups() { return rt_state().popups; }

Text clipboard_text() {
    QClipboard* cb = QApplication::clipboard();
    return cb ? gbk(cb->text().toStdString()) : Text();
}

void set_clipboard_refuses(bool refuse) { rt_state().clipboard_refuses = refuse; }

int skin_release_count() { return rt_state().skin_releases; }

// Handlers of timers, sockets and input run inside this nested loop, so windows may have opened or
// closed by the time it returns.
void wait(int ms) {
    detail::publish_lists();
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// pred() is tested before the clock, so a condition that already holds succeeds even with a
// time-out of 0. The loop runs in slices of about 10 ms: with a time-out of 25 the last test comes
// at about 30.
bool wait_until(const std::function<bool()>& pred, int timeout_ms) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeout_ms) return false;
        detail::publish_lists();
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

}  // namespace rt::seam
