// Inside the window run time: the records behind open windows and controls.
#pragma once

#include <QAbstractButton>
#include <QAbstractListModel>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWidget>

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "runtime/ui/ui.h"
#include "runtime/ui/ui_seam.h"

namespace rt::detail {

// Thrown by exit_program to unwind the handlers on the stack to their edges.
struct ProgramExit {};

// Texts are GBK inside the programs; Qt takes UTF-8.
inline QString q(const Text& t) { return QString::fromStdString(utf8_of(t)); }
inline QString qu(const char* utf8) { return QString::fromUtf8(utf8 ? utf8 : ""); }
inline Text from_q(const QString& s) { return gbk(s.toStdString()); }
inline QColor qcol(const Colour& c) { return QColor(c.r, c.g, c.b); }

struct InputAnswer { bool confirm = false; Text value; int after_ms = 0; };

void dispatch(const Handler& h, const EventArgs& a);
void window_event(WindowId id, Event e, const EventArgs& a);
void control_event(WindowId id, ControlId c, Event e, const EventArgs& a);
void close_by_frame(WindowId id);

class RtWindow : public QWidget {
public:
    explicit RtWindow(WindowId id, QWidget* parent = nullptr) : QWidget(parent), id_(id) {}
    QImage background;
    bool drag = false;
    QWidget* content = nullptr;
    WindowId id() const { return id_; }

protected:
    void paintEvent(QPaintEvent*) override {
        if (background.isNull()) return;
        QPainter p(this);
        p.drawImage(content ? content->pos() : QPoint(0, 0), background);
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (drag && e->button() == Qt::LeftButton) {
            dragging_ = true;
            offset_ = e->globalPosition().toPoint() - frameGeometry().topLeft();
        }
        EventArgs a{static_cast<int>(e->position().x()), static_cast<int>(e->position().y()), 0, 0};
        window_event(id_, e->button() == Qt::RightButton ? Event::right_button_pressed : Event::left_button_pressed, a);
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (dragging_ && (e->buttons() & Qt::LeftButton)) move(e->globalPosition().toPoint() - offset_);
    }
    void mouseReleaseEvent(QMouseEvent*) override { dragging_ = false; }
    void closeEvent(QCloseEvent* e) override;
    void moveEvent(QMoveEvent*) override { window_event(id_, Event::moved_or_resized, {}); }
    void resizeEvent(QResizeEvent*) override { window_event(id_, Event::moved_or_resized, {}); }
    void changeEvent(QEvent* e) override {
        QWidget::changeEvent(e);
        if (e->type() == QEvent::WindowStateChange) window_event(id_, Event::moved_or_resized, {});
    }

private:
    WindowId id_;
    bool dragging_ = false;
    QPoint offset_;
};

class PictureButton : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;
    QPixmap normal, hover, pressed;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QPixmap& pm = isDown() ? (pressed.isNull() ? normal : pressed)
                                     : (underMouse() && !hover.isNull() ? hover : normal);
        p.drawPixmap(0, 0, pm);
    }
    void enterEvent(QEnterEvent* e) override { update(); QAbstractButton::enterEvent(e); }
    void leaveEvent(QEvent* e) override { update(); QAbstractButton::leaveEvent(e); }
};

// The items of a list box. Items added one after another reach the view together, once
// control returns to the loop or the program next asks the view about the list: a refill
// of a whole table is one reset of the view, not one insert per item.
class ListModel : public QAbstractListModel {
public:
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : shown_; }
    QVariant data(const QModelIndex& i, int role) const override;
    int size() const { return static_cast<int>(items_.size()); }
    std::string_view text(int row) const;   // row within 0..size()-1
    int value(int row) const { return items_[static_cast<size_t>(row)].value; }
    void clear();
    void add(std::string_view text, int value);
    void publish();              // the view learns of the items added since it last did
    // Rows whose text is the longest: the view sizes every row alike, and these decide
    // how far it scrolls sideways.
    const std::vector<int>& longest_rows() const { return longest_rows_; }

private:
    // The texts one after another in one block: a refill allocates nothing per item.
    struct Item { size_t start = 0; size_t length = 0; int value = 0; };
    std::string bytes_;
    std::vector<Item> items_;    // as the program added them, the view's rows first
    int shown_ = 0;
    bool posted_ = false;
    size_t longest_ = 0;
    std::vector<int> longest_rows_;
};

struct ControlRec {
    const ControlDecl* decl = nullptr;
    QPointer<QWidget> widget;
    QPointer<QTimer> timer;
    QPointer<QTcpSocket> client;
    QPointer<QTcpServer> server;
    std::map<Text, QPointer<QTcpSocket>> peers;
    Text current_address;
    ByteBlock current_data;
    ListModel* model = nullptr;
    Text text;            // caption/content as the program wrote it
    QString text_shown;   // what the widget shows for it (one-line boxes and labels)
    bool typed = false;   // a multi-line box changed by the user since the program wrote it
    bool writing = false; // the program is changing the box
    int number = 0;       // interval, port
    Text page;
};

struct WindowRec {
    const WindowDecl* decl = nullptr;
    QPointer<RtWindow> win;
    std::map<ControlId, ControlRec> controls;
    QEventLoop* loop = nullptr;
    bool modal = false;
    std::vector<QMenu*> menus;
    Text title;
};

struct RunTime {
    std::unique_ptr<QApplication> app;
    std::map<WindowId, std::unique_ptr<WindowRec>> windows;
    std::vector<std::unique_ptr<WindowRec>> dying;   // records of destroyed windows, kept for late signals
    std::set<WindowId> destroying;
    QEventLoop* main_loop = nullptr;
    bool exiting = false;
    int exit_code = 0;
    void (*exit_routine)() = nullptr;
    bool exit_routine_ran = false;
    int depth = 0;
    bool intercept_exit = false;
    std::set<QMessageBox*> open_boxes;
    std::set<QDialog*> open_dialogs;
    std::vector<int> box_queue;
    int default_box_answer = -1;
    std::vector<seam::BoxRecord> box_log;
    QElapsedTimer clock;
    std::vector<InputAnswer> input_queue;
    QSystemTrayIcon* tray = nullptr;
    bool tray_shown = false;
    Text tray_tip;
    bool clipboard_refuses = false;
    int skin_releases = 0;
    std::vector<std::string> popups;
    RunTime() { clock.start(); }
    // This static outlives Qt's own globals: destroying the application after them
    // crashes a program that returns from main (the tests), so the process's end takes it.
    ~RunTime() { (void)app.release(); }
};

RunTime& rt_state();
// The program is ending: unwinds to the edge of the handler on the stack, or, with none
// left, ends the process.
[[noreturn]] void leave_for_exit();
void after_nested_loop();   // leaves when the program ended inside the loop
const Binding* binding(const std::vector<Binding>& events, Event e);
void build_window(WindowRec& r);
void finish_destroy(WindowRec* r);
void stop_control(ControlRec& cr);
void set_caption(ControlRec& cr, const Text& t);
Text current_content(ControlRec& cr);
void start_listening(WindowId wid, ControlId cid, ControlRec& cr, int port);
QWidget* make_browser(QWidget* parent, ControlRec& cr);
QWidget* make_list_box(QWidget* parent, ControlRec& cr);
void publish_lists();       // the views learn of the items added to their lists
QWidget* make_multiline_edit(QWidget* parent, WindowId wid, ControlId cid, bool read_only);
void show_page(ControlRec& cr, const Text& page);
void trace_window(const char* what, const WindowDecl& w);
void trace_line(const std::string& what);
void start_driving();
WindowRec* rec_of(WindowId id);
ControlRec* control_of(WindowRec* r, ControlId c);

}  // namespace rt::detail
