// The shell services: where the program lives, the desktop, starting programs, the browser, the clock.
#include "runtime/services/shell.h"

#include <QDir>
#include <QStandardPaths>
#include <QString>
#include <QUrl>

#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/seam.h"
#include "runtime/services/web_address.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <unistd.h>

#include <cstdlib>

#include "runtime/services/process.h"
#endif

namespace fs = std::filesystem;

namespace rt {
namespace {

std::mutex state_lock;
std::optional<std::pair<Text, Text>> program_override;   // folder, file name
bool recording_browser = false;
std::vector<Text> recorded_browser_calls;

Text gbk_of_path(const fs::path& p) {
#ifdef _WIN32
    std::wstring w = p.wstring();
    return gbk_of_utf16(std::u16string(w.begin(), w.end()));
#else
    return gbk(p.string());
#endif
}

Text gbk_of_qstring(const QString& s) { return gbk(s.toUtf8().toStdString()); }

// A folder text without its trailing separators, so that suffixes like "\x" can be joined.
Text without_trailing_separator(Text t) {
    while (!t.empty() && (t.back() == '/' || t.back() == '\\')) t.pop_back();
    return t;
}

fs::path running_executable() {
#ifdef _WIN32
    std::wstring buf(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    buf.resize(n);
    return fs::path(buf);
#else
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
#endif
}

// Turns a Windows-style command line into words: blanks separate words, double quotes
// group them, and backslashes are literal unless they precede a quote (the usual rules).
std::vector<Text> split_command_line(const Text& line) {
    std::vector<Text> words;
    Text word;
    bool in_word = false, quoted = false;
    for (size_t i = 0; i < line.size();) {
        char c = line[i];
        if (c == '\\') {
            size_t n = 0;
            while (i < line.size() && line[i] == '\\') ++n, ++i;
            if (i < line.size() && line[i] == '"') {
                word.append(n / 2, '\\');
                if (n % 2) word.push_back('"'), ++i;
            } else {
                word.append(n, '\\');
            }
            in_word = true;
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
            in_word = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (in_word) words.push_back(word), word.clear(), in_word = false;
        } else {
            word.push_back(c);
            in_word = true;
        }
        ++i;
    }
    if (in_word) words.push_back(word);
    return words;
}

}  // namespace

Text program_folder() {
    {
        std::lock_guard<std::mutex> g(state_lock);
        if (program_override) return program_override->first;
    }
    return without_trailing_separator(gbk_of_path(running_executable().parent_path()));
}

Text program_file_name() {
    {
        std::lock_guard<std::mutex> g(state_lock);
        if (program_override) return program_override->second;
    }
    return gbk_of_path(running_executable().filename());
}

Text get_current_directory() {
    std::error_code ec;
    fs::path p = fs::current_path(ec);
    return ec ? Text() : without_trailing_separator(gbk_of_path(p));
}

Text special_folder_path(int kind) {
    if (kind != folder_desktop) return {};
    // On Linux this follows XDG_DESKTOP_DIR of user-dirs.dirs, else $HOME/Desktop.
    QString desk = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (desk.isEmpty()) return {};
    Text t = without_trailing_separator(gbk_of_qstring(QDir::toNativeSeparators(desk)));
#ifdef _WIN32
    return t + "\\";
#else
    return t + "/";
#endif
}

Text now() {
    std::time_t t = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return buf;
}

// Only web addresses go to the browser: the text comes from a downloaded file, and the
// desktop would run or open anything else it is handed (a program, a local file).
// A text without a scheme ("www.example.com/x") is taken as an http address.
void open_in_browser(const Text& address) {
    {
        std::lock_guard<std::mutex> g(state_lock);
        if (recording_browser) {
            recorded_browser_calls.push_back(address);
            return;
        }
    }
    Text a = trim_text(address);
    if (a.empty()) return;
    if (a.find("://") == Text::npos) a = "http://" + a;
    QUrl url = detail::web_address(a);
    if (url.isEmpty()) return;
    QByteArray encoded = url.toEncoded();
#ifdef _WIN32
    std::wstring w = QString::fromLatin1(encoded).toStdWString();
    ShellExecuteW(nullptr, L"open", w.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
#else
    std::string opener = detail::find_program("xdg-open");
    if (!opener.empty()) detail::spawn({opener, encoded.toStdString()}, true, false);
#endif
}

#ifdef _WIN32
bool start_program(const Text& command_line, bool wait, int display_mode) {
    Text line = trim_text(command_line);
    if (line.empty()) return false;
    std::error_code ec;
    if (fs::is_regular_file(native_path(line), ec)) line = "\"" + line + "\"";
    std::u16string u = utf16_of(line);
    std::wstring cmd(u.begin(), u.end());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (display_mode == display_hidden) {
        si.dwFlags = STARTF_USESHOWWINDOW;
        si.wShowWindow = SW_HIDE;
    }
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    if (wait) WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}
#else
namespace {

// The file a command's program word names: an existing file in the current folder
// first (as Windows looks there first), then $PATH for a bare name.
std::string resolve_program(const Text& word) {
    fs::path p = native_path(word);
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p.has_parent_path() ? p.string() : "./" + p.string();
    if (p.has_parent_path()) return {};
    return detail::find_program(p.string());
}

bool is_native_program(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    char head[4] = {};
    in.read(head, sizeof head);
    std::streamsize n = in.gcount();
    return (n >= 4 && head[0] == '\x7f' && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') ||
           (n >= 2 && head[0] == '#' && head[1] == '!');
}

bool has_exe_suffix(const std::string& file) {
    if (file.size() < 4) return false;
    std::string tail = file.substr(file.size() - 4);
    for (auto& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".exe";
}

// ORVESSA_EXE_RUNNER names the program that runs Windows programs; else wine.
std::string exe_runner() {
    const char* named = std::getenv("ORVESSA_EXE_RUNNER");
    if (named && *named) return detail::find_program(named);
    return detail::find_program("wine");
}

}  // namespace

// The program is the whole text when that names an existing file (its path may hold
// blanks), else the first word. A Windows program that is not a native one is handed to
// the runner. No shell reads the text. The display mode means nothing here.
bool start_program(const Text& command_line, bool wait, int /*display_mode*/) {
    Text line = trim_text(command_line);
    if (line.empty()) return false;
    std::vector<Text> words;
    std::error_code ec;
    if (fs::is_regular_file(native_path(line), ec)) words.push_back(line);
    else words = split_command_line(line);
    if (words.empty()) return false;

    std::string program = resolve_program(words[0]);
    if (program.empty()) return false;
    std::vector<std::string> argv;
    if (has_exe_suffix(program) && !is_native_program(program)) {
        std::string runner = exe_runner();
        if (runner.empty()) return false;
        argv.push_back(runner);
    }
    argv.push_back(program);
    for (size_t i = 1; i < words.size(); ++i) argv.push_back(utf8_of(words[i]));

    detail::Spawned s = detail::spawn(argv, !wait, false);
    if (!s.started) return false;
    if (wait) detail::wait_child(s.pid);
    return true;
}
#endif

}  // namespace rt

namespace rt::seam {

void set_program_folder(const Text& folder, const Text& file_name) {
    std::lock_guard<std::mutex> g(state_lock);
    program_override = std::make_pair(folder, file_name);
}

void record_browser(bool on) {
    std::lock_guard<std::mutex> g(state_lock);
    recording_browser = on;
}

std::vector<Text> browser_calls() {
    std::lock_guard<std::mutex> g(state_lock);
    return recorded_browser_calls;
}

}  // namespace rt::seam
