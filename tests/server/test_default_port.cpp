// The default port 1123: without a usable ServerPort the server listens there.
#include "server_folder.h"

using namespace testserver;
using rt::Text;

namespace {

// Starts the server in one folder under differing configuration files and checks, while it runs,
// that a client can connect on 1123 and that the log names the port in the right wording. A
// fallback and an explicit 1123 lead to the same port but to different first log lines.
class DefaultPort : public ServerRun {};

TEST_F(DefaultPort, WithoutAServerPortTheServerListensOn1123AndSaysSo) {
    ServerFolder f("default", "127.0.2.40");
    struct Case { const char* what; const char* file; };   // nullptr: no ServerConfig.ini
    const Case cases[] = {
        {"no ServerConfig.ini", nullptr},
        {"an empty file", ""},
        {"another section only", "[Other]\r\nServerPort=2000\r\n"},
        {"an empty ServerPort", "[ServerConfig]\r\nServerPort=\r\nNewUserGiveDay=\r\n"},
        {"no ServerPort key", "[ServerConfig]\nNewUserGiveDay=4\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one folder, so the file of the case before must go. Removing a file that
        // is absent is no error.
        fs::remove(f.dir / "ServerConfig.ini");
        if (c.file) f.set_config(c.file);
        Text log, days;
        bool listens = false;
        int code = run([&] {
            log = log_text();
            days = *quelmont::new_user_days;
            listens = can_connect(f.ip, 1123);
        });
        seam::reset();
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(listens);
        // No database is made here, so the failed connection belongs to the expected log.
        EXPECT_EQ(log, "服务器使用默认端口:1123\r\n服务器已启动...\r\n连接数据库失败...\r\n游戏服务端数据读取完成...\r\n"_gbk);
        // Only the last case sets NewUserGiveDay to 4; a missing or empty value gives "0".
        EXPECT_EQ(days, std::string(c.what) == "no ServerPort key" ? "4" : "0");
    }
}

TEST_F(DefaultPort, AServerPortOf1123IsLoggedAsWritten) {
    ServerFolder f("explicit", "127.0.2.41");
    f.set_config(config("1123"));
    Text log;
    bool listens = false;
    run([&] {
        log = log_text();
        listens = can_connect(f.ip, 1123);
    });
    EXPECT_TRUE(listens);
    // Keeps the first line with its line end.
    EXPECT_EQ(log.substr(0, log.find("\r\n") + 2), "服务器端口:1123\r\n"_gbk);
}

}  // namespace
