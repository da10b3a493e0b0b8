// List boxes and the growing text of edit boxes.
#include <QListView>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextCursor>
#include <QTextDocument>

#include "runtime/ui/ui_internal.h"

namespace rt {

namespace detail {

namespace {
// Lists with items the view has not yet heard of.
std::vector<QPointer<ListModel>>& unpublished() {
    static std::vector<QPointer<ListModel>> lists;
    return lists;
}
}  // namespace

void publish_lists() {
    std::vector<QPointer<ListModel>> lists;
    lists.swap(unpublished());
    for (auto& m : lists)
        if (m) m->publish();
}

std::string_view ListModel::text(int row) const {
    const Item& it = items_[static_cast<size_t>(row)];
    return std::string_view(bytes_).substr(it.start, it.length);
}

QVariant ListModel::data(const QModelIndex& i, int role) const {
    if (role != Qt::DisplayRole || i.row() < 0 || i.row() >= shown_) return {};
    // converted when shown: a view asks only for the rows it paints
    return q(Text(text(i.row())));
}

void ListModel::clear() {
    if (shown_ == 0) {
        items_.clear();   // the view holds none of them yet
        bytes_.clear();
    } else {
        beginResetModel();
        items_.clear();
        bytes_.clear();
        shown_ = 0;
        endResetModel();
    }
    longest_ = 0;
    longest_rows_.clear();
}

void ListModel::add(std::string_view text, int value) {
    const int row = size();
    // by length in bytes: a double-byte character is about as wide as two others
    if (text.size() > longest_) {
        longest_ = text.size();
        longest_rows_.assign(1, row);
    } else if (text.size() == longest_ && longest_rows_.size() < 16) {
        longest_rows_.push_back(row);
    }
    items_.push_back({bytes_.size(), text.size(), value});
    bytes_.append(text);
    if (!posted_) {
        // published when the handler ends or waits in a loop of its own; the posted call
        // covers items added outside any handler
        posted_ = true;
        unpublished().push_back(this);
        QMetaObject::invokeMethod(this, [this] { publish(); }, Qt::QueuedConnection);
    }
}

void ListModel::publish() {
    posted_ = false;
    const int n = size();
    if (n == shown_) return;
    if (shown_ == 0) {
        beginResetModel();
        shown_ = n;
        endResetModel();
    } else {
        beginInsertRows(QModelIndex(), shown_, n - 1);
        shown_ = n;
        endInsertRows();
    }
}

namespace {

// The view gives every row the size of one (uniform sizes, so a long list lays out at
// once); that size is made wide enough for the longest rows.
class ListDelegate : public QStyledItemDelegate {
public:
    ListDelegate(ListModel* model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        const int rows = model_->rowCount(QModelIndex());
        for (int r : model_->longest_rows())
            if (r < rows) s = s.expandedTo(QStyledItemDelegate::sizeHint(option, model_->index(r, 0)));
        return s;
    }

private:
    ListModel* model_;
};

}  // namespace

QWidget* make_list_box(QWidget* parent, ControlRec& cr) {
    auto* v = new QListView(parent);
    cr.model = new ListModel;
    cr.model->setParent(v);
    v->setModel(cr.model);
    v->setItemDelegate(new ListDelegate(cr.model, v));
    v->setUniformItemSizes(true);
    v->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    v->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    v->setContextMenuPolicy(Qt::PreventContextMenu);
    return v;
}

QWidget* make_multiline_edit(QWidget* parent, WindowId wid, ControlId cid, bool read_only) {
    auto* e = new QPlainTextEdit(parent);
    e->setReadOnly(read_only);
    e->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // what the user types makes the box's text differ from the program's own
    QObject::connect(e->document(), &QTextDocument::contentsChanged, e, [wid, cid] {
        if (ControlRec* cr = control_of(rec_of(wid), cid); cr && !cr->writing) cr->typed = true;
    });
    return e;
}

}  // namespace detail

using namespace detail;

void list_clear(const WindowDecl& w, ControlId c) {
    if (ControlRec* cr = control_of(rec_of(w.id), c); cr && cr->model) cr->model->clear();
}

void list_add_item(const WindowDecl& w, ControlId c, const Text& text, std::optional<int> value) {
    if (ControlRec* cr = control_of(rec_of(w.id), c); cr && cr->model) cr->model->add(text, value.value_or(0));
}

int list_item_count(const WindowDecl& w, ControlId c) {
    ControlRec* cr = control_of(rec_of(w.id), c);
    return cr && cr->model ? cr->model->size() : 0;
}

Text list_item_text(const WindowDecl& w, ControlId c, int index) {
    ControlRec* cr = control_of(rec_of(w.id), c);
    if (!cr || !cr->model || index < 0 || index >= cr->model->size()) return {};
    return Text(cr->model->text(index));
}

int list_item_value(const WindowDecl& w, ControlId c, int index) {
    ControlRec* cr = control_of(rec_of(w.id), c);
    if (!cr || !cr->model || index < 0 || index >= cr->model->size()) return 0;
    return cr->model->value(index);
}

void edit_append_text(const WindowDecl& w, ControlId c, const Text& text) {
    ControlRec* cr = control_of(rec_of(w.id), c);
    if (!cr) return;
    auto* pe = qobject_cast<QPlainTextEdit*>(cr->widget.data());
    if (!pe) {
        set_caption(*cr, current_content(*cr) + text);
        return;
    }
    // The log grows for months: only the new part goes into the box, and the program's
    // bytes grow beside it. The box is read back only after the user has typed into it.
    if (cr->typed) cr->text = current_content(*cr);
    cr->text += text;
    Text shown;
    for (char ch : text)
        if (ch != '\r') shown += ch;
    cr->writing = true;
    QTextCursor cur(pe->document());
    cur.movePosition(QTextCursor::End);
    cur.insertText(q(shown));
    cr->writing = false;
    pe->verticalScrollBar()->setValue(pe->verticalScrollBar()->maximum());
}

}  // namespace rt
