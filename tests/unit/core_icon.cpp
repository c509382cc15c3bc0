// The committed icon source is what tools/gen_icon draws, and holds the three sizes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/dxut/core_internal.h"
#include "tests/support/program_harness.h"

namespace {
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
}  // namespace

TEST(CoreIcon, CommittedSourceMatchesTheGenerator) {
    const std::string out = harness::TempPath("icon_data.cpp");
    const harness::Result r = harness::Run(GEN_ICON_EXE, {out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Slurp(out), Slurp(std::string(SOFTSHADOW_SOURCE_DIR) + "/platform/dxut/icon_data.cpp"))
        << "run gen_icon platform/dxut/icon_data.cpp";
}

TEST(CoreIcon, SizesAndTransparentCorners) {
    int count = 0;
    const dxut_core::IconImage* icons = dxut_core::ProgramIcons(&count);
    ASSERT_EQ(count, 3);
    const int sizes[] = {48, 32, 16};
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(icons[i].size, sizes[i]);
        EXPECT_LT(icons[i].rgba[3], 64) << "rounded corner";
        const size_t centre = (static_cast<size_t>(icons[i].size / 2) * icons[i].size + icons[i].size / 2) * 4;
        EXPECT_EQ(icons[i].rgba[centre + 3], 255) << "opaque inside";
    }
}
