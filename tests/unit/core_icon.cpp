// The committed icon source is what tools/gen_icon draws, and holds the three sizes;
// the desktop's PNG sizes and the scalable icon come from the same tool.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/dxut/core_internal.h"
#include "tests/support/program_harness.h"

namespace {
// Runs the GEN_ICON_EXE tool as a child process and compares its three kinds of output with the
// icon compiled into the program. The source it writes must equal the committed file byte for
// byte, its PNGs must match the compiled pixels where the sizes meet, and its SVG, rendered by
// rsvg-convert, must come close to its own 64-pixel PNG. Output goes to temporary paths from the
// harness, and IconPng gives the later tests their decoded images.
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
        // Byte offset of the middle pixel, at four bytes a pixel: for size 48 it is (24 * 48 + 24)
        // * 4 = 4704, with alpha in the fourth byte, 4707.
        const size_t centre = (static_cast<size_t>(icons[i].size / 2) * icons[i].size + icons[i].size / 2) * 4;
        EXPECT_EQ(icons[i].rgba[centre + 3], 255) << "opaque inside";
    }
}

namespace {

// PNG of one size from gen_icon.
harness::Image IconPng(int size) {
    const std::string png = harness::TempPath("icon-" + std::to_string(size) + ".png");
    const harness::Result r = harness::Run(GEN_ICON_EXE, {"--png", std::to_string(size), png});
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and do not
    // compile in a function that returns an Image.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return harness::ReadPng(png);
}

}  // namespace

// The desktop's sizes, drawn by the same code as the window's icon.
TEST(CoreIcon, ThemeSizesAsPngs) {
    int count = 0;
    const dxut_core::IconImage* icons = dxut_core::ProgramIcons(&count);
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        const harness::Image img = IconPng(size);
        ASSERT_EQ(img.width, size);
        ASSERT_EQ(img.height, size);
        EXPECT_LT(img.Pixel(0, 0)[3], 64) << "rounded corner";
        EXPECT_EQ(img.Pixel(size / 2, size / 2)[3], 255) << "opaque inside";
        for (int i = 0; i < count; ++i) {
            if (icons[i].size == size) {
                // std::equal runs for the length of the PNG's pixels and knows nothing of the
                // length of the icon's, so the size check has to come first.
                EXPECT_TRUE(std::equal(img.rgba.begin(), img.rgba.end(), icons[i].rgba)) << "the window's icon";
            }
        }
    }
    EXPECT_NE(harness::Run(GEN_ICON_EXE, {"--png", "0", harness::TempPath("x.png")}).exitCode, 0);
}

// The scalable icon, rendered by another program (librsvg), looks like the drawn one:
// the same shape, and colours close to it where both are opaque.
TEST(CoreIcon, ScalableIconRendersLikeTheDrawnOne) {
    ASSERT_EQ(access("/usr/bin/rsvg-convert", X_OK), 0) << "scripts/install-deps.sh installs librsvg2-bin";
    const std::string svg = harness::TempPath("softshadow.svg"), png = harness::TempPath("svg64.png");
    ASSERT_EQ(harness::Run(GEN_ICON_EXE, {"--svg", svg}).exitCode, 0);
    const harness::Result r = harness::Run("/usr/bin/rsvg-convert", {"-w", "64", "-h", "64", "-o", png, svg});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const harness::Image vector = harness::ReadPng(png), drawn = IconPng(64);
    ASSERT_EQ(vector.width, 64);
    ASSERT_EQ(drawn.width, 64);
    int shapeMismatch = 0, opaque = 0;
    long colourError = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const unsigned char *v = vector.Pixel(x, y), *d = drawn.Pixel(x, y);
            shapeMismatch += (v[3] > 128) != (d[3] > 128) ? 1 : 0;
            // Edge pixels are left out of the colour sum, since partial coverage makes their
            // colours unreliable; only the outline count above judges them.
            if (v[3] < 250 || d[3] < 250) continue;
            ++opaque;
            for (int c = 0; c < 3; ++c) colourError += std::abs(v[c] - d[c]);
        }
    EXPECT_LT(shapeMismatch, 20) << "the tile's outline";
    // More than 3000 of the 4096 pixels must have been compared, which also keeps the mean below
    // from dividing by zero.
    ASSERT_GT(opaque, 3000);
    EXPECT_LT(colourError / (3.0 * opaque), 16.0) << "mean colour difference per channel";
}
