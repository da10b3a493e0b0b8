// Files that hold secrets (keys, passwords): used only while no one but their owner can
// read them, as ssh and PostgreSQL treat theirs.
#pragma once
#include <string>

#include "runtime/text.h"

namespace rt {

// True when the file at path is a regular file of the process's own user that neither its
// group nor anyone else may read or change. Otherwise false, and why (when given) says
// which of these fails, in plain words; it never holds any of the file's contents.
bool secret_file_is_private(const Text& path, std::string* why);

}  // namespace rt
