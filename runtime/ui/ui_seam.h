// Test seam of the window run time: tests answer boxes, press controls and read
// properties through it. The programs never call it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime/ui/ui.h"

namespace rt::seam {

struct BoxRecord {
    Text text;                       // GBK
    int style = 0;
    std::optional<Text> title;
    long long at_ms = 0;             // since the run time started
    bool input = false;              // an input box
};

// How the next boxes are answered. A queued answer is used first; with the queue empty
// the default applies: answer after `ms` (0 = at once), or -1 = leave the box to a person.
void queue_box_answer(int after_ms);
void set_default_box_answer(int after_ms);
// Input boxes: confirm with a value, or cancel.
void queue_input_answer(bool confirm, const Text& value, int after_ms = 0);
std::vector<BoxRecord> boxes();
void clear_boxes();
int open_box_count();

// exit_program at top level throws instead of ending the process, and run_program
// catches it: tests run a program's entry in-process and get its exit code.
int run_program(void (*entry)());
void reset();     // forget windows, exit state and records between tests

// Mouse and button input through the platform's input path, so modality holds.
bool click(WindowId w, const char* control);         // clicked
bool press(WindowId w, const char* control, bool right = false);  // button down
bool press_window(WindowId w, bool right = false);
Value property(WindowId w, const char* control, Prop p);
void set_text(WindowId w, const char* control, const Text& text);  // types into an edit box
bool is_open(WindowId w);
bool is_visible(WindowId w, const char* control = nullptr);
Rect geometry(WindowId w, const char* control = nullptr);   // on screen
std::vector<Text> list_items(WindowId w, const char* control);
void select_item(WindowId w, const char* control, int index);
bool menu_click(WindowId w, const char* caption_utf8);      // a menu item by its caption
struct TrayState { bool shown = false; Text tip; };
TrayState tray();
void tray_activate(WindowId w, int kind);
std::vector<std::string> popups();                          // menu titles popped up (UTF-8)
Text clipboard_text();
void set_clipboard_refuses(bool refuse);
int skin_release_count();
// Runs the event loop for ms (tests wait for timers this way).
void wait(int ms);
// Runs the event loop until pred() or the time-out; true when pred() held.
bool wait_until(const std::function<bool()>& pred, int timeout_ms);

}  // namespace rt::seam
