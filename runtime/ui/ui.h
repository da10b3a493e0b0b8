// The window run time: windows and controls declared as data, events bound to
// handler routines, one thread, modal windows and boxes in nested loops.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "runtime/text.h"

namespace rt {

using WindowId = uint32_t;
using WindowSelfId = uint32_t;
using ControlId = uint32_t;

enum class Kind {
    TransparentLabel, Label, Button, PictureButton, PictureBox, GroupBox, EditBox, ListBox,
    ProgressBar, Timer, ClientSocket, ServerSocket, HypertextBrowserBox, ExternalDatabase,
};

enum class Event {
    created, about_to_be_destroyed, moved_or_resized, tray_notice, left_button_pressed,
    right_button_pressed, timer_fired, clicked, connection_closed, data_arrived,
    client_connected, client_disconnected,
};

// Property numbers; several kinds share a number, the control's kind tells which it is.
enum class Prop : int {
    visible = 5,
    caption = 8, title = 8, content = 8, interval = 8, port = 8,
    background_picture = 11, page_address = 11,
    position = 13,
    selected_index = 16,
    window_state = 18,
    drag_to_move = 27,
};

struct EventArgs {
    int x = 0, y = 0, keys = 0;   // mouse events
    int kind = 0;                 // tray notices
};

using Handler = std::function<void(const EventArgs&)>;

// An event bound to a routine: routines take nothing, the notice kind, or x, y, keys.
struct Binding {
    Event event;
    Handler handler;
    template <class F>
    Binding(Event e, F f) : event(e) {
        if constexpr (std::is_invocable_v<F, const EventArgs&>)
            handler = [f](const EventArgs& a) { f(a); };
        else if constexpr (std::is_invocable_v<F, int, int, int>)
            handler = [f](const EventArgs& a) { f(a.x, a.y, a.keys); };
        else if constexpr (std::is_invocable_v<F, int>)
            handler = [f](const EventArgs& a) { f(a.kind); };
        else
            handler = [f](const EventArgs&) { f(); };
    }
};

struct Rect { int x = 0, y = 0, w = 0, h = 0; };
struct Colour { int r = 0, g = 0, b = 0; };

// Names, captions and contents in declarations are UTF-8 source text.
struct ControlDecl {
    ControlId id = 0;
    const char* name = "";
    Kind kind = Kind::Label;
    Rect rect{};
    const char* caption = "";
    bool visible = true;
    std::optional<Colour> colour{};        // text colour
    std::optional<Colour> background{};    // none: no background drawn
    int font_height = 0;                   // 0: the default font
    const char* font = nullptr;
    bool underline = false;
    bool hand_cursor = false;
    const char* picture = nullptr;                 // picture box
    std::array<const char*, 3> pictures{};         // picture button: normal, highlighted, pressed
    int interval = 0;                              // timer, ms
    const char* content = "";                      // edit box
    bool multiline = false;
    bool password = false;
    bool read_only = false;
    ControlId parent = 0;                          // a group box holding this control
    const char* page_address = "";                 // browser box
    std::vector<Binding> events{};
    bool centre = false;                           // label text centred in its box
    bool focusable = true;
};

enum class Frame { none, fixed, standard };

struct MenuItemDecl { ControlId id = 0; const char* caption = ""; Handler clicked; };
struct MenuDecl { const char* title = ""; std::vector<MenuItemDecl> items; };

struct WindowDecl {
    WindowId id = 0;
    WindowSelfId self = 0;
    const char* name = "";
    Frame frame = Frame::none;
    Rect rect{};
    const char* title = nullptr;       // none: the platform's default, the program's name; "" is empty
    const char* picture = nullptr;     // background picture
    std::vector<Binding> events{};
    std::vector<ControlDecl> controls{};
    std::vector<MenuDecl> menus{};
};

// A property value: a number or a text (bytes for pictures).
struct Value {
    int64_t number = 0;
    Text text;
    bool is_text = false;
    Value() = default;
    Value(int v) : number(v) {}
    Value(int64_t v) : number(v) {}
    Value(bool v) : number(v ? 1 : 0) {}
    Value(Text t) : text(std::move(t)), is_text(true) {}
    int integer() const { return static_cast<int>(number); }
};

// --- program life -------------------------------------------------------------------
// Creates the application object; the programs' main calls it first.
void init_run_time(int& argc, char** argv, const char* program_name);
void register_exit_routine(void (*routine)());
void open_first_window(const WindowDecl& w);
void run_message_loop();                 // returns when the last window is gone
[[noreturn]] void exit_program(int code);

// --- windows --------------------------------------------------------------------------
void open_window(const WindowDecl& w, bool modal);   // modal returns when the window is gone
void destroy_window(const WindowDecl& w);            // nothing when it is not open
bool window_is_open(const WindowDecl& w);
Value get_property(const WindowDecl& w, ControlId c, Prop p);
void set_property(const WindowDecl& w, ControlId c, Prop p, const Value& v);
void set_window_shape(const WindowDecl& w, const ByteBlock& picture, uint32_t transparent_rgb);

// --- boxes ----------------------------------------------------------------------------
constexpr int no_icon = 0;
constexpr int error_icon = 16;
constexpr int information_icon = 64;
void show_message_box(const Text& text, int style, const std::optional<Text>& title = std::nullopt);
constexpr int input_text = 1;
constexpr int input_number = 2;
// 1 when the operator confirmed; the result then holds the entry.
int input_box(const Text& prompt, const Text& title, const Text& initial, Text* result);
int input_box(const Text& prompt, const Text& title, const Text& initial, int* result);

// --- lists, edit boxes, menus, tray, clipboard --------------------------------------
void list_clear(const WindowDecl& w, ControlId c);
void list_add_item(const WindowDecl& w, ControlId c, const Text& text, std::optional<int> value = std::nullopt);
int list_item_count(const WindowDecl& w, ControlId c);
Text list_item_text(const WindowDecl& w, ControlId c, int index);
int list_item_value(const WindowDecl& w, ControlId c, int index);
void edit_append_text(const WindowDecl& w, ControlId c, const Text& text);
void popup_menu(const WindowDecl& w, int menu);
// Icon from the program's pictures; nullptr removes the tray icon.
void set_tray_icon(const WindowDecl& w, const char* icon, const Text& tip);
bool set_clipboard_text(const Text& text);
void skin_release();

// --- sockets --------------------------------------------------------------------------
// Holds the thread until connected or failed (bounded time-out).
bool socket_connect(const WindowDecl& w, ControlId c, const Text& address, int port);
ByteBlock socket_fetch_data(const WindowDecl& w, ControlId c);     // data of the current event
Text socket_client_address(const WindowDecl& w, ControlId c);      // peer of the current event
bool socket_send(const WindowDecl& w, ControlId c, const Text& client, const ByteBlock& data);

// Runs a routine the way an event's handler runs (notices that do not come from a control).
void call_as_handler(const std::function<void()>& routine);

// A picture of the program by name, as its file bytes.
ByteBlock picture_bytes(const char* name);

}  // namespace rt

// "文字"_gbk: a source literal as a program text.
inline rt::Text operator""_gbk(const char* s, std::size_t n) { return rt::gbk(std::string_view(s, n)); }
