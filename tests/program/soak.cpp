// A soak: the program runs a fixed number of frames at a constant frame time while
// random input reaches it (camera drags with either button, the wheel, F1, clicks on
// the radius slider), and what it holds is sampled from /proc as it goes.
//
// CI runs a short smoke (300 frames). By hand, the long run:
//   SOFTSHADOW_SOAK_FRAMES=100000 ./tests/program_soak
// prints a line per sample ("soak: t=... rss=...KiB fds=...") and then requires the
// resident size at the end within 5% of the first sample after warm-up and the
// number of open descriptors unchanged.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/support/process_stats.h"
#include "tests/support/program_harness.h"

namespace {

long FramesWanted() {
    const char* env = std::getenv("SOFTSHADOW_SOAK_FRAMES");
    const long n = env ? std::strtol(env, nullptr, 10) : 0;
    return n > 0 ? n : 300;
}

struct Sample {
    double seconds;
    long rssKiB;
    int fds;
};

// One random input event in a 640 by 480 window.
void RandomEvent(const harness::Xvfb& x, const std::string& w, std::mt19937& rng) {
    auto in = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    switch (in(0, 5)) {
        case 0:
        case 1: {  // a camera drag in the scene, left turns the world, right the view
            const int fx = in(40, 420), fy = in(120, 440);
            harness::Drag(x, w, fx, fy, fx + in(-60, 60), fy + in(-60, 60), in(0, 1) ? 1 : 3);
            break;
        }
        case 2: harness::Click(x, w, in(40, 420), in(120, 440), in(0, 1) ? 4 : 5); break;  // wheel
        case 3: harness::Key(x, w, "F1"); break;
        default: harness::Click(x, w, 640 - 170 + 50 + in(0, 99), 480 - 350 + 58 + 11); break;  // slider
    }
}

TEST(Soak, RunsItsFramesUnderRandomInputWithFlatMemory) {
    const long frames = FramesWanted();
    const bool longRun = frames >= 10000;
    harness::Xvfb x(1280, 1024);
    ASSERT_TRUE(x.Ok());
    harness::Process p(SOFTSHADOW_MAIN_EXE,
                       {"-noerrormsgboxes", "-constantframetime", "-quitafterframe:" + std::to_string(frames)},
                       x.ProgramEnv());
    const std::string window = harness::FindWindow(x, "main", 60);
    ASSERT_FALSE(window.empty()) << p.Err();
    const pid_t pid = harness::WindowPid(x, window);
    ASSERT_GT(pid, 0);

    std::mt19937 rng(12345);
    std::vector<Sample> samples;
    harness::SleepSeconds(2);  // device made, first frames drawn
    const double sampleEvery = longRun ? 30 : 2;
    double t = 0, nextSample = 0;
    const double limit = 6 * 3600;
    while (p.Running() && t < limit) {
        for (int i = 0; i < 5; ++i) RandomEvent(x, window, rng);
        harness::SleepSeconds(0.2);
        t += 0.2;  // input and sleep: a lower bound on the time passed, enough to space samples
        if (t >= nextSample) {
            const long rss = harness::ResidentKiB(pid);
            const int fds = harness::OpenFds(pid);
            if (rss < 0 || fds < 0) break;  // ended meanwhile
            samples.push_back({t, rss, fds});
            std::printf("soak: t=%.0fs rss=%ldKiB fds=%d\n", t, rss, fds);
            std::fflush(stdout);
            nextSample += sampleEvery;
        }
    }
    const harness::Result r = p.Wait(longRun ? 600 : 300);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << "(-1: killed by a signal)\n" << r.err;
    EXPECT_EQ(r.err.find("GL error"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("non-zero reference count"), std::string::npos) << r.err;

    if (!longRun) return;  // a short run has no steady state to compare against
    ASSERT_GE(samples.size(), 4u);
    const Sample& first = samples[1];  // after warm-up: caches and pools are filled
    const Sample& last = samples.back();
    EXPECT_LE(last.rssKiB, first.rssKiB + first.rssKiB / 20) << "resident memory grew";
    EXPECT_EQ(last.fds, first.fds) << "file descriptors leaked";
}

}  // namespace
