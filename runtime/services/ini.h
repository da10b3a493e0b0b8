#pragma once
#include "runtime/text.h"

namespace rt {

// The value of key in [section] of an INI file, as raw bytes without its line end.
// A missing file, section or key, or an empty value, gives the empty text.
Text read_ini_entry(const Text& file, const Text& section, const Text& key);

}  // namespace rt
