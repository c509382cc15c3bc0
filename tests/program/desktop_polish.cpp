// The demonstration as a desktop user meets it, under a window manager (openbox on a
// private Xvfb): F12 into the folder the desktop names for pictures. Input is real
// (xdotool), pixels are the X server's copy of the window.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/program_harness.h"

namespace {

const char* const kMain = SOFTSHADOW_MAIN_EXE;
const int PREVIEW_SIDE = 128;

harness::Xvfb& X() {
    // Large enough that a window is offered more sizes than the Resolution list shows.
    static std::unique_ptr<harness::Xvfb> x(new harness::Xvfb(1600, 1200, true));
    return *x;
}

// The program in a window of the shared desktop, its first frame presented.
struct Running {
    harness::Process process;
    std::string window;
    // Started in the folder `cwd`.
    Running(const std::vector<std::string>& args, harness::Env env, const std::string& cwd = ".")
        : process("/bin/sh", Args(cwd, args), X().ProgramEnv(WithFirstFrame(std::move(env)))) {
        window = harness::FindWindow(X(), "main", harness::kPatientSeconds);
        EXPECT_TRUE(process.WaitForFirstFrame()) << process.Err();
    }
    static harness::Env WithFirstFrame(harness::Env env) {
        env.push_back(harness::FirstFrameEnv());
        return env;
    }
    static std::vector<std::string> Args(const std::string& cwd, const std::vector<std::string>& more) {
        std::vector<std::string> args{"-c", "cd \"$0\" && exec \"$@\"", cwd, kMain, "-noerrormsgboxes"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    // Waits for a line of standard error that starts with `prefix`; empty after a while.
    std::string ErrLine(const std::string& prefix) {
        for (double t = 0; t < harness::kPatientSeconds; t += 0.05) {
            const std::vector<std::string> lines = harness::LinesStartingWith(process.Err(), prefix);
            if (!lines.empty()) return lines.front();
            harness::SleepSeconds(0.05);
        }
        return std::string();
    }
    harness::Result Quit() {
        harness::Key(X(), window, "Escape");
        return process.Wait(harness::kPatientSeconds);
    }
};

class DesktopPolish : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(X().Ok()) << "Xvfb with openbox did not start"; }
};

std::string MakeFolder(const std::string& path) {
    EXPECT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
    return path;
}

bool Whitish(const unsigned char* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; }
// The notices' dark translucent box over the scene (the sky is a brighter blue, the
// ground lighter).
bool DarkGrey(const unsigned char* p) { return p[0] < 70 && p[1] < 70 && p[2] < 90; }

// Pixels of a rectangle that `pred` holds for.
template <class F>
int Count(const harness::Image& img, int l, int t, int r, int b, F pred) {
    int n = 0;
    for (int y = std::max(0, t); y < std::min(b, img.height); ++y)
        for (int x = std::max(0, l); x < std::min(r, img.width); ++x) n += pred(img.Pixel(x, y)) ? 1 : 0;
    return n;
}

// Pixels of a rectangle that turned whitish from `before` to `after` (text drawn).
int NewText(const harness::Image& before, const harness::Image& after, int l, int t, int r, int b) {
    int n = 0;
    for (int y = t; y < b; ++y)
        for (int x = l; x < r; ++x) n += (Whitish(after.Pixel(x, y)) && !Whitish(before.Pixel(x, y))) ? 1 : 0;
    return n;
}

// Pixels of the scene (clear of the text, the controls and the preview) that differ
// clearly between two pictures of a 640x480 window.
int SceneDiff(const harness::Image& a, const harness::Image& b) {
    if (!a.Ok() || !b.Ok() || a.width != b.width || a.height != b.height) return -1;
    int n = 0;
    for (int y = 90; y < 300; ++y)
        for (int x = 140; x < 480; ++x) {
            const unsigned char *p = a.Pixel(x, y), *q = b.Pixel(x, y);
            n += (std::abs(p[0] - q[0]) > 30 || std::abs(p[1] - q[1]) > 30 || std::abs(p[2] - q[2]) > 30) ? 1 : 0;
        }
    return n;
}

// Centre of the radius slider's thumb in a W by H window: its light bluish pixels
// around the track; -1 when not found.
int ThumbX(const harness::Image& img, int W = 640, int H = 480) {
    long sum = 0, n = 0;
    const int trackY = H - 350 + 58 + 11, trackLeft = W - 170 + 50;
    for (int y = std::max(0, trackY - 8); y <= std::min(img.height - 1, trackY + 8); ++y)
        for (int x = std::max(0, trackLeft - 10); x < std::min(img.width, trackLeft + 110); ++x) {
            const unsigned char* c = img.Pixel(x, y);
            if (c[0] > 120 && c[2] > 160 && c[2] - c[0] >= 20 && c[2] - c[1] >= 10) sum += x, ++n;
        }
    return n > 40 ? int(sum / n) : -1;
}

// The list's scroll-bar thumb: light blue-grey.
bool ThumbBlue(const unsigned char* p) {
    return p[0] >= 95 && p[0] < 170 && p[2] >= 160 && p[2] - p[0] >= 40 && p[1] > p[0];
}
// Mean row of the pixels in a rectangle that `pred` holds for; -1 when fewer than 20.
template <class F>
int MeanY(const harness::Image& img, int l, int t, int r, int b, F pred) {
    long sum = 0, n = 0;
    for (int y = t; y < b; ++y)
        for (int x = l; x < r; ++x)
            if (pred(img.Pixel(x, y))) sum += y, ++n;
    return n >= 20 ? int(sum / n) : -1;
}

bool Yellow(const unsigned char* p) { return p[0] > 200 && p[1] > 200 && p[2] < 90; }
// The HUD's buttons: their bluish frames, at the window's top right.
bool Bluish(const unsigned char* p) { return p[2] > p[0] + 20 && p[2] > 60; }

// The "Paused" box of a 640x480 window, where it goes.
const int kPausedL = 640 / 2 - 50, kPausedT = 56, kPausedR = 640 / 2 + 50, kPausedB = 80;
bool PausedShows(const harness::Image& img) { return Count(img, kPausedL, kPausedT, kPausedR, kPausedB, DarkGrey) > 600; }

// The settings dialog is up: the window around it is cleared to its backdrop colour.
bool SettingsShows(const harness::Image& img) {
    const auto backdrop = [](const unsigned char* p) {
        return std::abs(p[0] - 40) <= 3 && std::abs(p[1] - 52) <= 3 && std::abs(p[2] - 72) <= 3;
    };
    return img.Ok() && Count(img, 10, 100, 100, 400, backdrop) > 90 * 300 * 9 / 10;
}

// The first capture for which `shows` holds (a key taken and its frame drawn), or the
// last one when none did in time.
harness::Image Until(const std::string& window, const std::function<bool(const harness::Image&)>& shows) {
    harness::Image last;
    harness::CaptureUntil(X(), window, shows, &last);
    return last;
}

}  // namespace

// A home with .config/user-dirs.dirs as xdg-user-dirs-update writes it, and no
// XDG_PICTURES_DIR in the environment (as on a normal desktop).
TEST_F(DesktopPolish, F12SavesIntoTheFolderUserDirsNamesAndSaysWhenItIsMissing) {
    const struct {
        const char* what;
        bool folderExists;
    } cases[] = {{"named folder", true}, {"named folder missing", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string home = MakeFolder(harness::TempPath("home"));
        MakeFolder(home + "/.config");
        std::ofstream(home + "/.config/user-dirs.dirs")
            << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
               "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
        if (c.folderExists) MakeFolder(home + "/Bilder");
        const std::string work = MakeFolder(harness::TempPath("work"));
        Running p({}, {"HOME=" + home, "XDG_CONFIG_HOME", "XDG_PICTURES_DIR"}, work);
        ASSERT_FALSE(p.window.empty()) << p.process.Err();
        ASSERT_TRUE(harness::Key(X(), p.window, "F12"));
        const std::string saved = p.ErrLine("Screenshot saved to ");
        ASSERT_FALSE(saved.empty()) << p.process.Err();
        const std::string path = saved.substr(std::string("Screenshot saved to ").size());
        const std::string folder = path.substr(0, path.rfind('/'));
        const std::vector<std::string> missing = harness::LinesStartingWith(p.process.Err(), "The pictures folder");
        if (c.folderExists) {
            EXPECT_EQ(folder, home + "/Bilder");
            EXPECT_TRUE(missing.empty()) << p.process.Err();
        } else {
            EXPECT_EQ(folder, work) << "no ~/Pictures either: the working folder";
            ASSERT_EQ(missing.size(), 1u) << p.process.Err();
            EXPECT_NE(missing[0].find("\"" + home + "/Bilder\""), std::string::npos) << missing[0];
            EXPECT_NE(missing[0].find("\"" + folder + "\" instead"), std::string::npos) << missing[0];
        }
        EXPECT_TRUE(harness::ReadPng(path).Ok()) << path;
        const harness::Result r = p.Quit();
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
}

// "Paused" shows while the scene's time is frozen; F12's notice of a path far wider
// than the window stays inside it, the path shortened in the middle, while standard
// error has it whole.
TEST_F(DesktopPolish, PausedAndNoticesFitInsideTheWindow) {
    std::string deep = MakeFolder(harness::TempPath("pictures"));
    for (const char* part : {"/a-rather-long-folder-name-for-the-pictures-of-this-user",
                             "/another-long-folder-name-below-it", "/and-a-third-one-to-be-sure"})
        deep = MakeFolder(deep + part);
    Running p({}, {"XDG_PICTURES_DIR=" + deep, "SOFTSHADOW_NOTICE_SECONDS=20"});  // up until seen
    ASSERT_FALSE(p.window.empty()) << p.process.Err();
    const int W = 640, H = 480;
    const harness::Image running = harness::CaptureWindow(X(), p.window);
    ASSERT_EQ(running.width, W);
    const int pl = kPausedL, pt = kPausedT, pr = kPausedR, pb = kPausedB;
    EXPECT_LT(Count(running, pl, pt, pr, pb, DarkGrey), 50) << "no notice while the scene runs";

    ASSERT_TRUE(harness::Key(X(), p.window, "p"));
    const harness::Image paused = Until(p.window, PausedShows);
    EXPECT_TRUE(PausedShows(paused)) << "the Paused box";
    EXPECT_GT(NewText(running, paused, pl, pt, pr, pb), 40) << "with its text";

    ASSERT_TRUE(harness::Key(X(), p.window, "F12"));
    const std::string saved = p.ErrLine("Screenshot saved to ");
    ASSERT_EQ(saved, "Screenshot saved to " + deep + saved.substr(saved.rfind('/'))) << "the whole path";
    const int nt = H * 2 / 3, nb = nt + 24;  // the notice's band
    const harness::Image noted =
        Until(p.window, [&](const harness::Image& now) { return NewText(paused, now, 20, nt, W / 2, nb) > 200; });
    ASSERT_TRUE(noted.Ok());
    EXPECT_GT(NewText(paused, noted, 20, nt, W / 2, nb), 200) << "the notice's text";
    EXPECT_GT(Count(noted, W - 24, nt + 6, W - 20, nb - 6, DarkGrey), 40) << "its box reaches the right margin";
    EXPECT_EQ(NewText(paused, noted, W - 20 - 6, nt - 30, W, nb + 30), 0)
        << "no text in the box's padding or beyond it: nothing runs off the window";
    EXPECT_EQ(NewText(paused, noted, 0, nt + 24, W, H), 0) << "one line: the path was shortened, not wrapped";

    ASSERT_TRUE(harness::Key(X(), p.window, "p"));
    const harness::Image resumed = Until(
        p.window, [&](const harness::Image& now) { return Count(now, pl, pt, pr, pb, DarkGrey) < 50; });
    EXPECT_LT(Count(resumed, pl, pt, pr, pb, DarkGrey), 50) << "gone on resume";
    const harness::Result r = p.Quit();
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// A focused slider keeps its own keys (the arrows, Page Up and Down, End), but Home
// still puts the camera back, as the README and -help say.
TEST_F(DesktopPolish, HomeResetsTheCameraWhileTheSliderHasTheFocus) {
    Running p({}, {});
    ASSERT_FALSE(p.window.empty()) << p.process.Err();
    ASSERT_TRUE(harness::Key(X(), p.window, "p"));
    const harness::Image start = Until(p.window, PausedShows);  // the scene's time stopped
    ASSERT_TRUE(PausedShows(start));
    ASSERT_NEAR(ThumbX(start), 570, 3) << "radius 5";
    ASSERT_TRUE(harness::Drag(X(), p.window, 320, 240, 420, 270));
    ASSERT_TRUE(harness::Click(X(), p.window, 570, 480 - 350 + 58 + 11));  // on the thumb: focus, same value
    ASSERT_TRUE(harness::Key(X(), p.window, "Prior"));
    const harness::Image turned = Until(p.window, [&](const harness::Image& now) {
        return SceneDiff(start, now) > 100 && std::abs(ThumbX(now) - 580) <= 3;
    });
    EXPECT_GT(SceneDiff(start, turned), 100) << "the drag turned the camera";
    EXPECT_NEAR(ThumbX(turned), 580, 3) << "Page Up moved the focused slider ten steps";

    ASSERT_TRUE(harness::Key(X(), p.window, "Home"));
    const harness::Image home = Until(p.window, [&](const harness::Image& now) { return SceneDiff(start, now) < 20; });
    EXPECT_LT(SceneDiff(start, home), 20) << "Home put the camera back";
    EXPECT_NEAR(ThumbX(home), 580, 3) << "and left the radius alone";
    const harness::Result r = p.Quit();
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// A request to shrink the window to 300x200 stops where the statistics, the buttons,
// the radius label and slider and the preview still fit without overlapping.
TEST_F(DesktopPolish, WindowShrinksNoFurtherThanItsLayoutFits) {
    Running p({}, {});
    ASSERT_FALSE(p.window.empty()) << p.process.Err();
    ASSERT_TRUE(harness::WindowSize(X(), p.window, 300, 200));
    int w = 0, h = 0, lastW = -1, lastH = -1;
    harness::Image img;
    // Until the size holds and a frame of that size is on screen.
    for (double t = 0; t < harness::kPatientSeconds; t += 0.3) {
        harness::SleepSeconds(0.3);
        ASSERT_TRUE(harness::GetWindowSize(X(), p.window, &w, &h));
        img = harness::CaptureWindow(X(), p.window);
        if (w == lastW && h == lastH && img.width == w && ThumbX(img, w, h) > 0) break;
        lastW = w, lastH = h;
    }
    EXPECT_GT(w, 300);
    EXPECT_GT(h, 200);
    EXPECT_LT(w, 640) << "it did shrink";
    EXPECT_LT(h, 480) << "it did shrink";
    ASSERT_TRUE(img.Ok());
    ASSERT_EQ(img.width, w);
    // The layout at that size: everything there, and apart.
    const int hudLeft = w - 170 + 35, hudBottom = 10 + 3 * 24 - 2, labelTop = h - 350 + 34;
    int statsRight = -1;
    for (int y = 5; y < 50; ++y)
        for (int x = 0; x < w; ++x)
            if (Yellow(img.Pixel(x, y))) statsRight = std::max(statsRight, x);
    EXPECT_GT(statsRight, 200) << "the statistics are drawn";
    EXPECT_LT(statsRight, hudLeft) << "and end left of the buttons";
    EXPECT_GT(Count(img, hudLeft, 10, w - 10, hudBottom, Bluish), 2000) << "the buttons";
    EXPECT_GE(labelTop, hudBottom) << "the radius label below the buttons";
    EXPECT_GT(ThumbX(img, w, h), 0) << "the slider's thumb is in the window";
    EXPECT_GT(w - 170 + 50 - 11, PREVIEW_SIDE) << "the slider clear of the preview";
    const harness::Result r = p.Quit();
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// The settings dialog's Resolution list holds more sizes than it shows: its scroll bar
// brings the rest into view, and one of them chosen there is applied.
TEST_F(DesktopPolish, ListScrolledByItsBarOffersTheSizesBelow) {
    Running p({}, {});
    ASSERT_FALSE(p.window.empty()) << p.process.Err();
    ASSERT_TRUE(harness::Key(X(), p.window, "F2"));
    const harness::Image settings = Until(p.window, SettingsShows);
    ASSERT_TRUE(SettingsShows(settings)) << "F2 shows the settings dialog";
    // The dialog (400x344) centred in 640x480: its Resolution box at (280, 208), 228x22;
    // the open list below it, five rows of 18 and its bar along the right.
    const int listTop = 208 + 22, barL = 280 + 228 - 18, barR = barL + 16;
    const int rowsL = 284, rowsR = barL - 2, rowsB = listTop + 2 + 5 * 18;
    // Text that differs between two pictures in the list's rows.
    const auto rowsChanged = [&](const harness::Image& a, const harness::Image& b) {
        int n = 0;
        for (int y = listTop + 2; y < rowsB; ++y)
            for (int x = rowsL; x < rowsR; ++x) n += Whitish(a.Pixel(x, y)) != Whitish(b.Pixel(x, y)) ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(harness::Click(X(), p.window, 400, 208 + 11));
    // Open once its rows cover the controls below the box (their drop-down buttons
    // are as blue as the bar's thumb).
    const harness::Image opened = Until(p.window, [&](const harness::Image& now) {
        return rowsChanged(settings, now) > 150 && MeanY(now, barL, listTop, barR, rowsB, ThumbBlue) >= 0;
    });
    const int thumbAtOpen = MeanY(opened, barL, listTop, barR, rowsB, ThumbBlue);
    ASSERT_GT(thumbAtOpen, 0) << "a scroll bar with its thumb";
    EXPECT_LT(thumbAtOpen, listTop + 50) << "at the top: the list opens with 640x480, the selected size, in view";

    // The track below the thumb: a page down.
    ASSERT_TRUE(harness::Click(X(), p.window, (barL + barR) / 2, rowsB - 20));
    const harness::Image scrolled = Until(p.window, [&](const harness::Image& now) {
        return MeanY(now, barL, listTop, barR, rowsB, ThumbBlue) > thumbAtOpen + 12;
    });
    EXPECT_GT(MeanY(scrolled, barL, listTop, barR, rowsB, ThumbBlue), thumbAtOpen + 12) << "the thumb went down";
    EXPECT_GT(rowsChanged(opened, scrolled), 150) << "the rows show other sizes";

    // The last row shown, then OK: the window takes a size the list first hid.
    ASSERT_TRUE(harness::Click(X(), p.window, 360, rowsB - 9));
    // Taken once the box shows another size than the one the list opened with.
    const auto boxChanged = [&](const harness::Image& now) {
        int n = 0;
        for (int y = 208 + 2; y < 208 + 20; ++y)
            for (int x = rowsL; x < rowsR; ++x) n += Whitish(opened.Pixel(x, y)) != Whitish(now.Pixel(x, y)) ? 1 : 0;
        return n > 30;
    };
    EXPECT_TRUE(boxChanged(Until(p.window, boxChanged))) << "the row chosen shows in the Resolution box";
    ASSERT_TRUE(harness::Click(X(), p.window, 120 + 196 + 46, 68 + 310 + 12));
    int w = 0, h = 0;
    for (double t = 0; t < harness::kPatientSeconds && w < 1000; t += 0.3) {
        harness::SleepSeconds(0.3);
        ASSERT_TRUE(harness::GetWindowSize(X(), p.window, &w, &h));
    }
    EXPECT_GE(w, 1280) << w << "x" << h << ": the sixth size or later (640, 800, 1024, 1152 wide come first)";
    const harness::Result r = p.Quit();
    EXPECT_EQ(r.exitCode, 0) << r.err;
}
