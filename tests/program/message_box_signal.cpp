// SIGTERM, SIGINT and SIGHUP end the program also while an error message box is up, with the
// exit code that closing the box gives; the box goes with it. The recorder under
// Xvfb with message boxes on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process_stats.h"
#include "tests/support/program_harness.h"

namespace {

const char* const kRecorder = SOFTSHADOW_RECORDER_EXE;

harness::Xvfb& X() {
    static std::unique_ptr<harness::Xvfb> x(new harness::Xvfb(1024, 768));
    return *x;
}

// The message-box helper that `parent` started, or -1.
pid_t BoxHelperOf(pid_t parent) {
    std::istringstream children(harness::ReadBytes("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children"));
    pid_t child = -1;
    while (children >> child) {
        std::istringstream comm(harness::ReadBytes("/proc/" + std::to_string(child) + "/comm"));
        std::string name;
        std::getline(comm, name);
        if (name.rfind("softshadow-mess", 0) == 0) return child;
    }
    return -1;
}

// The box has the program's title as its name and, unlike the program's window, no
// class (xwininfo lists it as `0x600002 "recorder": ()`).
std::string BoxWindow() {
    const harness::Result tree = harness::Run("/usr/bin/xwininfo", {"-root", "-tree"}, X().ProgramEnv(), 20);
    for (const std::string& line : harness::LinesStartingWith(tree.out, "")) {
        const size_t at = line.find("\"recorder\": ()");
        if (at == std::string::npos) continue;
        const size_t id = line.find("0x");
        if (id != std::string::npos && id < at) return std::to_string(std::stoul(line.substr(id), nullptr, 16));
    }
    return std::string();
}

bool BoxShown() { return !BoxWindow().empty(); }

}  // namespace

TEST(MessageBoxSignal, TerminationEndsTheWaitWithTheCodeOfAClose) {
    ASSERT_TRUE(X().Ok()) << "Xvfb did not start";
    const struct {
        const char* what;
        bool failCreated;  // device objects fail: the box "Failed creating Direct3D device objects." comes up
        const char* action;  // "TERM", "INT" or "Return" (the box's default button)
        int exitCode;
    } cases[] = {
        {"box closed by the user", true, "Return", 8},
        {"SIGTERM while the box is up", true, "TERM", 8},
        {"SIGINT while the box is up", true, "INT", 8},
        {"SIGHUP while the box is up", true, "HUP", 8},
        {"SIGTERM while running", false, "TERM", 0},
        {"SIGHUP while running", false, "HUP", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        harness::Env env = X().ProgramEnv();
        if (c.failCreated) env.push_back("REC_FAIL_CREATED=1");
        harness::Process p(kRecorder, {}, env);
        ASSERT_TRUE(p.Started());
        pid_t helper = -1;
        if (c.failCreated) {
            for (double t = 0; t < 30 && (helper < 0 || !BoxShown()); t += 0.1) {
                if (helper < 0) helper = BoxHelperOf(p.Pid());
                harness::SleepSeconds(0.1);
            }
            ASSERT_GT(helper, 0) << "no message box: " << p.Err();
            ASSERT_TRUE(BoxShown());
            harness::SleepSeconds(0.3);
            EXPECT_TRUE(p.Running()) << "the box keeps the program waiting";
        } else {
            ASSERT_TRUE(p.WaitForOut("stats ", 30)) << p.Err();
        }
        if (std::string(c.action) == "Return") {
            EXPECT_TRUE(harness::Key(X(), BoxWindow(), "Return"));
        } else {
            const std::string a = c.action;
            ::kill(p.Pid(), a == "TERM" ? SIGTERM : a == "HUP" ? SIGHUP : SIGINT);
        }
        const harness::Result r = p.Wait(20);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (c.failCreated) {
            EXPECT_NE(r.err.find("Failed creating Direct3D device objects."), std::string::npos) << r.err;
            // Killed as the program ended: gone once the kernel has run its exit.
            bool gone = false;
            for (double t = 0; t < harness::kPatientSeconds && !(gone = harness::Ended(helper)); t += 0.05)
                harness::SleepSeconds(0.05);
            EXPECT_TRUE(gone) << "the box's program is gone";
            for (double t = 0; t < harness::kPatientSeconds && BoxShown(); t += 0.1) harness::SleepSeconds(0.1);
            EXPECT_FALSE(BoxShown()) << "the box is gone from the screen";
        }
    }
}
