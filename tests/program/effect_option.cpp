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

TEST(EffectOption, MissingEffectIsMissingMedia) {
    const harness::Result r = harness::Run(kMain, {"-noerrormsgboxes", "-quitafterframe:2", "-effect:nosuch.fx"},
                                           harness::HeadlessEnv());
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_NE(r.err.find("DXUTFindDXSDKMediaFileCch( str, MAX_PATH, L\"nosuch.fx\" )"), std::string::npos) << r.err;
}

}  // namespace
