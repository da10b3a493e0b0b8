// Files as the programs use them: whole-file writes, numbered open files, deletions.
// Paths are GBK texts; "\" and "/" both separate folders.
#pragma once
#include "runtime/text.h"

namespace rt {

bool write_whole_file(const Text& path, const ByteBlock& data);   // create or truncate
ByteBlock read_whole_file(const Text& path);                       // empty when missing
int file_open(const Text& path);            // read/write from the start, created when missing; 0 on failure
void seek_to_end(int file);
bool write_text(int file, const Text& text);        // the bytes only
bool write_text_line(int file, const Text& text);   // the bytes and the platform's line end ("\r\n")
void file_close(int file);
bool file_present(const Text& path);        // a regular file; a folder is not present
bool remove_file(const Text& path);         // false when absent or a folder
// Deletes a folder and everything in it; never follows a symbolic link out of it.
// False when the folder is absent or anything in it could not be removed.
// A path that is itself a link to a folder loses only the link (true).
bool remove_folder_tree(const Text& path);

}  // namespace rt
