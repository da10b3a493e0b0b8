// ServerWindow as the operator sees it: its declaration, the clients in the log, the
// tray, the log menu and the closing of the window.
#include <QListView>
#include <QMenu>
#include <QPixmap>
#include <QMenuBar>
#include <QScrollBar>

#include "server/core/md5.h"

#include "server_folder.h"

using namespace testserver;
using rt::Prop;
using rt::Text;

namespace {

// Drives the real server window through its widgets and the seam helpers, and checks what an
// operator would see. Actions and readings happen inside the lambda given to run(), while the
// window exists, and most comparisons follow once the server has ended. Socket events and layout
// need the event loop, so the tests wait after an action before they read its result. The closing
// test schedules its own action and starts the program directly, because the end of the program is
// what it examines.
class Window : public ServerRun {};

TEST_F(Window, DeclarationHasItsSizeTitleControlsAndFourteenMenuItemsInOrder) {
    ServerFolder f("decl", "127.0.2.10");
    f.set_config(config("21010"));
    std::vector<std::pair<std::string, std::vector<std::string>>> menus;
    rt::Rect log{}, accounts{}, cards{}, window{};
    bool fixed = false;
    Text title;
    // An ASSERT in here leaves just the lambda. The checks after run() still execute and then see
    // the empty starting values.
    run([&] {
        QWidget* w = server_widget();
        ASSERT_NE(w, nullptr);
        // Equal minimum and maximum sizes are how Qt pins a window, so the operator cannot resize
        // it.
        fixed = w->minimumSize() == w->maximumSize();
        window = seam::geometry(server_id);
        log = seam::geometry(server_id, "信息显示框");
        accounts = seam::geometry(server_id, "显示帐号列表框");
        cards = seam::geometry(server_id, "显示卡号列表框");
        title = seam::property(server_id, nullptr, Prop::title).text;
        QMenuBar* bar = w->findChild<QMenuBar*>();
        ASSERT_NE(bar, nullptr);
        // Walks the actions in display order, so the comparison below covers the order of menus
        // and items as well as their texts.
        for (QAction* m : bar->actions()) {
            std::vector<std::string> items;
            for (QAction* a : m->menu()->actions()) items.push_back(a->text().toStdString());
            menus.emplace_back(m->text().toStdString(), items);
        }
    });
    EXPECT_EQ(title, "Quelmont");
    EXPECT_TRUE(fixed);
    EXPECT_EQ(window.w, 678);
    EXPECT_EQ(log.w, 216);
    EXPECT_EQ(log.h, 264);
    // both lists right of the log box, the account list first, all inside the window
    EXPECT_GE(accounts.x, log.x + log.w);
    EXPECT_GE(cards.x, accounts.x + accounts.w);
    EXPECT_LE(cards.x + cards.w, window.x + 678);
    EXPECT_GT(accounts.w, 0);
    EXPECT_GT(cards.w, 0);
    using Menus = std::vector<std::pair<std::string, std::vector<std::string>>>;
    // The menus hold 1, 7 and 6 items, which makes the fourteen.
    EXPECT_EQ(menus, (Menus{
                         {"日志管理", {"删除日志"}},
                         {"帐号管理", {"扣除当天", "补贴时间", "刷新列表", "删除帐号", "清光帐号", "修改帐号", "查找帐号"}},
                         {"卡号管理", {"开始取卡", "停止取卡", "刷新卡号", "导出卡号", "清光卡号", "复制卡号"}},
                     }));
}

// What a list shows of its items, once the loop has laid it out.
struct ListLook {
    int text_width = 0;      // the widest of the given texts, in the list's font
    int item_width = 0;      // what the list gives each item
    int viewport_width = 0;
    int sideways = 0;        // how far it scrolls sideways
    bool as_needed = false;  // a horizontal scroll bar when an item is wider
    int wide_right = 0;      // right end of the widest item, scrolled all the way
};

// Fills the named list with 300 items that cycle through the texts, lets Qt lay them out, then
// measures the widest one before and after scrolling fully right. It replaces the list's contents,
// so calls can follow one another. texts_utf8 must not be empty, because its size is the divisor,
// nor longer than 300, because the widest text is looked up by its row.
ListLook look_of(const char* list, const std::vector<std::string>& texts_utf8) {
    ListLook l;
    auto* v = server_widget()->findChild<QListView*>(QString::fromUtf8(list));
    // An unknown list name gives zeros and false, which the callers' checks on widths and
    // scrolling then report.
    if (!v) return l;
    rt::ControlId id = std::string(list) == "显示帐号列表框" ? quelmont::server_window::显示帐号列表框
                                                             : quelmont::server_window::显示卡号列表框;
    rt::list_clear(quelmont::ServerWindow, id);
    for (int i = 0; i < 300; ++i)   // enough for the vertical scroll bar
        rt::list_add_item(quelmont::ServerWindow, id, rt::gbk(texts_utf8[static_cast<size_t>(i) % texts_utf8.size()]), i);
    // Item rectangles and scroll ranges are settled by the event loop, so measuring right after
    // the fill could give stale numbers.
    seam::wait(50);
    int widest = 0;
    for (size_t i = 0; i < texts_utf8.size(); ++i) {
        int w = v->fontMetrics().horizontalAdvance(QString::fromStdString(texts_utf8[i]));
        // Of equally wide texts the first is kept. Its index is also its row, since the first
        // round of the fill adds the texts in order.
        if (w > l.text_width) {
            l.text_width = w;
            widest = static_cast<int>(i);
        }
    }
    l.item_width = v->visualRect(v->model()->index(widest, 0)).width();
    l.viewport_width = v->viewport()->width();
    l.sideways = v->horizontalScrollBar()->maximum();
    l.as_needed = v->horizontalScrollBarPolicy() == Qt::ScrollBarAsNeeded;
    v->horizontalScrollBar()->setValue(l.sideways);
    seam::wait(20);
    // visualRect() counts from the viewport's left edge and moves with the scroll position.
    // Measured after scrolling, its right end tells whether the end of the text is really in view.
    l.wide_right = v->visualRect(v->model()->index(widest, 0)).right();
    return l;
}

TEST_F(Window, BothListsShowATypicalItemWholeAndScrollSidewaysToAWiderOne) {
    ServerFolder f("list-widths", "127.0.2.17");
    f.set_config(config("21017"));
    // Account items use five-digit ids and nine-digit-style names: i = 99700 gives "ID：99700
    // 帐号：user099698 剩余：100天", as 99700 % 400 is 100.
    std::vector<std::string> accounts, cards;
    for (int i = 99700; i < 100000; ++i)
        accounts.push_back("ID：" + std::to_string(i) + " 帐号：user0" + std::to_string(i - 2) + " 剩余：" +
                           std::to_string(i % 400) + "天");
    // An MD5 digest in hex has 32 characters, which sets the typical width of the card list.
    for (int i = 0; i < 300; ++i) cards.push_back(quelmont::md5_hex_of_bytes("card " + std::to_string(i)));
    // Forty times W, a wide letter in proportional fonts, makes the item overflow the list.
    const std::string long_name = "ID：100001 帐号：" + std::string(40, 'W') + " 剩余：30天";
    ListLook a, c, wide_a, wide_c;
    run([&] {
        a = look_of("显示帐号列表框", accounts);
        c = look_of("显示卡号列表框", cards);
        wide_a = look_of("显示帐号列表框", {long_name, accounts[0]});
        // Two digests joined give 64 characters, twice a typical card. The normal card beside it
        // shows that the widest item, not the last one, sets the scroll range.
        wide_c = look_of("显示卡号列表框", {cards[0] + cards[1], cards[0]});
    });
    for (const ListLook* l : {&a, &c}) {
        SCOPED_TRACE(l == &a ? "account list" : "card list");
        EXPECT_GE(l->item_width, l->text_width) << "the item is cut off";
        EXPECT_LE(l->item_width, l->viewport_width) << "a typical item needs no sideways scrolling";
        EXPECT_EQ(l->sideways, 0);
    }
    for (const ListLook* l : {&wide_a, &wide_c}) {
        SCOPED_TRACE(l == &wide_a ? "account list" : "card list");
        EXPECT_TRUE(l->as_needed);
        EXPECT_GE(l->item_width, l->text_width);
        EXPECT_GT(l->sideways, 0) << "a wider item scrolls into view";
        EXPECT_LE(l->wide_right, l->viewport_width) << "scrolled all the way, its end shows";
    }
}

TEST_F(Window, ClientThatConnectsAndLeavesGivesExactlyTwoLinesWithTheSameAddress) {
    ServerFolder f("one-client", "127.0.2.11");
    f.set_config(config("21011"));
    Text before, after_enter, after_leave;
    std::string address;
    run([&] {
        before = log_text();
        Client c(f.ip, 21011);
        ASSERT_TRUE(c.ok());
        address = c.address();
        // The connection succeeds in the kernel before the server has logged it, so the test waits
        // for the log to grow.
        ASSERT_TRUE(seam::wait_until([&] { return log_text().size() > before.size(); }, 3000));
        after_enter = log_text();
        c.close();
        ASSERT_TRUE(seam::wait_until([&] { return log_text().size() > after_enter.size(); }, 3000));
        seam::wait(200);   // nothing else follows
        after_leave = log_text();
    });
    // Comparing the full text, not just searching it, also catches a repeated or extra line.
    EXPECT_EQ(after_enter, before + "客户进入："_gbk + address + "\r\n");
    EXPECT_EQ(after_leave, after_enter + "客户离开："_gbk + address + "\r\n");
}

TEST_F(Window, TwoClientsAtOnceAreLoggedEachByItsOwnAddress) {
    ServerFolder f("two-clients", "127.0.2.12");
    f.set_config(config("21012"));
    Text before, all;
    std::string a_address, b_address;
    run([&] {
        before = log_text();
        Client a(f.ip, 21012);
        ASSERT_TRUE(a.ok());
        // The first client's line must be in the log before the second connects; otherwise the two
        // enter lines could come in either order.
        ASSERT_TRUE(seam::wait_until([&] { return log_text().size() > before.size(); }, 3000));
        Client b(f.ip, 21012);
        ASSERT_TRUE(b.ok());
        a_address = a.address();
        b_address = b.address();
        Text n = log_text();
        ASSERT_TRUE(seam::wait_until([&] { return log_text().size() > n.size(); }, 3000));
        // The second client leaves first. A server that mixed up its clients, or assumed they
        // leave in the order they came, would log the wrong address here.
        b.close();
        n = log_text();
        ASSERT_TRUE(seam::wait_until([&] { return log_text().size() > n.size(); }, 3000));
        a.close();
        n = log_text();
        ASSERT_TRUE(seam::wait_until([&] { return log_text().size() > n.size(); }, 3000));
        seam::wait(200);
        all = log_text();
    });
    // If the addresses were equal, the comparison below could not tell the clients apart.
    ASSERT_NE(a_address, b_address);
    EXPECT_EQ(all, before + "客户进入："_gbk + a_address + "\r\n" + "客户进入："_gbk + b_address + "\r\n" +
                       "客户离开："_gbk + b_address + "\r\n" + "客户离开："_gbk + a_address + "\r\n");
}

TEST_F(Window, MinimisingHidesBehindTheTrayIconAndANoticeOfKindOneBringsItBack) {
    ServerFolder f("tray", "127.0.2.13");
    f.set_config(config("21013"));
    struct Seen { bool tray; Text tip; bool visible; int state; };
    Seen at_start{}, moved{}, minimised{}, other_kinds{}, restored{};
    // Takes all four values at one moment, so each stage of the test can be compared as a whole.
    auto seen = [] {
        return Seen{seam::tray().shown, seam::tray().tip, seam::is_visible(server_id),
                    seam::property(server_id, nullptr, Prop::window_state).integer()};
    };
    bool listens_while_hidden = false;
    run([&] {
        at_start = seen();
        // a move and a resize of the shown window make no tray icon
        server_widget()->move(80, 90);
        seam::wait(50);
        moved = seen();
        // State 2 minimises the window by setting the property, without relying on a window
        // manager; state 0, checked at the end, is the normal one.
        rt::set_property(quelmont::ServerWindow, quelmont::ServerWindow.self, Prop::window_state, 2);
        seam::wait(50);
        minimised = seen();
        // Hiding the window must not stop the server: clients still get in while just the tray
        // icon shows.
        listens_while_hidden = can_connect(f.ip, 21013);
        // Sent one after another to the hidden window. A single wrong reaction would leave it
        // visible, so one reading after the loop covers all four.
        for (int kind : {0, 2, 3, -1}) seam::tray_activate(server_id, kind);
        seam::wait(50);
        other_kinds = seen();
        seam::tray_activate(server_id, 1);
        seam::wait(50);
        restored = seen();
    });
    EXPECT_FALSE(at_start.tray);
    EXPECT_TRUE(at_start.visible);
    EXPECT_FALSE(moved.tray);
    EXPECT_TRUE(moved.visible);
    EXPECT_TRUE(minimised.tray);
    EXPECT_EQ(minimised.tip, "Quelmont");
    EXPECT_FALSE(minimised.visible);
    EXPECT_TRUE(listens_while_hidden);
    EXPECT_TRUE(other_kinds.tray) << "only a notice of kind 1 restores";
    EXPECT_FALSE(other_kinds.visible);
    EXPECT_FALSE(restored.tray);
    EXPECT_TRUE(restored.visible);
    EXPECT_EQ(restored.state, 0);
}

TEST_F(Window, TrayIconIsBuiltIntoTheProgram) {
    rt::ByteBlock ico = rt::picture_bytes("quelmont.ico");
    ASSERT_FALSE(ico.empty()) << "server/art/quelmont.ico is not built into the program";
    // The header bytes up to index 5 are read below, so a shorter block must stop the test here.
    ASSERT_GE(ico.size(), 6u);
    // An ICO file begins with two zero bytes and the type 1, low byte first. The explicit length 4
    // is needed because the literal contains zeros and would otherwise end at the first.
    EXPECT_EQ(ico.substr(0, 4), std::string("\0\0\1\0", 4)) << "an ICO file";
    // The image count is also stored low byte first: bytes 06 00 give 6 | (0 << 8) = 6. The casts
    // keep a byte above 127 from turning negative.
    EXPECT_EQ(static_cast<unsigned char>(ico[4]) | (static_cast<unsigned char>(ico[5]) << 8), 6) << "six images";
    QPixmap shown;
    EXPECT_TRUE(shown.loadFromData(QByteArray::fromStdString(ico))) << "the tray can draw it";
}

TEST_F(Window, RightClickOnTheWindowOrTheLogBoxPopsUpTheLogMenu) {
    ServerFolder f("popup", "127.0.2.14");
    f.set_config(config("21014"));
    std::vector<std::string> after_window, after_log_box, shown;
    run([&] {
        ASSERT_TRUE(seam::press_window(server_id, true));
        seam::wait(50);
        after_window = seam::popups();
        // Closes the first menu, so that a menu found visible later must come from the click on
        // the log box.
        for (QWidget* m : QApplication::topLevelWidgets())
            if (qobject_cast<QMenu*>(m) && m->isVisible()) m->close();
        ASSERT_TRUE(seam::press(server_id, "信息显示框", true));
        seam::wait(50);
        after_log_box = seam::popups();
        for (QWidget* m : QApplication::topLevelWidgets())
            if (auto* menu = qobject_cast<QMenu*>(m); menu && menu->isVisible()) shown.push_back(menu->title().toStdString());
    });
    EXPECT_EQ(after_window, std::vector<std::string>{"日志管理"});
    // seam::popups() keeps a running record, so the second reading holds the entry from the window
    // click as well as the new one.
    EXPECT_EQ(after_log_box, (std::vector<std::string>{"日志管理", "日志管理"}));
    // A text box normally brings its own context menu on a right click; looking at the visible
    // menus proves that just one appeared.
    EXPECT_EQ(shown, std::vector<std::string>{"日志管理"}) << "the log box's own menu stays away";
}

TEST_F(Window, DeletingTheLogEmptiesTheBoxAndTheNextLineStartsIt) {
    ServerFolder f("clear", "127.0.2.15");
    f.set_config(config("21015"));
    Text before, cleared, next;
    std::string address;
    run([&] {
        before = log_text();
        ASSERT_TRUE(seam::menu_click(server_id, "删除日志"));
        cleared = log_text();
        Client c(f.ip, 21015);
        address = c.address();
        // The log was emptied just before, so any text at all is the new client's line.
        ASSERT_TRUE(seam::wait_until([&] { return !log_text().empty(); }, 3000));
        next = log_text();
    });
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(cleared, "");
    EXPECT_EQ(next, "客户进入："_gbk + address + "\r\n");
}

TEST_F(Window, ClosingTheWindowClosesTheDatabaseReleasesTheSkinOnceAndEndsWithZero) {
    ServerFolder f("close", "127.0.2.16");
    f.set_config(config("21016", "5"));
    ASSERT_TRUE(f.make_database()) << "the database could not be made";
    f.set_secrets(secrets("k", db_password));
    bool open_before = false;
    int skin_before = -1;
    // Scheduled before the start because run_program() does not return until the program ends. The
    // lambda runs inside the event loop, reads the state while it is live and then closes the
    // window.
    later.at(0, [&] {
        open_before = quelmont::外部数据库1.conn != nullptr;
        skin_before = seam::skin_release_count();
        server_widget()->close();   // the frame's close box
    });
    int code = seam::run_program(quelmont::server_program_entry);
    EXPECT_EQ(code, 0);
    // Counted before and after closing: 0 and then 1 shows that the skin is released on the way
    // out, and not twice.
    EXPECT_EQ(skin_before, 0);
    EXPECT_EQ(seam::skin_release_count(), 1);
    EXPECT_EQ(quelmont::外部数据库1.conn, nullptr) << "the database is closed";
    EXPECT_EQ(quelmont::new_user_days, nullptr) << "the exit routine ran";
    EXPECT_FALSE(seam::is_open(server_id));
    // Tried after the program has ended, from the same process, so a socket left open by the
    // server would still accept the connection.
    EXPECT_FALSE(can_connect(f.ip, 21016)) << "no longer listening";
    // Without this the null connection above would prove nothing, as it would also be null if the
    // database had failed to open.
    EXPECT_TRUE(open_before);
}

}  // namespace
