/*
 * Builds windows and controls from their declarations, carries Qt's signals to the program's
 * handlers, and runs modal loops, boxes, sockets and the program's end. open_window puts a
 * WindowRec into the shared RunTime, build_window and build_control fill it with widgets, and
 * events come back by id through window_event or control_event to dispatch. Since a handler may
 * close its own window, records are looked up again after one has run. exit_program sets exiting,
 * which stops further handlers, ends the nested loops and unwinds with ProgramExit to dispatch.
 * init_run_time has to come first, because Qt needs its application object before a widget is
 * made.
 */
#include "runtime/ui/ui.h"

#include <QAbstractButton>
#include <QAbstractListModel>
#include <QApplication>
#include <QBitmap>
#include <QClipboard>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGroupBox>
#include <QHostAddress>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebEngineView>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "runtime/ui/ui_internal.h"

namespace rt {

namespace {

// Program text crosses into Qt by way of UTF-8: q goes through utf8_of, and from_q comes back
// through gbk.
QString q(const Text& t) { return QString::fromStdString(utf8_of(t)); }
// For strings in the declarations, which are UTF-8 already; null gives an empty string.
QString qu(const char* utf8) { return QString::fromUtf8(utf8 ? utf8 : ""); }
Text from_q(const QString& s) { return gbk(s.toStdString()); }
QColor qcol(const Colour& c) { return QColor(c.r, c.g, c.b); }

}  // namespace

namespace detail {

namespace {

// Returns the first binding for the event, so a second one for the same event is not reached. The
// pointer leads into the declaration's own vector.
const Binding* binding(const std::vector<Binding>& events, Event e) {
    for (auto& b : events)
        if (b.event == e) return &b;
    return nullptr;
}

}  // namespace

// A function-local static is built on first use, so it is ready whichever code asks for it first.
RunTime& rt_state() {
    static RunTime s;
    return s;
}

// The windows map owns the record and this pointer only borrows it. finish_destroy takes the
// record out of the map, so from then on the id gives null even though the object lives on in
// dying.
WindowRec* rec_of(WindowId id) {
    auto& s = rt_state();
    auto it = s.windows.find(id);
    return it == s.windows.end() ? nullptr : it->second.get();
}

// Takes a null record, so callers can write control_of(rec_of(id), c) and test just the result.
ControlRec* control_of(WindowRec* r, ControlId c) {
    if (!r) return nullptr;
    auto it = r->controls.find(c);
    return it == r->controls.end() ? nullptr : &it->second;
}

// depth counts the handlers on the stack: a button handler that opens a modal window whose own
// button is then clicked makes it 2. exit_program reads it to choose between throwing and ending
// the process.
void dispatch(const Handler& h, const EventArgs& a) {
    auto& s = rt_state();
    // Once the exit has begun no further handler starts, so events raised while loops and windows
    // come down do nothing.
    if (s.exiting || !h) return;
    ++s.depth;
    try {
        h(a);
    } catch (const ProgramExit&) {
        // unwound to this handler's edge; the loops were told to end
    }
    --s.depth;
}

void window_event(WindowId id, Event e, const EventArgs& a) {
    WindowRec* r = rec_of(id);
    if (!r || !r->win) return;
    // An event with no binding is dropped here.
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

void RtWindow::closeEvent(QCloseEvent* e) {
    // The event is refused so that Qt does not hide the window by itself. destroy_window runs the
    // about_to_be_destroyed handler first, and finish_destroy then hides and deletes.
    e->ignore();
    close_by_frame(id_);
}

// Forwards presses on controls to their handlers.
class PressFilter : public QObject {
public:
    PressFilter(WindowId w, QObject* parent) : QObject(parent), w_(w) {}
    // The keys are only compared with the object that got the event, never followed. A scrolling
    // widget has two entries, itself and its viewport, with one control id.
    std::map<QObject*, ControlId> ids;

protected:
    // Returning true swallows the press, false lets the widget handle it too. A press with no
    // handler bound goes on to the default path.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonPress) {
            auto it = ids.find(o);
            if (it != ids.end()) {
                auto* me = static_cast<QMouseEvent*>(e);
                // The position is relative to the widget that got the press, not to the window,
                // and loses its fraction.
                EventArgs a{static_cast<int>(me->position().x()), static_cast<int>(me->position().y()), 0, 0};
                Event ev = me->button() == Qt::RightButton ? Event::right_button_pressed
                                                           : Event::left_button_pressed;
                WindowRec* r = rec_of(w_);
                ControlRec* cr = control_of(r, it->second);
                if (cr && binding(cr->decl->events, ev)) {
                    // The handler may run a loop in which the widget is deleted. The guard then
                    // turns null and the press is swallowed, so Qt does not hand it to a dead
                    // object.
                    QPointer<QObject> guard(o);
                    control_event(w_, it->second, ev, a);
                    // a list keeps its own handling (selection) of the press
                    return !guard || cr->decl->kind != Kind::ListBox;
                }
            }
        }
        return QObject::eventFilter(o, e);
    }

private:
    WindowId w_;
};

}  // namespace detail

using namespace detail;

namespace {

// build_control uses this to decide whether a label takes mouse presses or lets them through.
bool has_event(const ControlDecl& d, Event e) {
    for (auto& b : d.events)
        if (b.event == e) return true;
    return false;
}

// Adding 3 before dividing by 7 rounds to the nearest pixel: a height of 16 gives 99 / 7 = 14, a
// height of 14 gives 87 / 7 = 12. A height of zero or less keeps the application font's size.
QFont label_font(const ControlDecl& d) {
    QFont f = QApplication::font();
    // Qt tries the families in order, so the declared font comes first and the other two stand in
    // for it or for characters it lacks.
    if (d.font) f.setFamilies({qu(d.font), QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Micro Hei")});
    // a font height counts the whole character cell, as the Windows one does: the em is 6/7 of it
    if (d.font_height > 0) f.setPixelSize((d.font_height * 6 + 3) / 7);
    f.setUnderline(d.underline);
    return f;
}

void apply_colours(QWidget* w, const ControlDecl& d) {
    QPalette pal = w->palette();
    if (d.colour) {
        // Widgets draw their text with different palette roles: labels use WindowText, edits and
        // lists Text, buttons ButtonText. Setting all three makes one declared colour work for
        // each kind.
        pal.setColor(QPalette::WindowText, qcol(*d.colour));
        pal.setColor(QPalette::Text, qcol(*d.colour));
        pal.setColor(QPalette::ButtonText, qcol(*d.colour));
    }
    if (d.background) {
        pal.setColor(QPalette::Window, qcol(*d.background));
        pal.setColor(QPalette::Base, qcol(*d.background));
        // A child widget normally lets its parent show through; without this a label would ignore
        // its background colour.
        w->setAutoFillBackground(true);
    }
    w->setPalette(pal);
}

// A null name, or bytes that are not a readable picture, gives a null pixmap, which draws nothing.
QPixmap pixmap_of(const char* name) {
    QPixmap pm;
    if (name) pm.loadFromData(QByteArray::fromStdString(picture_bytes(name)));
    return pm;
}

// Keeps the program's bytes and their Qt form in the record, then shows them in the way the kind
// needs. Kinds not listed, such as PictureBox, only record the text: setText on that QLabel would
// replace its picture.
void set_caption(ControlRec& cr, const Text& t) {
    cr.text = t;
    cr.text_shown = q(t);
    QWidget* w = cr.widget;
    if (!w) return;
    switch (cr.decl->kind) {
        case Kind::TransparentLabel:
        case Kind::Label: static_cast<QLabel*>(w)->setText(cr.text_shown); break;
        case Kind::Button: static_cast<QPushButton*>(w)->setText(cr.text_shown); break;
        case Kind::GroupBox: static_cast<QGroupBox*>(w)->setTitle(cr.text_shown); break;
        case Kind::EditBox:
            // An edit box is one of two widget classes, depending on multiline, so the class is
            // tested here; for the other kinds the kind alone settles the cast.
            if (auto* le = qobject_cast<QLineEdit*>(w)) le->setText(cr.text_shown);
            else if (auto* pe = qobject_cast<QPlainTextEdit*>(w)) pe->setPlainText(cr.text_shown);
            break;
        default: break;
    }
}

// Returns the record's bytes if the box still equals text_shown, else converts what the box holds.
// A multi-line box given "a\r\nb" reads back as "a\nb", which differs from text_shown, and the
// loop below restores the CR.
Text current_content(ControlRec& cr) {
    QString now;
    if (auto* le = qobject_cast<QLineEdit*>(cr.widget.data())) now = le->text();
    else if (auto* pe = qobject_cast<QPlainTextEdit*>(cr.widget.data())) now = pe->toPlainText();
    else return cr.text;
    // keep the program's own bytes while the box shows what it wrote
    if (now == cr.text_shown) return cr.text;
    Text t = from_q(now);
    if (qobject_cast<QPlainTextEdit*>(cr.widget.data())) {
        Text crlf;
        for (char ch : t) {
            // LF cannot be the second byte of a GBK character, so going byte by byte does not
            // split one.
            if (ch == '\n') crlf += '\r';
            crlf += ch;
        }
        t = crlf;
    }
    return t;
}

// Silences whatever could still raise events for the control. The objects are not deleted here:
// timers, clients and servers are children of the window and go with it.
void stop_control(ControlRec& cr) {
    if (cr.timer) { cr.timer->stop(); cr.timer->disconnect(); }
    if (cr.client) { cr.client->disconnect(); cr.client->abort(); }
    if (cr.server) { cr.server->disconnect(); cr.server->close(); }
    // Disconnecting comes before abort, which emits disconnected: that slot would erase the entry
    // from peers during this loop and run a program handler.
    for (auto& [k, p] : cr.peers)
        if (p) { p->disconnect(); p->abort(); }
    cr.peers.clear();
}

void start_listening(WindowId wid, ControlId cid, ControlRec& cr, int port) {
    cr.number = port;
    // The old server is cut off before the new port is checked, so a refused port leaves the
    // control not listening.
    if (cr.server) { cr.server->disconnect(); cr.server->close(); cr.server->deleteLater(); }
    WindowRec* r = rec_of(wid);
    // The port is already stored at this point; without a window there is nothing to own a server.
    if (!r || !r->win) return;
    if (port < 1 || port > 65535) {
        std::fprintf(stderr, "listening refused: port %d is not a usable TCP port\n", port);
        return;
    }
    auto* srv = new QTcpServer(r->win);
    cr.server = srv;
    QHostAddress addr = QHostAddress::Any;
    // An empty variable counts as unset, and the server then listens on every interface.
    if (const char* a = std::getenv("RT_LISTEN_ADDRESS"); a && *a) addr = QHostAddress(QString::fromUtf8(a));
    if (!srv->listen(addr, static_cast<quint16>(port))) {
        std::fprintf(stderr, "cannot listen on port %d: %s\n", port, srv->errorString().toLocal8Bit().constData());
        return;
    }
    // srv is also the context object, so the connection ends when the server is deleted.
    QObject::connect(srv, &QTcpServer::newConnection, srv, [wid, cid, srv] {
        // Takes every waiting connection, since more may have queued up while the handler for the
        // last one ran.
        while (QTcpSocket* s = srv->nextPendingConnection()) {
            WindowRec* r2 = rec_of(wid);
            ControlRec* c2 = control_of(r2, cid);
            // A handler for an earlier client may have closed the window; the connections still
            // waiting are then dropped at once.
            if (!c2) { s->abort(); s->deleteLater(); continue; }
            QHostAddress pa = s->peerAddress();
            bool ok = false;
            quint32 v4 = pa.toIPv4Address(&ok);
            QString host = ok ? QHostAddress(v4).toString() : pa.toString();
            Text address = host.toStdString() + ":" + std::to_string(s->peerPort());
            c2->peers[address] = s;
            // The lambda is copied into both slots below, and each copy carries its own address
            // string, so it stays usable after this loop has moved on to the next client.
            auto with_current = [wid, cid, address](Event e, ByteBlock data) {
                ControlRec* c3 = control_of(rec_of(wid), cid);
                if (!c3) return;
                Text saved_a = c3->current_address;
                ByteBlock saved_d = c3->current_data;
                c3->current_address = address;
                c3->current_data = std::move(data);
                detail::control_event(wid, cid, e, {});
                // Looked up afresh because the handler may have closed the window; there is then
                // nothing to restore.
                if ((c3 = control_of(rec_of(wid), cid))) {
                    c3->current_address = saved_a;
                    c3->current_data = saved_d;
                }
            };
            // TCP keeps no message borders: one event may bring part of what the client sent, or
            // several sends together. Joining the parts is the program's task.
            QObject::connect(s, &QTcpSocket::readyRead, s, [s, with_current] {
                QByteArray b = s->readAll();
                if (!b.isEmpty()) with_current(Event::data_arrived, b.toStdString());
            });
            QObject::connect(s, &QTcpSocket::disconnected, s, [s, wid, cid, address, with_current] {
                if (ControlRec* c3 = control_of(rec_of(wid), cid)) c3->peers.erase(address);
                with_current(Event::client_disconnected, {});
                // deleteLater, because the socket is still emitting this signal.
                s->deleteLater();
            });
            with_current(Event::client_connected, {});
        }
    });
}

// Makes the Qt object for one declaration and wires its signals by id. Kinds with a widget go on
// to the shared part at the end; timers, sockets and databases leave w null and return before it.
void build_control(WindowRec& r, ControlRec& cr, QWidget* content, detail::PressFilter* filter) {
    const ControlDecl& d = *cr.decl;
    WindowId wid = r.decl->id;
    ControlId cid = d.id;
    QWidget* parent = content;
    if (d.parent) {
        // Works only if the parent control was built earlier, so a parent has to stand before its
        // children in the declaration; otherwise the child lands directly on the content area.
        if (ControlRec* p = control_of(&r, d.parent); p && p->widget) parent = p->widget;
    }
    QWidget* w = nullptr;
    switch (d.kind) {
        case Kind::TransparentLabel:
        case Kind::Label: {
            auto* l = new QLabel(parent);
            l->setFont(label_font(d));
            l->setTextFormat(Qt::PlainText);
            // A Label is always centred, a TransparentLabel only if declared so.
            l->setAlignment(d.kind == Kind::Label || d.centre ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter));
            w = l;
            // A label without press handlers lets the mouse through, so the press reaches what
            // lies beneath it.
            if (!has_event(d, Event::left_button_pressed) && !has_event(d, Event::right_button_pressed))
                l->setAttribute(Qt::WA_TransparentForMouseEvents);
            break;
        }
        case Kind::Button: {
            auto* b = new QPushButton(parent);
            QObject::connect(b, &QPushButton::clicked, b, [wid, cid] { detail::control_event(wid, cid, Event::clicked, {}); });
            w = b;
            break;
        }
        case Kind::PictureButton: {
            auto* b = new PictureButton(parent);
            b->normal = pixmap_of(d.pictures[0]);
            b->hover = pixmap_of(d.pictures[1]);
            b->pressed = pixmap_of(d.pictures[2]);
            QObject::connect(b, &QAbstractButton::clicked, b, [wid, cid] { detail::control_event(wid, cid, Event::clicked, {}); });
            w = b;
            break;
        }
        case Kind::PictureBox: {
            auto* l = new QLabel(parent);
            l->setPixmap(pixmap_of(d.picture));
            l->setAttribute(Qt::WA_TransparentForMouseEvents, !has_event(d, Event::left_button_pressed));
            w = l;
            break;
        }
        case Kind::GroupBox: w = new QGroupBox(parent); break;
        case Kind::EditBox: {
            if (d.multiline) {
                auto* e = new QPlainTextEdit(parent);
                e->setReadOnly(d.read_only);
                e->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
                w = e;
            } else {
                auto* e = new QLineEdit(parent);
                if (d.password) e->setEchoMode(QLineEdit::Password);
                e->setReadOnly(d.read_only);
                w = e;
            }
            break;
        }
        case Kind::ListBox: {
            auto* v = new QListView(parent);
            cr.model = new ListModel;
            // setModel does not take ownership; as a child of the view the model is deleted
            // together with it.
            cr.model->setParent(v);
            v->setModel(cr.model);
            // The view measures one row and uses its size for the rest, which keeps long lists
            // quick.
            v->setUniformItemSizes(true);
            v->setEditTriggers(QAbstractItemView::NoEditTriggers);
            v->setContextMenuPolicy(Qt::PreventContextMenu);
            w = v;
            break;
        }
        case Kind::ProgressBar: {
            auto* p = new QProgressBar(parent);
            // The position property is therefore a percentage. QProgressBar ignores a value
            // outside the range and keeps the old one.
            p->setRange(0, 100);
            p->setValue(0);
            w = p;
            break;
        }
        case Kind::HypertextBrowserBox: {
            auto* v = new QWebEngineView(parent);
            w = v;
            cr.page = gbk(d.page_address);
            if (!cr.page.empty()) v->setUrl(QUrl(q(cr.page)));
            break;
        }
        case Kind::Timer: {
            // The timer belongs to the window, as it has no widget. It is only created here;
            // build_window starts it once the other controls exist.
            auto* t = new QTimer(r.win);
            cr.timer = t;
            QObject::connect(t, &QTimer::timeout, t, [wid, cid] { detail::control_event(wid, cid, Event::timer_fired, {}); });
            break;
        }
        // Nothing to create yet: a client socket is made by socket_connect, a server by
        // start_listening when the port is set.
        case Kind::ClientSocket:
        case Kind::ServerSocket:
        case Kind::ExternalDatabase: break;
    }
    if (!w) return;
    // Has to be set before set_caption below, which would otherwise only record the text and leave
    // the widget blank.
    cr.widget = w;
    // The position counts from the parent's corner, so a control in a group box moves along with
    // it.
    w->setGeometry(d.rect.x, d.rect.y, d.rect.w, d.rect.h);
    apply_colours(w, d);
    if (d.hand_cursor) w->setCursor(Qt::PointingHandCursor);
    if (!d.focusable) w->setFocusPolicy(Qt::NoFocus);
    // a right click bound to a handler pops the program's menu, not the widget's own as well
    if (has_event(d, Event::right_button_pressed)) w->setContextMenuPolicy(Qt::PreventContextMenu);
    w->setObjectName(qu(d.name));
    filter->ids[w] = cid;
    w->installEventFilter(filter);
    // Qt delivers the mouse presses of lists and multi-line edits to the viewport inside them, so
    // the viewport is watched under the same id.
    if (auto* v = qobject_cast<QAbstractScrollArea*>(w)) {
        filter->ids[v->viewport()] = cid;
        v->viewport()->installEventFilter(filter);
    }
    if (d.kind == Kind::EditBox) set_caption(cr, gbk(d.content));
    else if (d.kind != Kind::HypertextBrowserBox && d.kind != Kind::ListBox) set_caption(cr, gbk(d.caption));
    w->setVisible(d.visible);
}

// Builds the frame, then the menu bar, the content area and the controls, and starts the timers
// last. The record keeps pointers into the declaration, which therefore has to outlive the window.
void build_window(WindowRec& r) {
    const WindowDecl& d = *r.decl;
    auto* win = new RtWindow(d.id);
    r.win = win;
    win->setAttribute(Qt::WA_DeleteOnClose, false);
    win->setObjectName(qu(d.name));
    Qt::WindowFlags flags = Qt::Window;
    if (d.frame == Frame::none) flags |= Qt::FramelessWindowHint;
    // Fixed windows get close and minimise buttons but no maximise button.
    if (d.frame == Frame::fixed) flags |= Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                                          Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint;
    win->setWindowFlags(flags);
    r.title = gbk(d.title);
    // With no declared title the frame shows the application's name, while r.title stays empty and
    // is what get_property returns.
    win->setWindowTitle(q(r.title).isEmpty() ? QApplication::applicationName() : q(r.title));
    int top = 0;
    if (!d.menus.empty()) {
        auto* bar = new QMenuBar(win);
        for (auto& m : d.menus) {
            QMenu* menu = bar->addMenu(qu(m.title));
            // The order matters: popup_menu uses one index for both this list and the
            // declaration's.
            r.menus.push_back(menu);
            for (auto& item : m.items) {
                QAction* a = menu->addAction(qu(item.caption));
                // Menu items are not in an events list, so a copy of the handler travels in the
                // lambda and goes straight to dispatch.
                Handler h = item.clicked;
                QObject::connect(a, &QAction::triggered, a, [h] { dispatch(h, {}); });
            }
        }
        // Declared coordinates do not count the menu bar. With a bar 22 pixels high and a declared
        // height of 300, the content starts at y 22 and the window becomes 322 high.
        top = bar->sizeHint().height();
        bar->setGeometry(0, 0, d.rect.w, top);
    }
    auto* content = new QWidget(win);
    content->setGeometry(0, top, d.rect.w, d.rect.h);
    content->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    // Non-null only with a menu bar, which tells set_window_shape that the content is shifted.
    win->content = top ? content : nullptr;
    if (d.picture) win->background.loadFromData(QByteArray::fromStdString(picture_bytes(d.picture)));
    win->setGeometry(d.rect.x, d.rect.y, d.rect.w, d.rect.h + top);
    if (d.frame != Frame::standard) win->setFixedSize(d.rect.w, d.rect.h + top);
    auto* filter = new detail::PressFilter(d.id, win);
    // content presses belong to the window itself
    content->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    // A first pass gives each record its declaration, because build_control reads cr.decl as its
    // first step.
    for (auto& cd : d.controls) {
        ControlRec& cr = r.controls[cd.id];
        cr.decl = &cd;
    }
    for (auto& cd : d.controls) build_control(r, r.controls[cd.id], content, filter);
    content->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    // presses between controls reach the window
    filter->ids.erase(content);
    content->setMouseTracking(false);
    // Started after all controls are built, so a timer handler does not meet a half-built window.
    // A timer with interval 0 stays idle until the program sets one.
    for (auto& cd : d.controls)
        if (cd.kind == Kind::Timer && cd.interval > 0) {
            ControlRec& cr = r.controls[cd.id];
            cr.number = cd.interval;
            cr.timer->start(cd.interval);
        }
}

// Takes down a window whose handlers may still be on the stack, so neither the widgets nor the
// record are freed here.
void finish_destroy(WindowRec* r) {
    auto& s = rt_state();
    // Comes first, so hiding and deleting the window raises no further socket or timer events.
    for (auto& [id, cr] : r->controls) stop_control(cr);
    if (r->win) {
        r->win->hide();
        r->win->deleteLater();
    }
    // Lets the open_window call that is waiting on a modal window return.
    if (r->loop) r->loop->quit();
    WindowId id = r->decl->id;
    // The record moves to dying instead of being freed, since callers up the stack may still hold
    // a pointer to it. Moving leaves an empty entry under the id, which the next line removes so
    // that the window counts as closed.
    s.dying.push_back(std::move(s.windows[id]));
    s.windows.erase(id);
    // Closing the last window is what ends the message loop; hidden windows still count as open.
    if (s.windows.empty() && s.main_loop) s.main_loop->quit();
}

// Gives the delay in milliseconds after which a message box answers itself. Queued delays are used
// up in order before the default applies, and a negative one leaves the box to the user.
int next_box_answer() {
    auto& s = rt_state();
    if (!s.box_queue.empty()) {
        int v = s.box_queue.front();
        s.box_queue.erase(s.box_queue.begin());
        return v;
    }
    return s.default_box_answer;
}

void record_box(const Text& text, int style, const std::optional<Text>& title, bool input) {
    auto& s = rt_state();
    seam::BoxRecord b{text, style, title, s.clock.elapsed(), input};
    s.box_log.push_back(b);
    // The file is opened and closed for each box, so the line is written out even if the program
    // ends abruptly later. Style 0 with no title and the text Hi gives "0", a tab, "-", a tab and
    // "Hi".
    if (const char* log = std::getenv("RT_BOX_LOG"); log && *log) {
        if (FILE* f = std::fopen(log, "ab")) {
            std::string line = std::to_string(style) + "\t" + (title ? utf8_of(*title) : std::string("-")) + "\t" +
                               utf8_of(text) + "\n";
            std::fwrite(line.data(), 1, line.size(), f);
            std::fclose(f);
        }
    }
}

void after_nested_loop() {
    // A nested loop returns in the same way whether its window closed or the program is exiting;
    // this test carries the exit on to the enclosing dispatch.
    if (rt_state().exiting) throw ProgramExit{};
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Program life

void init_run_time(int& argc, char** argv, const char* program_name) {
    auto& s = rt_state();
    // A second call does nothing once the application object exists.
    if (qApp) return;
#ifndef _WIN32
    // the embedded browser's sandbox refuses to start for root
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
#endif
    // Qt reads this attribute when the application object is made, so it has to be set before the
    // next line; the web view relies on it.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // QApplication keeps a reference to argc, so the caller's variable and argv have to live as
    // long as it does.
    s.app = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(program_name));
    // the default GUI font of a Chinese Windows desktop: 12 pixels
    QFont base = QApplication::font();
    base.setFamilies({QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Micro Hei"), base.family()});
    base.setPixelSize(12);
    QApplication::setFont(base);
    // Qt's own rule would end the program when the last visible window is closed; here
    // finish_destroy decides, by the records that are left.
    QApplication::setQuitOnLastWindowClosed(false);
    // atoi gives 0 for text that is not a number, which answers boxes at once; only a negative
    // value leaves them waiting.
    if (const char* ms = std::getenv("RT_BOX_ANSWER_MS"); ms && *ms) s.default_box_answer = std::atoi(ms);
    start_driving();
}

void register_exit_routine(void (*routine)()) { rt_state().exit_routine = routine; }

void open_first_window(const WindowDecl& w) { open_window(w, false); }

void run_message_loop() {
    auto& s = rt_state();
    // Without an open window the loop would have nothing to end it, since finish_destroy quits it
    // when the last one goes.
    if (s.exiting || s.windows.empty()) return;
    QEventLoop loop;
    s.main_loop = &loop;
    loop.exec();
    // The loop is a local, so the pointer is cleared before it goes out of scope.
    s.main_loop = nullptr;
}

// The first call does the shutting down and fixes the exit code. A later one, for instance from
// the exit routine itself, skips the block and only leaves.
void exit_program(int code) {
    auto& s = rt_state();
    if (!s.exiting) {
        // Set before the exit routine runs, so that events raised by the routine start no handlers
        // and a second exit does not run it again.
        s.exiting = true;
        s.exit_code = code;
        if (s.exit_routine && !s.exit_routine_ran) {
            s.exit_routine_ran = true;
            s.exit_routine();
        }
        // done and reject only tell the boxes to return. Each one leaves its set later, after its
        // exec has ended, so the sets do not change during these loops.
        for (QMessageBox* b : s.open_boxes) b->done(0);
        for (QDialog* d : s.open_dialogs) d->reject();
        for (auto& [id, r] : s.windows)
            if (r->loop) r->loop->quit();
        if (s.main_loop) s.main_loop->quit();
    }
    // Inside a handler the stack has to unwind to dispatch first. intercept_exit makes the call
    // throw even at depth 0, so the process stays alive for whoever catches it.
    if (s.depth > 0 || s.intercept_exit) throw ProgramExit{};
    // end of the program: windows go first, then the process
    for (auto& [id, r] : s.windows)
        for (auto& [cid, cr] : r->controls) stop_control(cr);
    // _Exit runs no destructors and flushes no streams, so buffered output would be lost without
    // this.
    std::fflush(nullptr);
    std::_Exit(s.exit_code);
}

// ---------------------------------------------------------------------------------------
// Windows

bool window_is_open(const WindowDecl& w) { return rec_of(w.id) != nullptr; }

// A non-modal window is shown and the call returns; a modal one keeps the caller here in a loop
// until finish_destroy quits it.
void open_window(const WindowDecl& w, bool modal) {
    auto& s = rt_state();
    if (s.exiting) throw ProgramExit{};
    // A window exists once per declaration id. Opening it again only brings it to the front and
    // returns at once, even if modal was asked for.
    if (WindowRec* existing = rec_of(w.id)) {
        if (existing->win) { existing->win->show(); existing->win->raise(); existing->win->activateWindow(); }
        return;
    }
    auto rec = std::make_unique<WindowRec>();
    rec->decl = &w;
    rec->modal = modal;
    WindowRec* r = rec.get();
    // The record goes into the map before the build, because handlers find the window by its id
    // from the first event on.
    s.windows[w.id] = std::move(rec);
    build_window(*r);
    trace_window("open", w);
    // Qt applies modality when a window is shown, so this has to precede show().
    if (modal) r->win->setWindowModality(Qt::ApplicationModal);
    r->win->show();
    detail::window_event(w.id, Event::created, {});
    // An exit inside the created handler was caught in dispatch, so the flag is tested here to go
    // on unwinding.
    if (s.exiting) throw ProgramExit{};
    if (!modal) return;
    r = rec_of(w.id);
    if (!r || r->win.isNull()) return;   // the created handler closed it
    QEventLoop loop;
    r->loop = &loop;
    loop.exec();
    // The record is usually gone by now, as closing the window is what ended the loop. If it is
    // still there, it must not keep a pointer to the local loop.
    if ((r = rec_of(w.id))) r->loop = nullptr;
    after_nested_loop();
}

void destroy_window(const WindowDecl& w) {
    WindowRec* r = rec_of(w.id);
    // A window opened under the same id from another declaration is left alone.
    if (!r || r->decl != &w) return;
    auto& s = rt_state();
    // The about_to_be_destroyed handler may ask for the same window to be destroyed. The mark
    // makes that inner call return, so the event is raised once and the outer call finishes the
    // job.
    if (s.destroying.count(w.id)) return;
    s.destroying.insert(w.id);
    detail::window_event(w.id, Event::about_to_be_destroyed, {});
    s.destroying.erase(w.id);
    // Looked up again, since the window may have gone while the handler ran.
    if ((r = rec_of(w.id))) {
        trace_window("destroy", w);
        finish_destroy(r);
    }
}

// A closed window, an unknown control or a property that does not apply gives an empty Value, so
// reading does not fail.
Value get_property(const WindowDecl& w, ControlId c, Prop p) {
    WindowRec* r = rec_of(w.id);
    if (!r || !r->win) return {};
    if (c == w.self || c == 0) {
        switch (p) {
            case Prop::visible: return Value(r->win->isVisible());
            case Prop::title: return Value(r->title);
            case Prop::background_picture: return Value(w.picture ? picture_bytes(w.picture) : Text());
            // A maximised window reads 0, the same as a normal one.
            case Prop::window_state: return Value(r->win->isMinimized() ? 2 : 0);
            case Prop::drag_to_move: return Value(r->win->drag);
            default: return {};
        }
    }
    ControlRec* cr = control_of(r, c);
    if (!cr) return {};
    const Kind k = cr->decl->kind;
    switch (p) {
        case Prop::visible: return Value(cr->widget ? !cr->widget->isHidden() : false);
        case Prop::caption:  // also content, interval, port
            // Timers and server sockets keep their interval or port as a number, shared under this
            // one property.
            if (k == Kind::Timer || k == Kind::ServerSocket) return Value(cr->number);
            if (k == Kind::EditBox) return Value(current_content(*cr));
            return Value(cr->text);
        case Prop::page_address: return Value(cr->page);
        case Prop::position:
            if (auto* pb = qobject_cast<QProgressBar*>(cr->widget.data())) return Value(pb->value());
            return {};
        case Prop::selected_index:
            if (auto* v = qobject_cast<QListView*>(cr->widget.data())) {
                QModelIndex i = v->currentIndex();
                // -1 stands for no current row.
                return Value(i.isValid() ? i.row() : -1);
            }
            return Value(-1);
        default: return {};
    }
}

// Writes to a closed window or an unknown control are ignored.
void set_property(const WindowDecl& w, ControlId c, Prop p, const Value& v) {
    WindowRec* r = rec_of(w.id);
    if (!r || !r->win) return;
    if (c == w.self || c == 0) {
        switch (p) {
            case Prop::visible: r->win->setVisible(v.number != 0); break;
            case Prop::title:
                r->title = v.text;
                r->win->setWindowTitle(q(v.text));
                break;
            case Prop::window_state:
                if (v.number == 2) r->win->setWindowState(r->win->windowState() | Qt::WindowMinimized);
                else r->win->setWindowState(r->win->windowState() & ~Qt::WindowMinimized);
                // A window brought back from minimised is also raised, but one that is hidden
                // stays hidden.
                if (v.number != 2 && r->win->isVisible()) { r->win->raise(); r->win->activateWindow(); }
                break;
            case Prop::drag_to_move: r->win->drag = v.number != 0; break;
            default: break;
        }
        return;
    }
    ControlRec* cr = control_of(r, c);
    if (!cr) return;
    const Kind k = cr->decl->kind;
    switch (p) {
        case Prop::visible:
            if (cr->widget) cr->widget->setVisible(v.number != 0);
            break;
        case Prop::caption:  // also content, interval, port
            if (k == Kind::Timer) {
                cr->number = v.integer();
                if (cr->timer) {
                    // A zero or negative interval stops the timer; start replaces the interval of
                    // one that is already running.
                    if (cr->number <= 0) cr->timer->stop();
                    else cr->timer->start(cr->number);
                }
            } else if (k == Kind::ServerSocket) {
                start_listening(w.id, c, *cr, v.integer());
            } else {
                set_caption(*cr, v.is_text ? v.text : value_to_text(static_cast<int64_t>(v.number)));
            }
            break;
        case Prop::page_address:
            // The record keeps the address as written, so an empty one reads back empty although
            // the view is sent to about:blank.
            cr->page = v.text;
            if (auto* view = qobject_cast<QWebEngineView*>(cr->widget.data()))
                view->setUrl(v.text.empty() ? QUrl(QStringLiteral("about:blank")) : QUrl(q(v.text)));
            break;
        case Prop::position:
            if (auto* pb = qobject_cast<QProgressBar*>(cr->widget.data())) pb->setValue(v.integer());
            break;
        case Prop::selected_index:
            if (auto* view = qobject_cast<QListView*>(cr->widget.data()))
                view->setCurrentIndex(cr->model->index(v.integer(), 0));
            break;
        default: break;
    }
}

// Cuts the window to the picture's outline: pixels of the colour rgb fall outside it. A picture
// that cannot be decoded leaves the current shape in place.
void set_window_shape(const WindowDecl& w, const ByteBlock& picture, uint32_t rgb) {
    WindowRec* r = rec_of(w.id);
    if (!r || !r->win) return;
    QImage img;
    if (!img.loadFromData(QByteArray::fromStdString(picture))) return;
    // The colour's pixels are set in the mono image; QBitmap reads them as color0, outside the region.
    QImage mask = img.convertToFormat(QImage::Format_RGB32).createMaskFromColor(0xFF000000u | rgb, Qt::MaskInColor);
    QBitmap bm = QBitmap::fromImage(mask);
    QRegion region(bm);
    // The region is measured from the picture's corner, the mask from the window's. Below a menu
    // bar 22 pixels high, the region moves down by 22.
    if (r->win->content) region.translate(r->win->content->pos());
    r->win->setMask(region);
}

// ---------------------------------------------------------------------------------------
// Boxes

void show_message_box(const Text& text, int style, const std::optional<Text>& title) {
    auto& s = rt_state();
    if (s.exiting) throw ProgramExit{};
    // Recorded before the box is shown, so the record exists even if the program ends while it is
    // open.
    record_box(text, style, title, false);
    QMessageBox box;
    box.setIcon(style == error_icon ? QMessageBox::Critical
                : style == information_icon ? QMessageBox::Information : QMessageBox::NoIcon);
    box.setText(q(text));
    box.setWindowTitle(title ? q(*title) : QApplication::applicationName());
    box.setStandardButtons(QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    int answer = next_box_answer();
    // The box is the timer's context, so a box closed earlier by the user takes the pending answer
    // with it.
    if (answer >= 0) QTimer::singleShot(answer, &box, [&box] { box.done(QMessageBox::Ok); });
    // While it is in this set, exit_program can close the box.
    s.open_boxes.insert(&box);
    box.exec();
    // Has to precede after_nested_loop, which may throw: open_boxes would otherwise keep a pointer
    // to a box that no longer exists.
    s.open_boxes.erase(&box);
    after_nested_loop();
}

namespace {

// Shared by both input_box overloads; number has to be true exactly when T is int. Returns 1 and
// writes *result if the user confirms, or returns 0 and leaves *result alone.
template <class T>
int run_input_box(const Text& prompt, const Text& title, const Text& initial, T* result, bool number) {
    auto& s = rt_state();
    if (s.exiting) throw ProgramExit{};
    record_box(prompt, 0, title, true);
    QInputDialog dlg;
    dlg.setWindowTitle(q(title));
    dlg.setLabelText(q(prompt));
    dlg.setWindowModality(Qt::ApplicationModal);
    if (number) {
        dlg.setInputMode(QInputDialog::IntInput);
        // The dialog's own default range is narrow and would clip larger or negative numbers.
        dlg.setIntRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
        dlg.setIntValue(text_to_int(initial));
    } else {
        dlg.setInputMode(QInputDialog::TextInput);
        dlg.setTextValue(q(initial));
    }
    std::optional<detail::InputAnswer> planned;
    if (!s.input_queue.empty()) {
        planned = s.input_queue.front();
        // Taken from the queue before the dialog runs, so a box opened meanwhile gets the next
        // answer.
        s.input_queue.erase(s.input_queue.begin());
    }
    if (planned) {
        QTimer::singleShot(planned->after_ms, &dlg, [&dlg, planned, number] {
            if (!planned->confirm) { dlg.reject(); return; }
            if (number) {
                // the whole-number entry takes what a person would type
                bool ok = false;
                // " 42 " is accepted as 42, while "4.5", an empty text or a number too large for
                // int fails and cancels the dialog.
                int v = QString::fromStdString(utf8_of(planned->value)).trimmed().toInt(&ok);
                if (!ok) { dlg.reject(); return; }
                dlg.setIntValue(v);
            } else {
                dlg.setTextValue(q(planned->value));
            }
            dlg.accept();
        });
    } else if (s.default_box_answer >= 0) {
        // With no planned answer, a default delay of zero or more cancels the dialog; it does not
        // confirm the initial value.
        QTimer::singleShot(s.default_box_answer, &dlg, [&dlg] { dlg.reject(); });
    }
    s.open_dialogs.insert(&dlg);
    int rc = dlg.exec();
    s.open_dialogs.erase(&dlg);
    // Runs before the result is read, so an exit during the dialog leaves *result untouched.
    after_nested_loop();
    if (rc != QDialog::Accepted) return 0;
    // Chosen at compile time: for T = int the text assignment below would not be what the caller
    // asked for, and for Text the int one would not fit.
    if constexpr (std::is_same_v<T, int>) *result = dlg.intValue();
    else *result = from_q(dlg.textValue());
    return 1;
}

}  // namespace

int input_box(const Text& prompt, const Text& title, const Text& initial, Text* result) {
    return run_input_box(prompt, title, initial, result, false);
}

int input_box(const Text& prompt, const Text& title, const Text& initial, int* result) {
    return run_input_box(prompt, title, initial, result, true);
}

// ---------------------------------------------------------------------------------------
// Lists, edit boxes, menus, tray, clipboard

void list_clear(const WindowDecl& w, ControlId c) {
    // Does nothing for a closed window or a control that is not a list.
    if (ControlRec* cr = control_of(rec_of(w.id), c); cr && cr->model) cr->model->clear();
}

// Each item keeps the program's bytes beside their Qt form, so list_item_text returns exactly what
// was added. An item without a value gets 0.
void list_add_item(const WindowDecl& w, ControlId c, const Text& text, std::optional<int> value) {
    if (ControlRec* cr = control_of(rec_of(w.id), c); cr && cr->model)
        cr->model->add({text, q(text), value.value_or(0)});
}

int list_item_count(const WindowDecl& w, ControlId c) {
    ControlRec* cr = control_of(rec_of(w.id), c);
    return cr && cr->model ? static_cast<int>(cr->model->items.size()) : 0;
}

Text list_item_text(const WindowDecl& w, ControlId c, int index) {
    ControlRec* cr = control_of(rec_of(w.id), c);
    // An index outside the list gives an empty text.
    if (!cr || !cr->model || index < 0 || index >= static_cast<int>(cr->model->items.size())) return {};
    return cr->model->items[static_cast<size_t>(index)].text;
}

int list_item_value(const WindowDecl& w, ControlId c, int index) {
    ControlRec* cr = control_of(rec_of(w.id), c);
    if (!cr || !cr->model || index < 0 || index >= static_cast<int>(cr->model->items.size())) return 0;
    return cr->model->items[static_cast<size_t>(index)].value;
}

void edit_append_text(const WindowDecl& w, ControlId c, const Text& text) {
    ControlRec* cr = control_of(rec_of(w.id), c);
    if (!cr) return;
    // The content is read before the insertion below, so what the user typed earlier is included
    // and the new text is counted once.
    Text all = current_content(*cr) + text;
    cr->text = all;
    auto* pe = qobject_cast<QPlainTextEdit*>(cr->widget.data());
    // A single-line edit or any other control has no document to append to, so the whole text is
    // set anew.
    if (!pe) { set_caption(*cr, all); return; }
    // append only the new part: the log grows for months
    Text shown;
    for (char ch : text)
        if (ch != '\r') shown += ch;
    // A cursor of its own inserts at the end wherever the user's cursor stands. "x\r\n" goes in as
    // "x\n", while cr->text keeps the CR.
    QTextCursor cur(pe->document());
    cur.movePosition(QTextCursor::End);
    cur.insertText(q(shown));
    // Read back from the box so that current_content finds both equal next time and returns
    // cr->text with the original bytes.
    cr->text_shown = pe->toPlainText();
    // Scrolls to the new end, so the latest line is in view.
    pe->verticalScrollBar()->setValue(pe->verticalScrollBar()->maximum());
}

void popup_menu(const WindowDecl& w, int menu) {
    WindowRec* r = rec_of(w.id);
    if (!r || menu < 0 || menu >= static_cast<int>(r->menus.size())) return;
    rt_state().popups.push_back(w.menus[static_cast<size_t>(menu)].title);
    // popup returns at once; the chosen item arrives later through its triggered signal.
    r->menus[static_cast<size_t>(menu)]->popup(QCursor::pos());
}

void set_tray_icon(const WindowDecl& w, const char* icon, const Text& tip) {
    auto& s = rt_state();
    if (!icon) {
        if (s.tray) s.tray->hide();
        s.tray_shown = false;
        s.tray_tip.clear();
        return;
    }
    if (!s.tray) {
        s.tray = new QSystemTrayIcon(qApp);
        WindowId id = w.id;
        QObject::connect(s.tray, &QSystemTrayIcon::activated, s.tray, [id](QSystemTrayIcon::ActivationReason why) {
            // A click or double click gives kind 1, other activations such as the context menu
            // give 2.
            int kind = (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick) ? 1 : 2;
            EventArgs a;
            a.kind = kind;
            detail::window_event(id, Event::tray_notice, a);
        });
    }
    QPixmap pm;
    pm.loadFromData(QByteArray::fromStdString(picture_bytes(icon)));
    s.tray->setIcon(QIcon(pm));
    s.tray->setToolTip(q(tip));
    s.tray->show();
    s.tray_shown = true;
    s.tray_tip = tip;
}

bool set_clipboard_text(const Text& text) {
    auto& s = rt_state();
    if (s.clipboard_refuses) return false;
    QClipboard* cb = QApplication::clipboard();
    if (!cb) return false;
    QString want = q(text);
    cb->setText(want);
    // Another program may hold or change the clipboard, so success is judged by reading it back.
    return cb->text() == want;
}

void skin_release() { ++rt_state().skin_releases; }

// ---------------------------------------------------------------------------------------
// Sockets

bool socket_connect(const WindowDecl& w, ControlId c, const Text& address, int port) {
    WindowRec* r = rec_of(w.id);
    ControlRec* cr = control_of(r, c);
    // control_of returns null for a null record, so testing cr first also covers r before r->win
    // is read.
    if (!cr || !r->win || address.empty() || port < 1 || port > 65535) return false;
    if (cr->client) { cr->client->disconnect(); cr->client->abort(); cr->client->deleteLater(); }
    auto* s = new QTcpSocket(r->win);
    cr->client = s;
    s->connectToHost(q(address), static_cast<quint16>(port));
    if (!s->waitForConnected(5000)) {
        s->abort();
        // cr->client still points to the aborted socket; the next connect disposes of it.
        return false;
    }
    WindowId wid = w.id;
    QObject::connect(s, &QTcpSocket::disconnected, s, [wid, c] {
        detail::control_event(wid, c, Event::connection_closed, {});
    });
    return true;
}

ByteBlock socket_fetch_data(const WindowDecl& w, ControlId c) {
    ControlRec* cr = control_of(rec_of(w.id), c);
    // Outside a socket event this is whatever was there before the event, since the values are
    // restored after each one.
    return cr ? cr->current_data : ByteBlock();
}

Text socket_client_address(const WindowDecl& w, ControlId c) {
    ControlRec* cr = control_of(rec_of(w.id), c);
    return cr ? cr->current_address : Text();
}

bool socket_send(const WindowDecl& w, ControlId c, const Text& client, const ByteBlock& data) {
    ControlRec* cr = control_of(rec_of(w.id), c);
    if (!cr) return false;
    auto it = cr->peers.find(client);
    // A client that has disconnected is no longer in peers, so sending to it returns false.
    if (it == cr->peers.end() || !it->second) return false;
    QTcpSocket* s = it->second;
    qint64 n = s->write(data.data(), static_cast<qint64>(data.size()));
    return n == static_cast<qint64>(data.size());
}

// Running through dispatch raises depth, so an exit inside the routine unwinds to here instead of
// ending the process on the spot. Once the program is exiting the routine is not run.
void call_as_handler(const std::function<void()>& routine) {
    dispatch([routine](const EventArgs&) { routine(); }, {});
}

// Reads a picture from the resources built into the program. A null or unknown name gives an empty
// block, which the callers turn into an empty pixmap.
ByteBlock picture_bytes(const char* name) {
    if (!name) return {};
    QFile f(QStringLiteral(":/pictures/") + QString::fromUtf8(name));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll().toStdString();
}

}  // namespace rt
