// The whole demonstration as a user sees it: what a frame shows, and what F1, the
// slider, the buttons, a camera drag and a resize change on the screen. The clock
// runs at a tiny constant frame time, so the teapot and its shadow stand still
// (at time ~0 the shadow falls at the middle of a 640x480 window).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/program_harness.h"

namespace {

const std::string kMain = SOFTSHADOW_MAIN_EXE;
const std::vector<std::string> kStill = {"-noerrormsgboxes", "-constantframetime:0.0001"};

struct Box {
    int x, y, w, h;
};

double Gray(const harness::Image& img, int x, int y) {
    const unsigned char* p = img.Pixel(x, y);
    return (0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]) / 255.0;
}

double MeanGray(const harness::Image& img, const Box& b) {
    double sum = 0;
    for (int y = b.y; y < b.y + b.h; ++y)
        for (int x = b.x; x < b.x + b.w; ++x) sum += Gray(img, x, y);
    return sum / (b.w * b.h);
}

template <typename Pred>
int CountPixels(const harness::Image& img, const Box& b, Pred pred) {
    int n = 0;
    for (int y = b.y; y < b.y + b.h; ++y)
        for (int x = b.x; x < b.x + b.w; ++x) {
            const unsigned char* p = img.Pixel(x, y);
            if (pred(p[0], p[1], p[2])) ++n;
        }
    return n;
}

bool Yellow(int r, int g, int b) { return r > 200 && g > 200 && b < 90; }
bool Orange(int r, int g, int b) { return r > 200 && g > 140 && g < 215 && b < 70; }
// The R32F map reads (r, 1, 1, 1): only its red channel varies.
bool MapTexel(int, int g, int b) { return g > 245 && b > 245; }

// Share of pixels of a box that differ clearly between two pictures of one size.
double Changed(const harness::Image& a, const harness::Image& b, const Box& box) {
    int n = 0;
    for (int y = box.y; y < box.y + box.h; ++y)
        for (int x = box.x; x < box.x + box.w; ++x) {
            const unsigned char* p = a.Pixel(x, y);
            const unsigned char* q = b.Pixel(x, y);
            if (std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 30) ++n;
        }
    return static_cast<double>(n) / (box.w * box.h);
}

// Pixels along the row through the shadow's middle whose brightness lies between
// the shadow's core and the lit ground: the width of the penumbra, in pixels.
int PenumbraPixels(const harness::Image& img, int row) {
    int n = 0;
    for (int x = 200; x < 440; ++x) {
        const double g = Gray(img, x, row);
        if (g > 0.2 && g < 0.34) ++n;
    }
    return n;
}

harness::Xvfb& X() {
    static harness::Xvfb x;
    return x;
}

struct Demo {
    harness::Process process;
    std::string window;
    explicit Demo(std::vector<std::string> more = {}) : process(kMain, Args(std::move(more)), X().ProgramEnv()) {
        window = harness::FindWindow(X(), "main", 30);
        harness::SleepSeconds(1.5);  // a few frames
    }
    static std::vector<std::string> Args(std::vector<std::string> more) {
        more.insert(more.begin(), kStill.begin(), kStill.end());
        return more;
    }
    harness::Image Capture(double settle = 0.7) {
        harness::SleepSeconds(settle);
        return harness::CaptureWindow(X(), window);
    }
    harness::Result Quit() {
        harness::Key(X(), window, "Escape");
        return process.Wait(30);
    }
};

class DemoProgram : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(X().Ok()) << "Xvfb did not start"; }
};

TEST(DemoScreenshot, ShowsTheMapTheShadowTheStatisticsAndTheHelp) {
    const std::string png = harness::TempPath("demo.png");
    const harness::Result r = harness::Run(
        kMain, {"-noerrormsgboxes", "-constantframetime:0.0001", "-quitafterframe:5", "-screenshot:" + png},
        harness::HeadlessEnv(), 90);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const harness::Image img = harness::ReadPng(png);
    ASSERT_EQ(img.width, 640);
    ASSERT_EQ(img.height, 480);

    // The preview: the bottom-left 128x128 pixels show the one-channel map, with
    // something nearer than the far plane in it.
    const Box preview{0, 352, 128, 128};
    EXPECT_EQ(CountPixels(img, preview, MapTexel), 128 * 128);
    EXPECT_GT(CountPixels(img, preview, [](int r, int, int) { return r < 235; }), 200);
    EXPECT_LT(CountPixels(img, Box{128, 352, 20, 128}, MapTexel), 20 * 128 / 2) << "the preview ends at column 127";

    // The teapot's shadow on the ground, well darker than the lit ground beside it.
    const double shadow = MeanGray(img, Box{305, 233, 30, 14});
    EXPECT_LT(shadow, 0.6 * MeanGray(img, Box{185, 233, 30, 14}));
    EXPECT_LT(shadow, 0.6 * MeanGray(img, Box{305, 280, 30, 14}));

    // Yellow statistics at the top left, the orange help at the bottom left (most of
    // it lies under the preview, which is drawn last).
    EXPECT_GT(CountPixels(img, Box{5, 5, 320, 30}, Yellow), 300);
    EXPECT_EQ(CountPixels(img, Box{5, 60, 320, 200}, Yellow), 0);
    EXPECT_GT(CountPixels(img, Box{128, 390, 40, 15}, Orange), 10);
}

TEST_F(DemoProgram, F1FlipsTheHelpLines) {
    Demo d;
    ASSERT_FALSE(d.window.empty());
    const Box helpRow{128, 390, 40, 15};
    const harness::Image shown = d.Capture();
    ASSERT_TRUE(shown.Ok());
    EXPECT_GT(CountPixels(shown, helpRow, Orange), 10);

    harness::Key(X(), d.window, "F1");
    const harness::Image hidden = d.Capture();
    EXPECT_EQ(CountPixels(hidden, helpRow, Orange), 0);

    harness::Key(X(), d.window, "F1");
    EXPECT_GT(CountPixels(d.Capture(), helpRow, Orange), 10);

    harness::Key(X(), d.window, "alt+F1");
    EXPECT_EQ(CountPixels(d.Capture(), helpRow, Orange), 0);
    EXPECT_EQ(d.Quit().exitCode, 0);
}

TEST_F(DemoProgram, SliderEndsGiveAHardAndASoftShadow) {
    Demo d;
    ASSERT_FALSE(d.window.empty());
    // The slider: dialog at (470, 130), slider at (50, 58), 100x22; the thumb at 50.
    const Box label{505, 164, 120, 22};
    const harness::Image start = d.Capture();
    harness::Drag(X(), d.window, 570, 199, 480, 199);
    const harness::Image hard = d.Capture();
    harness::Drag(X(), d.window, 520, 199, 639, 199);
    const harness::Image soft = d.Capture();
    ASSERT_TRUE(start.Ok() && hard.Ok() && soft.Ok());

    EXPECT_GT(Changed(start, hard, label), 0.01) << "the label reads differently";
    EXPECT_GT(Changed(hard, soft, label), 0.01);
    const int hardWidth = PenumbraPixels(hard, 240), softWidth = PenumbraPixels(soft, 240);
    std::printf("penumbra pixels on row 240: radius 0: %d, radius 10: %d\n", hardWidth, softWidth);
    EXPECT_GT(softWidth, hardWidth + 4) << "hard " << hardWidth << " soft " << softWidth;
    EXPECT_EQ(d.Quit().exitCode, 0);
}

TEST_F(DemoProgram, LeftDragTurnsTheSceneButNotTheShadowMap) {
    Demo d;
    ASSERT_FALSE(d.window.empty());
    const harness::Image before = d.Capture();
    harness::Drag(X(), d.window, 250, 300, 380, 320);
    const harness::Image after = d.Capture();
    ASSERT_TRUE(before.Ok() && after.Ok());
    EXPECT_GT(Changed(before, after, Box{150, 100, 300, 250}), 0.2) << "the scene turned";
    EXPECT_LT(Changed(before, after, Box{0, 352, 128, 128}), 0.01) << "the light's map stays";
    EXPECT_EQ(d.Quit().exitCode, 0);
}

TEST_F(DemoProgram, PressOnAHudButtonDoesNotTurnTheScene) {
    Demo d;
    ASSERT_FALSE(d.window.empty());
    const harness::Image before = d.Capture();
    // A drag that starts on "Change device (F2)"'s neighbour, "Toggle REF (F3)", and
    // ends outside the dialog: the dialog takes the press, no button fires on a
    // release outside it, and the camera never sees the press.
    harness::Drag(X(), d.window, 560, 45, 300, 300);
    const harness::Image after = d.Capture();
    EXPECT_LT(Changed(before, after, Box{150, 100, 300, 250}), 0.02);
    EXPECT_EQ(d.Quit().exitCode, 0);
}

TEST_F(DemoProgram, RefButtonChangesTheDeviceLineAndFullScreenButtonTheWindow) {
    Demo d;
    ASSERT_FALSE(d.window.empty());
    const Box deviceLine{5, 20, 320, 15};
    const harness::Image hal = d.Capture();
    harness::Click(X(), d.window, 560, 45);  // "Toggle REF (F3)"
    const harness::Image ref = d.Capture(2.0);
    ASSERT_TRUE(hal.Ok() && ref.Ok());
    EXPECT_GT(Changed(hal, ref, deviceLine), 0.02) << "HAL became REF";
    EXPECT_LT(Changed(hal, ref, Box{5, 5, 300, 10}), 0.5) << "the frame line stays in place";

    int w = 0, h = 0;
    harness::Click(X(), d.window, 560, 21);  // "Toggle full screen"
    harness::SleepSeconds(2.0);
    ASSERT_TRUE(harness::GetWindowSize(X(), d.window, &w, &h));
    EXPECT_GT(w, 640);
    EXPECT_GT(h, 480);
    EXPECT_EQ(d.Quit().exitCode, 0);
}

TEST_F(DemoProgram, ResizeKeepsHelpPreviewAndDialogsAtTheirEdges) {
    Demo d;
    ASSERT_FALSE(d.window.empty());
    ASSERT_TRUE(harness::WindowSize(X(), d.window, 800, 600));
    harness::SleepSeconds(1.5);
    const harness::Image img = d.Capture();
    ASSERT_EQ(img.width, 800);
    ASSERT_EQ(img.height, 600);
    EXPECT_EQ(CountPixels(img, Box{0, 472, 128, 128}, MapTexel), 128 * 128) << "preview at the new bottom";
    EXPECT_GT(CountPixels(img, Box{128, 510, 40, 15}, Orange), 10) << "help 90 pixels above the bottom";
    EXPECT_EQ(CountPixels(img, Box{128, 390, 40, 15}, Orange), 0);
    // The HUD's first button spans x 665..790 at the new right edge.
    EXPECT_GT(CountPixels(img, Box{665, 10, 125, 22}, [](int r, int g, int b) { return r > 200 && g > 200 && b > 200; }),
              30)
        << "the buttons' text moved with the right edge";
    EXPECT_GT(CountPixels(img, Box{5, 5, 320, 30}, Yellow), 300) << "statistics stay at the top left";
    EXPECT_EQ(d.Quit().exitCode, 0);
}

}  // namespace
