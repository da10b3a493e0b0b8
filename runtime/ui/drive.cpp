// Driving a program from outside, for end-to-end runs of the real binaries:
// RT_DRIVE holds steps "AT_MS ACTION WINDOW [CONTROL]" separated by ';' where ACTION is
// press, rpress, click or close; RT_TRACE names a file that gets one line per window
// opened or destroyed ("open NAME MS"), and "exit routine MS" and "end CODE MS" as the
// program ends. Neither is set in normal use.
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "runtime/ui/ui_internal.h"

namespace rt::detail {

void trace_line(const std::string& what) {
    const char* path = std::getenv("RT_TRACE");
    if (!path || !*path) return;
    if (FILE* f = std::fopen(path, "ab")) {
        std::fprintf(f, "%s %lld\n", what.c_str(), static_cast<long long>(rt_state().clock.elapsed()));
        std::fclose(f);
    }
}

void trace_window(const char* what, const WindowDecl& w) { trace_line(std::string(what) + " " + w.name); }

void start_driving() {
    const char* script = std::getenv("RT_DRIVE");
    if (!script || !*script) return;
    std::stringstream all(script);
    std::string step;
    while (std::getline(all, step, ';')) {
        std::stringstream words(step);
        long long at = 0;
        std::string action, window, control;
        if (!(words >> at >> action >> window)) continue;
        words >> control;
        WindowId id = static_cast<WindowId>(std::stoul(window, nullptr, 0));
        QTimer::singleShot(static_cast<int>(at), qApp, [action, id, control] {
            if (action == "press") seam::press(id, control.c_str());
            else if (action == "rpress") seam::press(id, control.c_str(), true);
            else if (action == "click") seam::click(id, control.c_str());
            else if (action == "close") {
                if (WindowRec* r = rec_of(id)) destroy_window(*r->decl);
            }
        });
    }
}

}  // namespace rt::detail
