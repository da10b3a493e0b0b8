// The shell: the program's own place, special folders, shortcuts, starting programs, the browser.
#pragma once
#include "runtime/text.h"

namespace rt {

Text program_folder();          // folder of the running program, no trailing separator
Text program_file_name();       // its file name without folder
Text get_current_directory();   // no trailing separator

constexpr int folder_desktop = 3;
Text special_folder_path(int kind);   // with a trailing separator; empty when unknown

// Writes a Shell Link (.lnk) file. False when the file cannot be written.
bool create_shortcut(const Text& link_file, const Text& target, const Text& description,
                     const Text& arguments, const Text& working_folder);

// Not waited for. Only http(s) addresses are opened ("www.x.cn/y" counts as http);
// anything else, the empty text included, opens nothing.
void open_in_browser(const Text& address);

constexpr int display_default = -1;
constexpr int display_hidden = 1;
// Starts a command line; with wait, returns when it ends. False when it could not start.
// No shell reads the text. On Linux a .exe that is not a native program runs through
// $ORVESSA_EXE_RUNNER, else wine; the display mode means nothing there.
bool start_program(const Text& command_line, bool wait, int display_mode = display_default);

Text now();   // the current local date and time as text, "YYYY-MM-DD HH:MM:SS"

}  // namespace rt
