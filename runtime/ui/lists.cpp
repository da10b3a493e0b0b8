// List boxes and the growing text of edit boxes.
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

#include "runtime/ui/ui_internal.h"

namespace rt {

using namespace detail;

void list_clear(const WindowDecl& w, ControlId c) {
    if (ControlRec* cr = control_of(rec_of(w.id), c); cr && cr->model) cr->model->clear();
}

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
    Text all = current_content(*cr) + text;
    cr->text = all;
    auto* pe = qobject_cast<QPlainTextEdit*>(cr->widget.data());
    if (!pe) { set_caption(*cr, all); return; }
    // append only the new part: the log grows for months
    Text shown;
    for (char ch : text)
        if (ch != '\r') shown += ch;
    QTextCursor cur(pe->document());
    cur.movePosition(QTextCursor::End);
    cur.insertText(q(shown));
    cr->text_shown = pe->toPlainText();
    pe->verticalScrollBar()->setValue(pe->verticalScrollBar()->maximum());
}

}  // namespace rt
