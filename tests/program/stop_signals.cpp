// SIGTERM, SIGINT and SIGHUP end the program also where closing the window cannot
// finish soon: a frame whose pixel shader runs for long, and a start-up compile whose
// helper never answers. The process then ends at once with the exit code of a close
// (0 here, nothing failed), says so, and takes the helper with it. The real program
// under Xvfb on a copy of the media.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <sstream>
#include <memory>
#include <string>

#include "tests/support/process_stats.h"
#include "tests/support/program_harness.h"

namespace {

const char* const kMain = SOFTSHADOW_MAIN_EXE;
const std::string kEndedAtOnce = "the program had not finished closing; it ends now (exit code 0)";

harness::Xvfb& X() {
    static std::unique_ptr<harness::Xvfb> x(new harness::Xvfb(1024, 768));
    return *x;
}

// A copy of the media whose scene pixel shader loops for long: its first draw, of the
// teapot's few thousand pixels, takes minutes on any machine, many times the bounds
// of the signal and of the watch below. llvmpipe cuts loops short (65,535 iterations),
// nested ones too, so the cost is in a long body written out: with the body of one
// statement the teapot was drawn within 2 s now and then.
std::string MediaWithASlowFrame() {
    const std::string media = harness::TempPath("media");
    const harness::Result copied = harness::Run("/bin/cp", {"-r", SOFTSHADOW_SOURCE_DIR "/media", media});
    EXPECT_EQ(copied.exitCode, 0) << copied.err;
    std::string fx = harness::ReadBytes(media + "/main.fx");
    const std::string at = "    float4 albedo = tex2D(TextureSampler, TexCoord);\n";
    const size_t where = fx.find(at);
    EXPECT_NE(where, std::string::npos);
    std::string body;
    for (int k = 0; k < 64; ++k) body += " albedo.r = frac(sin(albedo.r * 12.9898 + j) * 43758.5);";
    if (where != std::string::npos)
        fx.insert(where + at.size(), "    [loop] for (int i = 0; i < 60000; ++i)\n"
                                     "        [loop] for (int j = 0; j < 60000; ++j) {" + body + " }\n");
    harness::WriteBytes(media + "/main.fx", fx);
    return media;
}

// CPU time (clock ticks) the process's rasteriser threads have used so far.
long RasteriserTicks(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    long ticks = 0;
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir) return -1;
    while (const dirent* e = ::readdir(dir)) {
        std::istringstream in(harness::ReadBytes(tasks + "/" + e->d_name + "/stat"));
        std::string line;
        if (e->d_name[0] == '.' || !std::getline(in, line)) continue;
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        if (line.compare(open + 1, 8, "llvmpipe") != 0) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::atol(field.c_str());
            if (i == 15) stime = std::atol(field.c_str());
        }
        ticks += utime + stime;
    }
    ::closedir(dir);
    return ticks;
}

TEST(StopSignals, EachSignalEndsTheProgramInsideASlowFrame) {
    ASSERT_TRUE(X().Ok()) << "Xvfb did not start";
    const std::string media = MediaWithASlowFrame();
    // The first draw's watch (60 s) stays out of it: on a loaded machine the rasteriser
    // may get its few seconds only after that.
    const harness::Env env = X().ProgramEnv({"SOFTSHADOW_MEDIA=" + media, "XDG_CACHE_HOME=" + harness::TempPath("cache"),
                                             "SOFTSHADOW_GL_WATCH_SECONDS=3600"});
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        harness::Process p(kMain, {"-noerrormsgboxes"}, env);
        ASSERT_FALSE(harness::FindWindow(X(), "main", 60).empty()) << p.Err();
        // Into the first frame: the rasteriser has worked on it for a few seconds.
        const long before = RasteriserTicks(p.Pid());
        for (int i = 0; i < 1200 && p.Running() && RasteriserTicks(p.Pid()) < before + 3 * ::sysconf(_SC_CLK_TCK); ++i)
            harness::SleepSeconds(0.1);
        ASSERT_TRUE(p.Running()) << p.Err();
        ::kill(p.Pid(), sig);
        const harness::Result r = p.Wait(60);
        ASSERT_FALSE(r.timedOut) << "the signal did not end the program\n" << r.err;
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find(kEndedAtOnce), std::string::npos) << r.err;
    }
}

TEST(StopSignals, SigtermEndsAStartUpCompileWhoseHelperNeverAnswers) {
    ASSERT_TRUE(X().Ok()) << "Xvfb did not start";
    // The program in a folder of its own, beside a compiler helper that only sleeps.
    const std::string pidFile = harness::TempPath("helper.pid");
    const std::string program =
        harness::ProgramBesideHelper("#!/bin/sh\necho $$ > '" + pidFile + "'\nexec sleep 600\n");
    ASSERT_FALSE(program.empty());

    harness::Process p(program, {"-noerrormsgboxes"},
                       X().ProgramEnv({"SOFTSHADOW_MEDIA=" SOFTSHADOW_SOURCE_DIR "/media",
                                       "XDG_CACHE_HOME=" + harness::TempPath("cache")}));
    pid_t helper = -1;
    for (double t = 0; t < 60 && helper <= 0 && p.Running(); t += 0.1) {
        helper = static_cast<pid_t>(std::atol(harness::ReadBytes(pidFile).c_str()));
        harness::SleepSeconds(0.1);
    }
    ASSERT_GT(helper, 0) << "the helper never started\n" << p.Err();
    ::kill(p.Pid(), SIGTERM);
    const harness::Result r = p.Wait(60);
    ASSERT_FALSE(r.timedOut) << "SIGTERM waited for the helper\n" << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find(kEndedAtOnce), std::string::npos) << r.err;
    bool gone = false;
    for (double t = 0; t < 10 && !(gone = harness::Ended(helper)); t += 0.1) harness::SleepSeconds(0.1);
    EXPECT_TRUE(gone) << "the helper outlived the program";
    if (!gone) ::kill(helper, SIGKILL);
}

}  // namespace

namespace {

// The line of the first `pass` after `technique NAME` in an effect's text.
int PassLine(const std::string& fx, const std::string& technique) {
    const size_t at = fx.find("pass", fx.find("technique " + technique));
    return at == std::string::npos ? -1 : 1 + static_cast<int>(std::count(fx.begin(), fx.begin() + at, '\n'));
}

// llvmpipe compiles a program inside its first draw: a start-up frame that does not
// come back within the watch's limit (60 s; 10 s here, which every compile and link
// takes well within on a loaded machine) ends the run with the failed device
// objects' code, naming the pass. Unwatched, the first draw holds the run far past
// the test's bound.
TEST(StopSignals, AStartUpFirstDrawThatDoesNotComeBackEndsTheRunWithCode8) {
    ASSERT_TRUE(X().Ok()) << "Xvfb did not start";
    const std::string media = MediaWithASlowFrame();
    const int line = PassLine(harness::ReadBytes(media + "/main.fx"), "ShadowMap");
    ASSERT_GT(line, 0);
    harness::Process p(kMain, {"-noerrormsgboxes"},
                       X().ProgramEnv({"SOFTSHADOW_MEDIA=" + media, "XDG_CACHE_HOME=" + harness::TempPath("cache"),
                                       "SOFTSHADOW_GL_WATCH_SECONDS=10"}));
    const harness::Result r = p.Wait(120);
    ASSERT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.exitCode, 8) << r.err;
    EXPECT_NE(r.err.find("main.fx:" + std::to_string(line) +
                         ": error: the GL driver has not finished drawing with the shaders of this pass for the "
                         "first time after 10 s"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Failed creating Direct3D device objects."), std::string::npos) << r.err;
}

}  // namespace
