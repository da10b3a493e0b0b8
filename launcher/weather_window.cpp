// WeatherWindow: a fixed weather page in a browser box, with a close button over it.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "launcher/launcher.h"

namespace orvessa {

using namespace rt;

namespace weather_window {
enum : ControlId { 超文本浏览框1 = 0x16010001, 按钮1 };
}
using namespace weather_window;

void on_weather_close_clicked();

namespace {

// The page's host is a setting of the machine; the path and the query are the page's own
// (the city is 上海 in GBK, percent-encoded). The default names no one's live server.
constexpr const char* weather_host_variable = "ORVESSA_WEATHER_HOST";
constexpr const char* default_weather_host = "weather.example.com";
constexpr const char* weather_path = "/tb.q?cid=tt.wea&city=%C9%CF%BA%A3";
constexpr std::size_t longest_host = 261;   // a 253-byte name and ":65535"

// The declaration points here; filled before the window first opens.
char weather_page_address[sizeof "http://" + longest_host + std::char_traits<char>::length(weather_path)];

// A host, an IPv4 or [IPv6] address, with an optional port: nothing that could move the
// address onto another path, scheme or user.
bool usable_host(std::string_view h) {
    if (h.empty() || h.size() > longest_host) return false;
    for (char c : h) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '-' || c == ':' || c == '[' || c == ']';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

const WindowDecl WeatherWindow{
    .id = 0x52010055,
    .self = 0x06010056,
    .name = "WeatherWindow",
    .frame = Frame::none,
    .rect = {50, 50, 263, 199},
    .controls = {
        {.id = 超文本浏览框1, .name = "超文本浏览框1", .kind = Kind::HypertextBrowserBox, .rect = {0, 0, 264, 200},
         .page_address = weather_page_address},
        {.id = 按钮1, .name = "按钮1", .kind = Kind::Button, .rect = {192, 32, 56, 24}, .caption = "关闭",
         .events = {{Event::clicked, on_weather_close_clicked}}},
    },
};

// Once per run: the address is fixed from the first open on.
void prepare_weather_page() {
    if (weather_page_address[0]) return;
    const char* set = std::getenv(weather_host_variable);
    std::string_view host = set && usable_host(set) ? set : default_weather_host;
    Text address = join_texts({"http://", host, weather_path});
    std::memcpy(weather_page_address, address.c_str(), address.size() + 1);
}

void on_weather_close_clicked() { destroy_window(WeatherWindow); }

}  // namespace orvessa
