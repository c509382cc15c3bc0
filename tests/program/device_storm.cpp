// Device-life storms in one run of the program: window resizes (each a reset), REF
// toggles (F3, a new device each), full-screen round trips (Alt+Enter) and settings
// dialog changes (F2, vertical sync flipped, OK), interleaved. The program must come
// through them all and exit cleanly on Escape: exit code 0 (5 would mean device
// objects left behind), no crash, no GL error reported (Debug builds check every
// group of GL calls).
//
// CI runs a short storm. By hand, the full counts (1,000 resizes, 100 REF toggles,
// 50 full-screen toggles, 20 settings changes):
//   SOFTSHADOW_STORM=full ./tests/program_device_storm
// which also requires the resident size after the storm within 5% of that after the
// first 100 events, and prints both.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/process_stats.h"
#include "tests/support/program_harness.h"

namespace {

struct Counts {
    int resizes, refToggles, fullScreenToggles, settingsChanges;
};

bool FullStorm() {
    const char* env = std::getenv("SOFTSHADOW_STORM");
    return env && std::strcmp(env, "full") == 0;
}

// Whether resize i is one of `count` evenly spaced ones among `resizes`.
bool Due(int i, int resizes, int count) { return count > 0 && i % (resizes / count) == 0 && i / (resizes / count) < count; }

class Storm {
public:
    Storm(const harness::Xvfb& x, const std::string& window) : x_(x), w_(window) {}

    void Resize(int i) {
        harness::WindowSize(x_, w_, 200 + (i * 37) % 700, 150 + (i * 53) % 600);
        ++events_;
    }
    void ToggleRef() {
        harness::Key(x_, w_, "F3");
        ++events_;
    }
    // There and back, so that the resizes that follow act on a window.
    void FullScreenRoundTrip() {
        harness::Key(x_, w_, "alt+Return");
        harness::SleepSeconds(0.3);
        harness::Key(x_, w_, "alt+Return");
        harness::SleepSeconds(0.3);
        events_ += 2;
    }
    // F2 at 640 by 480 (the dialog centred at 120, 68), flip vertical sync, OK.
    void ChangeSettings() {
        harness::WindowSize(x_, w_, 640, 480);
        harness::SleepSeconds(0.5);
        harness::Key(x_, w_, "F2");
        harness::SleepSeconds(0.5);
        harness::Click(x_, w_, 120 + 170, 68 + 36 + 9 * 26 + 11);
        harness::SleepSeconds(0.3);
        harness::Click(x_, w_, 120 + 196 + 46, 68 + 310 + 12);
        harness::SleepSeconds(0.5);
        ++events_;
    }
    int Events() const { return events_; }

private:
    const harness::Xvfb& x_;
    const std::string& w_;
    int events_ = 0;
};

// Resident size once the program has caught up, at the start size and windowed.
long SettledResidentKiB(const harness::Xvfb& x, const std::string& window, pid_t pid) {
    harness::WindowSize(x, window, 640, 480);
    harness::SleepSeconds(3);
    return harness::ResidentKiB(pid);
}

// Waits for the program to end; false as soon as it has used no CPU time for 30 s
// (every thread waiting) or after an hour.
bool EndsUnlessStopped(harness::Process& p, pid_t pid) {
    long last = harness::CpuTicks(pid);
    int idleSeconds = 0;
    for (int second = 0; second < 3600 && p.Running(); ++second) {
        harness::SleepSeconds(1);
        const long now = harness::CpuTicks(pid);
        idleSeconds = now == last ? idleSeconds + 1 : 0;
        last = now;
        if (idleSeconds >= 30) return false;
    }
    return !p.Running();
}

// Escape, then the wait above. On a loaded machine the settings dialog can open after
// the clicks meant for it went by, or a click can leave one of its lists open; Escape
// closes those first (the list, then the dialog), so it is pressed again, up to three
// times in all, while the program is still busy 20 s after the last one.
bool EscapeEnds(const harness::Xvfb& x, const std::string& window, harness::Process& p, pid_t pid) {
    for (int press = 0; press < 3 && p.Running(); ++press) {
        harness::Key(x, window, "Escape");
        for (int tenth = 0; tenth < 200 && p.Running(); ++tenth) harness::SleepSeconds(0.1);
    }
    return EndsUnlessStopped(p, pid);
}

TEST(DeviceStorm, ResizesTogglesAndSettingsChangesInOneRun) {
    const bool full = FullStorm();
    const Counts c = full ? Counts{1000, 100, 50, 20} : Counts{30, 4, 4, 2};
    harness::Xvfb x(1280, 1024);
    ASSERT_TRUE(x.Ok());
    harness::Process p(SOFTSHADOW_MAIN_EXE, {"-noerrormsgboxes"}, x.ProgramEnv());
    const std::string window = harness::FindWindow(x, "main", 60);
    ASSERT_FALSE(window.empty()) << p.Err();
    const pid_t pid = harness::WindowPid(x, window);
    ASSERT_GT(pid, 0);
    harness::SleepSeconds(2);

    Storm storm(x, window);
    long early = -1;
    for (int i = 0; i < c.resizes && p.Running(); ++i) {
        storm.Resize(i);
        if (Due(i, c.resizes, c.refToggles)) storm.ToggleRef();
        if (Due(i, c.resizes, c.fullScreenToggles / 2)) storm.FullScreenRoundTrip();
        if (Due(i, c.resizes, c.settingsChanges)) storm.ChangeSettings();
        if (full && early < 0 && storm.Events() >= 100) {
            early = SettledResidentKiB(x, window, pid);
            std::printf("storm: after %d events rss=%ldKiB fds=%d\n", storm.Events(), early, harness::OpenFds(pid));
        }
    }
    ASSERT_TRUE(p.Running()) << "the program ended during the storm\n" << p.Err();
    const long late = SettledResidentKiB(x, window, pid);
    std::printf("storm: after %d events rss=%ldKiB fds=%d\n", storm.Events(), late, harness::OpenFds(pid));

    // A busy program is given its time (REF's frames are slow on a loaded machine, and
    // each resize still queued costs one); one that has used no CPU time for 30 s has
    // stopped for good.
    const bool stopped = !EscapeEnds(x, window, p, pid);
    const harness::Result r = p.Wait(10);
    ASSERT_FALSE(stopped) << "the program stopped: no CPU time used for 30 s\n" << r.err;
    ASSERT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.exitCode, 0) << "(-1: killed by a signal)\n" << r.err;
    EXPECT_EQ(r.err.find("GL error"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("non-zero reference count"), std::string::npos) << r.err;
    if (full) {
        ASSERT_GT(early, 0);
        EXPECT_LE(late, early + early / 20) << "resident memory grew over the storm";
    }
}

}  // namespace
