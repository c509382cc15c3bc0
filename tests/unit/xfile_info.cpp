// The xinfo tool on hand-written fixtures of the reader's corpus: the binary and the
// compressed forms of a textured cube print what its text form prints, what the mesh
// leaves out is listed, and a damaged file gives its code.
#include "tests/support/program_harness.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

harness::Result XInfo(const std::string& fixture) {
    return harness::Run(std::string(SOFTSHADOW_BUILD_DIR) + "/tools/xinfo",
                        {std::string(SOFTSHADOW_SOURCE_DIR) + "/tests/fuzz/corpus/xfile/" + fixture});
}

// The output without the lines that name the file and its form.
std::string MeshLines(const std::string& out) {
    std::istringstream in(out);
    std::string line, kept;
    while (std::getline(in, line))
        if (line.rfind("file ", 0) != 0 && line.rfind("header ", 0) != 0) kept += line + "\n";
    return kept;
}

TEST(XInfo, BinaryAndCompressedCubesPrintWhatTheTextPrints) {
    const harness::Result text = XInfo("cube_tex.x");
    ASSERT_EQ(0, text.exitCode) << text.err;
    EXPECT_EQ(0u, text.out.rfind("file      " + std::string(SOFTSHADOW_SOURCE_DIR) +
                                    "/tests/fuzz/corpus/xfile/cube_tex.x\n", 0))
        << text.out;
    EXPECT_NE(std::string::npos, text.out.find("texture t-pot.bmp")) << text.out;
    EXPECT_NE(std::string::npos, text.out.find("vertices  24")) << text.out;
    for (const char* form : {"cube_tex_bin.x", "cube_tex_bin64_dwordterm.x", "cube_tex_bzip.x",
                             "cube_tex_bzip_stored.x"}) {
        SCOPED_TRACE(form);
        const harness::Result r = XInfo(form);
        ASSERT_EQ(0, r.exitCode) << r.err;
        EXPECT_EQ(MeshLines(text.out), MeshLines(r.out));
    }
}

TEST(XInfo, ListsWhatTheMeshLeavesOutAndNamesErrors) {
    const harness::Result decl = XInfo("tri_decldata.x");
    ASSERT_EQ(0, decl.exitCode) << decl.err;
    EXPECT_NE(std::string::npos, decl.out.find("format    XYZ | NORMAL | TEX1")) << decl.out;
    EXPECT_NE(std::string::npos,
              decl.out.find("dropped   DeclData TANGENT0 (FLOAT3): not read, the vertex format has no place for it"))
        << decl.out;
    const harness::Result bad = XInfo("tri_skin_bad_index.x");
    EXPECT_EQ(1, bad.exitCode);
    EXPECT_NE(std::string::npos, bad.err.find("D3DXERR_INVALIDDATA")) << bad.err;
}

}  // namespace
