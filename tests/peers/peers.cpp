/*
 * Runs other programs that read a database file, the mdbtools commands and a node script, and
 * turns what they print into values the tests can compare. Each call goes through run(), which
 * collects both output streams under a time limit and reports start failure, timeout and exit code
 * in a RunResult. The node script's dump is parsed into a Json tree and copied into a PeerDump,
 * while mdbtools output is handled as plain text. Failures come back as an empty or negative
 * result with an error text, so callers look at that text before trusting an empty answer. The
 * availability checks let a test skip when a program is absent.
 */
#include "peers.h"

#ifdef _WIN32
#include <windows.h>

#include <thread>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#ifndef _WIN32
// POSIX leaves this declaration to the program. It is passed to posix_spawnp so that the child
// gets our environment, PATH included.
extern char** environ;
#endif

#ifndef PEERS_DIR
#error "PEERS_DIR must name the tests/peers folder"
#endif

namespace peers {
namespace {

// The peers (mdbtools, node) are run on Linux only; a Windows build of the
// tests finds none of them and the tests that need them skip. Other programs
// (jetdb) run on both.
constexpr const char* kNoPeersHere = "the peers (mdbtools, mdb-reader under node) run on Linux only";

// Follows the search rules of a shell: a name with a slash is tested as it stands, any other name
// is tried in each PATH entry in order. An empty result means not found.
std::string find_in_path(const std::string& prog) {
#ifdef _WIN32
    (void)prog;
    return {};
#else
    if (prog.find('/') != std::string::npos) return access(prog.c_str(), X_OK) == 0 ? prog : std::string{};
    const char* p = std::getenv("PATH");
    std::string path = p ? p : "/usr/local/bin:/usr/bin:/bin";
    std::stringstream ss(path);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        // An empty PATH entry, as in "/bin::/usr/bin", stands for the current folder.
        if (dir.empty()) dir = ".";
        std::string full = dir + "/" + prog;
        struct stat st {};
        // Folders can carry the execute permission too, so access() alone would accept a folder
        // with the program's name.
        if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0) return full;
    }
    return {};
#endif
}

void set_err(std::string* err, const std::string& what) {
    if (err) *err = what;
}

// The order of the checks matters: an exit code means something only when the program started and
// was not stopped by the time limit. A plain failure reads like "mdb-count: exit 1: " followed by
// what it wrote to stderr.
std::string describe(const std::vector<std::string>& argv, const RunResult& r) {
    std::string s = argv.empty() ? std::string("?") : argv[0];
    if (!r.started) return s + ": " + r.error;
    if (r.timed_out) return s + ": timed out";
    s += ": exit " + std::to_string(r.exit_code);
    if (!r.err.empty()) s += ": " + r.err;
    return s;
}

// ---- a small JSON reader, enough for mdb_dump.mjs ------------------------------
struct Json {
    // `t` tells which of the other fields is in use: `s` for booleans, numbers and strings,
    // `items` for arrays, `members` for objects.
    enum class T { Null, Bool, Number, String, Array, Object } t = T::Null;
    std::string s;  // bool "true"/"false", number literal, string value
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;  // in document order

    // Returns the first member of that name, or nullptr; a value that is not an object has no
    // members and gives nullptr too. The pointer leads into this value and dies with it.
    const Json* get(const std::string& k) const {
        for (const auto& [name, v] : members)
            if (name == k) return &v;
        return nullptr;
    }
};

// A recursive descent parser: each method reads at `i_`, moves it past what it took and returns
// false at the first error. It keeps a reference to the text, which must outlive the parser.
class JsonParser {
public:
    explicit JsonParser(const std::string& text) : s_(text) {}
    bool parse(Json* out, std::string* err) {
        // The comma expression skips white space after the value and then demands the end of the
        // text, so "{} x" fails with offset 3 in the message.
        if (!value(out, 0) || (ws(), i_ != s_.size())) {
            *err = "bad JSON from mdb_dump.mjs near offset " + std::to_string(i_);
            return false;
        }
        return true;
    }

private:
    void ws() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
    }
    bool lit(const char* w) {
        size_t n = std::strlen(w);
        // compare() stops at the end of the text, so a word cut off there does not match and
        // nothing past the end is read.
        if (s_.compare(i_, n, w) != 0) return false;
        i_ += n;
        return true;
    }
    // Appends one code point as one to four bytes, the lead byte giving the length and each later
    // byte carrying six bits. U+20AC takes the three-byte branch and becomes E2 82 AC.
    static void utf8(std::string* o, uint32_t c) {
        if (c < 0x80) {
            o->push_back(char(c));
        } else if (c < 0x800) {
            o->push_back(char(0xC0 | (c >> 6)));
            o->push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            o->push_back(char(0xE0 | (c >> 12)));
            o->push_back(char(0x80 | ((c >> 6) & 0x3F)));
            o->push_back(char(0x80 | (c & 0x3F)));
        } else {
            o->push_back(char(0xF0 | (c >> 18)));
            o->push_back(char(0x80 | ((c >> 12) & 0x3F)));
            o->push_back(char(0x80 | ((c >> 6) & 0x3F)));
            o->push_back(char(0x80 | (c & 0x3F)));
        }
    }
    bool hex4(uint32_t* v) {
        // The length is checked once for all four digits, so the loop needs no check of its own.
        // After a bad digit `i_` has already moved; a caller that wants to go on must put it back.
        if (i_ + 4 > s_.size()) return false;
        *v = 0;
        for (int k = 0; k < 4; ++k) {
            char c = s_[i_++];
            *v <<= 4;
            if (c >= '0' && c <= '9') *v |= uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f') *v |= uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') *v |= uint32_t(c - 'A' + 10);
            else return false;
        }
        return true;
    }
    // Appends the decoded string to `o` and leaves `i_` after the closing quote. Bytes outside
    // escapes are copied unchanged, so UTF-8 in the input stays as it is; a text that ends before
    // the closing quote fails.
    bool str(std::string* o) {
        if (i_ >= s_.size() || s_[i_] != '"') return false;
        ++i_;
        while (i_ < s_.size()) {
            char c = s_[i_++];
            if (c == '"') return true;
            if (c != '\\') {
                o->push_back(c);
                continue;
            }
            if (i_ >= s_.size()) return false;
            char e = s_[i_++];
            switch (e) {
                case '"': o->push_back('"'); break;
                case '\\': o->push_back('\\'); break;
                case '/': o->push_back('/'); break;
                case 'b': o->push_back('\b'); break;
                case 'f': o->push_back('\f'); break;
                case 'n': o->push_back('\n'); break;
                case 'r': o->push_back('\r'); break;
                case 't': o->push_back('\t'); break;
                case 'u': {
                    uint32_t c1 = 0;
                    if (!hex4(&c1)) return false;
                    if (c1 >= 0xD800 && c1 < 0xDC00 && s_.compare(i_, 2, "\\u") == 0) {
                        size_t save = i_;
                        i_ += 2;
                        uint32_t c2 = 0;
                        if (hex4(&c2) && c2 >= 0xDC00 && c2 < 0xE000) {
                            c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
                        } else {
                            i_ = save;
                        }
                    }
                    utf8(o, c1);
                    break;
                }
                default: return false;
            }
        }
        return false;
    }
    bool value(Json* v, int depth) {
        // Limits the recursion, so deeply nested input ends in a parse error and not in a stack
        // overflow. The outermost value has depth 0.
        if (depth > 64) return false;
        ws();
        if (i_ >= s_.size()) return false;
        char c = s_[i_];
        // The type is set only if the whole word matched; the comma expression then makes the
        // result true.
        if (c == 'n') return lit("null") && (v->t = Json::T::Null, true);
        if (c == 't') return lit("true") && (v->t = Json::T::Bool, v->s = "true", true);
        if (c == 'f') return lit("false") && (v->t = Json::T::Bool, v->s = "false", true);
        if (c == '"') return (v->t = Json::T::String, str(&v->s));
        if (c == '[') {
            v->t = Json::T::Array;
            ++i_;
            ws();
            // The empty array is handled here because the loop begins by demanding a value. For
            // the same reason "[1,]" is refused: after a comma another value must follow.
            if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
            for (;;) {
                Json item;
                if (!value(&item, depth + 1)) return false;
                v->items.push_back(std::move(item));
                ws();
                if (i_ >= s_.size()) return false;
                if (s_[i_] == ',') { ++i_; continue; }
                if (s_[i_] == ']') return ++i_, true;
                return false;
            }
        }
        if (c == '{') {
            v->t = Json::T::Object;
            ++i_;
            ws();
            if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
            for (;;) {
                ws();
                std::string k;
                // Keys must be quoted strings, and since the loop starts here again after a comma,
                // an object ending in ",}" is refused.
                if (!str(&k)) return false;
                ws();
                if (i_ >= s_.size() || s_[i_] != ':') return false;
                ++i_;
                Json item;
                if (!value(&item, depth + 1)) return false;
                v->members.emplace_back(std::move(k), std::move(item));
                ws();
                if (i_ >= s_.size()) return false;
                if (s_[i_] == ',') { ++i_; continue; }
                if (s_[i_] == '}') return ++i_, true;
                return false;
            }
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            size_t b = i_;
            while (i_ < s_.size() && std::strchr("+-0123456789.eE", s_[i_])) ++i_;
            v->t = Json::T::Number;
            // The number stays as text, so long or fractional values reach the cells without
            // rounding.
            v->s = s_.substr(b, i_ - b);
            return true;
        }
        return false;
    }

    const std::string& s_;
    size_t i_ = 0;
};

// A missing member or one of another type gives `dflt`. Conversion stops at the first character
// that is no digit, so "3.7" gives 3.
long to_long(const Json* j, long dflt) {
    if (!j || j->t != Json::T::Number) return dflt;
    return std::strtol(j->s.c_str(), nullptr, 10);
}
std::string to_str(const Json* j) { return j && j->t == Json::T::String ? j->s : std::string{}; }
bool to_bool(const Json* j) { return j && j->t == Json::T::Bool && j->s == "true"; }

// A nested array or object becomes a marker string, so the row keeps its number of cells and the
// columns stay aligned.
PeerCell to_cell(const Json& j) {
    PeerCell c;
    switch (j.t) {
        case Json::T::Null: c.kind = PeerCell::Kind::Null; break;
        case Json::T::Bool: c.kind = PeerCell::Kind::Bool; c.text = j.s; break;
        case Json::T::Number: c.kind = PeerCell::Kind::Number; c.text = j.s; break;
        case Json::T::String: c.kind = PeerCell::Kind::String; c.text = j.s; break;
        default: c.kind = PeerCell::Kind::String; c.text = "<nested value>"; break;
    }
    return c;
}

#ifdef _WIN32
std::wstring wide(const std::string& utf8) {
    // With length -1 the count includes the closing zero, which is why one character is dropped at
    // the end. When the conversion fails, the single zero made here is dropped and the result is
    // empty.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring w(static_cast<size_t>(n > 0 ? n : 1), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, w.data(), n);
    w.pop_back();
    return w;
}

// One argument as the C run time splits a command line again.
std::wstring quoted(const std::wstring& a) {
    // An empty argument must be quoted, or it would vanish from the command line and shift those
    // after it.
    if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) return a;
    std::wstring q = L"\"";
    size_t slashes = 0;
    for (wchar_t c : a) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        // Backslashes are special only before a quote. There each is doubled and one more escapes
        // the quote, so one backslash and a quote become three backslashes and a quote; before any
        // other character they are written as they came.
        q.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
        slashes = 0;
        q += c;
    }
    q.append(2 * slashes, L'\\');
    return q + L"\"";
}

// Windows: the child gets pipes for its output; arguments are UTF-8, given as UTF-16.
RunResult run_windows(const std::vector<std::string>& argv, int timeout_seconds) {
    RunResult r;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out_r, out_w, err_r, err_w;
    if (!CreatePipe(&out_r, &out_w, &sa, 0)) {
        r.error = "CreatePipe failed";
        return r;
    }
    if (!CreatePipe(&err_r, &err_w, &sa, 0)) {
        CloseHandle(out_r);
        CloseHandle(out_w);
        r.error = "CreatePipe failed";
        return r;
    }
    // The pipes are made inheritable for the child's sake; our reading ends are taken out again,
    // so the child gets only the ends it writes to.
    SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul;
    si.hStdOutput = out_w;
    si.hStdError = err_w;
    std::wstring cmd;
    for (const auto& a : argv) cmd += (cmd.empty() ? L"" : L" ") + quoted(wide(a));
    PROCESS_INFORMATION pi{};
    BOOL made =
        CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
    // Our copies of the writing ends must be closed, or the reads below would never see the end of
    // the output.
    CloseHandle(out_w);
    CloseHandle(err_w);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!made) {
        CloseHandle(out_r);
        CloseHandle(err_r);
        r.error = "cannot run: error " + std::to_string(GetLastError());
        return r;
    }
    r.started = true;
    auto drain = [](HANDLE h, std::string* sink) {
        char buf[65536];
        DWORD got = 0;
        while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) sink->append(buf, got);
    };
    // One thread for each pipe: if they were read one after the other, a child that fills the
    // second pipe would block while we wait on the first.
    std::thread t_out(drain, out_r, &r.out), t_err(drain, err_r, &r.err);
    if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(timeout_seconds) * 1000) == WAIT_TIMEOUT) {
        r.timed_out = true;
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, INFINITE);
    }
    // The threads write into `r`, so both must have ended before it is returned.
    t_out.join();
    t_err.join();
    DWORD code = 0;
    if (!r.timed_out && GetExitCodeProcess(pi.hProcess, &code)) r.exit_code = static_cast<int>(code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(out_r);
    CloseHandle(err_r);
    return r;
}
#endif

// Writes `err` only on failure; after a success the caller's text is unchanged.
RunResult run_checked(const std::vector<std::string>& argv, std::string* err) {
    RunResult r = run(argv);
    if (!r.ok()) set_err(err, describe(argv, r));
    return r;
}

}  // namespace

RunResult run(const std::vector<std::string>& argv, int timeout_seconds) {
    RunResult r;
    if (argv.empty()) {
        r.error = "no program";
        return r;
    }
#ifdef _WIN32
    return run_windows(argv, timeout_seconds);
#else
    int out_p[2], err_p[2];
    // Close-on-exec keeps these four descriptors out of the child. The copies that dup2 makes on 1
    // and 2 do not carry the flag, so the child holds just its own two writing ends.
    if (pipe2(out_p, O_CLOEXEC) != 0) {
        r.error = std::string("pipe: ") + std::strerror(errno);
        return r;
    }
    if (pipe2(err_p, O_CLOEXEC) != 0) {
        r.error = std::string("pipe: ") + std::strerror(errno);
        close(out_p[0]);
        close(out_p[1]);
        return r;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // With /dev/null as input, a program that reads stdin gets the end of file at once and cannot
    // wait for a terminal.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out_p[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err_p[1], 2);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // Our writing ends are closed whether or not the start worked; while one is open here, the
    // reads would never report the end of output.
    close(out_p[1]);
    close(err_p[1]);
    if (rc != 0) {
        r.error = std::string("cannot run: ") + std::strerror(rc);
        close(out_p[0]);
        close(err_p[0]);
        return r;
    }
    r.started = true;

    // One deadline covers the whole run, however often the child prints. The steady clock is not
    // moved when the system time is set.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    pollfd fds[2] = {{out_p[0], POLLIN, 0}, {err_p[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open_fds = 2;
    char buf[65536];
    while (open_fds > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // When poll() runs into its timeout, no descriptor has events, the loop comes round and
        // the stop happens here.
        if (left.count() <= 0) {
            r.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        int n = poll(fds, 2, int(left.count()));
        if (n < 0) {
            if (errno == EINTR) continue;
            r.error = std::string("poll: ") + std::strerror(errno);
            kill(pid, SIGKILL);
            break;
        }
        for (int k = 0; k < 2; ++k) {
            // A finished pipe is marked -1, which poll() ignores. POLLHUP must count as readable,
            // because a closed pipe may report it without POLLIN, and only the read then returns 0
            // and ends this stream.
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = read(fds[k].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[k]->append(buf, size_t(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[k].fd);
                fds[k].fd = -1;
                --open_fds;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    // Waits after a kill as well, so that no dead child stays behind, and tries again when a
    // signal interrupts the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit status, so exit_code keeps the value it started with.
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    // posix_spawnp reports a missing program as exit 127 from the child
    if (r.exit_code == 127 && find_in_path(argv[0]).empty()) {
        // A program can return 127 itself, so the code alone proves nothing; only together with a
        // failed search does the run count as not started.
        r.started = false;
        r.error = "not found in PATH";
    }
    return r;
#endif
}

// Stops at the first missing command and names it in `why`, so a test can give it as the reason
// for skipping.
bool mdbtools_available(std::string* why) {
#ifdef _WIN32
    set_err(why, kNoPeersHere);
    return false;
#endif
    for (const char* p : {"mdb-ver", "mdb-tables", "mdb-schema", "mdb-count", "mdb-json", "mdb-export"}) {
        if (find_in_path(p).empty()) {
            set_err(why, std::string("mdbtools is not installed (") + p +
                             " not in PATH); scripts/install-deps.sh installs it");
            return false;
        }
    }
    return true;
}

bool mdbreader_available(std::string* why) {
#ifdef _WIN32
    set_err(why, kNoPeersHere);
    return false;
#else
    if (find_in_path("node").empty()) {
        set_err(why, "node is not installed; scripts/install-deps.sh installs it");
        return false;
    }
    // Looks for the installed package file and does not start node, which keeps the check cheap.
    std::string pkg = std::string(PEERS_DIR) + "/node_modules/mdb-reader/package.json";
    if (access(pkg.c_str(), R_OK) != 0) {
        set_err(why, "mdb-reader is not installed: run tests/peers/install.sh (ctest runs it as peers_install)");
        return false;
    }
    return true;
#endif
}

// The second check runs only if the first passed, so `why` keeps the reason that was found first.
bool peers_available(std::string* why) { return mdbtools_available(why) && mdbreader_available(why); }

// Remembers just the last pointer and compares addresses, so for the calls A, A, B, A the answers
// are true, false, true, true.
bool first_note_for(const void* test) {
    static const void* last = nullptr;
    if (test == last) return false;
    last = test;
    return true;
}

// `ok` is set only on the last path, after everything was copied; each earlier return leaves a
// text in `error`. Members missing from the JSON keep their defaults and do not fail the dump.
PeerDump mdbreader_dump(const std::string& path, bool with_system_tables) {
    PeerDump d;
    std::vector<std::string> argv = {"node", std::string(PEERS_DIR) + "/mdb_dump.mjs", path};
    if (with_system_tables) argv.push_back("--system");
    RunResult r = run(argv);
    if (!r.ok()) {
        d.error = describe(argv, r);
        return d;
    }
    Json root;
    JsonParser parser(r.out);
    if (!parser.parse(&root, &d.error)) return d;
    if (root.t != Json::T::Object) {
        d.error = "mdb_dump.mjs printed no object";
        return d;
    }
    if (const Json* p = root.get("password"); p && p->t == Json::T::String) d.password = p->s;
    if (const Json* c = root.get("creationDate"); c && c->t == Json::T::String) d.creation_date = c->s;
    if (const Json* so = root.get("sortOrder")) {
        // -1 marks a value the script did not give, which keeps it apart from a real 0.
        d.sort_order = int(to_long(so->get("value"), -1));
        d.sort_version = int(to_long(so->get("version"), -1));
    }
    if (const Json* tables = root.get("tables")) {
        for (const auto& [name, t] : tables->members) {
            PeerTable pt;
            if (const Json* cols = t.get("columns"))
                for (const auto& c : cols->items) pt.columns.push_back(c.s);
            if (const Json* info = t.get("columnInfo")) {
                // Each column is read by member name, so the script may print the properties in
                // any order; an absent size becomes 0 and an absent flag false.
                for (const auto& c : info->items) {
                    PeerColumn pc;
                    pc.name = to_str(c.get("name"));
                    pc.type = to_str(c.get("type"));
                    pc.size = int(to_long(c.get("size"), 0));
                    pc.fixed_length = to_bool(c.get("fixedLength"));
                    pc.nullable = to_bool(c.get("nullable"));
                    pc.auto_long = to_bool(c.get("autoLong"));
                    pt.column_info.push_back(pc);
                }
            }
            // -1 means that no count was given; an empty table gives 0.
            pt.row_count = to_long(t.get("rowCount"), -1);
            if (const Json* rows = t.get("rows")) {
                for (const auto& row : rows->items) {
                    std::vector<PeerCell> cells;
                    for (const auto& cell : row.items) cells.push_back(to_cell(cell));
                    pt.rows.push_back(std::move(cells));
                }
            }
            // The names are listed separately to keep the order of the document; `tables` serves
            // the lookup by name.
            d.table_names.push_back(name);
            d.tables[name] = std::move(pt);
        }
    }
    d.ok = true;
    return d;
}

// The script prints the row count on the first line and then one line for each row. All output is
// collected before the first call of `per_row`, and the views it gets point into that buffer, so
// it must copy whatever it wants to keep.
bool mdbreader_lines(const std::string& path, const std::string& table,
                     const std::function<void(std::string_view)>& per_row, long* row_count, std::string* err,
                     int timeout_seconds) {
    std::vector<std::string> argv = {"node", std::string(PEERS_DIR) + "/mdb_dump.mjs", path, "--lines", table};
    RunResult r = run(argv, timeout_seconds);
    if (!r.ok()) {
        set_err(err, describe(argv, r));
        return false;
    }
    std::string_view out = r.out;
    size_t at = out.find('\n');
    if (at == std::string_view::npos) {
        set_err(err, "mdb_dump.mjs --lines printed no row count");
        return false;
    }
    *row_count = std::strtol(r.out.c_str(), nullptr, 10);
    // A last line without a newline is still delivered: for "3\na\nb" the calls get "a" and then
    // "b". An empty line gives an empty view.
    for (size_t p = at + 1; p < out.size();) {
        size_t q = out.find('\n', p);
        if (q == std::string_view::npos) q = out.size();
        per_row(out.substr(p, q - p));
        p = q + 1;
    }
    return true;
}

std::string mdbtools_ver(const std::string& path, std::string* err) {
    RunResult r = run_checked({"mdb-ver", path}, err);
    if (!r.ok()) return {};
    std::string s = r.out;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

std::vector<std::string> mdbtools_tables(const std::string& path, std::string* err) {
    std::vector<std::string> names;
    // The option -1 puts each name on its own line, so table names with spaces stay whole.
    RunResult r = run_checked({"mdb-tables", "-1", path}, err);
    if (!r.ok()) return names;
    std::stringstream ss(r.out);
    std::string line;
    while (std::getline(ss, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) names.push_back(line);
    }
    return names;
}

std::string mdbtools_export(const std::string& path, const std::string& table, std::string* err) {
    // Both date options get the same pattern, so dates come out in one fixed form that a test can
    // compare as text.
    RunResult r = run_checked({"mdb-export", "-D", "%Y-%m-%d %H:%M:%S", "-T", "%Y-%m-%d %H:%M:%S", path, table}, err);
    return r.ok() ? r.out : std::string{};
}

// Returns -1 both when the command fails and when it prints no number, so a 0 really stands for a
// table without rows.
int mdbtools_count(const std::string& path, const std::string& table, std::string* err) {
    RunResult r = run_checked({"mdb-count", path, table}, err);
    if (!r.ok()) return -1;
    char* end = nullptr;
    long n = std::strtol(r.out.c_str(), &end, 10);
    // strtol leaves `end` at the start when it found no digits; its result of 0 would otherwise
    // pass for a count.
    if (end == r.out.c_str()) {
        set_err(err, "mdb-count printed no number: " + r.out + r.err);
        return -1;
    }
    return int(n);
}

std::string mdbtools_json(const std::string& path, const std::string& table, std::string* err) {
    RunResult r = run_checked({"mdb-json", "-D", "%Y-%m-%d %H:%M:%S", "-T", "%Y-%m-%d %H:%M:%S", path, table}, err);
    return r.ok() ? r.out : std::string{};
}

// Counts the lines that are not empty, which relies on mdb-json printing each row on a line of its
// own.
int mdbtools_json_rows(const std::string& path, const std::string& table, std::string* err) {
    RunResult r = run_checked({"mdb-json", path, table}, err);
    if (!r.ok()) return -1;
    int n = 0;
    std::stringstream ss(r.out);
    std::string line;
    while (std::getline(ss, line))
        if (!line.empty() && line != "\r") ++n;
    return n;
}

// An empty `table` asks for the schema of the whole file. The table option goes before the path,
// and the SQL dialect comes last.
std::string mdbtools_schema(const std::string& path, const std::string& table, std::string* err) {
    std::vector<std::string> argv = {"mdb-schema"};
    if (!table.empty()) {
        argv.push_back("-T");
        argv.push_back(table);
    }
    argv.push_back(path);
    argv.push_back("postgres");
    RunResult r = run_checked(argv, err);
    return r.ok() ? r.out : std::string{};
}

}  // namespace peers
