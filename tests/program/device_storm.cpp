// Device-life storms in one run of the program: window resizes (each a reset), REF
// toggles (F3, a new device each), full-screen round trips (Alt+Enter) and settings
// dialog changes (F2, vertical sync flipped, OK), interleaved. The program must come
// through them all and exit cleanly on Escape: exit code 0 (5 would mean device
// objects left behind), no crash, no GL error reported (Debug builds check every
// group of GL calls).
//
// The resizes and REF toggles come as fast as they can be sent. The steps that need
// the program in a given state (a click on the settings dialog) wait for that state in
// the window's pixels, so a loaded machine delays them but does not make them miss.
// A slow program is given its time; a stopped one fails at once, with every thread's
// stack: one whose main thread has not run for 30 s has stopped (it draws without
// pause, so it always has work). A step whose state does not come while the program
// draws on (a lost key or click) fails too, and says which step.
//
// CI runs a short storm. By hand, the full counts (1,000 resizes, 100 REF toggles,
// 50 full-screen toggles, 20 settings changes):
//   SOFTSHADOW_STORM=full ./tests/program_device_storm
// which also requires the resident size after the storm within 5% of that after the
// first 100 events, and prints both.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/process_stats.h"
#include "tests/support/program_harness.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// How long the main thread may stay off every CPU before the program counts as stopped.
constexpr double kStopSeconds = 30;
// Different pictures seen while waiting for a state, after which the event meant to
// bring it counts as lost: far more frames than the events still queued before it can
// show (a resize shows a cleared window, then a frame; a new device a few more).
constexpr int kLostAfterPictures = 150;
constexpr int kPicturesPerQueuedEvent = 10;
// Pictures looked at in one wait at most, drawn or not (a program that draws nothing
// new and yet runs).
constexpr int kMostLooks = 3000;

struct Counts {
    int resizes, refToggles, fullScreenToggles, settingsChanges;
};

bool FullStorm() {
    const char* env = std::getenv("SOFTSHADOW_STORM");
    return env && std::strcmp(env, "full") == 0;
}

// Whether resize i is one of `count` evenly spaced ones among `resizes`.
bool Due(int i, int resizes, int count) { return count > 0 && i % (resizes / count) == 0 && i / (resizes / count) < count; }

// A thread of the test that watches the program's main thread run: Stopped() once it
// has had no time on a CPU for kStopSeconds while the process is there.
class StopWatch {
public:
    explicit StopWatch(pid_t pid) : pid_(pid), thread_([this] { Run(); }) {}
    ~StopWatch() {
        done_ = true;
        thread_.join();
    }
    bool Stopped() const { return stopped_; }

private:
    void Run() {
        long long last = harness::MainThreadRunNs(pid_);
        Clock::time_point lastRun = Clock::now();
        while (!done_) {
            harness::SleepSeconds(0.2);
            const long long now = harness::MainThreadRunNs(pid_);
            if (now < 0 || now != last) {  // ran, or is gone (an end is not a stop)
                last = now;
                lastRun = Clock::now();
            } else if (Since(lastRun) >= kStopSeconds) {
                stopped_ = true;
            }
        }
    }

    const pid_t pid_;
    std::atomic<bool> done_{false}, stopped_{false};
    std::thread thread_;  // last: it starts with every other member in place
};

// Pixel tests on the window's picture.
bool Bluish(const unsigned char* p) { return p[2] > p[0] + 20 && p[2] > 60; }
bool Whitish(const unsigned char* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; }
bool SettingsBackground(const unsigned char* p) {
    return std::abs(p[0] - 40) < 4 && std::abs(p[1] - 52) < 4 && std::abs(p[2] - 72) < 4;
}
// The scene's HUD drawn for this window size: its first button's frame and white text.
bool SceneShown(const harness::Image& img, int width, int height) {
    if (img.width != width || img.height != height) return false;
    const int left = width - 170 + 35;
    if (!Bluish(img.Pixel(left + 5, 20)) || SettingsBackground(img.Pixel(left + 5, 20))) return false;
    int white = 0;
    for (int y = 13; y < 29; ++y)
        for (int x = left + 8; x < left + 117; ++x) white += Whitish(img.Pixel(x, y)) ? 1 : 0;
    return white > 40;
}
// Share of the pixels of a rectangle that differ clearly between two pictures.
double Changed(const harness::Image& a, const harness::Image& b, int l, int t, int r, int bottom) {
    if (a.width != b.width || a.height != b.height || r > a.width || bottom > a.height) return 1.0;
    int changed = 0;
    for (int y = t; y < bottom; ++y)
        for (int x = l; x < r; ++x) {
            const unsigned char *p = a.Pixel(x, y), *q = b.Pixel(x, y);
            changed += std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 60 ? 1 : 0;
        }
    return double(changed) / ((r - l) * (bottom - t));
}

class Storm {
public:
    Storm(const harness::Xvfb& x, const std::string& window, harness::Process& p)
        : x_(x), w_(window), p_(p), watch_(p.Pid()) {}

    // Still running, not stopped, and every step so far came through.
    bool Ok() { return p_.Running() && !watch_.Stopped() && lost_.empty(); }
    bool Stopped() const { return watch_.Stopped(); }
    const std::string& Lost() const { return lost_; }
    // Harness calls that failed or took long, one a line.
    const std::string& Trouble() const { return trouble_; }
    int Events() const { return events_; }
    int Pictures() const { return pictures_; }

    void Resize(int i) {
        Do("resize", [&] { return harness::WindowSize(x_, w_, 200 + (i * 37) % 700, 150 + (i * 53) % 600); });
        ++events_;
    }
    void ToggleRef() {
        Do("F3", [&] { return harness::Key(x_, w_, "F3"); });
        ++events_;
    }
    // There and back, so that the resizes that follow act on a window.
    void FullScreenRoundTrip() {
        Do("Alt+Enter", [&] { return harness::Key(x_, w_, "alt+Return"); });
        WaitFor("the scene full screen after Alt+Enter",
                [](const harness::Image& img) { return img.width == 1280 && SceneShown(img, 1280, 1024); });
        Do("Alt+Enter", [&] { return harness::Key(x_, w_, "alt+Return"); });
        WaitFor("the scene in a window after the second Alt+Enter",
                [](const harness::Image& img) { return img.width < 1280 && SceneShown(img, img.width, img.height); });
        events_ += 2;
    }
    // F2 at 640 by 480 (the dialog at 120, 68), flip vertical sync, OK.
    void ChangeSettings() {
        if (!DrawnAt640()) return;
        Do("F2", [&] { return harness::Key(x_, w_, "F2"); });
        harness::Image dialog;
        if (!WaitFor("the settings dialog after F2", [&](const harness::Image& img) {
                dialog = img;
                return img.width == 640 && SettingsBackground(img.Pixel(2, 2));
            }))
            return;
        // The vertical sync box (row 9), then OK.
        const int boxL = 120 + 158, boxT = 68 + 36 + 8 * 26 + 24;
        Do("click on vertical sync", [&] { return harness::Click(x_, w_, 120 + 170, 68 + 36 + 9 * 26 + 11); });
        if (!WaitFor("the vertical sync box flipped by its click", [&](const harness::Image& img) {
                return SettingsBackground(img.Pixel(2, 2)) &&
                       Changed(dialog, img, boxL, boxT, boxL + 26, boxT + 26) > 0.1;
            }))
            return;
        Do("click on OK", [&] { return harness::Click(x_, w_, 120 + 196 + 46, 68 + 310 + 12); });
        WaitFor("the scene after the settings dialog's OK",
                [](const harness::Image& img) { return SceneShown(img, 640, 480); });
        ++events_;
    }
    // The start size, and the program caught up with it.
    bool DrawnAt640() {
        Do("resize to 640 by 480", [&] { return harness::WindowSize(x_, w_, 640, 480); });
        return WaitFor("the scene drawn at 640 by 480",
                       [](const harness::Image& img) { return SceneShown(img, 640, 480); });
    }

    // Escape, and the wait for the end. On a loaded machine a click can leave one of
    // the dialog's lists open, which Escape closes first: while the program draws on
    // after Escape it is pressed again, up to three times in all.
    bool EscapeEnds() {
        for (int press = 0; press < 3; ++press) {
            Do("Escape", [&] { return harness::Key(x_, w_, "Escape"); });
            const int start = pictures_;
            for (int looks = 0; pictures_ - start < kLostAfterPictures && looks < kMostLooks; ++looks) {
                // A second between pictures: one taken as the window goes can take long.
                for (int tenth = 0; tenth < 10; ++tenth) {
                    if (!p_.Running()) return true;
                    if (watch_.Stopped()) return false;
                    harness::SleepSeconds(0.1);
                }
                Look();
            }
        }
        lost_ = "the end after three presses of Escape";
        return false;
    }

private:
    // A harness call, with a line in the trouble log when it failed or took over 5 s
    // (each is bounded by the harness: 20 s for xdotool, 30 s for a picture).
    bool Do(const char* what, const std::function<bool()>& call) {
        const Clock::time_point start = Clock::now();
        const bool ok = call();
        const double took = Since(start);
        if (!ok || took > 5) {
            char line[160];
            std::snprintf(line, sizeof line, "%s %s after %.1f s (event %d)\n", what, ok ? "done" : "FAILED", took,
                          events_);
            trouble_ += line;
        }
        return ok;
    }
    // What the window shows; a picture unlike the last one counts as a frame drawn.
    harness::Image Look() {
        harness::Image img;
        Do("window picture", [&] {
            img = harness::CaptureWindow(x_, w_);
            return img.Ok();
        });
        if (img.Ok() && (img.width != last_.width || img.rgba != last_.rgba)) ++pictures_;
        if (img.Ok()) last_ = img;
        return img;
    }
    // Looks at the window until `reached` holds: false when the program ended or
    // stopped, or drew on without reaching it for more pictures than the events sent
    // since the last state reached could show (lost).
    bool WaitFor(const char* state, const std::function<bool(const harness::Image&)>& reached) {
        const int start = pictures_;
        const int allowed = kLostAfterPictures + kPicturesPerQueuedEvent * (events_ - settledEvents_);
        for (int looks = 0; Ok(); ++looks) {
            const harness::Image img = Look();
            if (img.Ok() && reached(img)) {
                settledEvents_ = events_;
                return true;
            }
            if (pictures_ - start >= allowed || looks >= kMostLooks) {
                lost_ = state;
                return false;
            }
            harness::SleepSeconds(0.05);
        }
        return false;
    }

    const harness::Xvfb& x_;
    const std::string& w_;
    harness::Process& p_;
    StopWatch watch_;
    harness::Image last_;
    std::string lost_, trouble_;
    int events_ = 0, settledEvents_ = 0, pictures_ = 0;
};

// What a failure shows: the step that did not come, every thread's stack, the log.
std::string Report(Storm& storm, harness::Process& p) {
    std::string text = storm.Stopped() ? "the program stopped: its main thread has not run for 30 s\n" : "";
    if (!storm.Lost().empty()) text += "never seen: " + storm.Lost() + "\n";
    if (p.Running()) text += harness::ThreadStacks(p.Pid());
    return text + "harness calls that failed or were slow:\n" + storm.Trouble() + "program's standard error:\n" +
           p.Err();
}

TEST(DeviceStorm, ResizesTogglesAndSettingsChangesInOneRun) {
    const bool full = FullStorm();
    const Counts c = full ? Counts{1000, 100, 50, 20} : Counts{30, 4, 4, 2};
    harness::Xvfb x(1280, 1024);
    ASSERT_TRUE(x.Ok());
    harness::Process p(SOFTSHADOW_MAIN_EXE, {"-noerrormsgboxes"}, x.ProgramEnv());
    const std::string window = harness::FindWindow(x, "main", 60);
    ASSERT_FALSE(window.empty()) << p.Err();
    ASSERT_EQ(harness::WindowPid(x, window), p.Pid());

    const Clock::time_point start = Clock::now();
    Storm storm(x, window, p);
    storm.DrawnAt640();
    long early = -1;
    for (int i = 0; i < c.resizes && storm.Ok(); ++i) {
        storm.Resize(i);
        if (Due(i, c.resizes, c.refToggles)) storm.ToggleRef();
        if (Due(i, c.resizes, c.fullScreenToggles / 2)) storm.FullScreenRoundTrip();
        if (Due(i, c.resizes, c.settingsChanges)) storm.ChangeSettings();
        if (full && early < 0 && storm.Events() >= 100 && storm.DrawnAt640()) {
            early = harness::ResidentKiB(p.Pid());
            std::printf("storm: after %d events rss=%ldKiB fds=%d\n", storm.Events(), early, harness::OpenFds(p.Pid()));
        }
    }
    // Caught up with every event, at the start size.
    const bool caughtUp = storm.Ok() && storm.DrawnAt640();
    const long late = harness::ResidentKiB(p.Pid());
    std::printf("storm: after %d events in %.0f s (%d pictures) rss=%ldKiB fds=%d\n", storm.Events(), Since(start),
                storm.Pictures(), late, harness::OpenFds(p.Pid()));
    ASSERT_TRUE(caughtUp) << (p.Running() ? "" : "the program ended during the storm\n") << Report(storm, p);

    const bool ended = storm.EscapeEnds();
    ASSERT_TRUE(ended) << Report(storm, p);
    const harness::Result r = p.Wait(10);
    ASSERT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.exitCode, 0) << "(-1: killed by a signal)\n" << r.err;
    EXPECT_EQ(r.err.find("GL error"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("non-zero reference count"), std::string::npos) << r.err;
    if (!storm.Trouble().empty())
        std::printf("storm: harness calls that failed or were slow:\n%s", storm.Trouble().c_str());
    if (full) {
        ASSERT_GT(early, 0);
        EXPECT_LE(late, early + early / 20) << "resident memory grew over the storm";
    }
}

}  // namespace
