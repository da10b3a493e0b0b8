// A game folder in a temporary directory, as a player has it: the launcher beside
// wow.exe (a stand-in script that records its start), update.ini naming a local web
// server that serves ravlok.ini, and a desktop folder of its own.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "net_fixtures.h"
#include "runtime/seam.h"
#include "runtime/text.h"

namespace testgame {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void write_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
}

// ravlok.ini with eight realms; host n is 127.0.0.<base+n>, presence host `presence`.
inline std::string ravlok_ini(const std::string& version, const std::string& presence, int base = 100,
                              const std::string& name = "Orvessa") {
    std::string s = "[Main]\r\nname=" + name + "\r\nkuanghtml=about:blank\r\nindex=http://home.invalid/\r\n"
                    "reg=http://reg.invalid/\r\nfw=http://fw.invalid/\r\nbbs=http://bbs.invalid/\r\n"
                    "[vs]\r\nvs=" + version + "\r\n[offine]\r\nip=" + presence + "\r\n[downet]\r\nphp=\r\n[Server]\r\n";
    for (int n : {1, 3, 5, 6, 7, 8, 9, 10}) {
        s += "Server" + std::to_string(n) + "=" + std::to_string(n) + "\r\n";
        s += "ServerD" + std::to_string(n) + "=127.0.0." + std::to_string(base + n) + "\r\n";
        s += "ServerName" + std::to_string(n) + "=" + rt::gbk("第" + std::to_string(n) + "区") + "\r\n";
    }
    return s;
}

class GameFolder {
public:
    explicit GameFolder(const std::string& tag) {
        root = fs::temp_directory_path() / ("orvessa-" + tag + "-" + std::to_string(::getpid()));
        fs::remove_all(root);
        dir = root / "game";
        desktop = root / "desktop";
        fs::create_directories(dir);
        fs::create_directories(desktop);
        fs::create_directories(root / "config");
        write_file(root / "config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"" + desktop.string() + "\"\n");
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        started = root / "wow-started";
        write_file(dir / "wow.exe", "#!/bin/sh\necho \"$0\" >> '" + started.string() + "'\n");
        ::chmod((dir / "wow.exe").c_str(), 0755);
        for (const char* lang : {"zhTW", "enTW", "zhCN", "enCN", "enUS"}) fs::create_directories(dir / "Data" / lang);
        rt::seam::set_program_folder(rt::gbk(dir.string()), "Orvessa");
    }
    ~GameFolder() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // update.ini naming the server's ravlok.ini, which holds `ravlok`.
    void serve(testnet::HttpServer& http, const std::string& ravlok) {
        http.set("/ravlok.ini", {200, ravlok, 0});
        write_file(dir / "update.ini", "[lorndeck]\r\nvss=" + http.url("/ravlok.ini") + "\r\n");
    }
    bool wow_started() const { return fs::exists(started); }
    std::string file(const std::string& rel) const { return read_file(dir / rel); }
    bool has(const std::string& rel) const { return fs::exists(dir / rel); }

    fs::path root, dir, desktop, started;
};

// The six realm files, root first.
inline const char* const realm_files[] = {
    "realmlist.wtf", "Data/zhTW/realmlist.wtf", "Data/enTW/realmlist.wtf",
    "Data/zhCN/realmlist.wtf", "Data/enCN/realmlist.wtf", "Data/enUS/realmlist.wtf",
};

}  // namespace testgame
