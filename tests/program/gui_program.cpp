// The dialogs, the settings dialog and the camera in the real program, in a window
// under Xvfb, driven by real input (xdotool) and looked at through the X server's
// copy of the window (ImageMagick's import).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/program_harness.h"

namespace {

const char* const kMain = SOFTSHADOW_MAIN_EXE;
const char* const kRefCountText = "non-zero reference count";
const char* const kMediaText = "Could not find required media.";

harness::Xvfb& X() {
    static std::unique_ptr<harness::Xvfb> x(new harness::Xvfb(1280, 1024));
    return *x;
}

struct Rgb {
    int r, g, b;
};
Rgb At(const harness::Image& img, int x, int y) {
    const unsigned char* p = img.Pixel(x, y);
    return {p[0], p[1], p[2]};
}
bool Bluish(Rgb c) { return c.b > c.r + 20 && c.b > 60; }
bool IsSettingsBackground(Rgb c) { return std::abs(c.r - 40) < 4 && std::abs(c.g - 52) < 4 && std::abs(c.b - 72) < 4; }
bool Whitish(Rgb c) { return c.r > 200 && c.g > 200 && c.b > 200; }
bool Yellow(Rgb c) { return c.r > 200 && c.g > 200 && c.b < 90; }

template <class F>
int Count(const harness::Image& img, int l, int t, int r, int b, F pred);

// The first button of the HUD: its frame and its white text.
bool HudShown(const harness::Image& img, int width) {
    const int left = width - 170 + 35;
    return Bluish(At(img, left + 5, 20)) && !IsSettingsBackground(At(img, left + 5, 20)) &&
           Count(img, left + 8, 13, left + 117, 29, Whitish) > 40;
}

template <class F>
int Count(const harness::Image& img, int l, int t, int r, int b, F pred) {
    int n = 0;
    for (int y = t; y < b; ++y)
        for (int x = l; x < r; ++x) n += pred(At(img, x, y)) ? 1 : 0;
    return n;
}

// Share of the pixels of a rectangle that differ clearly between two pictures.
double Changed(const harness::Image& a, const harness::Image& b, int l, int t, int r, int bottom) {
    int changed = 0, all = 0;
    for (int y = t; y < bottom; ++y)
        for (int x = l; x < r; ++x) {
            const Rgb p = At(a, x, y), q = At(b, x, y);
            changed += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b) > 60 ? 1 : 0;
            ++all;
        }
    return all ? double(changed) / all : 0.0;
}

// Right edge of the lit text in a rectangle (the label's length shows in it).
int TextRight(const harness::Image& img, int l, int t, int r, int b) {
    int right = -1;
    for (int y = t; y < b; ++y)
        for (int x = l; x < r; ++x)
            if (Whitish(At(img, x, y))) right = std::max(right, x);
    return right;
}

// Centre of the slider thumb: its light, bluish pixels around the track (grey ground
// and blue sky behind the dialog do not look like that).
int ThumbX(const harness::Image& img, int width, int height) {
    long sum = 0, n = 0;
    const int trackY = height - 350 + 58 + 11, trackLeft = width - 170 + 50;
    for (int y = trackY - 8; y <= trackY + 8; ++y)
        for (int x = trackLeft - 10; x < trackLeft + 110; ++x) {
            const Rgb c = At(img, x, y);
            if (c.r > 120 && c.b > 160 && c.b - c.r >= 20 && c.b - c.g >= 10) {
                sum += x;
                ++n;
            }
        }
    return n > 40 ? int(sum / n) : -1;
}

// The program in a window of the shared server, showing its dialogs.
struct Program {
    harness::Process process;
    std::string window;
    explicit Program(const std::vector<std::string>& more = {})
        : process(kMain, Args(more), X().ProgramEnv()) {
        window = harness::FindWindow(X(), "main", 30);
    }
    static std::vector<std::string> Args(std::vector<std::string> more) {
        more.insert(more.begin(), "-noerrormsgboxes");
        return more;
    }
    harness::Image Capture() {
        const std::string png = harness::TempPath("window.png");
        harness::Run("/usr/bin/import", {"-window", window, png}, X().ProgramEnv(), 30);
        harness::Image img = harness::ReadPng(png);
        std::remove(png.c_str());
        return img;
    }
    // Waits until the window shows the HUD (the first button's frame) or the settings
    // dialog's plain background, as asked.
    harness::Image WaitFor(bool hudShown, int width = 640, double seconds = harness::kPatientSeconds) {
        harness::Image img;
        for (double t = 0; t < seconds && process.Running(); t += 0.2) {
            img = Capture();
            if (img.Ok() && img.width >= width && HudShown(img, width) == hudShown &&
                (hudShown || SettingsBackground(At(img, 2, 2))))
                return img;
            harness::SleepSeconds(0.2);
        }
        return img;
    }
    // Captures until `shows` holds for a capture (frames come late on a loaded
    // machine); the last capture either way.
    harness::Image Until(const std::function<bool(const harness::Image&)>& shows) {
        harness::Image img;
        for (double t = 0; t < harness::kPatientSeconds && process.Running(); t += 0.2) {
            img = Capture();
            if (img.Ok() && shows(img)) break;
            harness::SleepSeconds(0.2);
        }
        return img;
    }
    static bool SettingsBackground(Rgb c) { return IsSettingsBackground(c); }
    // Escape, and the exit code.
    harness::Result Quit() {
        harness::Key(X(), window, "Escape");
        return process.Wait(30);
    }
};

class GuiProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(X().Ok()) << "Xvfb did not start";
        ASSERT_EQ(access("/usr/bin/import", X_OK), 0) << "ImageMagick's import is needed to look at the window";
    }
};

}  // namespace

TEST_F(GuiProgram, ScreenShowsLegibleTextAndTheDialogs) {
    Program p;
    ASSERT_FALSE(p.window.empty()) << p.process.Err();
    const harness::Image img = p.WaitFor(true);
    ASSERT_TRUE(img.Ok());
    EXPECT_GT(Count(img, 5, 5, 300, 35, Yellow), 150) << "the yellow statistics lines";
    for (int i = 0; i < 3; ++i) {
        const int top = 10 + 24 * i;
        EXPECT_TRUE(Bluish(At(img, 470 + 40, top + 11))) << "button " << i + 1;
        EXPECT_GT(Count(img, 470 + 43, top + 3, 470 + 152, top + 19, Whitish), 40) << "text of button " << i + 1;
    }
    EXPECT_GT(Count(img, 505, 164, 630, 186, Whitish), 40) << "the radius label";
    EXPECT_NEAR(ThumbX(img, 640, 480), 470 + 50 + 50, 3) << "the slider at 50";
    const harness::Result r = p.Quit();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find(kRefCountText), std::string::npos) << r.err;
}

TEST_F(GuiProgram, ChangeDeviceButtonShowsOnlyTheSettingsDialogAndCancelRestores) {
    Program p;
    ASSERT_FALSE(p.window.empty()) << p.process.Err();
    ASSERT_TRUE(p.WaitFor(true).Ok());
    // One click, one event: two events would show the dialog and hide it again.
    ASSERT_TRUE(harness::Click(X(), p.window, 470 + 95, 58 + 11));
    harness::Image img = p.WaitFor(false);
    ASSERT_TRUE(Program::SettingsBackground(At(img, 2, 2))) << "the settings dialog alone, on its own background";
    EXPECT_FALSE(HudShown(img, 640)) << "the HUD is not drawn";
    EXPECT_EQ(Count(img, 0, 0, 640, 60, Yellow), 0) << "nor the statistics";
    EXPECT_FALSE(Program::SettingsBackground(At(img, 320, 240))) << "the dialog's panel in the middle";
    harness::SleepSeconds(1.0);
    EXPECT_TRUE(Program::SettingsBackground(At(p.Capture(), 2, 2))) << "it stays until closed";
    // Its Cancel button (dialog at (120, 68), the button at (296, 310) in it).
    ASSERT_TRUE(harness::Click(X(), p.window, 120 + 296 + 46, 68 + 310 + 12));
    img = p.WaitFor(true);
    EXPECT_TRUE(HudShown(img, 640)) << "back to the scene and its dialogs";
    // F2 shows it, Esc cancels it.
    ASSERT_TRUE(harness::Key(X(), p.window, "F2"));
    EXPECT_TRUE(Program::SettingsBackground(At(p.WaitFor(false), 2, 2)));
    ASSERT_TRUE(harness::Key(X(), p.window, "Escape"));
    EXPECT_TRUE(HudShown(p.WaitFor(true), 640));
    int w = 0, h = 0;
    ASSERT_TRUE(harness::GetWindowSize(X(), p.window, &w, &h));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    const harness::Result r = p.Quit();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find(kRefCountText), std::string::npos) << r.err;
}

TEST_F(GuiProgram, SliderDragMovesTheThumbAndRewritesTheLabel) {
    Program p;
    ASSERT_FALSE(p.window.empty()) << p.process.Err();
    const harness::Image before = p.WaitFor(true);
    ASSERT_TRUE(before.Ok());
    const int rowY = 130 + 58 + 11;
    ASSERT_TRUE(harness::Drag(X(), p.window, 570, rowY, 636, rowY));  // past the end: 100
    // "Radius: 10.00" is one digit longer than "Radius: 5.00". The program may still be
    // on a step of the drag (the thumb near the end, "Radius: 9.50"): wait for both.
    const int startRight = TextRight(before, 505, 164, 640, 186);
    const harness::Image right = p.Until([&](const harness::Image& img) {
        return ThumbX(img, 640, 480) > 610 && TextRight(img, 505, 164, 640, 186) - startRight > 4;
    });
    EXPECT_NEAR(ThumbX(right, 640, 480), 620, 3);
    EXPECT_GT(TextRight(right, 505, 164, 640, 186) - startRight, 4) << "the label grew by a digit";
    ASSERT_TRUE(harness::Drag(X(), p.window, 620, rowY, 400, rowY));  // to 0
    const harness::Image left = p.Until([](const harness::Image& img) {
        const int x = ThumbX(img, 640, 480);
        return x >= 0 && x < 530;
    });
    EXPECT_NEAR(ThumbX(left, 640, 480), 520, 3);
    EXPECT_NEAR(TextRight(left, 505, 164, 640, 186), startRight, 1) << "Radius: 0.00 is as long as Radius: 5.00";
    const harness::Result r = p.Quit();
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(GuiProgram, PressOnADialogButtonDoesNotReachTheCamera) {
    Program p;
    ASSERT_FALSE(p.window.empty()) << p.process.Err();
    ASSERT_TRUE(p.WaitFor(true).Ok());
    // The ground in the lower middle, away from the preview, the dialogs and the text.
    auto ground = [&]() { return p.Capture(); };
    const harness::Image start = ground();
    // A drag that begins on a button and ends over the scene (no click: released outside).
    ASSERT_TRUE(harness::Drag(X(), p.window, 560, 20, 150, 300));
    harness::SleepSeconds(0.5);
    const harness::Image afterButton = ground();
    EXPECT_LT(Changed(start, afterButton, 150, 380, 460, 470), 0.10) << "the view did not turn";
    EXPECT_TRUE(HudShown(afterButton, 640)) << "and no device change followed";
    // The same drag begun over the scene turns the world: the measure sees a camera move.
    ASSERT_TRUE(harness::Drag(X(), p.window, 400, 300, 150, 300));
    const harness::Image turned =
        p.Until([&](const harness::Image& img) { return Changed(afterButton, img, 150, 380, 460, 470) > 0.30; });
    EXPECT_GT(Changed(afterButton, turned, 150, 380, 460, 470), 0.30) << "a drag on the scene turns it";
    const harness::Result r = p.Quit();
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(GuiProgram, DialogsFollowAHundredResizesAndTheProgramExitsClean) {
    Program p;
    ASSERT_FALSE(p.window.empty()) << p.process.Err();
    ASSERT_TRUE(p.WaitFor(true).Ok());
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(harness::WindowSize(X(), p.window, 600 + (i % 5) * 20, 460 + (i % 3) * 20)) << i;
        harness::SleepSeconds(0.03);
    }
    ASSERT_TRUE(harness::WindowSize(X(), p.window, 800, 600));
    // The last of the queued resizes may still be on its way: wait for its frame.
    harness::Image img = p.WaitFor(true, 800);
    for (double t = 0; t < 10 && img.Ok() && ThumbX(img, 800, 600) < 0; t += 0.3) {
        harness::SleepSeconds(0.3);
        img = p.Capture();
    }
    int w = 0, h = 0;
    ASSERT_TRUE(harness::GetWindowSize(X(), p.window, &w, &h));
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    ASSERT_EQ(img.width, 800);
    EXPECT_TRUE(HudShown(img, 800)) << "the HUD at the new right edge";
    EXPECT_GT(Count(img, 800 - 170 + 43, 13, 800 - 170 + 152, 29, Whitish), 40) << "with its text";
    EXPECT_NEAR(ThumbX(img, 800, 600), 800 - 170 + 100, 3) << "the slider at the new bottom";
    EXPECT_GT(Count(img, 5, 5, 300, 35, Yellow), 150) << "the status text";
    const harness::Result r = p.Quit();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find(kRefCountText), std::string::npos) << r.err;
}

TEST_F(GuiProgram, MissingControlTextureExitsWithTheMediaCode) {
    // A copy of the program beside a media folder without UI/ (and no parent with media).
    char folderTemplate[] = "/tmp/softshadow-gui-XXXXXX";
    ASSERT_NE(mkdtemp(folderTemplate), nullptr);
    const std::string folder = folderTemplate;
    const std::string media = std::string(SOFTSHADOW_SOURCE_DIR) + "/media";
    const std::string setup = "cp '" + std::string(kMain) + "' '" + folder + "/main' && mkdir '" + folder +
                              "/media' && for f in main.fx map.bmp map.x t-pot.bmp t-pot.x; do ln -s '" + media +
                              "/'$f '" + folder + "/media/'$f; done";
    ASSERT_EQ(std::system(setup.c_str()), 0) << setup;
    const harness::Result r = harness::Run(folder + "/main", {"-noerrormsgboxes"},
                                           X().ProgramEnv({"SOFTSHADOW_MEDIA"}), 60);
    std::system(("rm -rf '" + folder + "'").c_str());
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_NE(r.err.find(kMediaText), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("LoadMesh"), std::string::npos) << "the dialogs' texture is looked for first: " << r.err;
}

TEST_F(GuiProgram, SettingsDialogOkAppliesTheChosenResolution) {
    Program p;
    ASSERT_FALSE(p.window.empty()) << p.process.Err();
    ASSERT_TRUE(p.WaitFor(true).Ok());
    ASSERT_TRUE(harness::Key(X(), p.window, "F2"));
    ASSERT_TRUE(Program::SettingsBackground(At(p.WaitFor(false), 2, 2)));
    // Resolution list (dialog row 5 at y = 68 + 36 + 4 * 26), then its second entry:
    // a window's sizes come smallest first, 640 by 480, then 800 by 600.
    ASSERT_TRUE(harness::Click(X(), p.window, 400, 68 + 36 + 4 * 26 + 11));
    harness::SleepSeconds(0.4);
    ASSERT_TRUE(harness::Click(X(), p.window, 400, 68 + 36 + 5 * 26 + 2 + 18 + 9));
    harness::SleepSeconds(0.4);
    ASSERT_TRUE(harness::Click(X(), p.window, 120 + 196 + 46, 68 + 310 + 12));  // OK
    const harness::Image img = p.WaitFor(true, 800);
    int w = 0, h = 0;
    ASSERT_TRUE(harness::GetWindowSize(X(), p.window, &w, &h));
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    EXPECT_TRUE(HudShown(img, 800)) << "the scene and its dialogs again, placed for the new size";
    const harness::Result r = p.Quit();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find(kRefCountText), std::string::npos) << r.err;
}

// With no window manager to hold the window to its minimum size, X lets it shrink to
// 300x200; the settings dialog still offers no size below the minimum, so OK (Enter)
// takes the smallest it offers, 640 by 480, instead of keeping 300 by 200.
TEST_F(GuiProgram, SettingsDialogOffersNoWindowBelowTheMinimumSize) {
    Program p;
    ASSERT_FALSE(p.window.empty()) << p.process.Err();
    ASSERT_TRUE(p.WaitFor(true).Ok());
    ASSERT_TRUE(harness::WindowSize(X(), p.window, 300, 200));
    harness::Image small;
    for (double t = 0; t < 15 && small.width != 300; t += 0.3) {
        harness::SleepSeconds(0.3);
        small = p.Capture();
    }
    ASSERT_EQ(small.width, 300) << "the window took the small size";
    harness::SleepSeconds(0.5);  // the reset for it has run
    ASSERT_TRUE(harness::Key(X(), p.window, "F2"));
    harness::SleepSeconds(1.0);
    ASSERT_TRUE(harness::Key(X(), p.window, "Return"));
    int w = 0, h = 0;
    for (double t = 0; t < 15 && w != 640; t += 0.3) {
        harness::SleepSeconds(0.3);
        ASSERT_TRUE(harness::GetWindowSize(X(), p.window, &w, &h));
    }
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    const harness::Result r = p.Quit();
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(GuiProgram, SettingsDialogOkMakesANewDeviceForAnotherDeviceType) {
    Program p;
    ASSERT_FALSE(p.window.empty()) << p.process.Err();
    const harness::Image before = p.WaitFor(true);
    ASSERT_TRUE(before.Ok());
    ASSERT_TRUE(harness::Key(X(), p.window, "F2"));
    ASSERT_TRUE(Program::SettingsBackground(At(p.WaitFor(false), 2, 2)));
    // Device type list (dialog row 1), its second entry (REF), then OK.
    const int rowTop = 68 + 36 + 26;
    ASSERT_TRUE(harness::Click(X(), p.window, 400, rowTop + 11));
    harness::SleepSeconds(0.4);
    ASSERT_TRUE(harness::Click(X(), p.window, 400, rowTop + 22 + 2 + 18 + 9));
    harness::SleepSeconds(0.4);
    ASSERT_TRUE(harness::Click(X(), p.window, 120 + 196 + 46, 68 + 310 + 12));  // OK
    const harness::Image after = p.WaitFor(true);
    ASSERT_TRUE(HudShown(after, 640)) << "the dialogs came back with the new device";
    // The device statistics line (the second one) names the other device type.
    EXPECT_GT(Changed(before, after, 5, 20, 200, 35), 0.03);
    const harness::Result r = p.Quit();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find(kRefCountText), std::string::npos) << "the old device was given back whole: " << r.err;
}
