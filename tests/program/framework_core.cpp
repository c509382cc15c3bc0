// The framework core seen from outside: the recorder application in a real window
// under Xvfb (and off-screen), real input through xdotool, exit codes and messages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process_stats.h"
#include "tests/support/program_harness.h"

namespace {

const char* const kRecorder = SOFTSHADOW_RECORDER_EXE;
// The tests look for these texts as substrings of the error output, so other messages may surround
// them. Each goes with an exit code in the table of handler failures below: 8 for the created
// text, 9 for the reset text, 4 for missing media and 5 for the reference count. The last one is
// also searched for to show that it is absent after a staged device loss.
const char* const kCreatedText = "Failed creating Direct3D device objects.";
const char* const kResetText = "Failed resetting Direct3D device objects.";
const char* const kMediaText = "Could not find required media. Ensure that the DirectX SDK is correctly installed.";
const char* const kRefCountText =
    "The D3D device has a non-zero reference count, meaning some objects were not released.";

// One X server serves all the tests of the process. It starts at the first call and lives until
// exit, since the pointer is a function-local static. Its size is part of what the full-screen
// tests expect (resets to 1280x1024), so changing it here means changing them too.
harness::Xvfb& X() {
    static std::unique_ptr<harness::Xvfb> x(new harness::Xvfb(1280, 1024));
    return *x;
}

// The device-life lines of the recorder's output, without the details after the first word
// except the size of created/reset.
std::vector<std::string> Life(const std::string& out) {
    std::vector<std::string> life;
    for (const std::string& line : harness::LinesStartingWith(out, "")) {
        // A line that is the bare word has no space; find then gives npos and substr takes the
        // whole line. So both "lost" and "lost settings=1" yield "lost".
        const std::string word = line.substr(0, line.find(' '));
        if (word == "created" || word == "reset") {
            // The second search starts behind the first space, so the cut falls after the size:
            // for "reset 640x480 type=2" the word has 5 letters, the search starts at 6 and finds
            // the space at 13, which leaves "reset 640x480". Tests that care about the type or the
            // flags must read the raw output instead.
            life.push_back(line.substr(0, line.find(' ', word.size() + 1)));
        } else if (word == "lost" || word == "destroyed" || word == "winmain") {
            life.push_back(word);
        }
    }
    return life;
}

// Takes the list by value, so the caller's own list stays as it was. The option goes in front, and
// the order of the others is kept.
std::vector<std::string> Args(std::vector<std::string> more) {
    more.insert(more.begin(), "-noerrormsgboxes");
    return more;
}

// A recorder in a window on the shared server, found and ready for input.
struct Running {
    harness::Process process;
    std::string window;
    Running(const std::vector<std::string>& args, const harness::Env& env = {})
        : process(kRecorder, Args(args), X().ProgramEnv(env)) {
        // The first "stats " line is the sign that the recorder has come up. If it does not arrive
        // in time the window name stays empty, which is why the tests assert that it is not empty
        // before they send any input; that assertion also prints the process's error output.
        if (process.WaitForOut("stats ", harness::kPatientSeconds))
            window = harness::FindWindow(X(), "recorder", harness::kPatientSeconds);
    }
    // Waits until `count` lines start with `prefix`.
    bool WaitLines(const std::string& prefix, size_t count, double seconds = harness::kPatientSeconds) {
        // The count is of all matching lines since the process started, not of new ones. A caller
        // that waits for something new must count first and add to that, or know the total: the
        // reset made at startup is the first, so the one after a resize is number 2. Only the
        // pauses are added up, so the real wait can be somewhat longer than `seconds`.
        for (double t = 0; t < seconds; t += 0.05) {
            if (harness::LinesStartingWith(process.Out(), prefix).size() >= count) return true;
            if (!process.Running()) break;
            harness::SleepSeconds(0.05);
        }
        // Looks once more after the loop, as the process may have written its last lines between
        // the count and the check that found it ended.
        return harness::LinesStartingWith(process.Out(), prefix).size() >= count;
    }
};

class FrameworkCore : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so without a server each test
    // reports this one message and starts no recorder.
    void SetUp() override { ASSERT_TRUE(X().Ok()) << "Xvfb did not start"; }
};

using Lines = std::vector<std::string>;

}  // namespace

TEST_F(FrameworkCore, StartThenEscapeClosesWithTheDeviceAliveUntilExit) {
    const std::string png = harness::TempPath("close.png");
    Running r({"-screenshot:" + png});
    ASSERT_FALSE(r.window.empty()) << r.process.Err();
    int w = 0, h = 0;
    ASSERT_TRUE(harness::GetWindowSize(X(), r.window, &w, &h));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    ASSERT_TRUE(harness::Key(X(), r.window, "Escape"));
    const harness::Result res = r.process.Wait(20);
    EXPECT_EQ(res.exitCode, 0) << res.err;
    // The order matters here: the winmain line comes before lost and destroyed, so on a normal
    // close the device outlives the message loop and goes only on the way out. When a handler
    // fails, lost and destroyed come before winmain instead.
    EXPECT_EQ(Life(res.out), (Lines{"created 640x480", "reset 640x480", "winmain", "lost", "destroyed"}));
    // The keyboard handler sees the key before the message handler.
    const size_t key = res.out.find("key vk=0x1b down=1 alt=0");
    // 0x0100 is WM_KEYDOWN and 0x1b is VK_ESCAPE. Both positions are asserted to exist before they
    // are compared, because npos is the largest size_t and a message line that never came would
    // otherwise pass as coming later than the key.
    const size_t msg = res.out.find("msg 0x0100 wp=0x1b");
    ASSERT_NE(key, std::string::npos) << res.out;
    ASSERT_NE(msg, std::string::npos) << res.out;
    EXPECT_LT(key, msg);
    EXPECT_NE(res.out.find("winmain exit=0 device=1"), std::string::npos);
    // The modify handler ran once, before the first device.
    EXPECT_EQ(harness::LinesStartingWith(res.out, "modify ").size(), 1u);
    EXPECT_LT(res.out.find("modify "), res.out.find("created "));
    EXPECT_NE(res.out.find("acceptable "), std::string::npos);
    // Without -quitafterframe the screenshot is the frame shown when the window closed.
    const harness::Image image = harness::ReadPng(png);
    EXPECT_EQ(image.width, 640);
    EXPECT_EQ(image.height, 480);
}

TEST_F(FrameworkCore, StatisticsAreRenewedAboutOnceASecond) {
    const auto start = std::chrono::steady_clock::now();
    Running r({});
    ASSERT_FALSE(r.window.empty()) << r.process.Err();
    // Two renewals after the first text, however slowly the frames come; then the
    // texts counted against the time this run has taken: slow frames give fewer.
    ASSERT_TRUE(r.WaitLines("stats ", 3)) << r.process.Out();
    harness::SleepSeconds(2.0);
    const Lines stats = harness::LinesStartingWith(r.process.Out(), "stats ");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The clock was started before the process, so `seconds` covers its launch as well and the
    // bound errs on the generous side. After 4.5 seconds, for example, up to 6 texts pass. A slow
    // machine can only lower the count, so load does not fail this check.
    EXPECT_LE(static_cast<double>(stats.size()), 2 + seconds) << "at most one new text a second";
    // Comparing the position with 0 makes this a test of how the line begins. The first text is
    // written before any rate has been measured and so shows 0.00; the second must show another
    // figure.
    EXPECT_EQ(stats[0].find("stats frame=\"0.00 fps (640x480), X8R8G8B8 (D24S8)\" device=\"HAL (hw vp): "), 0u)
        << stats[0];
    EXPECT_EQ(stats[1].find("stats frame=\"0.00 fps"), std::string::npos) << "a measured rate: " << stats[1];
    EXPECT_NE(stats[1].find(" fps (640x480), X8R8G8B8 (D24S8)\""), std::string::npos) << stats[1];
    // The window carries the program's icon.
    const harness::Result icon = 
        harness::Run("/usr/bin/xprop", {"-id", r.window, "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"}, X().ProgramEnv(), 20);
    // The property is a list of 32-bit numbers that begins with the icon's width and height, so
    // the first two values printed after the equals sign give its size. The pixels follow, 2304 of
    // them for 48x48, which is why the failure message is cut to 200 characters.
    EXPECT_NE(icon.out.find(" = 48, 48, "), std::string::npos) << icon.out.substr(0, 200);
}

TEST_F(FrameworkCore, ResizeResetsTheDevice) {
    Running r({});
    ASSERT_FALSE(r.window.empty()) << r.process.Err();
    ASSERT_TRUE(harness::WindowSize(X(), r.window, 800, 600));
    ASSERT_TRUE(r.WaitLines("reset ", 2)) << r.process.Out();
    ASSERT_TRUE(harness::Key(X(), r.window, "Escape"));
    const harness::Result res = r.process.Wait(20);
    EXPECT_EQ(res.exitCode, 0) << res.err;
    // The whole life is compared, so one resize must give exactly one lost and reset pair. A
    // second reset on the way to 800x600, or a new device in place of a reset, would fail here.
    EXPECT_EQ(Life(res.out), (Lines{"created 640x480", "reset 640x480", "lost", "reset 800x600", "winmain", "lost",
                                    "destroyed"}));
    // WM_SIZE packs the height into the high word of lParam and the width into the low word: 600
    // is 0x258 and 800 is 0x320, together 0x2580320. The wParam of 0 is SIZE_RESTORED.
    EXPECT_NE(res.out.find("msg 0x0005 wp=0x0 lp=0x2580320"), std::string::npos) << "WM_SIZE 800x600";
}

TEST_F(FrameworkCore, F3SwitchesToANewReferenceDeviceInTheSameWindow) {
    Running r({});
    ASSERT_FALSE(r.window.empty()) << r.process.Err();
    // The llvmpipe threads belong to Mesa's software rasteriser. They are counted before the
    // switch to compare with afterwards; with another GL driver there may be none, and the
    // comparison is then skipped.
    const int rasterisers = harness::ThreadsNamed(r.process.Pid(), "llvmpipe");
    ASSERT_TRUE(harness::Key(X(), r.window, "F3"));
    ASSERT_TRUE(r.WaitLines("stats ", 2)) << r.process.Out();
    EXPECT_EQ(harness::FindWindow(X(), "recorder", 5), r.window);
    // REF's rasteriser draws on the calling thread: no pool of rasteriser threads of
    // its own, whose fences a read-back could wait on for good.
    if (rasterisers > 0) {
        EXPECT_EQ(harness::ThreadsNamed(r.process.Pid(), "llvmpipe"), rasterisers);
    }
    ASSERT_TRUE(harness::Key(X(), r.window, "Escape"));
    const harness::Result res = r.process.Wait(20);
    EXPECT_EQ(res.exitCode, 0) << res.err;
    EXPECT_EQ(Life(res.out), (Lines{"created 640x480", "reset 640x480", "lost", "destroyed", "created 640x480",
                                    "reset 640x480", "winmain", "lost", "destroyed"}));
    // The type is the D3DDEVTYPE value: 1 for HAL, 2 for REF. The life list shows sizes only, so
    // the kind of device has to be looked for in the full output.
    EXPECT_NE(res.out.find("reset 640x480 type=2"), std::string::npos) << res.out;
    EXPECT_NE(res.out.find("device=\"REF ("), std::string::npos) << res.out;
}

// F3 keeps the window as it is: a resize that comes right behind the key, its message
// still queued when the new device is made, is not undone by the device change.
TEST_F(FrameworkCore, F3KeepsTheSizeTheWindowTakesMeanwhile) {
    Running r({}, {"REC_FRAMES=1"});
    ASSERT_FALSE(r.window.empty()) << r.process.Err();
    for (int k = 0; k < 6; ++k) {
        const std::string width = std::to_string(660 + 20 * k);
        // Counted before the keys are sent, as the lines add up over all the rounds. Each round
        // presses F3 twice and so waits for two more devices: in the first round one line is there
        // already and the wait is for three. The width is new in each round (660, 680, up to 760),
        // so the resize is a real change every time.
        const size_t created = harness::LinesStartingWith(r.process.Out(), "created ").size();
        // One xdotool run: while the program makes the first new device, the second key
        // and the resize reach it together, the key first.
        ASSERT_TRUE(harness::Xdo(X(), {"windowfocus", "--sync", r.window, "key", "F3", "key", "F3", "windowsize",
                                       r.window, width, "500"}));
        ASSERT_TRUE(r.WaitLines("created ", created + 2, 60)) << r.process.Out();
        // Frames come only once every queued message has been handled.
        const size_t frames = harness::LinesStartingWith(r.process.Out(), "render").size();
        ASSERT_TRUE(r.WaitLines("render", frames + 3, 60)) << r.process.Out();
        int w = 0, h = 0;
        ASSERT_TRUE(harness::GetWindowSize(X(), r.window, &w, &h));
        EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), width + "x500") << "toggle " << k + 1;
    }
    ASSERT_TRUE(harness::Key(X(), r.window, "Escape"));
    const harness::Result res = r.process.Wait(20);
    EXPECT_EQ(res.exitCode, 0) << res.err;
}

TEST_F(FrameworkCore, AltEnterTogglesFullScreenByResets) {
    Running r({});
    ASSERT_FALSE(r.window.empty()) << r.process.Err();
    std::string before;
    // The shell form of the geometry lists position and size as text, so comparing the two strings
    // later checks both at once.
    ASSERT_TRUE(harness::Xdo(X(), {"getwindowgeometry", "--shell", r.window}, &before));
    ASSERT_TRUE(harness::Key(X(), r.window, "alt+Return"));
    ASSERT_TRUE(r.WaitLines("reset ", 2)) << r.process.Out();
    // The window covers the screen (there is no window manager to do it here).
    int w = 0, h = 0;
    ASSERT_TRUE(harness::GetWindowSize(X(), r.window, &w, &h));
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 1024);
    ASSERT_TRUE(harness::Key(X(), r.window, "alt+Return"));
    ASSERT_TRUE(r.WaitLines("reset ", 3)) << r.process.Out();
    std::string after;
    ASSERT_TRUE(harness::Xdo(X(), {"getwindowgeometry", "--shell", r.window}, &after));
    EXPECT_EQ(after, before) << "back in its place at its size";
    ASSERT_TRUE(harness::Key(X(), r.window, "Escape"));
    const harness::Result res = r.process.Wait(20);
    EXPECT_EQ(res.exitCode, 0) << res.err;
    // Going to full screen and back takes one lost and reset pair each way on the same device;
    // there is no destroyed line until the program exits. The second reset returns to 640x480, the
    // size the window had before.
    EXPECT_EQ(Life(res.out), (Lines{"created 640x480", "reset 640x480", "lost", "reset 1280x1024", "lost",
                                    "reset 640x480", "winmain", "lost", "destroyed"}));
    EXPECT_NE(res.out.find("reset 1280x1024 type=1 windowed=0"), std::string::npos) << res.out;
    EXPECT_NE(res.out.find("msg 0x0104 wp=0xd"), std::string::npos) << "WM_SYSKEYDOWN for Alt+Enter";
}

TEST_F(FrameworkCore, MinimizedWindowNeitherResetsNorRenders) {
    Running r({}, {"REC_FRAMES=1"});
    ASSERT_FALSE(r.window.empty()) << r.process.Err();
    ASSERT_TRUE(harness::SetMinimized(X(), r.window, true));
    // The space at the end of the prefix closes the number, so only a wParam of exactly 0x1
    // matches and not one such as 0x10.
    ASSERT_TRUE(r.WaitLines("msg 0x0005 wp=0x1 ", 1)) << "WM_SIZE, SIZE_MINIMIZED";
    // A frame already under way when the message arrives may still be written out. The pause lets
    // it finish before the count is taken, since the check half a second later asks for exactly
    // the same number.
    harness::SleepSeconds(0.2);
    const size_t frames = harness::LinesStartingWith(r.process.Out(), "render").size();
    harness::SleepSeconds(0.5);
    EXPECT_EQ(harness::LinesStartingWith(r.process.Out(), "render").size(), frames) << "no frames while minimized";
    ASSERT_TRUE(harness::SetMinimized(X(), r.window, false));
    ASSERT_TRUE(r.WaitLines("render", frames + 5)) << "frames again once restored";
    ASSERT_TRUE(harness::Key(X(), r.window, "Escape"));
    const harness::Result res = r.process.Wait(20);
    EXPECT_EQ(res.exitCode, 0) << res.err;
    // Minimizing and restoring both go by without a lost or a reset line: the list is the same as
    // for a run that is simply started and closed.
    EXPECT_EQ(Life(res.out), (Lines{"created 640x480", "reset 640x480", "winmain", "lost", "destroyed"}));
}

TEST_F(FrameworkCore, SettingsDialogTakesInputAndFramesWhileShown) {
    Running r({}, {"REC_FRAMES=1"});
    ASSERT_FALSE(r.window.empty()) << r.process.Err();
    ASSERT_TRUE(harness::Key(X(), r.window, "F2"));
    ASSERT_TRUE(r.WaitLines("msg 0x0100 wp=0x71", 1)) << r.process.Out();
    // The key-down line (0x71 is VK_F2) shows only that the key has arrived. The pause gives the
    // dialog time to open and the application's frames time to stop before the first of the two
    // snapshots is taken.
    harness::SleepSeconds(0.3);
    const std::string before = r.process.Out();
    ASSERT_TRUE(harness::Key(X(), r.window, "F5"));
    harness::SleepSeconds(0.5);
    const std::string after = r.process.Out();
    EXPECT_EQ(harness::LinesStartingWith(after, "render").size(), harness::LinesStartingWith(before, "render").size());
    // The recorder reports a key in two places: the keyboard handler writes "vk=" and the message
    // handler "wp=". Both are searched for 0x74, VK_F5, so the key must have reached neither.
    EXPECT_EQ(after.find("vk=0x74"), std::string::npos) << "F5 went to the settings dialog alone";
    EXPECT_EQ(after.find("wp=0x74"), std::string::npos);
    // Esc hides the dialog (it does not close the window) and the frames come back.
    const size_t frames = harness::LinesStartingWith(after, "render").size();
    ASSERT_TRUE(harness::Key(X(), r.window, "Escape"));
    ASSERT_TRUE(r.WaitLines("render", frames + 5)) << r.process.Out();
    EXPECT_TRUE(r.process.Running());
    // Only the press is checked. It hides the dialog, so the release that follows may find no
    // dialog there and reach the application's handler.
    EXPECT_EQ(r.process.Out().find("key vk=0x1b down=1"), std::string::npos) << "the dialog took the Esc press";
}

TEST_F(FrameworkCore, FailingResetOfTheLiveDeviceCallsLostAtOnce) {
    Running r({}, {"REC_FAIL_RESET=fail", "REC_FAIL_RESET_AT=2"});
    ASSERT_FALSE(r.window.empty()) << r.process.Err();
    ASSERT_TRUE(harness::WindowSize(X(), r.window, 700, 500));
    const harness::Result res = r.process.Wait(20);
    EXPECT_EQ(res.exitCode, 9) << res.err;
    EXPECT_NE(res.err.find(kResetText), std::string::npos) << res.err;
    // The first lost belongs to the resize and comes before the Reset; the handler then fails on
    // its second call, the first having been let through at startup. Two more lost lines follow,
    // one at once and one as the device is torn down. A reset that fails at startup, in the table
    // further down, shows just one lost after it.
    EXPECT_EQ(Life(res.out), (Lines{"created 640x480", "reset 640x480", "lost", "reset 700x500", "lost", "lost",
                                    "destroyed", "winmain"}));
}

TEST_F(FrameworkCore, KeyRepeatArrivesAsRepeatedKeyDowns) {
    Running r({});
    ASSERT_FALSE(r.window.empty()) << r.process.Err();
    ASSERT_TRUE(harness::KeyDown(X(), r.window, "F5"));
    // Held long enough for the X server's auto-repeat to set in; at least three key-downs are
    // needed below, the first press and two repeats.
    harness::SleepSeconds(1.5);
    ASSERT_TRUE(harness::KeyUp(X(), r.window, "F5"));
    ASSERT_TRUE(r.WaitLines("msg 0x0101 wp=0x74", 1)) << r.process.Out();
    const std::string out = r.process.Out();
    const Lines downs = harness::LinesStartingWith(out, "msg 0x0100 wp=0x74 ");
    ASSERT_GE(downs.size(), 3u) << out;
    // Bit 30 of a key message's lParam says that the key was already down. It puts a 4 at the
    // front of the eight hex digits, so a repeat reads 0x4 and more, and the first press must not.
    EXPECT_EQ(downs[0].find(" lp=0x4"), std::string::npos) << "the first press is no repeat: " << downs[0];
    for (size_t i = 1; i < downs.size(); ++i) EXPECT_NE(downs[i].find(" lp=0x4"), std::string::npos) << downs[i];
    EXPECT_EQ(harness::LinesStartingWith(out, "key vk=0x74 down=1 alt=0").size(), downs.size());
    // X by default reports auto-repeat as pairs of release and press. A single key-up line shows
    // that the releases in between are not passed on and only the real one is.
    EXPECT_EQ(harness::LinesStartingWith(out, "key vk=0x74 down=0 alt=0").size(), 1u);
}

TEST_F(FrameworkCore, AltSetsBit29AndSystemKeyMessages) {
    Running r({});
    ASSERT_FALSE(r.window.empty()) << r.process.Err();
    ASSERT_TRUE(harness::Key(X(), r.window, "alt+F5"));
    ASSERT_TRUE(r.WaitLines("key vk=0x74 down=0", 1)) << r.process.Out();
    const std::string out = r.process.Out();
    const Lines sysDown = harness::LinesStartingWith(out, "msg 0x0104 wp=0x74 ");
    ASSERT_EQ(sysDown.size(), 1u) << out;
    // Bit 29 of lParam is set while Alt is held, which makes the value begin with 0x2. Message
    // 0x0104 is WM_SYSKEYDOWN, and the plain WM_KEYDOWN for the same key must be missing
    // altogether.
    EXPECT_NE(sysDown[0].find(" lp=0x2"), std::string::npos) << sysDown[0];
    EXPECT_EQ(harness::LinesStartingWith(out, "key vk=0x74 down=1 alt=1").size(), 1u) << out;
    EXPECT_EQ(harness::LinesStartingWith(out, "msg 0x0100 wp=0x74").size(), 0u);
    // Without Alt: a plain key-down, then the character it types.
    ASSERT_TRUE(harness::Key(X(), r.window, "a"));
    // 0x0102 is WM_CHAR and carries the character typed, 0x61 for a small a. The key-down before
    // it carries the virtual key, which for letters is the code of the capital, 0x41.
    ASSERT_TRUE(r.WaitLines("msg 0x0102 wp=0x61", 1)) << r.process.Out();
    EXPECT_NE(r.process.Out().find("msg 0x0100 wp=0x41 lp=0x"), std::string::npos);
}

TEST_F(FrameworkCore, AClaimedMessageSkipsTheHotKeys) {
    // Key-downs are claimed: Esc, F3 and F2 do nothing. Alt+Enter comes as a system
    // key-down, not claimed, and still works: the hot keys were reached for it.
    Running r({}, {"REC_CLAIM=0x0100", "REC_FRAMES=1"});
    ASSERT_FALSE(r.window.empty()) << r.process.Err();
    for (const char* key : {"Escape", "F3", "F2"}) ASSERT_TRUE(harness::Key(X(), r.window, key)) << key;
    // The release of F2 is the last event of the three keys, so once its line is there the other
    // presses have been handled too, and the checks below do not run ahead of the input.
    ASSERT_TRUE(r.WaitLines("msg 0x0101 wp=0x71", 1)) << r.process.Out();  // F2 released
    const size_t frames = harness::LinesStartingWith(r.process.Out(), "render").size();
    ASSERT_TRUE(r.WaitLines("render", frames + 5)) << "frames go on: no settings dialog took over";
    EXPECT_TRUE(r.process.Running()) << "Esc was claimed by the message handler";
    EXPECT_EQ(Life(r.process.Out()), (Lines{"created 640x480", "reset 640x480"})) << "F3 made no new device";
    ASSERT_TRUE(harness::Key(X(), r.window, "alt+Return"));
    ASSERT_TRUE(r.WaitLines("reset 1280x1024", 1)) << r.process.Out();
}

TEST_F(FrameworkCore, MouseMessagesCarryButtonsAndClientPositions) {
    Running r({});
    ASSERT_FALSE(r.window.empty()) << r.process.Err();
    ASSERT_TRUE(harness::Click(X(), r.window, 100, 50, 1));
    ASSERT_TRUE(harness::Click(X(), r.window, 30, 40, 3));
    ASSERT_TRUE(harness::Click(X(), r.window, 30, 40, 5));  // wheel down
    // Button 5 is how X reports a wheel step down. Waiting for its message means the earlier
    // clicks have been handled before the double click is sent, which is made of two clicks 60 ms
    // apart at the place where the pointer was left, (30, 40).
    ASSERT_TRUE(r.WaitLines("msg 0x020a", 1)) << r.process.Out();
    ASSERT_TRUE(harness::Xdo(X(), {"click", "--repeat", "2", "--delay", "60", "1"}));
    ASSERT_TRUE(r.WaitLines("msg 0x0203 wp=0x1 lp=0x28001e", 1)) << "double click: " << r.process.Out();
    const std::string out = r.process.Out();
    // Mouse positions are packed with y in the high word and x in the low word: (100, 50) is 0x32
    // and 0x64, hence 0x320064, and (30, 40) is 0x28001e. The wParam holds the buttons still down,
    // so it is 1 on the left press and 0 on its release.
    EXPECT_NE(out.find("msg 0x0201 wp=0x1 lp=0x320064"), std::string::npos) << out;
    EXPECT_NE(out.find("msg 0x0202 wp=0x0 lp=0x320064"), std::string::npos) << out;
    EXPECT_NE(out.find("msg 0x0204 wp=0x2 lp=0x28001e"), std::string::npos) << out;
    // The wheel delta is the signed high word of wParam: 0xff88 is 65416, and less 65536 that is
    // -120, one step towards the user.
    EXPECT_NE(out.find("msg 0x020a wp=0xff880000 lp=0x28001e"), std::string::npos) << "delta -120: " << out;
}

TEST_F(FrameworkCore, HandlerFailuresEndTheRunWithTheirCodes) {
    // The life lists show how far each run gets. A failing created handler leaves no reset line,
    // and either failing handler has the device taken down before the winmain line. Missing media
    // gives 4 from both handlers, so there the kind of failure decides the code and not the place.
    // A leak shows only once the device goes, so its life is that of a normal run and just the
    // exit code and text differ.
    const struct {
        harness::Env env;
        int code;
        const char* text;
        Lines life;
    } cases[] = {
        {{"REC_FAIL_CREATED=fail"}, 8, kCreatedText, {"created 640x480", "lost", "destroyed", "winmain"}},
        {{"REC_FAIL_RESET=fail"}, 9, kResetText, {"created 640x480", "reset 640x480", "lost", "destroyed", "winmain"}},
        {{"REC_FAIL_CREATED=media"}, 4, kMediaText, {"created 640x480", "lost", "destroyed", "winmain"}},
        {{"REC_FAIL_RESET=media"}, 4, kMediaText, {"created 640x480", "reset 640x480", "lost", "destroyed", "winmain"}},
        {{"REC_LEAK=1"}, 5, kRefCountText, {"created 640x480", "reset 640x480", "winmain", "lost", "destroyed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env[0]);
        // Each failure must give the same code, text and order of calls with a real window and
        // off-screen.
        for (const bool headless : {false, true}) {
            SCOPED_TRACE(headless ? "off-screen" : "Xvfb");
            const harness::Env env = headless ? harness::HeadlessEnv(c.env) : X().ProgramEnv(c.env);
            const harness::Result res = harness::Run(kRecorder, Args({"-quitafterframe:3"}), env, 30);
            EXPECT_EQ(res.exitCode, c.code) << res.err;
            EXPECT_NE(res.err.find(c.text), std::string::npos) << res.err;
            EXPECT_EQ(Life(res.out), c.life);
        }
    }
}

TEST_F(FrameworkCore, BadCommandLinesAreRejected) {
    // The rows cover zero, text that is no number, a number too large for 32 bits (99999999999 is
    // above 4294967295), an adapter index out of range, a negative count and an unknown name. The
    // error text has to name the kind of mistake, as they all share exit code 1.
    const struct {
        std::vector<std::string> args;
        const char* text;
    } cases[] = {
        {{"-width:0"}, "bad size"},
        {{"-height:abc"}, "bad size"},
        {{"-width:99999999999"}, "bad size"},
        {{"-adapter:7"}, "adapter 7 does not exist"},
        {{"-quitafterframe:-1"}, "bad frame count"},
        {{"-constantframetime:x"}, "bad frame time"},
        {{"-frobnicate"}, "unknown option"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const harness::Result res = harness::Run(kRecorder, Args(c.args), harness::HeadlessEnv(), 30);
        EXPECT_EQ(res.exitCode, 1) << res.err;
        EXPECT_NE(res.err.find(c.text), std::string::npos) << res.err;
        EXPECT_EQ(res.out.find("created"), std::string::npos) << "no device for a bad command line";
    }
}

TEST_F(FrameworkCore, HelpAndVersionPrintAndExitZero) {
    const struct {
        const char* arg;
        const char* text;
    } cases[] = {
        {"-help", "-quitafterframe:N"}, {"--help", "-screenshot:FILE"}, {"-h", "Keys:\n"},
        {"-?", "Exit codes:\n"},       {"--version", "testapp_recorder 1."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        const harness::Result res = harness::Run(kRecorder, {c.arg}, harness::HeadlessEnv(), 30);
        EXPECT_EQ(res.exitCode, 0) << res.err;
        EXPECT_NE(res.out.find(c.text), std::string::npos) << res.out;
        // The modify line is written before the first device is made, so its absence rules out
        // even the first step towards one. These options are passed alone, without the one that
        // Args adds.
        EXPECT_EQ(res.out.find("modify "), std::string::npos) << "no device for " << c.arg;
    }
}

TEST_F(FrameworkCore, CommandLineOverridesWhatWinMainPasses) {
    // WinMain asks for full screen 320x240 at (10, 10); the command line says otherwise.
    Running r({"-windowed", "-width:400", "-height:300", "-startx:100", "-starty:50"},
              {"REC_CREATE=0,0,320,240", "REC_WINDOW=10,10"});
    ASSERT_FALSE(r.window.empty()) << r.process.Err();
    std::string geometry;
    ASSERT_TRUE(harness::Xdo(X(), {"getwindowgeometry", "--shell", r.window}, &geometry));
    // The line break closes the number, so a position such as 1000 would not pass for 100.
    EXPECT_NE(geometry.find("X=100\n"), std::string::npos) << geometry;
    EXPECT_NE(geometry.find("Y=50\n"), std::string::npos) << geometry;
    EXPECT_NE(r.process.Out().find("reset 400x300 type=1 windowed=1"), std::string::npos) << r.process.Out();
}

TEST_F(FrameworkCore, ForcedDeviceOptionsAndTheModifyHandler) {
    const struct {
        std::vector<std::string> args;
        harness::Env env;
        // The recorder writes its modify line before it applies its own change: in the last row it
        // sees the forced 0x20 (software vertex processing) and the device then gets 0x40
        // (hardware). The two columns differ only where the handler changes something.
        const char* modify;  // what the modify handler saw
        const char* reset;   // what the device got
    } cases[] = {
        {{"-forceref"}, {}, "type=2", "type=2"},
        {{"-fullscreen"}, {}, "windowed=0 size=1280x1024", "reset 1280x1024 type=1 windowed=0"},
        {{"-forceswvp"}, {}, "flags=0x20", "flags=0x20"},
        // The application's handler has the last word over forced vertex processing.
        {{"-forceswvp"}, {"REC_MODIFY_FLAGS=0x40"}, "flags=0x20", "flags=0x40"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        // Only the first argument of a row is passed on, so a row holds one option. The run uses
        // the X server because the full-screen row expects that server's size, 1280x1024.
        const harness::Result res = harness::Run(kRecorder, Args({"-quitafterframe:2", c.args[0]}),
                                                 X().ProgramEnv(c.env), 30);
        EXPECT_EQ(res.exitCode, 0) << res.err;
        const Lines modify = harness::LinesStartingWith(res.out, "modify ");
        ASSERT_EQ(modify.size(), 1u) << res.out;
        EXPECT_NE(modify[0].find(c.modify), std::string::npos) << modify[0];
        const Lines reset = harness::LinesStartingWith(res.out, "reset ");
        ASSERT_FALSE(reset.empty()) << res.out;
        EXPECT_NE(reset[0].find(c.reset), std::string::npos) << reset[0];
    }
}

TEST_F(FrameworkCore, ConstantFrameTimeDrivesTheClockOffScreen) {
    const harness::Result res =
        harness::Run(kRecorder, Args({"-constantframetime:0.25", "-quitafterframe:4"}),
                     harness::HeadlessEnv({"REC_FRAMES=1"}), 30);
    EXPECT_EQ(res.exitCode, 0) << res.err;
    // The clock has already moved by one step when the first frame is handled, so the times run
    // from 0.25 to 1.00 and not from 0. The sums can be compared as text because 0.25 is exact in
    // binary and gathers no rounding error.
    EXPECT_EQ(harness::LinesStartingWith(res.out, "move "),
              (Lines{"move time=0.250000 elapsed=0.250000", "move time=0.500000 elapsed=0.250000",
                     "move time=0.750000 elapsed=0.250000", "move time=1.000000 elapsed=0.250000"}));
    EXPECT_EQ(harness::LinesStartingWith(res.out, "render").size(), 4u);
}

namespace {

// The frame's colour at the centre and the red band at the top left, as in the recorder.
void ExpectRecorderFrame(const harness::Image& image, int width, int height, const unsigned char (&rgb)[3]) {
    // A failed ASSERT leaves only this function, and the calling test goes on. It must come first
    // all the same, since the pixels below may be read only from an image of the right size.
    ASSERT_TRUE(image.Ok());
    ASSERT_EQ(image.width, width);
    ASSERT_EQ(image.height, height);
    const unsigned char* centre = image.Pixel(width / 2, height / 2);
    EXPECT_EQ(centre[0], rgb[0]);
    EXPECT_EQ(centre[1], rgb[1]);
    EXPECT_EQ(centre[2], rgb[2]);
    const unsigned char* band = image.Pixel(2, 2);
    EXPECT_EQ(band[0], 200) << "the band is at the top";
    EXPECT_EQ(band[2], 0);
    // Three rows above the bottom the background colour must show. Together with the band at the
    // top this fails for a picture that is upside down, which the centre pixel alone would not
    // reveal.
    const unsigned char* below = image.Pixel(2, height - 3);
    EXPECT_EQ(below[0], rgb[0]);
    EXPECT_EQ(below[1], rgb[1]);
}

// The recorder clears to green on HAL and to blue on REF, so the colour in a picture tells which
// kind of device drew it. The table of screenshot cases repeats the same values.
const unsigned char kHalColour[3] = {0, 160, 0};
const unsigned char kRefColour[3] = {0, 0, 200};

bool Same(const unsigned char* p, const unsigned char (&rgb)[3]) {
    return p[0] == rgb[0] && p[1] == rgb[1] && p[2] == rgb[2];
}

// The window's picture once it shows the expected frame, or the last one taken:
// frames arrive a little after the events that change them, and the X server may
// be caught half way through drawing one into a window it has just resized.
harness::Image CaptureWhen(const std::string& window, int width, int height, const unsigned char (&rgb)[3]) {
    const unsigned char red[3] = {200, 0, 0};
    harness::Image image;
    // Up to 50 tries with pauses of 0.2 seconds, so about ten seconds at least before it gives up.
    // It then returns the last picture as it is, and ExpectRecorderFrame reports what is wrong
    // with it.
    for (int attempt = 0; attempt < 50; ++attempt) {
        image = harness::CaptureWindow(X(), window);
        // The size is compared before any pixel is read, and the order has to stay so: while a
        // window grows from 320x200 to 400x300, an old picture has no row 297 to look at.
        if (image.Ok() && image.width == width && image.height == height &&
            Same(image.Pixel(width / 2, height / 2), rgb) && Same(image.Pixel(2, 2), red) &&
            Same(image.Pixel(2, height - 3), rgb))
            break;
        harness::SleepSeconds(0.2);
    }
    return image;
}

}  // namespace

TEST_F(FrameworkCore, TheWindowShowsTheFramesOfEitherDevice) {
    Running r({"-width:320", "-height:200"});
    ASSERT_FALSE(r.window.empty()) << r.process.Err();
    ExpectRecorderFrame(CaptureWhen(r.window, 320, 200, kHalColour), 320, 200, kHalColour);
    ASSERT_TRUE(harness::Key(X(), r.window, "F3"));
    ExpectRecorderFrame(CaptureWhen(r.window, 320, 200, kRefColour), 320, 200, kRefColour);
    // Resized, the reference device's frames still fill the window.
    ASSERT_TRUE(harness::WindowSize(X(), r.window, 400, 300));
    ExpectRecorderFrame(CaptureWhen(r.window, 400, 300, kRefColour), 400, 300, kRefColour);
}

TEST_F(FrameworkCore, ScreenshotHoldsTheLastFrameOfEitherDevice) {
    // Off-screen without any GL for windows, the window keeps no context and the
    // device renders in its own.
    const harness::Env noWindowGL{"SDL_VIDEO_EGL_DRIVER=/nonexistent/libEGL.so.1",
                                  "SDL_VIDEO_GL_DRIVER=/nonexistent/libGL.so.1"};
    const struct {
        const char* device;
        bool headless;
        harness::Env extra;
        unsigned char rgb[3];
    } cases[] = {
        {"-forcehal", false, {}, {0, 160, 0}},
        {"-forceref", false, {}, {0, 0, 200}},
        {"-forcehal", true, {}, {0, 160, 0}},
        {"-forceref", true, {}, {0, 0, 200}},
        {"-forcehal", true, noWindowGL, {0, 160, 0}},
        {"-forceref", true, noWindowGL, {0, 0, 200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.device) + (c.headless ? " off-screen" : " Xvfb") +
                     (c.extra.empty() ? "" : " without window GL"));
        const std::string png = harness::TempPath("shot.png");
        const harness::Env env = c.headless ? harness::HeadlessEnv(c.extra) : X().ProgramEnv(c.extra);
        const harness::Result res =
            harness::Run(kRecorder, Args({c.device, "-width:320", "-height:200", "-quitafterframe:3",
                                          "-screenshot:" + png}),
                         env, 30);
        EXPECT_EQ(res.exitCode, 0) << res.err;
        ExpectRecorderFrame(harness::ReadPng(png), 320, 200, c.rgb);
    }
    // Places a screenshot cannot go: a missing folder, a folder, a pipe (which must not block).
    const std::string fifo = harness::TempPath("pipe.png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Nothing opens the pipe for reading, so an ordinary open for writing would wait without end.
    // All three places must give exit code 10 and the path in the message.
    for (const std::string& path : {std::string("/nonexistent/x.png"), std::string(SOFTSHADOW_BUILD_DIR), fifo}) {
        const harness::Result bad =
            harness::Run(kRecorder, Args({"-quitafterframe:1", "-screenshot:" + path}), harness::HeadlessEnv(), 30);
        EXPECT_EQ(bad.exitCode, 10) << path << ": " << bad.err;
        EXPECT_NE(bad.err.find("Could not write the screenshot \"" + path + "\""), std::string::npos) << bad.err;
    }
}

// Device loss staged by the device's own fault switch (the Nth Present reports it):
// the framework waits, then runs lost and reset; a GL context reset makes it replace
// the device. Every run still ends cleanly, with no references left behind.
TEST_F(FrameworkCore, LostDevicesAreResetInTheHandlersOrder) {
    struct Case {
        const char* what;
        harness::Env env;
        Lines life;
    };
    // The run goes on to frame 8 while the faults come at the third or fourth Present, so each
    // case also has to draw on after it has recovered. A plain loss adds one lost and reset pair
    // for each fault and keeps the device; only the context reset shows destroyed and a second
    // created.
    const Case cases[] = {
        {"lost once", {"SOFTSHADOW_DEVICE_FAULTS=lost@3"},
         {"created 640x480", "reset 640x480", "lost", "reset 640x480", "winmain", "lost", "destroyed"}},
        {"lost twice in a row", {"SOFTSHADOW_DEVICE_FAULTS=lost@3,lost@4"},
         {"created 640x480", "reset 640x480", "lost", "reset 640x480", "lost", "reset 640x480", "winmain", "lost",
          "destroyed"}},
        // Lost before the Reset that fails, and again as the failed device goes (as
        // after any failed reset), then a new device.
        {"GL context reset", {"SOFTSHADOW_DEVICE_FAULTS=reset@3"},
         {"created 640x480", "reset 640x480", "lost", "lost", "destroyed", "created 640x480", "reset 640x480",
          "winmain", "lost", "destroyed"}},
        {"lost while the settings dialog shows", {"SOFTSHADOW_DEVICE_FAULTS=lost@4", "REC_SETTINGS_AT=2"},
         {"created 640x480", "reset 640x480", "lost", "reset 640x480", "winmain", "lost", "destroyed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const harness::Result res =
            harness::Run(kRecorder, Args({"-quitafterframe:8", "-constantframetime"}), X().ProgramEnv(c.env));
        EXPECT_EQ(res.exitCode, 0) << res.err;
        EXPECT_EQ(Life(res.out), c.life) << res.out;
        EXPECT_NE(res.err.find("d3d9: device lost"), std::string::npos) << res.err;
        EXPECT_EQ(res.err.find(kRefCountText), std::string::npos) << res.err;
        EXPECT_EQ(res.err.find("GL error"), std::string::npos) << res.err;
    }
}

TEST_F(FrameworkCore, ALossWhileTheSettingsDialogShowsKeepsItShown) {
    const harness::Result res =
        harness::Run(kRecorder, Args({"-quitafterframe:8", "-constantframetime"}),
                     X().ProgramEnv({"SOFTSHADOW_DEVICE_FAULTS=lost@4", "REC_SETTINGS_AT=2", "REC_FRAMES=1"}));
    EXPECT_EQ(res.exitCode, 0) << res.err;
    const Lines lost = harness::LinesStartingWith(res.out, "lost");
    // Two lost lines are expected, one from the staged fault and one from the normal shutdown. The
    // raw lines are read here because Life drops everything after the word, and with it the
    // settings flag.
    ASSERT_EQ(lost.size(), 2u) << res.out;
    EXPECT_EQ(lost[0], "lost settings=1") << "the loss came while the dialog showed";
    // Frames of the application stop while the dialog shows, before the loss and after the reset.
    EXPECT_EQ(harness::LinesStartingWith(res.out, "render").size(), 2u) << res.out;
}
