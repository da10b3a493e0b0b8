// Files. Numbered files are stdio streams kept in a table; the numbers start at 1 and a
// closed number is given out again. write_text_line ends a line with "\r\n", the
// Windows text-file line end, on every system, so the operator's files read the same.
#include "runtime/services/files.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace rt {
namespace {

std::mutex table_lock;
std::map<int, std::FILE*> open_files;

std::FILE* file_of(int number) {
    auto it = open_files.find(number);
    return it == open_files.end() ? nullptr : it->second;
}

std::FILE* open_stream(const fs::path& p, const char* mode) {
#ifdef _WIN32
    std::wstring m(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(p.c_str(), m.c_str());
#else
    return std::fopen(p.c_str(), mode);
#endif
}

#ifndef _WIN32
// Removes everything inside the open folder `dir`, never leaving it through a link:
// each entry is opened relative to its parent with O_NOFOLLOW, so a link (or a folder
// swapped for a link meanwhile) is unlinked, not entered. False when anything stays.
bool empty_folder(int dir) {
    int scan = dup(dir);
    if (scan < 0) return false;
    DIR* d = fdopendir(scan);
    if (!d) {
        close(scan);
        return false;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(std::move(n));
    }
    closedir(d);

    bool ok = true;
    for (const auto& n : names) {
        if (unlinkat(dir, n.c_str(), 0) == 0) continue;
        if (errno != EISDIR && errno != EPERM) {
            if (errno != ENOENT) ok = false;
            continue;
        }
        int sub = openat(dir, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
            ok = false;
            continue;
        }
        bool emptied = empty_folder(sub);
        close(sub);
        if (!emptied || unlinkat(dir, n.c_str(), AT_REMOVEDIR) != 0) ok = false;
    }
    return ok;
}
#endif

}  // namespace

bool write_whole_file(const Text& path, const ByteBlock& data) {
    std::ofstream out(native_path(path), std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    return !out.fail();
}

ByteBlock read_whole_file(const Text& path) {
    std::ifstream in(native_path(path), std::ios::binary);
    if (!in) return {};
    ByteBlock out;
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) out.append(buf, static_cast<size_t>(in.gcount()));
    return out;
}

int file_open(const Text& path) {
    fs::path p = native_path(path);
    std::FILE* f = open_stream(p, "r+b");
    if (!f) {
        // Missing: create it; "a" never truncates a file that appeared meanwhile.
        std::FILE* c = open_stream(p, "ab");
        if (!c) return 0;
        std::fclose(c);
        f = open_stream(p, "r+b");
        if (!f) return 0;
    }
    std::lock_guard<std::mutex> g(table_lock);
    int n = 1;
    while (open_files.count(n)) ++n;
    open_files[n] = f;
    return n;
}

void seek_to_end(int file) {
    std::lock_guard<std::mutex> g(table_lock);
    if (std::FILE* f = file_of(file)) std::fseek(f, 0, SEEK_END);
}

bool write_text(int file, const Text& text) {
    std::lock_guard<std::mutex> g(table_lock);
    std::FILE* f = file_of(file);
    if (!f) return false;
    // Each write reaches the file at once: the programs close files late or not at all.
    return std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
}

bool write_text_line(int file, const Text& text) {
    return write_text(file, text + "\r\n");
}

void file_close(int file) {
    std::lock_guard<std::mutex> g(table_lock);
    auto it = open_files.find(file);
    if (it == open_files.end()) return;
    std::fclose(it->second);
    open_files.erase(it);
}

// A file is present when the path names a regular file (after links); a folder is not a file.
bool file_present(const Text& path) {
    std::error_code ec;
    return fs::is_regular_file(native_path(path), ec);
}

// Removes one file or link; a folder is refused.
bool remove_file(const Text& path) {
    fs::path p = native_path(path);
    std::error_code ec;
    fs::file_status st = fs::symlink_status(p, ec);
    if (ec || !fs::exists(st) || fs::is_directory(st)) return false;
#ifdef _WIN32
    SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
#endif
    return fs::remove(p, ec) && !ec;
}

// The path must name a folder. When it is itself a link to a folder, only the link is
// removed (the folder it points at is not ours to empty) and that counts as success.
bool remove_folder_tree(const Text& path) {
    fs::path p = native_path(path);
    while (p.has_relative_path() && !p.has_filename()) p = p.parent_path();   // "dir/" -> "dir"
    std::error_code ec;
    fs::file_status st = fs::symlink_status(p, ec);
    if (ec || !fs::exists(st)) return false;
    if (fs::is_symlink(st)) {
        if (!fs::is_directory(fs::status(p, ec))) return false;
        return fs::remove(p, ec) && !ec;
    }
    if (!fs::is_directory(st)) return false;
#ifdef _WIN32
    // Junctions and symbolic links are reparse points that remove_all deletes as links.
    fs::remove_all(p, ec);
    return !ec && !fs::exists(fs::symlink_status(p, ec));
#else
    int dir = open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return false;
    bool emptied = empty_folder(dir);
    close(dir);
    return emptied && rmdir(p.c_str()) == 0;
#endif
}

}  // namespace rt
