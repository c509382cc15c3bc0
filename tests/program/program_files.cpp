// What the program reads and writes, against the world around it: folders that other
// users can write to, a nearly full file system, resource limits, and the messages
// that say what went wrong.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_harness.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kQuickRun{"-noerrormsgboxes", "-quitafterframe:2", "-constantframetime"};

// The program run with `cwd` as its working folder.
harness::Result RunIn(const std::string& cwd, const std::vector<std::string>& args, const harness::Env& env = {}) {
    std::vector<std::string> all{"--chdir=" + cwd, SOFTSHADOW_MAIN_EXE};
    all.insert(all.end(), args.begin(), args.end());
    return harness::Run("/usr/bin/env", all, harness::HeadlessEnv(env), 120);
}

}  // namespace

// A shared folder like /tmp, in which another user has put media of the names the
// program looks for: it is not searched, and the line that says so names it.
TEST(ProgramFiles, MediaPlantedInASharedWorkingFolderIsNotUsed) {
    const std::string shared = harness::TempPath("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    for (const char* name : {"t-pot.x", "main.fx"}) {
        harness::WriteBytes(shared + "/" + name, "planted by someone else\n");
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown((shared + "/" + name).c_str(), 65534, 65534), 0);
        }
    }
    const harness::Result r = RunIn(shared, kQuickRun);
    ASSERT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string line =
        "media search: " + shared + " (the working folder) is not searched: anyone can write to it (mode 1777)";
    EXPECT_NE(r.err.find(line + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(line, r.err.find(line) + 1), std::string::npos) << "said once a run\n" << r.err;
}
