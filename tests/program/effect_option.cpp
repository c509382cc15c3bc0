// -effect:FILE: the program draws with another effect file, found by the media search,
// and without the option draws with main.fx as before. A missing file ends the run as
// a missing main.fx does, with the name searched for in the report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/program_harness.h"

namespace {

const std::string kMain = SOFTSHADOW_MAIN_EXE;
const std::vector<std::string> kStill = {"-noerrormsgboxes", "-constantframetime:0.0001", "-quitafterframe:2"};

// Share of pixels in the scene's middle (clear of the text, the dialogs and the
// preview; below the sky) whose three channels are equal within two levels.
double GreyShare(const harness::Image& img) {
    int grey = 0, total = 0;
    for (int y = 200; y < 340; ++y)
        for (int x = 160; x < 460; ++x, ++total) {
            const unsigned char* p = img.Pixel(x, y);
            grey += std::abs(p[0] - p[1]) <= 2 && std::abs(p[1] - p[2]) <= 2;
        }
    return double(grey) / total;
}

harness::Image Shot(const std::vector<std::string>& more, const std::string& name, harness::Result* pResult) {
    const std::string shot = harness::TempPath(name);
    std::vector<std::string> args = kStill;
    args.insert(args.end(), more.begin(), more.end());
    args.push_back("-screenshot:" + shot);
    *pResult = harness::Run(kMain, args, harness::HeadlessEnv());
    return harness::ReadPng(shot);
}

TEST(EffectOption, DrawsWithTheNamedEffectAndMainFxWithout) {
    // main.fx built as its light factor alone: grey where main.fx is textured.
    const std::string wrapper = harness::TempPath("light_factor.fx");
    harness::WriteBytes(wrapper, "#define LIGHT_FACTOR_ONLY 1\n#include \"" + std::string(SOFTSHADOW_SOURCE_DIR) +
                                     "/media/main.fx\"\n");
    harness::Result r;
    const harness::Image other = Shot({"-effect:" + wrapper}, "other.png", &r);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(other.Ok());
    const harness::Image plain = Shot({}, "plain.png", &r);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(plain.Ok());
    EXPECT_GT(GreyShare(other), 0.99);
    EXPECT_LT(GreyShare(plain), 0.5);
}

// The contact-hardening effect shipped beside main.fx draws the same scene: away from
// the shadows the two frames agree.
TEST(EffectOption, ContactHardeningEffectDrawsTheScene) {
    harness::Result r;
    const harness::Image pcss = Shot({"-effect:pcss.fx"}, "pcss.png", &r);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const harness::Image plain = Shot({}, "plain.png", &r);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(pcss.Ok() && plain.Ok());
    int same = 0, total = 0;
    for (int y = 200; y < 340; ++y)
        for (int x = 160; x < 460; ++x, ++total) same += std::abs(pcss.Pixel(x, y)[1] - plain.Pixel(x, y)[1]) <= 8;
    EXPECT_GT(double(same) / total, 0.9);
}

// The named file reloads as main.fx does: an edit while the program runs is taken.
TEST(EffectOption, NamedEffectReloadsWhenEdited) {
    harness::Xvfb x(800, 600);
    ASSERT_TRUE(x.Ok());
    const std::string effect = harness::TempPath("soft.fx");
    const std::string text = harness::ReadBytes(std::string(SOFTSHADOW_SOURCE_DIR) + "/media/pcss.fx");
    ASSERT_FALSE(text.empty());
    harness::WriteBytes(effect, text);
    harness::Process run(kMain, {"-noerrormsgboxes", "-effect:" + effect},
                         x.ProgramEnv({"SOFTSHADOW_RELOAD", "XDG_CACHE_HOME=" + harness::TempPath("cache")}));
    const std::string window = harness::FindWindow(x, "main", 30);
    ASSERT_FALSE(window.empty()) << run.Err();
    // The effect watches its file from the first frame on: wait for the scene.
    bool drawn = false;
    for (int i = 0; i < 300 && !drawn && run.Running(); ++i) {
        const harness::Image shot = harness::CaptureWindow(x, window);
        drawn = shot.Ok() && GreyShare(shot) < 0.5;
        if (!drawn) harness::SleepSeconds(0.1);
    }
    ASSERT_TRUE(drawn) << run.Err();
    const std::string ambient = "static const float AMBIENT = 0.3;";
    const size_t at = text.find(ambient);
    ASSERT_NE(at, std::string::npos);
    // Edited until it is taken (each edit a new value), within a bound.
    bool reloaded = false;
    for (int edit = 0; edit < 10 && !reloaded && run.Running(); ++edit) {
        const std::string value = "static const float AMBIENT = 0." + std::to_string(4 + edit % 5) + ";";
        harness::WriteBytes(effect, std::string(text).replace(at, ambient.size(), value));
        for (int i = 0; i < 30 && !reloaded; ++i) {
            reloaded = run.Err().find("soft.fx reloaded") != std::string::npos;
            if (!reloaded) harness::SleepSeconds(0.1);
        }
    }
    EXPECT_TRUE(reloaded) << run.Err();
}

TEST(EffectOption, MissingEffectIsMissingMedia) {
    const harness::Result r = harness::Run(kMain, {"-noerrormsgboxes", "-quitafterframe:2", "-effect:nosuch.fx"},
                                           harness::HeadlessEnv());
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_NE(r.err.find("DXUTFindDXSDKMediaFileCch( str, MAX_PATH, L\"nosuch.fx\" )"), std::string::npos) << r.err;
}

}  // namespace
