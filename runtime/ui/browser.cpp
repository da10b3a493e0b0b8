// The embedded browser box.
#include <QUrl>
#include <QWebEngineView>

#include "runtime/ui/ui_internal.h"

namespace rt::detail {

QWidget* make_browser(QWidget* parent, ControlRec& cr) {
    auto* v = new QWebEngineView(parent);
    cr.page = gbk(cr.decl->page_address);
    if (!cr.page.empty()) v->setUrl(QUrl(q(cr.page)));
    return v;
}

void show_page(ControlRec& cr, const Text& page) {
    // The address is recorded even when the widget is gone or is no web view. An empty one
    // replaces the shown page with a blank one.
    cr.page = page;
    if (auto* view = qobject_cast<QWebEngineView*>(cr.widget.data()))
        view->setUrl(page.empty() ? QUrl(QStringLiteral("about:blank")) : QUrl(q(page)));
}

}  // namespace rt::detail
