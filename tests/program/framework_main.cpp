// The program `main` on the framework: its window, its back-buffer size from the
// command line, and screenshots, in a real window under Xvfb and off-screen.
#include <gtest/gtest.h>

#include <memory>

#include "tests/support/program_harness.h"

namespace {

const char* const kMain = SOFTSHADOW_MAIN_EXE;

// The virtual display starts on the first call and is then shared by both tests; being a function
// static, it lives until the test process exits.
harness::Xvfb& X() {
    static std::unique_ptr<harness::Xvfb> x(new harness::Xvfb(1280, 1024));
    return *x;
}

}  // namespace

TEST(FrameworkMain, OpensAWindowTitledMainAndClosesOnEscape) {
    ASSERT_TRUE(X().Ok());
    // Neither a size nor a frame limit is passed, so the size checked below is the program's
    // default and the Escape key is what has to end the run.
    harness::Process p(kMain, {"-noerrormsgboxes"}, X().ProgramEnv());
    const std::string window = harness::FindWindow(X(), "main", 60);
    ASSERT_FALSE(window.empty()) << p.Err();
    int w = 0, h = 0;
    ASSERT_TRUE(harness::GetWindowSize(X(), window, &w, &h));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    harness::SleepSeconds(0.5);  // a few frames
    ASSERT_TRUE(harness::Key(X(), window, "Escape"));
    const harness::Result r = p.Wait(60);
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST(FrameworkMain, BackBufferSizeFromTheCommandLine) {
    ASSERT_TRUE(X().Ok());
    // An empty size list adds no arguments, so those rows check the 640x480 default; each size is
    // tried both in a window and off-screen.
    const struct {
        std::vector<std::string> size;
        int width, height;
        bool headless;
    } cases[] = {
        {{}, 640, 480, false},
        {{"-width:800", "-height:600"}, 800, 600, false},
        {{}, 640, 480, true},
        {{"-width:800", "-height:600"}, 800, 600, true},
    };
    for (const auto& c : cases) {
        // Width and mode together tell the four rows apart, as in "800 off-screen".
        SCOPED_TRACE(std::to_string(c.width) + (c.headless ? " off-screen" : " Xvfb"));
        const std::string png = harness::TempPath("main.png");
        std::vector<std::string> args{"-quitafterframe:5", "-noerrormsgboxes", "-screenshot:" + png};
        args.insert(args.end(), c.size.begin(), c.size.end());
        const harness::Result r =
            harness::Run(kMain, args, c.headless ? harness::HeadlessEnv() : X().ProgramEnv(), 120);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const harness::Image image = harness::ReadPng(png);
        // Without a readable picture the size checks mean nothing, so this ends the test and skips
        // the remaining rows.
        ASSERT_TRUE(image.Ok()) << r.err;
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
    }
}
