// The server's start: ServerConfig.ini, the listening port, new_user_days, the
// database, the secrets file and the order of the start-up lines.
#include <atomic>
#include <thread>

#include "server_folder.h"

using namespace testserver;
using rt::Text;

namespace {

// Starts the server with varied settings, files and permissions, and compares the complete
// start-up log with the lines expected for that case. Each test prepares its folder first, lets
// run() start the server and copies live state inside the lambda, because the server releases its
// globals when it ends. Tests that start it several times call seam::reset() after each run and
// before the next. The last test needs no server: it calls the check of the secrets file directly.
class Start : public ServerRun {};

const Text started = "服务器已启动...\r\n"_gbk;
const Text db_done = "连接数据库完成...\r\n"_gbk;
const Text db_failed = "连接数据库失败...\r\n"_gbk;
const Text data_read = "游戏服务端数据读取完成...\r\n"_gbk;

TEST_F(Start, ServerPortAsWrittenIsLoggedAndPassedOnWhateverItHolds) {
    ServerFolder f("ports", "127.0.2.20");
    // The text goes into the ini file unchanged. " 2000" and "21020x" still give a usable number,
    // while "abc", "0", "-5" and "70000" leave the server without a port.
    struct Case { std::string port; int listens_on; };   // 0: listens nowhere
    const Case cases[] = {
        {"2000", 2000}, {" 2000", 2000}, {"abc", 0}, {"0", 0}, {"70000", 0}, {"-5", 0}, {"21020x", 21020},
    };
    // another program of this machine may listen on every address; only our own listening counts
    const bool default_taken = can_connect(f.ip, 1123), wrapped_taken = can_connect(f.ip, 70000 - 65536);
    for (const Case& c : cases) {
        SCOPED_TRACE("ServerPort=" + c.port);
        f.set_config(config(c.port));
        Text log;
        bool on_port = false, on_default = false, on_wrapped = false;
        int code = run([&] {
            log = log_text();
            // Probed while the server runs, since the port is closed again by the time run()
            // returns.
            if (c.listens_on) on_port = can_connect(f.ip, c.listens_on);
            on_default = can_connect(f.ip, 1123);
            // 70000 cut to 16 bits would be 4464, so a connection there would show that the number
            // had wrapped.
            on_wrapped = can_connect(f.ip, 70000 - 65536);
        });
        seam::reset();
        EXPECT_EQ(code, 0);
        // The port is logged as written, leading space or letters included. No database was made
        // in this folder, so each case also expects the failure line, and start-up still goes on
        // to its last line.
        EXPECT_EQ(log, "服务器端口:"_gbk + c.port + "\r\n" + started + db_failed + data_read);
        if (c.listens_on) {
            EXPECT_TRUE(on_port);
        }
        // Fails when the port opened during the run but was closed before it; a port already held
        // by another program proves nothing.
        EXPECT_FALSE(on_default && !default_taken) << "a set port never falls back to 1123";
        EXPECT_FALSE(on_wrapped && !wrapped_taken) << "70000 is refused, not cut to 16 bits";
    }
}

TEST_F(Start, NewUserGiveDayIsTakenAsItIsAndZeroWhenEmpty) {
    ServerFolder f("days", "127.0.2.21");
    const std::pair<std::string, std::string> cases[] = {{"", "0"}, {"3", "3"}, {"abc", "abc"}, {" 7", " 7"}};
    for (auto& [value, want] : cases) {
        SCOPED_TRACE("NewUserGiveDay=" + value);
        f.set_config(config("21021", value));
        // Two markers keep failures apart: "unset" means the lambda did not run, "none" that the
        // server had not allocated the value.
        Text days = "unset";
        run([&] { days = quelmont::new_user_days ? *quelmont::new_user_days : Text("none"); });
        seam::reset();
        EXPECT_EQ(days, want);
    }
}

// A client that keeps trying from its own thread is let in by the kernel as soon as the
// port is written; the server logs it only once start-up has finished.
TEST_F(Start, StartUpLinesComeInTheirOrderAndAClientWaitsUntilTheyAreDone) {
    ServerFolder f("order", "127.0.2.22");
    f.set_config(config("21022", "3"));
    ASSERT_TRUE(f.make_database()) << "the database could not be made";
    f.set_secrets(secrets("order-key", db_password));

    // Shared by the client thread and the event loop's thread. The plain string address is written
    // before connected is set and is read after join(), so it needs no lock.
    std::atomic<bool> connected{false}, stop{false};
    std::string address;
    std::thread early([&] {
        while (!stop) {
            // Attempts fail until the port is open, so the loop retries every millisecond to get
            // in as early as possible, while start-up may still be going on.
            Client c(f.ip, 21022);
            if (c.ok()) {
                address = c.address();
                // From here the thread holds the connection open until stop is set. Leaving this
                // block would destroy the client and could add a leave line to the log under test.
                connected = true;
                while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    Text log;
    run([&] {
        seam::wait_until([&] { return connected && log_text().find("客户进入："_gbk) != Text::npos; }, 3000);
        log = log_text();
    });
    // The thread ends only on this flag, so it is set before join(). The assertion comes after the
    // join because returning with a thread still joinable would end the whole process.
    stop = true;
    early.join();
    ASSERT_TRUE(connected);
    // The client line must come last, however early the connection was accepted.
    EXPECT_EQ(log, "服务器端口:21022\r\n"_gbk + started + db_done + data_read + "客户进入："_gbk + address + "\r\n");
}

TEST_F(Start, DatabaseIsOpenedFromTheCurrentDirectoryWithTheSecretPassword) {
    ServerFolder f("database", "127.0.2.23");
    f.set_config(config("21023"));
    struct Case {
        const char* what;
        bool file_in_cwd;
        bool file_in_program_folder_only;
        std::string password;
        bool opens;
    };
    const Case cases[] = {
        {"right password", true, false, db_password, true},
        {"wrong password", true, false, "wrong12345678x", false},
        {"no file at all", false, false, db_password, false},
        {"file only in the program's folder", false, true, db_password, false},
    };
    const fs::path elsewhere = f.root / "elsewhere";
    fs::create_directories(elsewhere);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without a database and from the program's folder, since an earlier case
        // may have left a file behind or changed the current directory.
        fs::remove(f.dir / "ServerData.Mdb");
        fs::current_path(f.dir);
        if (c.file_in_cwd || c.file_in_program_folder_only) {
            ASSERT_TRUE(f.make_database()) << "the database could not be made";
        }
        // The file has been made by now, so moving away leaves it in the program's folder and out
        // of the current directory.
        if (c.file_in_program_folder_only) fs::current_path(elsewhere);
        f.set_secrets(secrets("db-key", c.password));
        Text log;
        bool connected = false;
        run([&] {
            log = log_text();
            // Read during the run because the connection is null again after exit. Both signs are
            // required: an open connection and the line that reports it.
            connected = quelmont::外部数据库1.conn != nullptr && log.find(db_done) != Text::npos;
        });
        seam::reset();
        EXPECT_EQ(log, "服务器端口:21023\r\n"_gbk + started + (c.opens ? db_done : db_failed) + data_read);
        EXPECT_EQ(connected, c.opens);
        EXPECT_FALSE(fs::exists(elsewhere / "ServerData.Mdb")) << "the server never creates the file";
        if (!c.file_in_cwd && !c.file_in_program_folder_only) {
            EXPECT_FALSE(fs::exists(f.dir / "ServerData.Mdb"));
        }
    }
}

// The secrets file is used only while its owner alone may read it; otherwise the
// server says so on standard error, names the file and the reason, and starts all the
// same without the secrets. The values appear nowhere.
TEST_F(Start, SecretsFileReadableByOthersIsRefusedAndSaidClearlyWithoutItsValues) {
    ServerFolder f("secrets", "127.0.2.24");
    f.set_config(config("21024"));
    ASSERT_TRUE(f.make_database()) << "the database could not be made";
    const std::string key = "Key-Xq7-NeverShown";
    const fs::path file = f.dir / "QuelmontSecrets.ini";
    // says is the text expected on standard error, or null when the file is accepted and must not
    // be mentioned. used tells whether the key and password reach the server.
    struct Case { const char* what; std::function<void()> make; const char* says; bool used; };
    const Case cases[] = {
        {"owner alone may read it", [&] { f.set_secrets(secrets(key, db_password), 0600); }, nullptr, true},
        {"owner may only read it", [&] { f.set_secrets(secrets(key, db_password), 0400); }, nullptr, true},
        {"others may read it", [&] { f.set_secrets(secrets(key, db_password), 0644); }, "0644", false},
        {"its group may read it", [&] { f.set_secrets(secrets(key, db_password), 0640); }, "0640", false},
        {"others may write it", [&] { f.set_secrets(secrets(key, db_password), 0602); }, "0602", false},
        {"it is missing", [&] { fs::remove_all(file); }, "does not exist", false},
        {"it is a folder", [&] { fs::remove_all(file); fs::create_directories(file); ::chmod(file.c_str(), 0700); },
         "not a regular file", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the case before left, such as the file with mode 0400, so that the new one
        // gets exactly its own mode.
        fs::remove_all(file);
        c.make();
        Text log, key_seen, password_seen;
        // The capture spans the whole run, so messages from start-up and from exit are both
        // examined for the secrets.
        testing::internal::CaptureStderr();
        run([&] {
            log = log_text();
            // Copied while the server runs; the key is empty again after exit, as the last check
            // of this test shows.
            key_seen = quelmont::cipher_key;
            password_seen = quelmont::database_password;
        });
        std::string err = testing::internal::GetCapturedStderr();
        seam::reset();
        EXPECT_EQ(key_seen, c.used ? key : "");
        EXPECT_EQ(password_seen, c.used ? db_password : "");
        if (c.says) {
            EXPECT_NE(err.find(file.string()), std::string::npos) << err;
            EXPECT_NE(err.find(c.says), std::string::npos) << err;
        } else {
            EXPECT_EQ(err.find("QuelmontSecrets.ini"), std::string::npos) << err;
        }
        EXPECT_EQ(err.find(key), std::string::npos) << "the key never reaches standard error";
        EXPECT_EQ(err.find(db_password), std::string::npos);
        EXPECT_EQ(log.find(key), Text::npos) << "nor the log";
        EXPECT_EQ(log.find(db_password), Text::npos);
        // Without the password the database does not open, so a refused secrets file shows in the
        // log as the ordinary connection failure.
        EXPECT_EQ(log, "服务器端口:21024\r\n"_gbk + started + (c.used ? db_done : db_failed) + data_read);
    }
    EXPECT_EQ(quelmont::cipher_key, "") << "released at exit";
}

TEST_F(Start, SecretsFileOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file away takes root";
    ServerFolder f("secrets-owner", "127.0.2.25");
    f.set_config(config("21025"));
    f.set_secrets(secrets("owner-key", db_password), 0600);
    // The mode stays 0600, so ownership is the one thing left to refuse. Root could still read the
    // file, which means a mere attempt to open it would not notice.
    ASSERT_EQ(::chown((f.dir / "QuelmontSecrets.ini").c_str(), 65534, 65534), 0);
    Text key_seen = "unset";
    testing::internal::CaptureStderr();
    run([&] { key_seen = quelmont::cipher_key; });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(key_seen, "");
    EXPECT_NE(err.find("belongs to another user"), std::string::npos) << err;
    EXPECT_EQ(err.find("owner-key"), std::string::npos);
}

TEST_F(Start, SecretFileCheckNamesEachReason) {
    ServerFolder f("secret-check", "127.0.2.26");
    const fs::path p = f.dir / "s.ini";
    std::string why;
    write_file(p, "[Secrets]\r\n", 0600);
    EXPECT_TRUE(rt::secret_file_is_private(rt::gbk(p.string()), &why));
    EXPECT_EQ(why, "");
    ::chmod(p.c_str(), 0604);
    // The same string is passed again: 0604 gives others read access, and the reason must quote
    // the mode in octal.
    EXPECT_FALSE(rt::secret_file_is_private(rt::gbk(p.string()), &why));
    EXPECT_NE(why.find("0604"), std::string::npos) << why;
    // a FIFO in its place must neither pass nor hold the thread
    fs::remove(p);
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here. Its
    // mode is a private 0600, so its type has to be the reason.
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
    EXPECT_FALSE(rt::secret_file_is_private(rt::gbk(p.string()), &why));
    EXPECT_NE(why.find("not a regular file"), std::string::npos) << why;
    // a link to a private file of the owner is that file
    fs::remove(p);
    write_file(f.dir / "real.ini", "[Secrets]\r\n", 0600);
    // The permission bits of a symbolic link itself are usually wide open, so the check has to
    // judge the target to pass here.
    fs::create_symlink(f.dir / "real.ini", p);
    EXPECT_TRUE(rt::secret_file_is_private(rt::gbk(p.string()), &why)) << why;
}

}  // namespace
