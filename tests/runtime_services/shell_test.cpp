#include "runtime/services/shell.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <regex>
#include <thread>

#include "runtime/seam.h"
#include "support.h"

namespace svc_test {
namespace {

using namespace std::chrono_literals;

// Collects standard output only and drops the exit status, so a command that failed to start and
// one that printed nothing both give an empty text.
std::string run_and_capture(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// The value lnkinfo prints for one field ("\tLabel\t\t: value"), up to the next field line.
std::string lnk_field(const std::string& report, const std::string& label) {
    // The tabs on both sides make the whole label match, not a part of a longer one.
    size_t at = report.find("\t" + label + "\t");
    if (at == std::string::npos) return "<absent>";
    size_t colon = report.find(": ", at);
    size_t end = report.find("\n\t", colon);
    size_t blank = report.find("\n\n", colon);
    // A value may itself contain line ends, so only a line end followed by a tab or by another
    // line end closes it. npos is the largest size_t, so min picks whichever end was found:
    // "\tDescription\t\t: second\n\tX" gives "second".
    end = std::min(end, blank);
    return report.substr(colon + 2, end == std::string::npos ? std::string::npos : end - colon - 2);
}

class Shortcut : public TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        // Skipping in SetUp keeps the test body from running. The base SetUp has already been
        // called, so the folder is in place for TearDown.
        if (system("command -v lnkinfo >/dev/null 2>&1") != 0) GTEST_SKIP() << "lnkinfo (liblnk-utils) is not installed";
    }
};

TEST_F(Shortcut, LauncherShortcutReadsBackWithLnkinfo) {
    const rt::Text name = rt::gbk("魔兽世界");
    const rt::Text folder = rt::gbk("/opt/游戏");
    const rt::Text link = gdir() + "/" + name + ".lnk";
    const rt::Text target = folder + "\\Orvessa.exe";
    // The description has a line end in the middle and the target mixes slashes with a backslash;
    // both must come back unchanged below.
    ASSERT_TRUE(rt::create_shortcut(link, target, name + "\r\n" + name, "", folder + "\\"));

    const fs::path file = dir / "魔兽世界.lnk";   // the GBK name became the file system's UTF-8
    ASSERT_TRUE(fs::exists(file));
    const std::string report = run_and_capture("lnkinfo '" + file.string() + "'");
    EXPECT_EQ(lnk_field(report, "Local path"), "/opt/游戏\\Orvessa.exe") << report;
    EXPECT_EQ(lnk_field(report, "Description"), "魔兽世界\r\n魔兽世界") << report;
    EXPECT_EQ(lnk_field(report, "Working directory"), "/opt/游戏\\") << report;
    EXPECT_EQ(lnk_field(report, "Command line arguments"), "<absent>") << report;

    const std::string bytes = file_bytes(file);
    ASSERT_GE(bytes.size(), 76u);
    // The explicit length is needed because the literal contains NUL bytes and would otherwise end
    // after its first one.
    EXPECT_EQ(bytes.substr(0, 20), std::string("\x4C\0\0\0\x01\x14\x02\0\0\0\0\0\xC0\0\0\0\0\0\0\x46", 20));
    // 0x96 is 0x02 + 0x04 + 0x10 + 0x80, one bit for each part named here; no bit is set for
    // arguments, which were empty. The cast is needed because a signed char would hold -106 and
    // never equal 0x96.
    EXPECT_EQ(static_cast<unsigned char>(bytes[20]), 0x96);   // link info, name, working folder, Unicode
}

TEST_F(Shortcut, ArgumentsAndReplacement) {
    const rt::Text link = gdir() + "\\a.lnk";
    ASSERT_TRUE(rt::create_shortcut(link, "C:\\Game\\first.exe", "first", "", "C:\\Game\\"));
    // Writes to the path of the link just made, so the report must show the second call's values
    // alone.
    ASSERT_TRUE(rt::create_shortcut(link, "C:\\Game\\wow.exe", "second", "-console \"x y\"", "C:\\Game\\"));
    const std::string report = run_and_capture("lnkinfo '" + (dir / "a.lnk").string() + "'");
    EXPECT_EQ(lnk_field(report, "Local path"), "C:\\Game\\wow.exe") << report;
    EXPECT_EQ(lnk_field(report, "Description"), "second") << report;
    EXPECT_EQ(lnk_field(report, "Command line arguments"), "-console \"x y\"") << report;
    // Only the link itself is left: no temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(Shortcut, Failures) {
    // Four ways to fail: the folder is missing, the name has a colon, the name has a question
    // mark, and the path ends in a separator and so names no file.
    EXPECT_FALSE(rt::create_shortcut(gdir() + "\\no folder\\x.lnk", "t", "d", "", "w"));
    EXPECT_FALSE(rt::create_shortcut(gdir() + "\\a:b.lnk", "t", "d", "", "w"));
    EXPECT_FALSE(rt::create_shortcut(gdir() + "\\a?.lnk", "t", "d", "", "w"));
    EXPECT_FALSE(rt::create_shortcut(gdir() + "\\", "t", "d", "", "w"));
    // A folder already holds the link's name. The call must fail and leave it as it is, not
    // replace it.
    fs::create_directory(dir / "taken.lnk");
    EXPECT_FALSE(rt::create_shortcut(gdir() + "\\taken.lnk", "t", "d", "", "w"));
    EXPECT_TRUE(fs::is_directory(dir / "taken.lnk"));
    // An empty name still makes ".lnk".
    EXPECT_TRUE(rt::create_shortcut(gdir() + "\\.lnk", "t", "", "", "w"));
    EXPECT_TRUE(fs::exists(dir / ".lnk"));
}

// Environment changes are undone, since all tests may share one process.
class Environment : public TempFolder {
protected:
    void set(const char* name, const std::string& value) {
        const char* old = getenv(name);
        // Copies the old value before setenv can invalidate the pointer from getenv. nullopt marks
        // a variable that was not set, which differs from one set to an empty text.
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name, value.c_str(), 1);
    }
    void TearDown() override {
        // Goes backwards so that a variable set twice ends with its oldest value: after A, B, C
        // the entries hold A and then B, and restoring B first and A last gives A.
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
            else unsetenv(it->first.c_str());
        }
        TempFolder::TearDown();
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

using SpecialFolder = Environment;

TEST_F(SpecialFolder, DesktopFollowsUserDirs) {
    set("HOME", dir.string());
    set("XDG_CONFIG_HOME", (dir / "config").string());
    // $HOME stands literally in the file, so the function has to expand it; the expected path is
    // in GBK and ends in a slash.
    put_file(dir / "config" / "user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\n");
    fs::create_directories(dir / "桌面");
    EXPECT_EQ(rt::special_folder_path(rt::folder_desktop), rt::gbk((dir / "桌面").string() + "/"));

    fs::remove(dir / "config" / "user-dirs.dirs");
    // Without the configuration file the answer falls back to Desktop under HOME, though this test
    // has not created such a folder.
    EXPECT_EQ(rt::special_folder_path(rt::folder_desktop), rt::gbk((dir / "Desktop").string() + "/"));
    EXPECT_EQ(rt::special_folder_path(99), "");
}

TEST(ProgramPlace, RunningExecutableAndOverride) {
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    // No slash at the end here, unlike the paths from special_folder_path.
    EXPECT_EQ(rt::program_folder(), rt::gbk(exe.parent_path().string()));
    EXPECT_EQ(rt::program_file_name(), rt::gbk(exe.filename().string()));
    EXPECT_EQ(rt::get_current_directory(), rt::gbk(fs::current_path().string()));

    // Comes last because the checks above need the real location, which this call replaces.
    rt::seam::set_program_folder("/tmp/game", "Orvessa.exe");
    EXPECT_EQ(rt::program_folder(), "/tmp/game");
    EXPECT_EQ(rt::program_file_name(), "Orvessa.exe");
}

TEST(Clock, NowIsLocalDateAndTime) {
    const rt::Text t = rt::now();
    ASSERT_TRUE(std::regex_match(t, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})"))) << t;
    std::tm parsed{};
    ASSERT_NE(strptime(t.c_str(), "%Y-%m-%d %H:%M:%S", &parsed), nullptr);
    // -1 lets mktime work out whether daylight saving applies. The zero left by the initialiser
    // would claim standard time and put the result an hour off in summer.
    parsed.tm_isdst = -1;
    // Five seconds allow for the time between the two clock readings; abs accepts a difference
    // either way.
    EXPECT_LE(std::abs(std::difftime(std::mktime(&parsed), std::time(nullptr))), 5.0);
}

TEST(Browser, RecordingKeepsEveryText) {
    rt::seam::record_browser(true);
    rt::open_in_browser("http://127.0.0.1:1/index.html");
    rt::open_in_browser("");
    rt::open_in_browser(rt::gbk("不是地址"));
    // Recording keeps the texts in call order, including the empty one and the one that is not an
    // address.
    EXPECT_EQ(rt::seam::browser_calls(),
              (std::vector<rt::Text>{"http://127.0.0.1:1/index.html", "", rt::gbk("不是地址")}));
    rt::seam::record_browser(false);
}

// With recording off the address goes to the desktop's opener (here a stand-in on PATH).
using BrowserOpen = Environment;

TEST_F(BrowserOpen, OnlyWebAddressesReachTheOpener) {
    const fs::path log = dir / "opened.log";
    // Writes one line per argument and appends, so the number of lines tells how many addresses
    // were opened. Its folder goes to the front of PATH so that it is found before a real
    // xdg-open.
    put_file(dir / "bin" / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log.string() + "'\n");
    fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
    set("PATH", (dir / "bin").string() + ":" + (getenv("PATH") ? getenv("PATH") : ""));
    rt::seam::record_browser(false);

    // These come before the two good addresses, so a refused one that got through has the longest
    // time to reach the log.
    for (const char* refused : {"", "   ", "file:///etc/passwd", "/usr/bin/xterm", "javascript:alert(1)",
                                "ftp://127.0.0.1/x", "C:\\Windows\\notepad.exe"})
        rt::open_in_browser(refused);
    rt::open_in_browser("http://127.0.0.1:8080/reg.html");
    rt::open_in_browser("www.example.com/bbs");
    auto lines = [&] { std::string t = file_bytes(log); return std::count(t.begin(), t.end(), '\n'); };
    // The opener may still be running when the call returns, so the log is polled for up to 200
    // times 50 ms, 10 seconds, and the loop ends as soon as both lines are there.
    for (int i = 0; i < 200 && lines() < 2; ++i) std::this_thread::sleep_for(50ms);
    const std::string opened = file_bytes(log);
    EXPECT_NE(opened.find("http://127.0.0.1:8080/reg.html\n"), std::string::npos) << opened;
    EXPECT_NE(opened.find("http://www.example.com/bbs\n"), std::string::npos) << opened;
    EXPECT_EQ(std::count(opened.begin(), opened.end(), '\n'), 2) << opened;
}

// A host in GBK reaches the desktop in its international form; the rest of the address
// keeps its GBK bytes percent-encoded, and only http and https pass.
TEST_F(BrowserOpen, ChineseHostsGoOutInTheirInternationalForm) {
    const fs::path log = dir / "opened.log";
    put_file(dir / "bin" / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log.string() + "'\n");
    fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
    set("PATH", (dir / "bin").string() + ":" + (getenv("PATH") ? getenv("PATH") : ""));
    rt::seam::record_browser(false);

    // A Chinese host must not get an address past the scheme check.
    for (const char* refused : {"ftp://例子.cn/", "file://例子.cn/etc/passwd", "javascript://例子.cn/%0Aalert(1)"})
        rt::open_in_browser(rt::gbk(refused));
    struct Case { const char* given; const char* opened; };
    const Case cases[] = {
        {"http://例子.cn/", "http://xn--fsqu00a.cn/"},
        {"https://例子.cn:8443/新闻?页=1#顶", "https://xn--fsqu00a.cn:8443/%D0%C2%CE%C5?%D2%B3=1#%B6%A5"},
        {"http://用户@例子.cn/", "http://%D3%C3%BB%A7@xn--fsqu00a.cn/"},
        {"例子.cn/bbs", "http://xn--fsqu00a.cn/bbs"},
    };
    for (const Case& c : cases) rt::open_in_browser(rt::gbk(c.given));
    const size_t want = std::size(cases);
    auto lines = [&] { std::string t = file_bytes(log); return static_cast<size_t>(std::count(t.begin(), t.end(), '\n')); };
    for (int i = 0; i < 200 && lines() < want; ++i) std::this_thread::sleep_for(50ms);
    // The loop stops as soon as the wanted number of lines is there. This pause gives a surplus
    // line time to arrive, so that the count at the end can catch it.
    std::this_thread::sleep_for(200ms);
    const std::string opened = file_bytes(log);
    for (const Case& c : cases)
        EXPECT_NE(opened.find(std::string(c.opened) + "\n"), std::string::npos) << c.given << "\n" << opened;
    EXPECT_EQ(lines(), want) << opened;
}

class StartProgram : public Environment {
protected:
    void SetUp() override {
        Environment::SetUp();
        // Only the path is set and no file is made, because the tests take the log's existence as
        // the sign that a program ran. The base SetUp has to come first, since it prepares dir.
        log = dir / "started.log";
    }
    // A script that appends its arguments, one per line, to the log.
    fs::path script(const fs::path& where, const std::string& tag = "ran") {
        // The quoted "$@" keeps an argument with blanks in one piece, and printf repeats its
        // format for each argument, so every argument gets its own line after the tag.
        put_file(where, "#!/bin/sh\nprintf '%s\\n' " + tag + " \"$@\" >> '" + log.string() + "'\n");
        fs::permissions(where, fs::perms::owner_all);
        return where;
    }
    std::string wait_for_log() {
        for (int i = 0; i < 200 && !fs::exists(log); ++i) std::this_thread::sleep_for(50ms);
        // The shell creates the log before the command writes to it, so existence alone does not
        // mean the content is there yet.
        std::this_thread::sleep_for(100ms);
        return file_bytes(log);
    }
    fs::path log;
};

TEST_F(StartProgram, WaitsForTheEnd) {
    const fs::path s = script(dir / "run.sh");
    ASSERT_TRUE(rt::start_program(rt::gbk(s.string()) + " one two", true, rt::display_hidden));
    // Read without polling: with waiting on, the call must not return before the script has
    // finished.
    EXPECT_EQ(file_bytes(log), "ran\none\ntwo\n");
}

TEST_F(StartProgram, WithoutWaitingLeavesNoZombie) {
    // The 0.3 second sleep leaves a gap in which the test can see that the call returned while the
    // log did not exist yet.
    put_file(dir / "slow.sh", "#!/bin/sh\nsleep 0.3\necho done > '" + log.string() + "'\n");
    fs::permissions(dir / "slow.sh", fs::perms::owner_all);
    ASSERT_TRUE(rt::start_program(rt::gbk((dir / "slow.sh").string()), false));
    EXPECT_FALSE(fs::exists(log));   // returned before the program ended
    EXPECT_EQ(wait_for_log(), "done\n");
    // The program is not our child, so nothing is left for us to reap.
    int status;
    // waitpid would give 0 for a child still running and its pid for a zombie. -1 with ECHILD
    // means this process has no children at all.
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(StartProgram, PathsWithBlanks) {
    const fs::path s = script(dir / "game folder" / "run me.sh");
    const rt::Text path = rt::gbk(s.string());
    ASSERT_TRUE(rt::start_program(path, true));   // the whole text names the file
    ASSERT_TRUE(rt::start_program("\"" + path + "\" \"an arg\" x", true));
    // The first line is from the unquoted path, the other three from the second call: its quotes
    // are removed, and they keep "an arg" together as one argument.
    EXPECT_EQ(file_bytes(log), "ran\nran\nan arg\nx\n");
}

TEST_F(StartProgram, BackslashesAndGbkNames) {
    const fs::path s = script(dir / "游戏" / "wow.sh");
    ASSERT_TRUE(rt::start_program(gdir() + rt::gbk("\\游戏\\wow.sh"), true));
    EXPECT_EQ(file_bytes(log), "ran\n");
    (void)s;
}

TEST_F(StartProgram, NoShellReadsTheText) {
    const fs::path s = script(dir / "run.sh");
    const std::string d = dir.string();
    // The text is split at blanks only, so $(touch and the path behind it arrive as two plain
    // arguments. If a shell read the text, it would create the three files checked for below.
    ASSERT_TRUE(rt::start_program(rt::gbk(s.string() + " $(touch " + d + "/pwned) ;touch " + d + "/pwned2 >" + d + "/out"), true));
    EXPECT_EQ(file_bytes(log), "ran\n$(touch\n" + d + "/pwned)\n;touch\n" + d + "/pwned2\n>" + d + "/out\n");
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    EXPECT_FALSE(fs::exists(dir / "pwned2"));
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST_F(StartProgram, WindowsProgramsAndTheRunner) {
    // A native script named .exe runs directly, the runner is not asked.
    const fs::path runner = script(dir / "runner.sh", "runner");
    set("ORVESSA_EXE_RUNNER", runner.string());
    const fs::path native = script(dir / "wow.exe", "native");
    // The script begins with #!, so it is the content and not the .exe ending that decides how a
    // file is started.
    ASSERT_TRUE(rt::start_program(rt::gbk(native.string()), true));
    EXPECT_EQ(file_bytes(log), "native\n");

    // A Windows program goes through the runner, which gets its path and arguments.
    fs::remove(log);
    // MZ is the signature at the start of Windows program files. The explicit length 8 keeps the
    // NUL bytes in the content.
    put_file(dir / "Other.EXE", std::string("MZ\x90\0\x03\0\0\0", 8));
    ASSERT_TRUE(rt::start_program(rt::gbk((dir / "Other.EXE").string()) + " -x", true));
    // The runner receives the program's full path as its first argument, then the arguments from
    // the text.
    EXPECT_EQ(file_bytes(log), "runner\n" + (dir / "Other.EXE").string() + "\n-x\n");

    // No runner to be found: it cannot start.
    set("ORVESSA_EXE_RUNNER", (dir / "no-such-runner").string());
    // The variable names a file that does not exist, and the start fails instead of falling back
    // to another way.
    EXPECT_FALSE(rt::start_program(rt::gbk((dir / "Other.EXE").string()), true));
}

TEST_F(StartProgram, WhatCannotStart) {
    EXPECT_FALSE(rt::start_program("", true));
    EXPECT_FALSE(rt::start_program("   ", false));
    // Not waiting does not hide a failed start: a missing file, and further down a file without
    // the right to run, are still reported as false.
    EXPECT_FALSE(rt::start_program(gdir() + "\\missing.exe", false));
    EXPECT_FALSE(rt::start_program(gdir() + "\\missing.sh arg", true));
    put_file(dir / "5update.bat", "@echo off\r\nExit");   // neither native nor a Windows program file
    EXPECT_FALSE(rt::start_program(gdir() + "\\5update.bat", true));
    put_file(dir / "noexec.sh", "#!/bin/sh\n");   // no permission to run
    fs::permissions(dir / "noexec.sh", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(rt::start_program(gdir() + "\\noexec.sh", false));
    EXPECT_FALSE(rt::start_program(gdir(), true));   // a folder
}

TEST_F(StartProgram, BareNameFromPath) {
    const fs::path bin = dir / "bin";
    script(bin / "orvessa-test-tool");
    set("PATH", bin.string() + ":" + (getenv("PATH") ? getenv("PATH") : ""));
    // A name without any slash is looked up through PATH, where the folder of the script now comes
    // first.
    ASSERT_TRUE(rt::start_program("orvessa-test-tool a", true));
    EXPECT_EQ(file_bytes(log), "ran\na\n");
}

}  // namespace
}  // namespace svc_test
