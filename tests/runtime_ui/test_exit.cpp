// A program on the run time ends from every depth as a real process does: with its code,
// the exit routine run once, nothing after the end run, no abort.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <ostream>
#include <string>

namespace {

struct Case {
    const char* where;
    int code;
};

// GoogleTest finds this through the namespace of Case and prints a readable parameter in place of
// its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.where << " " << c.code; }

class ExitPaths : public ::testing::TestWithParam<Case> {};

TEST_P(ExitPaths, EndWithTheCodeAndTheExitRoutineOnce) {
    const Case c = GetParam();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    for (const char* v : {"RT_DRIVE", "RT_TRACE", "RT_BOX_LOG"}) env.remove(v);
    // Only "after-box" ends after its box has returned, so only there is the box answered. In the
    // other box cases the end must come while the box is still waiting.
    env.insert("RT_BOX_ANSWER_MS", c.where == std::string("after-box") ? "50" : "");
    p.setProcessEnvironment(env);
    p.start(EXIT_CHILD, {c.where, QString::number(c.code)});
    ASSERT_TRUE(p.waitForStarted(10000));
    p.waitForFinished(30000);
    // The wait may run out, so the state is checked before the exit code, which means nothing for
    // a running process.
    ASSERT_EQ(p.state(), QProcess::NotRunning) << c.where << " did not end";
    const std::string out = p.readAllStandardOutput().toStdString();
    const std::string err = p.readAllStandardError().toStdString();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << c.where << ": " << err;
    EXPECT_EQ(p.exitCode(), c.code) << c.where << ": " << err;
    // The whole output is compared: a second run of the routine or any "went on" would make it
    // longer.
    EXPECT_EQ(out, "exit routine\n") << c.where;
    EXPECT_EQ(err.find("terminate"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    FromEveryDepth, ExitPaths,
    ::testing::Values(Case{"entry", 3}, Case{"created", 4}, Case{"after-box", 0}, Case{"timer-in-box", 5},
                      Case{"timer-in-input-box", 6}, Case{"modal", 7}, Case{"box-in-modal", 8},
                      Case{"notice-in-modal", 9}, Case{"last-window", 0}, Case{"timer", 10}),
    [](const ::testing::TestParamInfo<Case>& i) {
        std::string n;
        // GoogleTest allows no dash in a test name, so "timer-in-box" becomes "timer_in_box".
        for (const char* s = i.param.where; *s; ++s) n += *s == '-' ? '_' : *s;
        return n;
    });

}  // namespace
