// The server's folder in a temporary directory: ServerConfig.ini, the secrets file and
// the database as an operator has them, the current directory set there, and the
// server's run in-process with actions scheduled inside its loop.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "later.h"
#include "runtime/seam.h"
#include "runtime/services/secrets.h"
#include "runtime/text.h"
#include "runtime/ui/ui_seam.h"
#include "server/quelmont.h"

namespace testserver {

namespace fs = std::filesystem;
namespace seam = rt::seam;

constexpr rt::WindowId server_id = 0x52010001;
constexpr const char* db_password = "qtest123456789";

inline std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void write_file(const fs::path& p, const std::string& bytes, int mode = 0644) {
    fs::create_directories(p.parent_path());
    {
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f << bytes;
    }
    ::chmod(p.c_str(), static_cast<mode_t>(mode));
}

inline std::string config(const std::string& port, const std::string& days = "") {
    return "[ServerConfig]\r\nServerPort=" + port + "\r\nNewUserGiveDay=" + days + "\r\n";
}

inline std::string secrets(const std::string& key, const std::string& password) {
    return "[Secrets]\r\ncipher_key=" + key + "\r\ndatabase_password=" + password + "\r\n";
}

// Where the database tool stands; empty when it has not been built.
inline std::string jetdb_tool() {
#ifdef JETDB_BINARY
    if (fs::exists(JETDB_BINARY)) return JETDB_BINARY;
#endif
    return {};
}

// A Jet file with the server's two tables, made by the database tool.
inline bool make_database(const fs::path& file, const std::string& password) {
    std::string tool = jetdb_tool();
    if (tool.empty()) return false;
    std::string cmd = "JETDB_PASSWORD='" + password + "' '" + tool + "' create '" + file.string() + "'";
    return std::system(cmd.c_str()) == 0 && fs::exists(file);
}

// Runs statements on a database file outside the server (before or after its run).
inline bool run_sql(const fs::path& file, const std::vector<std::pair<std::string, std::vector<std::string>>>& steps,
                    const std::string& password = db_password) {
    jet::ExternalDatabase db;
    if (!jet::db_open_mdb(db, file.string(), password)) return false;
    bool ok = true;
    for (auto& [statement, params] : steps) ok = jet::db_execute(db, rt::gbk(statement), params) && ok;
    jet::db_close(db);
    return ok;
}

// One column of every row of a query, in order.
inline std::vector<std::string> column_of(const fs::path& file, const std::string& query, const std::string& column,
                                          const std::vector<std::string>& params = {}) {
    std::vector<std::string> out;
    jet::ExternalDatabase db;
    if (!jet::db_open_mdb(db, file.string(), db_password)) return out;
    jet::RecordSet rs = jet::db_query(db, query, params);
    jet::db_move_first(db, rs);
    while (!jet::db_is_past_last(db, rs)) {
        out.push_back(jet::db_read_field(db, rs, column));
        jet::db_move_next(db, rs);
    }
    jet::db_close_recordset(db, rs);
    jet::db_close(db);
    return out;
}

// A client on loopback: connect, learn the address the server sees, close.
class Client {
public:
    Client(const std::string& ip, int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Client() { close(); }
    bool ok() const { return fd_ >= 0; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    void send(const std::string& bytes) const { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void half_close() const { ::shutdown(fd_, SHUT_WR); }   // says no more, still listens
    // True once the server has ended the connection and everything before has been taken.
    bool ended() {
        char c;
        ssize_t n = ::recv(fd_, &c, 1, MSG_DONTWAIT | MSG_PEEK);
        return n == 0;
    }
    // What has arrived so far, without waiting.
    std::string take() {
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            got_.append(buf, static_cast<size_t>(n));
        }
        std::string out;
        out.swap(got_);
        return out;
    }
    // "ip:port" of this end, as the server names its peer.
    std::string address() const {
        sockaddr_in a{};
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        char ip[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
        return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
    }

private:
    int fd_ = -1;
    std::string got_;
};

inline bool can_connect(const std::string& ip, int port) { return Client(ip, port).ok(); }

// The log box as the program wrote it (GBK).
inline rt::Text log_text() { return seam::property(server_id, "信息显示框", rt::Prop::content).text; }

inline QWidget* server_widget() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("ServerWindow") && w->isWindow()) return w;
    return nullptr;
}

class ServerFolder {
public:
    // ip: the loopback address this test listens on, so tests run side by side.
    ServerFolder(const std::string& tag, const std::string& ip) : ip(ip) {
        root = fs::temp_directory_path() / ("quelmont-" + tag + "-" + std::to_string(::getpid()));
        fs::remove_all(root);
        dir = root / "server";
        fs::create_directories(dir);
        old_cwd = fs::current_path();
        fs::current_path(dir);
        setenv("RT_LISTEN_ADDRESS", ip.c_str(), 1);
        rt::seam::set_program_folder(rt::gbk(dir.string()), "Quelmont");
    }
    ~ServerFolder() {
        std::error_code ec;
        fs::current_path(old_cwd, ec);
        fs::remove_all(root, ec);
        unsetenv("RT_LISTEN_ADDRESS");
    }
    void set_config(const std::string& text) { write_file(dir / "ServerConfig.ini", text); }
    void set_secrets(const std::string& text, int mode = 0600) { write_file(dir / "QuelmontSecrets.ini", text, mode); }
    bool make_database(const std::string& password = db_password) {
        return testserver::make_database(dir / "ServerData.Mdb", password);
    }

    std::string ip;
    fs::path root, dir, old_cwd;
};

// Runs the server in-process: `inside` runs in its loop once start-up is done, then the
// window is closed as the operator closes it. Gives the exit code.
class ServerRun : public ::testing::Test {
protected:
    void SetUp() override { seam::reset(); }
    void TearDown() override {
        later.cancel();
        seam::reset();
    }
    int run(const std::function<void()>& inside) {
        later.at(0, [inside] {
            inside();
            if (seam::is_open(server_id)) rt::destroy_window(quelmont::ServerWindow);
        });
        int code = seam::run_program(quelmont::server_program_entry);
        later.cancel();
        return code;
    }
    Later later;
};

}  // namespace testserver
