// WeatherWindow: the fixed weather page on the configured host, modal over ToolsWindow,
// and its close button.
#include <cstdlib>

#include "tools_support.h"

using namespace toolstest;

namespace {

// Opens the weather window from ToolsWindow and checks the address it loads, its measurements and
// its modal hold on ToolsWindow. The Weather fixture reaches ToolsWindow through the launcher's
// own button. The first test points ORVESSA_WEATHER_HOST at a local server and counts the
// requests, while WeatherHost tries other settings and compares only the resulting address.
const std::string weather_target = "/tb.q?cid=tt.wea&city=%C9%CF%BA%A3";

class Weather : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        rt::open_window(orvessa::LauncherWindow, false);
        ASSERT_TRUE(seam::click(launcher_id, "图形按钮12"));
        ASSERT_TRUE(seam::is_open(tools_id));
    }
    void TearDown() override {
        // The environment belongs to the whole process, so a host left set here would carry over
        // into later tests.
        unsetenv("ORVESSA_WEATHER_HOST");
        GameTest::TearDown();
    }
};

TEST_F(Weather, ThePageLoadsAndCloseReturnsToAUsableToolsWindow) {
    testnet::HttpServer web;
    web.set_default({200, "<html><body>weather</body></html>", 0});
    // Set before the window is opened, because the address is checked as soon as it is up. The
    // final 1 lets setenv replace an existing value.
    setenv("ORVESSA_WEATHER_HOST", web.host().c_str(), 1);
    for (int open = 1; open <= 2; ++open) {
        SCOPED_TRACE(open);
        bool ran = inside_modal(
            orvessa::WeatherWindow, [] { seam::click(tools_id, "按钮6"); },
            [&] {
                EXPECT_EQ(seam::property(weather_id, "超文本浏览框1", rt::Prop::page_address).text,
                          "http://" + web.host() + weather_target);
                // The server lives through both rounds and its count only grows, so the second
                // round needs at least two requests; a page kept from the first opening would not
                // do.
                EXPECT_TRUE(seam::wait_until([&] { return web.count(weather_target) >= open; }, 30000))
                    << "each open loads the page anew";
                rt::Rect w = seam::geometry(weather_id);
                rt::Rect page = seam::geometry(weather_id, "超文本浏览框1");
                EXPECT_EQ(w.w, 263);
                EXPECT_EQ(w.h, 199);
                // One pixel more than the window each way. With the same corner, the page covers
                // the whole window.
                EXPECT_EQ(page.w, 264);
                EXPECT_EQ(page.h, 200);
                EXPECT_EQ(page.x, w.x);
                EXPECT_EQ(page.y, w.y);
                EXPECT_EQ(caption(weather_id, "按钮1"), "关闭");
                // ToolsWindow takes no input while the page is up.
                seam::click(tools_id, "按钮3");
                seam::wait(100);
                EXPECT_EQ(box_count(), 0u);
                // A borderless window that cannot be moved.
                drag_window(orvessa::WeatherWindow, QPoint(100, 150), 30, 30);
                rt::Rect after = seam::geometry(weather_id);
                EXPECT_EQ(after.x, w.x);
                EXPECT_EQ(after.y, w.y);
                ASSERT_TRUE(seam::click(weather_id, "按钮1"));
                EXPECT_FALSE(seam::is_open(weather_id));
            });
        ASSERT_TRUE(ran);
        ASSERT_TRUE(seam::is_open(tools_id));
        ASSERT_TRUE(seam::click(tools_id, "按钮3"));
        ASSERT_EQ(box_count(), 1u) << "ToolsWindow answers again";
        // Both rounds expect no box while the page is up and one afterwards, so the record must
        // start empty again.
        seam::clear_boxes();
    }
    // Besides the page itself only the browser's icon request is accepted.
    for (const std::string& t : web.targets())
        EXPECT_TRUE(t == weather_target || t == "/favicon.ico") << "asked for " << t;
}

// The host comes from the environment; anything that is not a plain host (and port) is
// not used, so the setting cannot move the address onto another path or user.
struct HostCase { const char* name; const char* setting; std::string address; };
void PrintTo(const HostCase& c, std::ostream* out) { *out << c.name; }

class WeatherHost : public Weather, public ::testing::WithParamInterface<HostCase> {};

TEST_P(WeatherHost, TheAddressIsBuiltFromTheSetting) {
    // A null setting removes the variable, which is a separate case from setting it to the empty
    // text.
    if (GetParam().setting) setenv("ORVESSA_WEATHER_HOST", GetParam().setting, 1);
    else unsetenv("ORVESSA_WEATHER_HOST");
    // No server is started here: only the address property is compared, so it does not matter
    // whether the page loads.
    bool ran = inside_modal(
        orvessa::WeatherWindow, [] { seam::click(tools_id, "按钮6"); },
        [] { EXPECT_EQ(seam::property(weather_id, "超文本浏览框1", rt::Prop::page_address).text, GetParam().address); });
    EXPECT_TRUE(ran);
}

// Has to stay below weather_target: objects at namespace scope in one file are initialised in
// order of definition, and this one is built from the other.
const std::string default_address = "http://weather.example.com" + weather_target;
// A name or a bracketed IPv6 address passes through with its port. A setting with a path, a user
// or a fragment is dropped as a whole for the default, not trimmed to its host part.
INSTANTIATE_TEST_SUITE_P(
    Settings, WeatherHost,
    ::testing::Values(HostCase{"Unset", nullptr, default_address}, HostCase{"Empty", "", default_address},
                      HostCase{"NameAndPort", "tq.example.net:8080", "http://tq.example.net:8080" + weather_target},
                      HostCase{"Ipv6AndPort", "[::1]:81", "http://[::1]:81" + weather_target},
                      HostCase{"WithPath", "evil.example/x?", default_address},
                      HostCase{"WithUser", "u@host.example", default_address},
                      HostCase{"WithFragment", "host.example#", default_address}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
