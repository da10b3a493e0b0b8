// Open windows: their records, their events, opening, closing and shape.
#include <QBitmap>
#include <QCloseEvent>
#include <QEventLoop>
#include <QImage>
#include <QRegion>

#include "runtime/ui/ui_internal.h"

namespace rt {

namespace detail {

// With two bindings for the same event, the first one declared wins.
const Binding* binding(const std::vector<Binding>& events, Event e) {
    for (auto& b : events)
        if (b.event == e) return &b;
    return nullptr;
}

WindowRec* rec_of(WindowId id) {
    auto& s = rt_state();
    auto it = s.windows.find(id);
    return it == s.windows.end() ? nullptr : it->second.get();
}

ControlRec* control_of(WindowRec* r, ControlId c) {
    if (!r) return nullptr;
    auto it = r->controls.find(c);
    return it == r->controls.end() ? nullptr : &it->second;
}

// Events for a closed or half-built window are dropped; moves and resizes can arrive that early.
// The handler may close the window, so callers have to look the record up again afterwards.
void window_event(WindowId id, Event e, const EventArgs& a) {
    WindowRec* r = rec_of(id);
    if (!r || !r->win) return;
    if (const Binding* b = binding(r->decl->events, e)) dispatch(b->handler, a);
}

void control_event(WindowId id, ControlId c, Event e, const EventArgs& a) {
    WindowRec* r = rec_of(id);
    ControlRec* cr = control_of(r, c);
    if (!cr) return;
    if (const Binding* b = binding(cr->decl->events, e)) dispatch(b->handler, a);
}

void close_by_frame(WindowId id) {
    WindowRec* r = rec_of(id);
    if (r) destroy_window(*r->decl);
}

// The event is refused so that Qt does not close the widget by itself; destroy_window takes the
// window down, along with its handler and record.
void RtWindow::closeEvent(QCloseEvent* e) {
    e->ignore();
    close_by_frame(id_);
}

// Sockets and servers are disconnected before they are aborted or closed, so the signals this
// raises reach no handler.
void stop_control(ControlRec& cr) {
    if (cr.timer) { cr.timer->stop(); cr.timer->disconnect(); }
    if (cr.client) { cr.client->disconnect(); cr.client->abort(); }
    if (cr.server) { cr.server->disconnect(); cr.server->close(); }
    for (auto& [k, p] : cr.peers)
        if (p) { p->disconnect(); p->abort(); }
    cr.peers.clear();
}

// May run inside a handler of one of the window's own controls, so nothing is freed at once: the
// widget goes through deleteLater() and the record moves to dying. r stays valid, as only its
// owner changes. Closing the last window ends the main loop.
void finish_destroy(WindowRec* r) {
    auto& s = rt_state();
    for (auto& [id, cr] : r->controls) stop_control(cr);
    if (r->win) {
        r->win->hide();
        r->win->deleteLater();
    }
    if (r->loop) r->loop->quit();
    WindowId id = r->decl->id;
    s.dying.push_back(std::move(s.windows[id]));
    s.windows.erase(id);
    if (s.windows.empty() && s.main_loop) s.main_loop->quit();
}

}  // namespace detail

using namespace detail;

bool window_is_open(const WindowDecl& w) { return rec_of(w.id) != nullptr; }

// A window already open is only brought to the front: no second created event, and no waiting even
// if modal is set. Otherwise a modal call returns once the window is closed or the program ends.
void open_window(const WindowDecl& w, bool modal) {
    auto& s = rt_state();
    if (s.exiting) leave_for_exit();
    if (WindowRec* existing = rec_of(w.id)) {
        if (existing->win) { existing->win->show(); existing->win->raise(); existing->win->activateWindow(); }
        return;
    }
    auto rec = std::make_unique<WindowRec>();
    rec->decl = &w;
    rec->modal = modal;
    WindowRec* r = rec.get();
    // Registered before building, so events and lookups during build_window and the created
    // handler find the record.
    s.windows[w.id] = std::move(rec);
    build_window(*r);
    trace_window("open", w);
    if (modal) r->win->setWindowModality(Qt::ApplicationModal);
    r->win->show();
    detail::window_event(w.id, Event::created, {});
    if (s.exiting) leave_for_exit();
    if (!modal) return;
    r = rec_of(w.id);
    if (!r || r->win.isNull()) return;   // the created handler closed it
    QEventLoop loop;
    // finish_destroy quits this loop through the record, which ends the wait.
    r->loop = &loop;
    publish_lists();
    loop.exec();
    // The loop can end with the window still open; the pointer is cleared because the loop is a
    // local.
    if ((r = rec_of(w.id))) r->loop = nullptr;
    after_nested_loop();
}

void destroy_window(const WindowDecl& w) {
    WindowRec* r = rec_of(w.id);
    if (!r || r->decl != &w) return;
    auto& s = rt_state();
    // A handler for about_to_be_destroyed may call destroy_window again; that inner call returns
    // here and the outer one finishes the job.
    if (s.destroying.count(w.id)) return;
    s.destroying.insert(w.id);
    detail::window_event(w.id, Event::about_to_be_destroyed, {});
    s.destroying.erase(w.id);
    if ((r = rec_of(w.id))) {
        trace_window("destroy", w);
        finish_destroy(r);
    }
}

void set_window_shape(const WindowDecl& w, const ByteBlock& picture, uint32_t rgb) {
    WindowRec* r = rec_of(w.id);
    if (!r || !r->win) return;
    QImage img;
    if (!img.loadFromData(QByteArray::fromStdString(picture))) return;
    // The colour's pixels are set in the mono image; QBitmap reads them as color0, outside the region.
    QImage mask = img.convertToFormat(QImage::Format_RGB32).createMaskFromColor(0xFF000000u | rgb, Qt::MaskInColor);
    QBitmap bm = QBitmap::fromImage(mask);
    QRegion region(bm);
    // The region is in picture coordinates, while the mask counts from the window's corner; the
    // content may sit lower or further right.
    if (r->win->content) region.translate(r->win->content->pos());
    r->win->setMask(region);
}

}  // namespace rt
