// The real Quelmont binary, copied into a folder of its own and started as the operator
// starts it; it ends by its window being closed.
#include <QProcess>
#include <QProcessEnvironment>

#include "server_folder.h"

using namespace testserver;

namespace {

struct Outcome {
    bool finished = false;
    int code = -1;
    bool normal_exit = false;
    std::string err;
    std::vector<bool> reached;   // one per port asked, while it ran
};

// Starts the binary from `cwd`, tries each port while it runs, and closes its window
// after `close_ms`.
Outcome run_binary(const ServerFolder& f, const fs::path& cwd, const std::vector<int>& ports, int close_ms = 5000) {
    fs::copy_file(QUELMONT_BINARY, f.dir / "Quelmont", fs::copy_options::overwrite_existing);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("RT_LISTEN_ADDRESS", QString::fromStdString(f.ip));
    env.insert("RT_DRIVE", QString::fromStdString(std::to_string(close_ms) + " close 0x52010001"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(QString::fromStdString(cwd.string()));
    p.start(QString::fromStdString((f.dir / "Quelmont").string()), {});
    Outcome o;
    if (!p.waitForStarted(10000)) return o;
    for (int port : ports) {
        // the first port waits for the start-up, the others are asked once it is done
        bool ok = seam::wait_until([&] { return can_connect(f.ip, port); }, port == ports.front() ? close_ms - 500 : 0);
        o.reached.push_back(ok);
    }
    // (waitForFinished says false for a process that has already ended)
    p.waitForFinished(30000);
    o.finished = p.state() == QProcess::NotRunning;
    if (!o.finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    o.code = p.exitCode();
    o.normal_exit = p.exitStatus() == QProcess::NormalExit;
    o.err = p.readAllStandardError().toStdString();
    return o;
}

TEST(Binary, WithoutConfigurationItListensOn1123AndEndsWithZeroWhenItsWindowCloses) {
    ServerFolder f("bin-default", "127.0.2.42");
    Outcome o = run_binary(f, f.dir, {1123});
    ASSERT_TRUE(o.finished) << o.err;
    EXPECT_TRUE(o.normal_exit);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.reached, std::vector<bool>{true}) << o.err;
    EXPECT_NE(o.err.find((f.dir / "QuelmontSecrets.ini").string()), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("does not exist"), std::string::npos) << o.err;
}

TEST(Binary, ConfigurationIsReadFromTheProgramsFolderWhateverTheCurrentDirectory) {
    ServerFolder f("bin-folder", "127.0.2.43");
    f.set_config(config("21043"));
    const fs::path elsewhere = f.root / "elsewhere";
    fs::create_directories(elsewhere);
    write_file(elsewhere / "ServerConfig.ini", config("21044"));
    const bool default_taken = can_connect(f.ip, 1123);   // by another program on every address
    Outcome o = run_binary(f, elsewhere, {21043, 21044, 1123});
    ASSERT_TRUE(o.finished) << o.err;
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.reached, (std::vector<bool>{true, false, default_taken})) << o.err;
}

TEST(Binary, SecretsFileThatOthersMayReadIsRefusedOnStandardErrorWithoutItsValues) {
    ServerFolder f("bin-secrets", "127.0.2.44");
    f.set_config(config("21045"));
    f.set_secrets(secrets("BinKey-ZZ93-Hidden", "binpw987654321"), 0644);
    Outcome o = run_binary(f, f.dir, {21045});
    ASSERT_TRUE(o.finished) << o.err;
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.reached, std::vector<bool>{true}) << "the server starts all the same";
    EXPECT_NE(o.err.find((f.dir / "QuelmontSecrets.ini").string()), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("mode 0644"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("BinKey-ZZ93-Hidden"), std::string::npos);
    EXPECT_EQ(o.err.find("binpw987654321"), std::string::npos);
}

TEST(Binary, BadPortsNeitherCrashNorHang) {
    ServerFolder f("bin-bad", "127.0.2.45");
    const bool default_taken = can_connect(f.ip, 1123);   // by another program on every address
    for (const char* port : {"abc", "0", "70000", "-1", "99999999999999999999"}) {
        SCOPED_TRACE(std::string("ServerPort=") + port);
        f.set_config(config(port));
        Outcome o = run_binary(f, f.dir, {1123}, 1500);
        ASSERT_TRUE(o.finished) << o.err;
        EXPECT_TRUE(o.normal_exit);
        EXPECT_EQ(o.code, 0) << o.err;
        EXPECT_EQ(o.reached, std::vector<bool>{default_taken}) << "no fall-back to 1123";
    }
}

}  // namespace
