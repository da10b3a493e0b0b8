// Shared pieces of the tools tests: a game folder with LauncherWindow's configuration,
// a way to act inside a modal wait, a drag through the platform's input path, and an
// HTTP peer that records what was asked of it.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <QTimer>
#include <QWindow>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "game_folder.h"
#include "launcher/launcher.h"
#include "runtime/ui/ui_seam.h"

QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_handleMouseEvent(QWindow* window, const QPointF& local, const QPointF& global,
                                      Qt::MouseButtons state, Qt::MouseButton button, QEvent::Type type,
                                      Qt::KeyboardModifiers mods, int timestamp);
QT_END_NAMESPACE

namespace toolstest {

namespace fs = std::filesystem;
namespace seam = rt::seam;
using testgame::write_file;

constexpr rt::WindowId launcher_id = 0x52010010;
constexpr rt::WindowId tools_id = 0x52010036;
constexpr rt::WindowId weather_id = 0x52010055;
constexpr rt::WindowId latency_id = 0x5201006a;

inline std::string test_name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

inline std::string utf8(const rt::Text& t) { return rt::utf8_of(t); }

inline std::string caption(rt::WindowId w, const char* control) {
    return utf8(seam::property(w, control, rt::Prop::caption).text);
}

// Every test starts with no windows, boxes answered at once, the browser recorded and a
// game folder of its own.
class GameTest : public ::testing::Test {
protected:
    void SetUp() override {
        seam::reset();
        seam::set_default_box_answer(0);
        seam::record_browser(true);
        std::string tag = test_name();
        for (char& c : tag)
            if (c == '/') c = '-';
        g = std::make_unique<testgame::GameFolder>("tools-" + tag);
        write_file(g->dir / "ravlok.ini", testgame::ravlok_ini("1.1", ""));
        orvessa::init_launcher_globals();
    }
    void TearDown() override {
        seam::reset();
        orvessa::release_launcher_globals();
        g.reset();
    }
    size_t box_count() const { return seam::boxes().size(); }
    std::unique_ptr<testgame::GameFolder> g;
};

// Runs `script` inside the modal wait that `enter` starts, once `modal` is open. The
// modal window is destroyed afterwards in any case, so a failed check cannot leave the
// test waiting for ever. True when the script ran.
inline bool inside_modal(const rt::WindowDecl& modal, const std::function<void()>& enter,
                         const std::function<void()>& script) {
    bool ran = false;
    bool finished = false;
    QTimer::singleShot(0, [&] {
        if (seam::wait_until([&] { return rt::window_is_open(modal); }, 5000)) {
            script();
            ran = true;
        }
        rt::destroy_window(modal);
        finished = true;
    });
    enter();
    // A window that was not modal returns at once: the script still runs before we go.
    if (!finished) seam::wait_until([&] { return finished; }, 30000);
    return ran;
}

// Presses the left button at `from` (window coordinates), moves by (dx, dy) with the
// button held and releases it, as a player drags.
inline void drag_window(const rt::WindowDecl& w, QPoint from, int dx, int dy) {
    QWindow* handle = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->objectName() == QString::fromUtf8(w.name)) handle = top->windowHandle();
    ASSERT_NE(handle, nullptr) << w.name;
    static int stamp = 100000;
    QPointF local = from;
    QPointF global = handle->mapToGlobal(from);
    qt_handleMouseEvent(handle, local, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress,
                        Qt::NoModifier, stamp += 500);
    for (int step = 1; step <= 4; ++step) {
        QPointF d(dx * step / 4.0, dy * step / 4.0);
        qt_handleMouseEvent(handle, local + d, global + d, Qt::LeftButton, Qt::NoButton, QEvent::MouseMove,
                            Qt::NoModifier, stamp += 20);
        QCoreApplication::processEvents();
    }
    // the window may have moved under the pointer: the release lands where the pointer is
    QPointF end = global + QPointF(dx, dy);
    qt_handleMouseEvent(handle, handle->mapFromGlobal(end), end, Qt::NoButton, Qt::LeftButton,
                        QEvent::MouseButtonRelease, Qt::NoModifier, stamp += 20);
    QCoreApplication::processEvents();
}

}  // namespace toolstest
