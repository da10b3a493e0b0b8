// Reading and writing the properties of windows and controls.
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include "runtime/ui/ui_internal.h"

namespace rt {

namespace detail {

// Records both forms before touching the widget: text is the program's bytes, text_shown the Qt
// string that current_content compares with a line edit. A control without a widget keeps the new
// text in its record only.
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
            if (auto* le = qobject_cast<QLineEdit*>(w)) le->setText(cr.text_shown);
            else if (auto* pe = qobject_cast<QPlainTextEdit*>(w)) {
                // setPlainText emits contentsChanged before it returns. With writing set, the slot
                // from make_multiline_edit does not take this change for the user's typing.
                cr.writing = true;
                pe->setPlainText(cr.text_shown);
                cr.writing = false;
                // The program's text has replaced whatever the user had typed, so the record is
                // exact again.
                cr.typed = false;
            }
            break;
        default: break;
    }
}

// For a multi-line box this also updates the record: after the user's typing, the box is read
// once, stored in text and typed is cleared, so the next call answers from text without reading
// the box again.
Text current_content(ControlRec& cr) {
    if (auto* pe = qobject_cast<QPlainTextEdit*>(cr.widget.data())) {
        // the program's own bytes until the user types; then what the box holds, with CR LF
        if (!cr.typed) return cr.text;
        Text crlf;
        for (char ch : from_q(pe->toPlainText())) {
            // The box separates lines with a lone LF. A box showing two lines a and b reads as
            // "a\nb" and is returned as "a\r\nb".
            if (ch == '\n') crlf += '\r';
            crlf += ch;
        }
        cr.text = crlf;
        cr.typed = false;
        return cr.text;
    }
    auto* le = qobject_cast<QLineEdit*>(cr.widget.data());
    if (!le) return cr.text;
    // keep the program's own bytes while the box shows what it wrote
    QString now = le->text();
    // A line edit is compared by content, so typing something and then restoring the old text
    // still gives the program's original bytes.
    return now == cr.text_shown ? cr.text : from_q(now);
}

}  // namespace detail

using namespace detail;

Value get_property(const WindowDecl& w, ControlId c, Prop p) {
    WindowRec* r = rec_of(w.id);
    if (!r || !r->win) return {};
    // Both the declaration's self id and 0 mean the window itself.
    if (c == w.self || c == 0) {
        switch (p) {
            case Prop::visible: return Value(r->win->isVisible());
            case Prop::title: return Value(r->title);
            case Prop::background_picture: return Value(w.picture ? picture_bytes(w.picture) : Text());
            case Prop::window_state: return Value(r->win->isMinimized() ? 2 : 0);
            case Prop::drag_to_move: return Value(r->win->drag);
            default: return {};
        }
    }
    ControlRec* cr = control_of(r, c);
    if (!cr) return {};
    const Kind k = cr->decl->kind;
    switch (p) {
        // isHidden reports the control's own state, so a control set visible counts as visible
        // even while its window is hidden.
        case Prop::visible: return Value(cr->widget ? !cr->widget->isHidden() : false);
        case Prop::caption:  // also content, interval, port
            if (k == Kind::Timer || k == Kind::ServerSocket) return Value(cr->number);
            if (k == Kind::EditBox) return Value(current_content(*cr));
            return Value(cr->text);
        case Prop::page_address: return Value(cr->page);
        case Prop::position:
            if (auto* pb = qobject_cast<QProgressBar*>(cr->widget.data())) return Value(pb->value());
            return {};
        case Prop::selected_index:
            if (auto* v = qobject_cast<QListView*>(cr->widget.data())) {
                // Items added in the running handler may still be unknown to the view; publishing
                // brings its rows in line with the list before the current one is read.
                cr->model->publish();
                QModelIndex i = v->currentIndex();
                return Value(i.isValid() ? i.row() : -1);
            }
            return Value(-1);
        default: return {};
    }
}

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
                // Only the minimised bit changes, so a maximised window that is minimised and then
                // restored comes back maximised.
                if (v.number == 2) r->win->setWindowState(r->win->windowState() | Qt::WindowMinimized);
                else r->win->setWindowState(r->win->windowState() & ~Qt::WindowMinimized);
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
                    // An interval of zero or less stops the timer. Any other value starts it anew,
                    // counting the full interval from now.
                    if (cr->number <= 0) cr->timer->stop();
                    else cr->timer->start(cr->number);
                }
            } else if (k == Kind::ServerSocket) {
                start_listening(w.id, c, *cr, v.integer());
            } else {
                // A number becomes text as a whole number; text is passed on as it is.
                set_caption(*cr, v.is_text ? v.text : value_to_text(static_cast<int64_t>(v.number)));
            }
            break;
        case Prop::page_address:
            show_page(*cr, v.text);
            break;
        case Prop::position:
            if (auto* pb = qobject_cast<QProgressBar*>(cr->widget.data())) pb->setValue(v.integer());
            break;
        case Prop::selected_index:
            if (auto* view = qobject_cast<QListView*>(cr->widget.data())) {
                // index() gives an invalid index for a row the model has not announced, so an item
                // added earlier in the same handler could not be selected without this.
                cr->model->publish();
                // An index outside the list, such as -1, is invalid and leaves the view with no
                // current item.
                view->setCurrentIndex(cr->model->index(v.integer(), 0));
            }
            break;
        default: break;
    }
}

}  // namespace rt
