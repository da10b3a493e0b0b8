// Pop-up menus, the tray icon, the clipboard and the skin library.
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

#include "runtime/ui/ui_internal.h"

namespace rt {

using namespace detail;

void popup_menu(const WindowDecl& w, int menu) {
    WindowRec* r = rec_of(w.id);
    // build_window adds one QMenu per declared menu in the same order, so a single range check
    // covers both r->menus and w.menus.
    if (!r || menu < 0 || menu >= static_cast<int>(r->menus.size())) return;
    rt_state().popups.push_back(w.menus[static_cast<size_t>(menu)].title);
    r->menus[static_cast<size_t>(menu)]->popup(QCursor::pos());
}

void set_tray_icon(const WindowDecl& w, const char* icon, const Text& tip) {
    auto& s = rt_state();
    if (!icon) {
        // A null icon only hides the tray object; the next call with an icon reuses it together
        // with its connection.
        if (s.tray) s.tray->hide();
        s.tray_shown = false;
        s.tray_tip.clear();
        return;
    }
    if (!s.tray) {
        s.tray = new QSystemTrayIcon(qApp);
        // The id is captured rather than the record, and window_event looks it up at each click,
        // so a notice that comes after the window has closed does nothing.
        WindowId id = w.id;
        QObject::connect(s.tray, &QSystemTrayIcon::activated, s.tray, [id](QSystemTrayIcon::ActivationReason why) {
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
    // The text is read back, so true means the clipboard really holds it.
    return cb->text() == want;
}

void skin_release() { ++rt_state().skin_releases; }

}  // namespace rt
