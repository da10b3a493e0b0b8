// Building a window and its controls from their declarations.
#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include "runtime/ui/ui_internal.h"

namespace rt {

namespace detail {

namespace {

// Forwards presses on controls to their handlers.
class PressFilter : public QObject {
public:
    PressFilter(WindowId w, QObject* parent) : QObject(parent), w_(w) {}
    // Watched objects and the controls they stand for. A scrolling control appears twice, as
    // itself and as its viewport, under one id.
    std::map<QObject*, ControlId> ids;

protected:
    // Consumes a press only if the control has a handler bound to that button; otherwise the
    // widget gets it as usual. Every button except the right one counts as the left. The
    // coordinates are relative to the pressed object, in whole pixels.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonPress) {
            auto it = ids.find(o);
            if (it != ids.end()) {
                auto* me = static_cast<QMouseEvent*>(e);
                EventArgs a{static_cast<int>(me->position().x()), static_cast<int>(me->position().y()), 0, 0};
                Event ev = me->button() == Qt::RightButton ? Event::right_button_pressed
                                                           : Event::left_button_pressed;
                WindowRec* r = rec_of(w_);
                ControlRec* cr = control_of(r, it->second);
                if (cr && binding(cr->decl->events, ev)) {
                    // The handler may destroy the window and with it the pressed widget. The guard
                    // is then null, and the test below returns before it touches cr, whose record
                    // may be gone as well.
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

bool has_event(const ControlDecl& d, Event e) {
    for (auto& b : d.events)
        if (b.event == e) return true;
    return false;
}

// The named family comes first, with two fallbacks that have Chinese glyphs. The height is rounded
// to the nearest pixel: 16 gives (96 + 3) / 7 = 14. A height of 0 or less keeps the application's
// size.
QFont label_font(const ControlDecl& d) {
    QFont f = QApplication::font();
    if (d.font) f.setFamilies({qu(d.font), QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Micro Hei")});
    // a font height counts the whole character cell, as the Windows one does: the em is 6/7 of it
    if (d.font_height > 0) f.setPixelSize((d.font_height * 6 + 3) / 7);
    f.setUnderline(d.underline);
    return f;
}

// Widgets draw their text with different palette roles: labels with WindowText, edits and lists
// with Text, buttons with ButtonText. Setting all three makes one declared colour work for each
// kind, and Window and Base do the same for the background. A child widget does not paint its
// Window colour unless autofill is on.
void apply_colours(QWidget* w, const ControlDecl& d) {
    QPalette pal = w->palette();
    if (d.colour) {
        pal.setColor(QPalette::WindowText, qcol(*d.colour));
        pal.setColor(QPalette::Text, qcol(*d.colour));
        pal.setColor(QPalette::ButtonText, qcol(*d.colour));
    }
    if (d.background) {
        pal.setColor(QPalette::Window, qcol(*d.background));
        pal.setColor(QPalette::Base, qcol(*d.background));
        w->setAutoFillBackground(true);
    }
    w->setPalette(pal);
}

// A null name, a missing picture or bytes that are no image all give a null pixmap.
QPixmap pixmap_of(const char* name) {
    QPixmap pm;
    if (name) pm.loadFromData(QByteArray::fromStdString(picture_bytes(name)));
    return pm;
}

// Creates the widget for one declaration, then applies the settings common to all widgets. Kinds
// without a widget leave cr.widget unset and return before that part.
void build_control(WindowRec& r, ControlRec& cr, QWidget* content, detail::PressFilter* filter) {
    const ControlDecl& d = *cr.decl;
    WindowId wid = r.decl->id;
    // The signal handlers capture the two ids by value, not the records, so they hold no pointer
    // that could outlive a record.
    ControlId cid = d.id;
    QWidget* parent = content;
    if (d.parent) {
        // A parent that has no widget yet is passed over and the control lands on the content
        // area, so a container has to be declared before the controls inside it.
        if (ControlRec* p = control_of(&r, d.parent); p && p->widget) parent = p->widget;
    }
    QWidget* w = nullptr;
    switch (d.kind) {
        case Kind::TransparentLabel:
        case Kind::Label: {
            auto* l = new QLabel(parent);
            l->setFont(label_font(d));
            l->setTextFormat(Qt::PlainText);
            l->setAlignment(d.kind == Kind::Label || d.centre ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter));
            w = l;
            // A label without a press handler lets the mouse through to whatever lies beneath it,
            // so that it does not swallow presses meant for a control or the window.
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
                w = make_multiline_edit(parent, wid, cid, d.read_only);
            } else {
                auto* e = new QLineEdit(parent);
                if (d.password) e->setEchoMode(QLineEdit::Password);
                e->setReadOnly(d.read_only);
                w = e;
            }
            break;
        }
        case Kind::ListBox:
            w = make_list_box(parent, cr);
            // Without a declared font the list keeps the one make_list_box left it with.
            if (d.font_height > 0 || d.font) w->setFont(label_font(d));
            break;
        case Kind::ProgressBar: {
            auto* p = new QProgressBar(parent);
            p->setRange(0, 100);
            p->setValue(0);
            w = p;
            break;
        }
        case Kind::HypertextBrowserBox: w = make_browser(parent, cr); break;
        case Kind::Timer: {
            // Owned by the window and deleted with it. It is not started here; build_window does
            // that once all the controls exist.
            auto* t = new QTimer(r.win);
            cr.timer = t;
            QObject::connect(t, &QTimer::timeout, t, [wid, cid] { detail::control_event(wid, cid, Event::timer_fired, {}); });
            break;
        }
        case Kind::ClientSocket:
        case Kind::ServerSocket:
        case Kind::ExternalDatabase: break;
    }
    if (!w) return;
    cr.widget = w;
    // The position counts from the parent widget, so controls inside a container are placed
    // relative to it.
    w->setGeometry(d.rect.x, d.rect.y, d.rect.w, d.rect.h);
    apply_colours(w, d);
    if (d.hand_cursor) w->setCursor(Qt::PointingHandCursor);
    if (!d.focusable) w->setFocusPolicy(Qt::NoFocus);
    // a right click bound to a handler pops the program's menu, not the widget's own as well
    if (has_event(d, Event::right_button_pressed)) w->setContextMenuPolicy(Qt::PreventContextMenu);
    w->setObjectName(qu(d.name));
    filter->ids[w] = cid;
    w->installEventFilter(filter);
    // In a scroll area, such as a list or a multi-line edit, the mouse presses arrive at the
    // viewport, a child widget. Without this second registration the filter would miss them.
    if (auto* v = qobject_cast<QAbstractScrollArea*>(w)) {
        filter->ids[v->viewport()] = cid;
        v->viewport()->installEventFilter(filter);
    }
    // An edit box shows its content instead of a caption; browser and list boxes get neither here.
    if (d.kind == Kind::EditBox) set_caption(cr, gbk(d.content));
    else if (d.kind != Kind::HypertextBrowserBox && d.kind != Kind::ListBox) set_caption(cr, gbk(d.caption));
    w->setVisible(d.visible);
}

}  // namespace

// Builds in a fixed order: the window, its menu bar, the content area that holds the controls, the
// control records, the controls, and last the timers. r.decl must be set beforehand, and the
// declaration has to outlive the window, because the records point into it.
void build_window(WindowRec& r) {
    const WindowDecl& d = *r.decl;
    auto* win = new RtWindow(d.id);
    r.win = win;
    // Qt must not free the window when it closes, as r.win still points to it.
    win->setAttribute(Qt::WA_DeleteOnClose, false);
    win->setObjectName(qu(d.name));
    Qt::WindowFlags flags = Qt::Window;
    if (d.frame == Frame::none) flags |= Qt::FramelessWindowHint;
    if (d.frame == Frame::fixed) flags |= Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                                          Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint;
    win->setWindowFlags(flags);
    // Without a declared title r.title stays empty, while the window shows the application's name.
    r.title = d.title ? gbk(d.title) : Text();
    win->setWindowTitle(d.title ? q(r.title) : QApplication::applicationName());
    int top = 0;
    if (!d.menus.empty()) {
        auto* bar = new QMenuBar(win);
        for (auto& m : d.menus) {
            QMenu* menu = bar->addMenu(qu(m.title));
            r.menus.push_back(menu);
            for (auto& item : m.items) {
                QAction* a = menu->addAction(qu(item.caption));
                Handler h = item.clicked;
                QObject::connect(a, &QAction::triggered, a, [h] { dispatch(h, {}); });
            }
        }
        // The bar is placed by hand, so its height is added to the window's. With a declared
        // height of 300 and a bar of 22, the content starts at 22 and keeps its 300, and the
        // window becomes 322 high.
        top = bar->sizeHint().height();
        bar->setGeometry(0, 0, d.rect.w, top);
    }
    auto* content = new QWidget(win);
    content->setGeometry(0, top, d.rect.w, d.rect.h);
    content->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    win->content = top ? content : nullptr;
    if (d.picture) win->background.loadFromData(QByteArray::fromStdString(picture_bytes(d.picture)));
    win->setGeometry(d.rect.x, d.rect.y, d.rect.w, d.rect.h + top);
    // Only the standard frame can be resized by the user.
    if (d.frame != Frame::standard) win->setFixedSize(d.rect.w, d.rect.h + top);
    auto* filter = new detail::PressFilter(d.id, win);
    // content presses belong to the window itself
    content->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    // All records get their declarations in a pass of their own, because build_control looks up
    // parents among them and follows the decl pointer of its own record.
    for (auto& cd : d.controls) {
        ControlRec& cr = r.controls[cd.id];
        cr.decl = &cd;
    }
    for (auto& cd : d.controls) build_control(r, r.controls[cd.id], content, filter);
    content->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    // presses between controls reach the window
    filter->ids.erase(content);
    content->setMouseTracking(false);
    // Timers with an interval of 0 or less are created but stay stopped.
    for (auto& cd : d.controls)
        if (cd.kind == Kind::Timer && cd.interval > 0) {
            ControlRec& cr = r.controls[cd.id];
            cr.number = cd.interval;
            cr.timer->start(cd.interval);
        }
}

}  // namespace detail

// Reads from the resources compiled into the program, under :/pictures/. A null name and a missing
// picture both give an empty block, with no error reported.
ByteBlock picture_bytes(const char* name) {
    if (!name) return {};
    QFile f(QStringLiteral(":/pictures/") + QString::fromUtf8(name));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll().toStdString();
}

}  // namespace rt
