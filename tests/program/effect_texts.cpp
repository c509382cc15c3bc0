// The program with main.fx written in other ways that mean the same effect: the
// technique's name from a macro; the declarations in an included file, with a
// byte-order mark, CRLF and a Direct3D 10 technique. Each draws the plain effect's
// picture (the frame-rate figures of the first line aside).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "tests/support/program_harness.h"

namespace {

const std::string kMain = SOFTSHADOW_MAIN_EXE;
// The first status line (rows 8 to 19, descenders included) holds the frame rate,
// whose width moves the rest of that line.
constexpr int kStatsRows = 21;

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

std::string WithCrLf(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// Runs the program in `dir`, whose main.fx the media search finds first.
harness::Image Draw(const std::string& dir, std::string& err) {
    const std::string png = dir + "/frame.png";
    const harness::Result r = harness::Run(
        "/bin/sh",
        {"-c", "cd \"$1\" && exec \"$0\" -noerrormsgboxes -quitafterframe:20 -constantframetime -screenshot:frame.png",
         kMain, dir},
        harness::HeadlessEnv({"SOFTSHADOW_FX_CACHE=0", "SOFTSHADOW_MEDIA"}), 120);
    err = r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return harness::ReadPng(png);
}

int DifferingPixels(const harness::Image& a, const harness::Image& b) {
    int n = 0;
    for (int y = kStatsRows; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < 3; ++c)
                if (a.Pixel(x, y)[c] != b.Pixel(x, y)[c]) {
                    ++n;
                    break;
                }
    return n;
}

TEST(EffectTexts, AMacroTechniqueNameAndAnIncludedHalfDrawThePlainPicture) {
    const std::string plain = harness::ReadBytes(std::string(SOFTSHADOW_SOURCE_DIR) + "/media/main.fx");
    ASSERT_FALSE(plain.empty());
    // The declarations from the first parameter to the end of the last sampler block.
    const size_t first = plain.find("float4x4 g_mWorldViewProjection");
    const size_t last = plain.find("};", plain.find("sampler2D ShadowSampler"));
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(last, std::string::npos);
    const std::string declarations = plain.substr(first, last + 2 - first);

    struct Variant {
        const char* name;
        std::string mainFx;
        std::string include;  // declarations.fxh, when not empty
        const char* warning;
    };
    const Variant variants[] = {
        {"plain", plain, "", nullptr},
        {"technique name from a macro",
         "#define TECHNAME ShadowMap\n" + Replace(plain, "technique ShadowMap\n", "technique TECHNAME\n"), "", nullptr},
        {"declarations included, BOM, CRLF, technique10",
         "\xEF\xBB\xBF" + WithCrLf(Replace(plain, declarations, "#include \"declarations.fxh\"") +
                                   "technique10 ShadowMap10 { pass P0 { SetVertexShader(CompileShader(vs_4_0, "
                                   "VS_Scene())); } }\n"),
         "#pragma once\n" + declarations + "\n", "warning: technique10 'ShadowMap10' skipped"},
        {"the control: LIGHT_FACTOR_ONLY draws another picture", "#define LIGHT_FACTOR_ONLY\n" + plain, "", nullptr},
    };
    harness::Image reference;
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        const std::string dir = harness::TempPath("fx_texts");
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        harness::WriteBytes(dir + "/main.fx", v.mainFx);
        if (!v.include.empty()) harness::WriteBytes(dir + "/declarations.fxh", v.include);
        std::string err;
        const harness::Image image = Draw(dir, err);
        ASSERT_TRUE(image.Ok());
        if (v.warning) EXPECT_NE(err.find(v.warning), std::string::npos) << err;
        if (!reference.Ok()) {
            reference = image;
            continue;
        }
        ASSERT_EQ(image.width, reference.width);
        ASSERT_EQ(image.height, reference.height);
        const int differing = DifferingPixels(image, reference);
        if (std::string(v.name).rfind("the control", 0) == 0)
            EXPECT_GT(differing, 10000);
        else
            EXPECT_EQ(differing, 0);
    }
}

}  // namespace
