// The test seam of the run time. Program code never calls this.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "runtime/text.h"

namespace rt::seam {

// Where the program believes it lives (tests run the programs in-process from a temp folder).
void set_program_folder(const Text& folder, const Text& file_name);

// open_in_browser calls are recorded and not passed to the desktop while recording is on.
void record_browser(bool on);
std::vector<Text> browser_calls();

}  // namespace rt::seam
