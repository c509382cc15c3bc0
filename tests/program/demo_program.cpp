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

#include <fstream>
#include <sstream>
#include <sys/stat.h>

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
    }
    static std::vector<std::string> Args(std::vector<std::string> more) {
        more.insert(more.begin(), kStill.begin(), kStill.end());
        return more;
    }
    // Captures the window until `shows` holds for what it shows (frames come late
    // on a loaded machine); the last capture either way.
    template <typename Pred>
    harness::Image WaitFor(Pred shows, double seconds = 30) {
        harness::Image img;
        for (double t = 0; t < seconds; t += 0.3) {
            img = harness::CaptureWindow(X(), window);
            if (img.Ok() && shows(img)) break;
            harness::SleepSeconds(0.3);
        }
        return img;
    }
    harness::Result Quit() {
        harness::Key(X(), window, "Escape");
        return process.Wait(30);
    }
};

// The scene is up: the HUD's first button shows its white text.
bool SceneUp(const harness::Image& img) {
    return img.width == 640 &&
           CountPixels(img, Box{505, 10, 125, 22}, [](int r, int g, int b) { return r > 200 && g > 200 && b > 200; }) >
               30;
}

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

// The working folder is searched first: an edited main.fx there stands in for the
// shipped one, as when a user changes the effect.
TEST(DemoEffect, SyntaxErrorInTheEffectExitsEightWithFileAndLine) {
    const std::string dir = harness::TempPath("fx");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    std::ifstream in(std::string(SOFTSHADOW_SOURCE_DIR) + "/media/main.fx");
    std::stringstream text;
    text << in.rdbuf();
    int lines = 0;
    for (char c : text.str()) lines += c == '\n';
    std::ofstream(dir + "/main.fx") << text.str() << "float4 Broken( : COLOR0\n";

    const harness::Result r = harness::Run(
        "/bin/sh", {"-c", "cd \"$1\" && exec \"$0\" -noerrormsgboxes -quitafterframe:3", kMain, dir},
        harness::HeadlessEnv(), 90);
    EXPECT_EQ(r.exitCode, 8) << r.err;
    EXPECT_NE(r.err.find("main.fx:" + std::to_string(lines + 1) + ":"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("D3DXCreateEffectFromFile( pd3dDevice, str, NULL, NULL, dwShaderFlags, NULL, &g_pEffect, "
                         "NULL ) hr=0x"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Failed creating Direct3D device objects."), std::string::npos) << r.err;
}

TEST_F(DemoProgram, F1FlipsTheHelpLines) {
    Demo d;
    ASSERT_FALSE(d.window.empty());
    const Box helpRow{128, 390, 40, 15};
    auto helpShown = [&](const harness::Image& img) { return SceneUp(img) && CountPixels(img, helpRow, Orange) > 10; };
    auto helpHidden = [&](const harness::Image& img) { return SceneUp(img) && CountPixels(img, helpRow, Orange) == 0; };

    EXPECT_TRUE(helpShown(d.WaitFor(helpShown))) << "help at start";
    harness::Key(X(), d.window, "F1");
    EXPECT_TRUE(helpHidden(d.WaitFor(helpHidden))) << "F1 hides";
    harness::Key(X(), d.window, "F1");
    EXPECT_TRUE(helpShown(d.WaitFor(helpShown))) << "F1 shows again";
    harness::Key(X(), d.window, "alt+F1");
    EXPECT_TRUE(helpHidden(d.WaitFor(helpHidden))) << "Alt+F1 flips too";
    EXPECT_EQ(d.Quit().exitCode, 0);
}

// The program lists the key it handles itself in -help; the framework lists its own.
TEST_F(DemoProgram, HelpListsF1BeforeTheFrameworksKeys) {
    const harness::Result r = harness::Run(kMain, {"-help"}, harness::HeadlessEnv(), 30);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const size_t f1 = r.out.find("  F1                     show or hide the help lines\n");
    ASSERT_NE(f1, std::string::npos) << r.out;
    EXPECT_LT(f1, r.out.find("  F2 ")) << r.out;
}

TEST_F(DemoProgram, SliderEndsGiveAHardAndASoftShadow) {
    Demo d;
    ASSERT_FALSE(d.window.empty());
    // The slider: dialog at (470, 130), slider at (50, 58), 100x22; the thumb at 50.
    const Box label{505, 164, 120, 22};
    const harness::Image start = d.WaitFor(SceneUp);
    ASSERT_TRUE(SceneUp(start));
    // Each end: wait for the label to change, then for a frame drawn after the drag.
    harness::Drag(X(), d.window, 570, 199, 480, 199);
    d.WaitFor([&](const harness::Image& img) { return SceneUp(img) && Changed(start, img, label) > 0.01; });
    harness::SleepSeconds(1.0);
    const harness::Image hard = d.WaitFor(SceneUp);
    harness::Drag(X(), d.window, 520, 199, 639, 199);
    d.WaitFor([&](const harness::Image& img) { return SceneUp(img) && Changed(hard, img, label) > 0.01; });
    harness::SleepSeconds(1.0);
    const harness::Image soft = d.WaitFor(SceneUp);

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
    const Box scene{150, 100, 300, 250}, preview{0, 352, 128, 128};
    const harness::Image before = d.WaitFor(SceneUp);
    ASSERT_TRUE(SceneUp(before));
    harness::Drag(X(), d.window, 250, 300, 380, 320);
    const harness::Image after =
        d.WaitFor([&](const harness::Image& img) { return SceneUp(img) && Changed(before, img, scene) > 0.2; });
    EXPECT_GT(Changed(before, after, scene), 0.2) << "the scene turned";
    EXPECT_LT(Changed(before, after, preview), 0.01) << "the light's map stays";
    EXPECT_EQ(d.Quit().exitCode, 0);
}

TEST_F(DemoProgram, PressOnAHudButtonDoesNotTurnTheScene) {
    Demo d;
    ASSERT_FALSE(d.window.empty());
    const harness::Image before = d.WaitFor(SceneUp);
    ASSERT_TRUE(SceneUp(before));
    // A drag that starts on "Toggle REF (F3)" and ends outside the dialog: the dialog
    // takes the press, no button fires on a release outside it, and the camera never
    // sees the press.
    const Box scene{150, 100, 300, 250};
    harness::Drag(X(), d.window, 560, 45, 300, 300);
    harness::SleepSeconds(1.5);
    const harness::Image after = d.WaitFor(SceneUp);
    EXPECT_LT(Changed(before, after, scene), 0.02);
    // A drag from a point of the scene turns it: drags do arrive, and only where
    // the one above started kept it from the camera.
    harness::Drag(X(), d.window, 250, 300, 380, 320);
    const harness::Image turned =
        d.WaitFor([&](const harness::Image& img) { return SceneUp(img) && Changed(after, img, scene) > 0.2; });
    EXPECT_GT(Changed(after, turned, scene), 0.2) << "a drag on the scene turns it";
    EXPECT_EQ(d.Quit().exitCode, 0);
}

TEST_F(DemoProgram, RefButtonChangesTheDeviceLineAndFullScreenButtonTheWindow) {
    Demo d;
    ASSERT_FALSE(d.window.empty());
    const Box deviceLine{5, 20, 320, 15};
    const harness::Image hal = d.WaitFor(SceneUp);
    ASSERT_TRUE(SceneUp(hal));
    harness::Click(X(), d.window, 560, 45);  // "Toggle REF (F3)"
    const harness::Image ref =
        d.WaitFor([&](const harness::Image& img) { return SceneUp(img) && Changed(hal, img, deviceLine) > 0.02; });
    EXPECT_GT(Changed(hal, ref, deviceLine), 0.02) << "HAL became REF";

    harness::Click(X(), d.window, 560, 21);  // "Toggle full screen"
    int w = 0, h = 0;
    for (double t = 0; t < 20 && w <= 640; t += 0.3) {
        harness::SleepSeconds(0.3);
        harness::GetWindowSize(X(), d.window, &w, &h);
    }
    EXPECT_GT(w, 640);
    EXPECT_GT(h, 480);
    EXPECT_EQ(d.Quit().exitCode, 0);
}

TEST_F(DemoProgram, ResizeKeepsHelpPreviewAndDialogsAtTheirEdges) {
    Demo d;
    ASSERT_FALSE(d.window.empty());
    ASSERT_TRUE(SceneUp(d.WaitFor(SceneUp)));
    ASSERT_TRUE(harness::WindowSize(X(), d.window, 800, 600));
    auto white = [](int r, int g, int b) { return r > 200 && g > 200 && b > 200; };
    // The HUD's first button spans x 665..790 at the new right edge.
    const harness::Image img = d.WaitFor([&](const harness::Image& i) {
        return i.width == 800 && i.height == 600 && CountPixels(i, Box{665, 10, 125, 22}, white) > 30;
    });
    ASSERT_EQ(img.width, 800);
    ASSERT_EQ(img.height, 600);
    EXPECT_GT(CountPixels(img, Box{665, 10, 125, 22}, white), 30) << "the buttons moved with the right edge";
    EXPECT_EQ(CountPixels(img, Box{0, 472, 128, 128}, MapTexel), 128 * 128) << "preview at the new bottom";
    EXPECT_GT(CountPixels(img, Box{128, 510, 40, 15}, Orange), 10) << "help 90 pixels above the bottom";
    EXPECT_EQ(CountPixels(img, Box{128, 390, 40, 15}, Orange), 0);
    EXPECT_GT(CountPixels(img, Box{5, 5, 320, 30}, Yellow), 300) << "statistics stay at the top left";
    // The resize reset the device it had: the lost handlers let go of the default-pool
    // objects first, so the reset did not fail into making a new one.
    const harness::Result r = d.Quit();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err.find("making a new device"), std::string::npos) << r.err;
}

}  // namespace
