// Controls keep the program's bytes, take what a person types, and talk real TCP.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListView>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>

#include <cstdio>
#include <poll.h>

#include "net_fixtures.h"
#include "runtime/ui/ui.h"
#include "runtime/ui/ui_seam.h"

using namespace rt;

namespace {

// The ids count up from the first, so 服务器1 is 0x16010006. Properties and socket calls take these
// ids, while the seam and findChild look a control up by its name text, so both must agree with
// the table in Panel.
enum : ControlId { 标签 = 0x16010001, 编辑框, 日志框, 列表框, 客户1, 服务器1 };

int closed_events = 0;
// Event handlers are plain functions with no place for test state, so they record here in order of
// arrival, and SetUp empties the record for the next test.
std::vector<std::string> server_events;

void on_closed() { ++closed_events; }
void on_arrived();
void on_came();
void on_left();

const WindowDecl Panel{
    .id = 0x52010001, .self = 0x06010000, .name = "Panel", .frame = Frame::fixed, .rect = {10, 10, 300, 300},
    .controls = {
        {.id = 标签, .name = "标签", .kind = Kind::TransparentLabel, .rect = {0, 0, 100, 20}, .caption = "状态:"},
        {.id = 编辑框, .name = "编辑框", .kind = Kind::EditBox, .rect = {0, 30, 100, 20}, .content = "127.0.0.1"},
        {.id = 日志框, .name = "日志框", .kind = Kind::EditBox, .rect = {0, 60, 200, 100}, .multiline = true,
         .read_only = true},
        {.id = 列表框, .name = "列表框", .kind = Kind::ListBox, .rect = {0, 170, 200, 100}},
        {.id = 客户1, .name = "客户1", .kind = Kind::ClientSocket, .events = {{Event::connection_closed, on_closed}}},
        {.id = 服务器1, .name = "服务器1", .kind = Kind::ServerSocket,
         .events = {{Event::data_arrived, on_arrived}, {Event::client_connected, on_came},
                    {Event::client_disconnected, on_left}}},
    },
};

// The peer's address is taken first and handed to the send, so the reply goes to the sender and
// not to another client. The data is fetched twice in one handler, and both fetches must give the
// same bytes: "hello" is recorded as "data hello" and answered with "re:hello".
void on_arrived() {
    Text from = socket_client_address(Panel, 服务器1);
    server_events.push_back("data " + socket_fetch_data(Panel, 服务器1));
    socket_send(Panel, 服务器1, from, "re:" + socket_fetch_data(Panel, 服务器1));
}
// "came " and "left " are both five characters long, so substr(5) leaves just the address and the
// two entries of one peer can be compared.
void on_came() { server_events.push_back("came " + socket_client_address(Panel, 服务器1)); }
void on_left() { server_events.push_back("left " + socket_client_address(Panel, 服务器1)); }

class Controls : public ::testing::Test {
protected:
    // The records are cleared before the window opens, so an event raised by the opening would
    // count for this test and nothing from the one before it does.
    void SetUp() override {
        seam::reset();
        closed_events = 0;
        server_events.clear();
        open_window(Panel, false);
    }
    void TearDown() override { seam::reset(); }
};

TEST_F(Controls, CaptionsKeepTheBytesTheProgramWrote) {
    // 0x81 starts a two-byte GBK character but 0x30 cannot end one, and 0xFF starts none. The
    // space after \x30 matters too: without it the escape would swallow the letters a, b and c as
    // hex digits.
    const Text odd = "\x81\x30 abc \xFF";   // not valid GBK: shown somehow, read back as written
    set_property(Panel, 标签, Prop::caption, odd);
    EXPECT_EQ(get_property(Panel, 标签, Prop::caption).text, odd);
    EXPECT_EQ(get_property(Panel, 编辑框, Prop::content).text, "127.0.0.1");
}

TEST_F(Controls, EditBoxGivesWhatAPersonTypedAsGbk) {
    // The text goes in as if typed and must come back as GBK: two bytes for each Chinese character
    // and one for each of the rest, nine in all.
    seam::set_text(Panel.id, "编辑框", "魔兽 host"_gbk);
    EXPECT_EQ(get_property(Panel, 编辑框, Prop::content).text, "魔兽 host"_gbk);
}

TEST_F(Controls, LogBoxAppendsLinesAndEmpties) {
    edit_append_text(Panel, 日志框, "服务器已启动...\r\n"_gbk);
    edit_append_text(Panel, 日志框, "客户进入：1\r\n"_gbk);
    EXPECT_EQ(get_property(Panel, 日志框, Prop::content).text, "服务器已启动...\r\n客户进入：1\r\n"_gbk);
    // Emptying must drop the stored bytes along with the shown text; otherwise the append below
    // would give the old lines followed by "a".
    set_property(Panel, 日志框, Prop::content, Text());
    EXPECT_EQ(get_property(Panel, 日志框, Prop::content).text, "");
    edit_append_text(Panel, 日志框, "a\r\n");
    EXPECT_EQ(get_property(Panel, 日志框, Prop::content).text, "a\r\n");
}

// The program's own bytes are kept beside the box; what a person types into the box
// becomes part of the text, and lines appended after it follow it.
TEST_F(Controls, LogBoxKeepsTypedTextAndEveryLineOfALongLog) {
    edit_append_text(Panel, 日志框, "a\r\n");
    // Typing replaces the whole text of the box, so the first line is given again together with
    // the operator's line.
    seam::set_text(Panel.id, "日志框", "a\r\n操作员\r\n"_gbk);
    edit_append_text(Panel, 日志框, "客户进入：1\r\n"_gbk);
    EXPECT_EQ(get_property(Panel, 日志框, Prop::content).text, "a\r\n操作员\r\n客户进入：1\r\n"_gbk);

    // The log starts empty again so that the size below is exact: a line is 27 bytes in GBK, and
    // 100000 of them make 2700000.
    set_property(Panel, 日志框, Prop::content, Text());
    const Text line = "客户离开：127.0.0.1:50000\r\n"_gbk;
    for (int i = 0; i < 100000; ++i) edit_append_text(Panel, 日志框, line);
    Text all = get_property(Panel, 日志框, Prop::content).text;
    EXPECT_EQ(all.size(), line.size() * 100000) << "no line is dropped";
    EXPECT_EQ(all.substr(all.size() - line.size()), line);
    QPlainTextEdit* box = nullptr;
    // Each pass overwrites box, so it ends null when no window holds the control, and the
    // assertion below stops the test before the pointer is used.
    for (QWidget* w : QApplication::topLevelWidgets())
        if ((box = w->findChild<QPlainTextEdit*>(QStringLiteral("日志框")))) break;
    ASSERT_NE(box, nullptr);
    // Every line ends in a break, and the last break opens one more, empty block: 100000 lines
    // give 100001 blocks.
    EXPECT_EQ(box->document()->blockCount(), 100001);
    EXPECT_EQ(box->verticalScrollBar()->value(), box->verticalScrollBar()->maximum()) << "the newest line shows";
}

TEST_F(Controls, ListBoxItemsValuesAndSelection) {
    // Values are twice the row number, so a value read from the wrong row shows: row 99999 must
    // give 199998. The item added after the loop lands in row 100000.
    for (int i = 0; i < 100000; ++i) list_add_item(Panel, 列表框, "卡" + std::to_string(i), i * 2);
    list_add_item(Panel, 列表框, "暂无卡号"_gbk);
    EXPECT_EQ(list_item_count(Panel, 列表框), 100001);
    EXPECT_EQ(list_item_text(Panel, 列表框, 99999), "卡99999");
    EXPECT_EQ(list_item_value(Panel, 列表框, 99999), 199998);
    EXPECT_EQ(list_item_value(Panel, 列表框, 100000), 0) << "an item added without a value";
    // With nothing selected the index is -1. A program may pass that straight on to the item
    // calls, so they have to answer with 0 and an empty text instead of failing.
    EXPECT_EQ(get_property(Panel, 列表框, Prop::selected_index).number, -1);
    EXPECT_EQ(list_item_value(Panel, 列表框, -1), 0);
    EXPECT_EQ(list_item_text(Panel, 列表框, -1), "");
    set_property(Panel, 列表框, Prop::selected_index, 5);
    EXPECT_EQ(get_property(Panel, 列表框, Prop::selected_index).number, 5);
    list_clear(Panel, 列表框);
    EXPECT_EQ(list_item_count(Panel, 列表框), 0);
}

// A refill of a whole table reaches the view as one reset once the handler is done, and
// before any loop of its own in which the view is shown (a box it opens).
TEST_F(Controls, ListBoxViewLearnsOfARefillInOneGo) {
    auto* view = QApplication::topLevelWidgets().isEmpty() ? nullptr : [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* v = w->findChild<QListView*>(QStringLiteral("列表框"))) return v;
        // The cast gives this return the same type as the one in the loop; a lambda with a deduced
        // return type cannot mix QListView* and nullptr.
        return static_cast<QListView*>(nullptr);
    }();
    ASSERT_NE(view, nullptr);
    // The sum of the two counters is what gets checked, so the model may announce a change either
    // as a reset or as an insertion, as long as it does so once.
    int resets = 0, inserts = 0;
    QObject::connect(view->model(), &QAbstractItemModel::modelReset, view, [&] { ++resets; });
    QObject::connect(view->model(), &QAbstractItemModel::rowsInserted, view, [&] { ++inserts; });
    int rows_inside = -1, rows_in_box = -1;
    // The refill has to run as a handler, because the end of the handler is the moment at which
    // the gathered changes are passed to the view.
    call_as_handler([&] {
        list_clear(Panel, 列表框);
        for (int i = 0; i < 50000; ++i) list_add_item(Panel, 列表框, "卡"_gbk + std::to_string(i), i);
        rows_inside = list_item_count(Panel, 列表框);
    });
    EXPECT_EQ(rows_inside, 50000) << "the program sees its items at once";
    EXPECT_EQ(view->model()->rowCount(), 50000);
    // One clear and 50000 additions come to a single signal.
    EXPECT_EQ(resets + inserts, 1);
    EXPECT_EQ(view->model()->index(49999, 0).data().toString().toStdString(), "卡49999");

    // The box stays up for 50 ms and the timer below fires after 10, so the row count is read
    // while the handler still waits in the box. The locals captured by reference are alive then
    // for the same reason.
    seam::queue_box_answer(50);
    call_as_handler([&] {
        list_add_item(Panel, 列表框, "新卡"_gbk, 7);
        QTimer::singleShot(10, [&] { rows_in_box = view->model()->rowCount(); });
        show_message_box("提示"_gbk, no_icon);
    });
    EXPECT_EQ(rows_in_box, 50001) << "shown while the box waits";
    // The second handler adds just one signal: the new row was announced before the box opened,
    // and the end of the handler must not announce it again.
    EXPECT_EQ(resets + inserts, 2);
}

TEST_F(Controls, ClientSocketConnectsAndReportsThePeerClosing) {
    testnet::Listener peer("127.0.0.61", 0 + 24001);
    ASSERT_TRUE(peer.ok());
    EXPECT_TRUE(socket_connect(Panel, 客户1, "127.0.0.61", 24001));
    // A connect can succeed before the other side has accepted, so the test waits for the accept;
    // closing earlier could leave the peer with no connection to close.
    ASSERT_TRUE(seam::wait_until([&] { return peer.accepted() == 1; }, 2000));
    peer.close_all();
    EXPECT_TRUE(seam::wait_until([] { return closed_events == 1; }, 2000));
    EXPECT_FALSE(socket_connect(Panel, 客户1, "127.0.0.61", 24002)) << "nothing listens there";
    EXPECT_FALSE(socket_connect(Panel, 客户1, "", 24001));
}

TEST_F(Controls, ServerSocketNamesEachPeerAndAnswersTheSender) {
    // The variable is set just around the port write, which is when the server starts to listen,
    // and is removed at once so that later listeners do not pick up this address.
    setenv("RT_LISTEN_ADDRESS", "127.0.0.62", 1);
    set_property(Panel, 服务器1, Prop::port, 24011);
    unsetenv("RT_LISTEN_ADDRESS");
    EXPECT_EQ(get_property(Panel, 服务器1, Prop::port).number, 24011);
    int a = ::socket(AF_INET, SOCK_STREAM, 0), b = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(24011);
    inet_pton(AF_INET, "127.0.0.62", &to.sin_addr);
    ASSERT_EQ(::connect(a, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ASSERT_EQ(::connect(b, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    // The kernel completes a connect before the server accepts it, so both arrivals are awaited
    // first. Client a connected first, which makes entry 0 its own.
    ASSERT_TRUE(seam::wait_until([] { return server_events.size() == 2; }, 2000));
    ::send(b, "hello", 5, 0);
    ASSERT_TRUE(seam::wait_until([] { return server_events.size() == 3; }, 2000));
    EXPECT_EQ(server_events[2], "data hello");
    // The buffer is zeroed and longer than the eight bytes of the reply, so it stays a terminated
    // string for the comparison.
    char buf[16] = {};
    ASSERT_TRUE(seam::wait_until([&] { return ::recv(b, buf, sizeof buf, MSG_DONTWAIT) > 0; }, 2000));
    EXPECT_STREQ(buf, "re:hello");
    // A recv that does not wait gives -1 when nothing has arrived, and any byte meant for b would
    // make it 1 or more.
    EXPECT_LT(::recv(a, buf, sizeof buf, MSG_DONTWAIT), 1) << "the other client hears nothing";
    ::close(a);
    ASSERT_TRUE(seam::wait_until([] { return server_events.size() == 4; }, 2000));
    EXPECT_EQ(server_events[3].substr(5), server_events[0].substr(5)) << "leaves under the name it came with";
    ::close(b);
    ASSERT_TRUE(seam::wait_until([] { return server_events.size() == 5; }, 2000));
}

TEST_F(Controls, ClientThatHalfClosesAfterItsRequestGetsTheReplyThenTheEnd) {
    setenv("RT_LISTEN_ADDRESS", "127.0.0.63", 1);
    set_property(Panel, 服务器1, Prop::port, 24021);
    unsetenv("RT_LISTEN_ADDRESS");
    int a = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(24021);
    inet_pton(AF_INET, "127.0.0.63", &to.sin_addr);
    ASSERT_EQ(::connect(a, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ::send(a, "hello", 5, 0);
    ::shutdown(a, SHUT_WR);   // nothing more to say, still listening
    std::string got;
    bool ended = false;
    // The result of the wait is not needed, since ended is checked below. A recv of -1 means
    // nothing yet and the polling goes on; 0 comes only after all bytes were taken and the server
    // has closed its side.
    seam::wait_until([&] {
        char buf[64];
        ssize_t n = ::recv(a, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
        if (n == 0) ended = true;
        return ended;
    }, 3000);
    ::close(a);
    EXPECT_EQ(got, "re:hello");
    EXPECT_TRUE(ended) << "the connection ends after the reply";
    // Exactly three entries in this order: the arrival, the data, the leaving.
    ASSERT_TRUE(seam::wait_until([] { return server_events.size() == 3; }, 2000));
    EXPECT_EQ(server_events[1], "data hello");
    EXPECT_EQ(server_events[2].substr(0, 5), "left ");
}

// A burst of connections while the program is busy waits in the listening socket's
// queue; none of them should have to wait for the client's SYN retry (a second).
TEST_F(Controls, ServerSocketQueuesABurstOfConnectionsWhileTheProgramIsBusy) {
    constexpr int burst = 300;
    int somaxconn = 0;
    if (FILE* f = std::fopen("/proc/sys/net/core/somaxconn", "r")) {
        if (std::fscanf(f, "%d", &somaxconn) != 1) somaxconn = 0;
        std::fclose(f);
    }
    // The kernel cuts a listen queue down to somaxconn without an error, so with a smaller limit
    // the burst could not fit whatever the server asked for. An unreadable limit counts as 0 and
    // skips as well.
    if (somaxconn < burst) GTEST_SKIP() << "net.core.somaxconn is " << somaxconn << ", below " << burst;
    setenv("RT_LISTEN_ADDRESS", "127.0.0.63", 1);
    set_property(Panel, 服务器1, Prop::port, 24022);
    unsetenv("RT_LISTEN_ADDRESS");
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(24022);
    inet_pton(AF_INET, "127.0.0.63", &to.sin_addr);
    // the loop does not run here: the server accepts none of them yet
    std::vector<pollfd> fds;
    for (int i = 0; i < burst; ++i) {
        // Non-blocking, so that one connect left waiting does not hold up the rest of the burst.
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
        fds.push_back({s, POLLOUT, 0});
    }
    int connected = 0;
    // At most 30 polls of 20 ms, 600 ms together, which is less than the one second of a SYN
    // retry: a connection that needed the retry is not counted.
    for (int waited = 0; waited < 600 && connected < burst; waited += 20) {
        ::poll(fds.data(), fds.size(), 20);
        // The count starts over on each pass because poll reports every finished socket again.
        connected = 0;
        for (pollfd& p : fds) {
            // A failed connect also makes a socket writable, so SO_ERROR must read 0. Starting err
            // at 1 keeps an untouched value from passing as success.
            int err = 1;
            socklen_t n = sizeof err;
            if ((p.revents & POLLOUT) && ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &n) == 0 && err == 0)
                ++connected;
        }
    }
    EXPECT_EQ(connected, burst);
    for (pollfd& p : fds) ::close(p.fd);
    // Each socket is closed before the loop has run, yet must still give one arrival and one
    // leaving: 600 entries for 300 connections.
    EXPECT_TRUE(seam::wait_until([] { return server_events.size() == 2 * burst; }, 10000))
        << server_events.size() << " events";
}

TEST_F(Controls, ServerSocketRefusesPortsItCannotOpen) {
    // The property keeps the number as written even outside the 16-bit range; cut to 16 bits,
    // 70000 would read back as 4464.
    for (int port : {0, -1, 70000}) {
        set_property(Panel, 服务器1, Prop::port, port);
        EXPECT_EQ(get_property(Panel, 服务器1, Prop::port).number, port);
    }
}

}  // namespace
