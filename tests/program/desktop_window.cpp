// The window on a desktop: under a real window manager (openbox on a private Xvfb),
// full-screen round trips, an oversized window, the frames shown while the mode
// changes, the settings dialog's window sizes, the statistics after a pause and the
// window's class. Input is real (xdotool), geometry is the X server's (xwininfo,
// xprop), pixels are the server's copy of the window (ImageMagick's import).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_harness.h"

namespace {

const char* const kMain = SOFTSHADOW_MAIN_EXE;
const char* const kRecorder = SOFTSHADOW_RECORDER_EXE;
const int kScreenW = 1600, kScreenH = 1200;

harness::Xvfb& X() {
    static std::unique_ptr<harness::Xvfb> x(new harness::Xvfb(kScreenW, kScreenH, true));
    return *x;
}

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};
std::ostream& operator<<(std::ostream& out, const Rect& r) {
    return out << r.w << "x" << r.h << " at (" << r.x << ", " << r.y << ")";
}

Rect Geometry(const std::string& window) {
    Rect r;
    harness::GetWindowPosition(X(), window, &r.x, &r.y);
    harness::GetWindowSize(X(), window, &r.w, &r.h);
    return r;
}

// Waits until the window has this size and has not moved for a moment.
Rect Settle(const std::string& window, int w, int h, double seconds = harness::kPatientSeconds) {
    Rect last = Geometry(window);
    int still = 0;
    for (double t = 0; t < seconds; t += 0.1) {
        harness::SleepSeconds(0.1);
        const Rect now = Geometry(window);
        still = (now == last && now.w == w && now.h == h) ? still + 1 : 0;
        last = now;
        if (still >= 5) break;
    }
    return last;
}

// A program in a window of the shared desktop.
struct Running {
    harness::Process process;
    std::string window;
    // Found, its first frame presented (the HUD is placed and takes clicks).
    Running(const char* exe, const char* title, const std::vector<std::string>& args, harness::Env env = {})
        : process(exe, Args(args), X().ProgramEnv(WithFirstFrame(std::move(env)))) {
        window = harness::FindWindow(X(), title, harness::kPatientSeconds);
        EXPECT_TRUE(process.WaitForFirstFrame()) << process.Err();
    }
    static harness::Env WithFirstFrame(harness::Env env) {
        env.push_back(harness::FirstFrameEnv());
        return env;
    }
    static std::vector<std::string> Args(std::vector<std::string> more) {
        more.insert(more.begin(), "-noerrormsgboxes");
        return more;
    }
    harness::Result Quit() {
        harness::Key(X(), window, "Escape");
        return process.Wait(harness::kPatientSeconds);
    }
};

class DesktopWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(X().Ok()) << "Xvfb with openbox did not start";
        ASSERT_EQ(access("/usr/bin/xwininfo", X_OK), 0);
    }
};

// The HUD's "Toggle full screen" button in a back buffer this wide.
void ClickFullScreenButton(const Running& p, int width) {
    ASSERT_TRUE(harness::Click(X(), p.window, width - 170 + 35 + 60, 10 + 11));
}

}  // namespace

TEST_F(DesktopWindow, FullScreenRoundTripsPutTheWindowBackToThePixel) {
    Running p(kMain, "main", {});
    ASSERT_FALSE(p.window.empty()) << p.process.Err();
    const Rect start = Settle(p.window, 640, 480);
    ASSERT_EQ(start.w, 640);
    // By key, by button, and by key in and button out.
    const struct {
        bool keyIn, keyOut;
    } rounds[] = {{true, true}, {false, false}, {true, false}};
    for (const auto& round : rounds) {
        SCOPED_TRACE(std::string(round.keyIn ? "key" : "button") + " in, " + (round.keyOut ? "key" : "button") + " out");
        harness::SleepSeconds(1.0);  // the HUD is up and takes clicks
        if (round.keyIn) {
            ASSERT_TRUE(harness::Key(X(), p.window, "alt+Return"));
        } else {
            ClickFullScreenButton(p, 640);
        }
        const Rect full = Settle(p.window, kScreenW, kScreenH);
        EXPECT_EQ(full, (Rect{0, 0, kScreenW, kScreenH}));
        harness::SleepSeconds(1.0);
        if (round.keyOut) {
            ASSERT_TRUE(harness::Key(X(), p.window, "alt+Return"));
        } else {
            ClickFullScreenButton(p, kScreenW);
        }
        EXPECT_EQ(Settle(p.window, 640, 480), start);
    }
    const harness::Result r = p.Quit();
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(DesktopWindow, OversizedWindowKeepsItsTitleBarOnScreen) {
    Running p(kMain, "main", {"-width:1920", "-height:1440"});
    ASSERT_FALSE(p.window.empty()) << p.process.Err();
    const Rect r = Settle(p.window, 1920, 1440);
    EXPECT_EQ(r.w, 1920);
    int left = 0, right = 0, top = 0, bottom = 0;
    ASSERT_TRUE(harness::GetFrameExtents(X(), p.window, &left, &right, &top, &bottom));
    EXPECT_GT(top, 0) << "openbox draws a title bar";
    EXPECT_GE(r.x - left, 0) << "frame's left edge on screen: " << r;
    EXPECT_GE(r.y - top, 0) << "title bar on screen: " << r;
    EXPECT_LT(r.y - top, 10) << "and at the top, since the window cannot fit: " << r;
    const harness::Result res = p.Quit();
    EXPECT_EQ(res.exitCode, 0) << res.err;
}

namespace {

// What a capture of the recorder's window shows. Its frames are green with a red
// band over the top-left quarter (half the width, a quarter of the height).
enum class Shown { kBlack, kWholeFrame, kOther };

bool Near(const unsigned char* p, int r, int g, int b) {
    return std::abs(p[0] - r) < 40 && std::abs(p[1] - g) < 40 && std::abs(p[2] - b) < 40;
}

Shown Classify(const harness::Image& img) {
    const int w = img.width, h = img.height;
    const int xs[] = {w / 8, w / 4, 3 * w / 8, 5 * w / 8, 3 * w / 4, 7 * w / 8};
    const int ys[] = {h / 16, h / 8, 3 * h / 16, 5 * h / 16, h / 2, 3 * h / 4, 15 * h / 16};
    bool black = true, whole = true;
    for (int y : ys)
        for (int x : xs) {
            const unsigned char* p = img.Pixel(x, y);
            black = black && Near(p, 0, 0, 0);
            const bool inBand = x < w / 2 && y < h / 4;
            whole = whole && (inBand ? Near(p, 200, 0, 0) : Near(p, 0, 160, 0));
        }
    return black ? Shown::kBlack : whole ? Shown::kWholeFrame : Shown::kOther;
}

// A few pixels, for the failure message.
std::string Samples(const harness::Image& img) {
    std::ostringstream out;
    for (int y : {img.height / 16, img.height / 2, 15 * img.height / 16})
        for (int x : {img.width / 8, 5 * img.width / 8, 7 * img.width / 8}) {
            const unsigned char* p = img.Pixel(x, y);
            out << " (" << x << "," << y << ")=" << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
        }
    return out.str();
}

}  // namespace

TEST_F(DesktopWindow, ModeChangesShowBlackThenAWholeNewFrame) {
    ASSERT_EQ(access("/usr/bin/import", X_OK), 0) << "ImageMagick's import is needed to look at the window";
    // Slow frames: whatever the window shows between the change and the next frame
    // stays up long enough to be seen.
    Running p(kRecorder, "recorder", {}, {"REC_FRAME_SLEEP_MS=600"});
    ASSERT_FALSE(p.window.empty()) << p.process.Err();
    Settle(p.window, 640, 480);
    harness::Image first;
    harness::CaptureUntil(X(), p.window, [](const harness::Image& img) { return Classify(img) == Shown::kWholeFrame; },
                          &first);
    ASSERT_EQ(Classify(first), Shown::kWholeFrame) << Samples(first);
    for (const int target : {kScreenW, 640}) {
        SCOPED_TRACE(target == 640 ? "leaving full screen" : "entering full screen");
        ASSERT_TRUE(harness::Key(X(), p.window, "alt+Return"));
        int seen = 0, whole = 0;
        for (double t = 0; t < 4 && whole < 2; t += 0.05) {
            const harness::Image img = harness::CaptureWindow(X(), p.window);
            if (!img.Ok() || img.width != target) continue;  // the change is not through yet
            ++seen;
            const Shown shown = Classify(img);
            whole += shown == Shown::kWholeFrame ? 1 : 0;
            EXPECT_NE(shown, Shown::kOther) << "neither black nor a whole frame of " << img.width << "x" << img.height
                                            << " after " << t << " s:" << Samples(img);
            if (shown == Shown::kOther) break;
        }
        EXPECT_GT(seen, 0);
        EXPECT_GT(whole, 0) << "a new frame came";
    }
    const harness::Result r = p.Quit();
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

namespace {

// The settings dialog is up: the window's left edge shows the backdrop it is drawn on.
bool SettingsShown(const harness::Image& img) {
    if (!img.Ok()) return false;
    for (int y = img.height / 8; y < img.height; y += img.height / 8)
        if (!(std::abs(img.Pixel(4, y)[0] - 40) <= 3 && std::abs(img.Pixel(4, y)[1] - 52) <= 3 &&
              std::abs(img.Pixel(4, y)[2] - 72) <= 3))
            return false;
    return true;
}

// F2, and the dialog on screen.
void ShowSettings(const Running& p) {
    ASSERT_TRUE(harness::Key(X(), p.window, "F2"));
    ASSERT_TRUE(harness::CaptureUntil(X(), p.window, SettingsShown)) << "F2 shows the settings dialog";
}

// The settings dialog, centred in a back buffer of this size: its resolution list
// opened by a click and moved by `steps` rows with the arrow keys, then OK.
void ChooseResolution(const Running& p, int width, int height, int steps) {
    const int left = (width - 400) / 2, top = (height - 344) / 2;
    ShowSettings(p);
    ASSERT_TRUE(harness::Click(X(), p.window, left + 160 + 114, top + 36 + 4 * 26 + 11));
    harness::SleepSeconds(0.3);
    for (int i = 0; i < std::abs(steps); ++i) ASSERT_TRUE(harness::Key(X(), p.window, steps > 0 ? "Down" : "Up"));
    ASSERT_TRUE(harness::Key(X(), p.window, "Return"));  // takes the row
    harness::SleepSeconds(0.3);
    ASSERT_TRUE(harness::Click(X(), p.window, left + 196 + 46, top + 310 + 12));  // OK
}

}  // namespace

TEST_F(DesktopWindow, SettingsDialogTakesAWindowFrom640To1280AndBack) {
    Running p(kMain, "main", {});
    ASSERT_FALSE(p.window.empty()) << p.process.Err();
    const Rect start = Settle(p.window, 640, 480);
    ASSERT_EQ(start.w, 640);
    harness::SleepSeconds(1.0);
    // Windowed sizes, smallest first: 640x480, 800x600, 1024x768, 1152x864, 1280x720,
    // 1280x800, 1280x960, 1280x1024, ... (what fits 1600x1200 with the frame).
    ChooseResolution(p, 640, 480, 7);
    const Rect big = Settle(p.window, 1280, 1024);
    EXPECT_EQ(big.w, 1280);
    EXPECT_EQ(big.h, 1024);
    int left = 0, right = 0, top = 0, bottom = 0;
    ASSERT_TRUE(harness::GetFrameExtents(X(), p.window, &left, &right, &top, &bottom));
    EXPECT_GE(big.y - top, 0) << "the title bar on screen: " << big;
    EXPECT_LE(big.y + big.h + bottom, kScreenH) << "the window on screen: " << big;
    harness::SleepSeconds(1.0);
    ChooseResolution(p, 1280, 1024, -7);
    const Rect back = Settle(p.window, 640, 480);
    EXPECT_EQ(back.w, 640);
    EXPECT_EQ(back.h, 480);
    // Full screen picked and taken back in the dialog: the window keeps its size.
    harness::SleepSeconds(1.0);
    const int dialogX = (640 - 400) / 2, dialogY = (480 - 344) / 2, modeRow = dialogY + 36 + 2 * 26 + 11;
    ShowSettings(p);
    ASSERT_TRUE(harness::Click(X(), p.window, dialogX + 268 + 20, modeRow));  // Full screen
    harness::SleepSeconds(0.3);
    ASSERT_TRUE(harness::Click(X(), p.window, dialogX + 160 + 20, modeRow));  // Windowed
    harness::SleepSeconds(0.3);
    ASSERT_TRUE(harness::Click(X(), p.window, dialogX + 196 + 46, dialogY + 310 + 12));  // OK
    harness::SleepSeconds(1.5);
    EXPECT_EQ(Settle(p.window, 640, 480), back);
    const harness::Result r = p.Quit();
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

namespace {

// The frame rates in the recorder's "stats frame=" lines, in order.
std::vector<double> Rates(const std::string& out) {
    std::vector<double> rates;
    for (const std::string& line : harness::LinesStartingWith(out, "stats frame=\""))
        if (line.find(" fps") != std::string::npos) rates.push_back(std::atof(line.c_str() + 13));
    return rates;
}

}  // namespace

namespace {

// Waits for the recorder's next frame rate after the `seen` ones; 0 when none comes.
double NextRate(harness::Process& process, size_t seen) {
    std::vector<double> rates;
    for (double t = 0; t < harness::kPatientSeconds && (rates = Rates(process.Out())).size() <= seen; t += 0.1)
        harness::SleepSeconds(0.1);
    return rates.size() > seen ? rates[seen] : 0.0;
}

}  // namespace

TEST_F(DesktopWindow, FrameRateAfterAMinimiseOrTheDialogIsTheRunningRate) {
    // Slow scene frames (the recorder's render handler sleeps); the settings dialog's
    // frames skip that handler and run many times faster.
    Running p(kRecorder, "recorder", {}, {"REC_FRAME_SLEEP_MS=20"});
    ASSERT_FALSE(p.window.empty()) << p.process.Err();
    for (double t = 0; t < harness::kPatientSeconds && Rates(p.process.Out()).size() < 3; t += 0.1)
        harness::SleepSeconds(0.1);
    ASSERT_TRUE(harness::Xdo(X(), {"windowminimize", "--sync", p.window}));
    harness::SleepSeconds(0.5);
    const std::vector<double> before = Rates(p.process.Out());
    ASSERT_GE(before.size(), 3u);
    ASSERT_GT(before.back(), 0.0) << "a measured rate";
    harness::SleepSeconds(3.0);  // minimised: no frames
    ASSERT_TRUE(harness::Xdo(X(), {"windowactivate", "--sync", p.window}));
    // Each rate is compared with the one right after it, counted under the same load
    // (a loaded machine moves the rate itself between the start and now). Counted over
    // the pause, the first rate would be a small fraction of the next.
    const double afterMinimise = NextRate(p.process, before.size());
    const double runningThen = NextRate(p.process, before.size() + 1);
    ASSERT_GT(runningThen, 0.0);
    EXPECT_GT(afterMinimise, 0.5 * runningThen) << "after the minimise " << afterMinimise << ", then " << runningThen;

    harness::SleepSeconds(1.5);
    ASSERT_TRUE(harness::Key(X(), p.window, "F2"));
    harness::SleepSeconds(2.5);  // the dialog's fast frames
    const size_t seen = Rates(p.process.Out()).size();  // no text is drawn while the dialog is up
    ASSERT_TRUE(harness::Key(X(), p.window, "Escape"));
    // Counted with the dialog's frames, the first rate would be far above the next.
    const double afterDialog = NextRate(p.process, seen);
    const double runningNow = NextRate(p.process, seen + 1);
    ASSERT_GT(runningNow, 0.0);
    EXPECT_GT(afterDialog, 0.5 * runningNow) << "after the dialog " << afterDialog << ", then " << runningNow;
    EXPECT_LT(afterDialog, 1.5 * runningNow) << "after the dialog " << afterDialog << ", then " << runningNow;
    const harness::Result r = p.Quit();
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(DesktopWindow, WindowClassIsTheDesktopEntrysStartupClass) {
    std::ifstream entry(std::string(SOFTSHADOW_SOURCE_DIR) + "/packaging/softshadow.desktop");
    std::string wmClass;
    for (std::string line; std::getline(entry, line);)
        if (line.rfind("StartupWMClass=", 0) == 0) wmClass = line.substr(15);
    ASSERT_FALSE(wmClass.empty()) << "the desktop entry names the window's class";
    Running p(kMain, "main", {});
    ASSERT_FALSE(p.window.empty()) << p.process.Err();
    const harness::Result prop = harness::Run("/usr/bin/xprop", {"-id", p.window, "WM_CLASS"}, X().ProgramEnv(), 20);
    EXPECT_NE(prop.out.find(", \"" + wmClass + "\""), std::string::npos) << prop.out;
    const harness::Result r = p.Quit();
    EXPECT_EQ(r.exitCode, 0) << r.err;
}
