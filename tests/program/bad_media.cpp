// The program against damaged media: each media file and the control texture
// missing, empty, cut short, random bytes, a file of another kind, or far too large.
// Every case ends with the framework's exit code and message and the failing calls'
// reports in the order they were made; none crashes, hangs or leaves device objects
// behind.
//
// Each case runs the program off-screen from a private folder under /tmp that holds
// a link to the program and a copy of media/, so that the media search (working
// folder, program folder, media/ beside it and its parents) finds only that copy.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "platform/d3dx9/xfile.h"
#include "tests/support/program_harness.h"

namespace fs = std::filesystem;

namespace {

const unsigned kMediaNotFound = 0x80040903u;
const char kMsgMedia[] = "Could not find required media. Ensure that the DirectX SDK is correctly installed.";
const char kMsgCreated[] = "Failed creating Direct3D device objects.";
const char kMsgRefCount[] = "The D3D device has a non-zero reference count, meaning some objects were not released.";

enum class Damage { Missing, Empty, Truncated, Random, OtherKind, Oversized };

const char* DamageName(Damage d) {
    switch (d) {
        case Damage::Missing: return "Missing";
        case Damage::Empty: return "Empty";
        case Damage::Truncated: return "Truncated";
        case Damage::Random: return "Random";
        case Damage::OtherKind: return "OtherKind";
        case Damage::Oversized: return "Oversized";
    }
    return "?";
}

// One medium: its name under media/, the reports of a failed search for it and of a
// failed read of it (empty for the framework's own control texture), and the file of
// another kind that stands in for it.
struct Medium {
    const char* file;
    std::vector<std::string> missingReports;
    std::vector<std::string> unreadableReports;
    const char* otherKind;
};

const char kLoadMeshTeapot[] = "LoadMesh( pd3dDevice, TEXT(\"t-pot.x\"), &g_pScene1Mesh )";
const char kLoadMeshGround[] = "LoadMesh( pd3dDevice, TEXT(\"map.x\"), &g_pScene2Mesh )";
const char kFindInLoadMesh[] = "DXUTFindDXSDKMediaFileCch( str, MAX_PATH, strFileName )";
const char kLoadMeshFromX[] = "D3DXLoadMeshFromX(str, D3DXMESH_MANAGED, pd3dDevice, NULL, NULL, NULL, NULL, &pMesh)";

const Medium kMedia[] = {
    {"t-pot.x", {kFindInLoadMesh, kLoadMeshTeapot}, {kLoadMeshFromX, kLoadMeshTeapot}, "t-pot.bmp"},
    {"t-pot.bmp",
     {"DXUTFindDXSDKMediaFileCch( str, MAX_PATH, L\"t-pot.bmp\" )"},
     {"D3DXCreateTextureFromFile( pd3dDevice, str, &g_pScene1MeshTexture)"},
     "t-pot.x"},
    {"map.x", {kFindInLoadMesh, kLoadMeshGround}, {kLoadMeshFromX, kLoadMeshGround}, "map.bmp"},
    {"map.bmp",
     {"DXUTFindDXSDKMediaFileCch( str, MAX_PATH, L\"map.bmp\" )"},
     {"D3DXCreateTextureFromFile( pd3dDevice, str, &g_pScene2MeshTexture)"},
     "map.x"},
    {"main.fx",
     {"DXUTFindDXSDKMediaFileCch( str, MAX_PATH, L\"main.fx\" )"},
     {"D3DXCreateEffectFromFile( pd3dDevice, str, NULL, NULL, dwShaderFlags, NULL, &g_pEffect, NULL )"},
     "t-pot.bmp"},
    {"UI/DXUTControls.dds", {}, {}, "t-pot.x"},
};

struct Report {
    std::string text;
    unsigned hr = 0;
};

// The trace's lines "main(LINE): TEXT hr=0xCODE", in order.
std::vector<Report> Reports(const std::string& err) {
    static const std::regex line(R"(main\((\d+)\): (.*) hr=0x([0-9a-f]{8}))");
    std::vector<Report> out;
    for (const std::string& l : harness::LinesStartingWith(err, "main(")) {
        std::smatch m;
        if (std::regex_match(l, m, line)) out.push_back({m[2].str(), static_cast<unsigned>(std::stoul(m[3].str(), nullptr, 16))});
        else out.push_back({"unparsed: " + l, 0});
    }
    return out;
}

std::string ReadBytes(const fs::path& path) { return harness::ReadBytes(path.string()); }
void WriteBytes(const fs::path& path, const std::string& bytes) { harness::WriteBytes(path.string(), bytes); }

// A private copy of the program and its media under /tmp, away from the source tree
// and the build tree, whose parents' media/ folders the search would otherwise find.
class MediaFolder {
public:
    MediaFolder() {
        char pattern[] = "/tmp/softshadow-media-XXXXXX";
        if (!::mkdtemp(pattern)) return;
        root_ = pattern;
        const fs::path exe = root_ / "main";
        std::error_code ec;
        fs::create_hard_link(SOFTSHADOW_MAIN_EXE, exe, ec);  // /proc/self/exe then names this folder
        if (ec) fs::copy_file(SOFTSHADOW_MAIN_EXE, exe, ec);
        if (ec) return;
        fs::copy(Source(), root_ / "media", fs::copy_options::recursive, ec);
        if (!ec) exe_ = exe.string();
    }
    ~MediaFolder() {
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }
    MediaFolder(const MediaFolder&) = delete;
    MediaFolder& operator=(const MediaFolder&) = delete;

    bool Ok() const { return !exe_.empty(); }
    const std::string& Exe() const { return exe_; }
    fs::path Media(const std::string& name) const { return root_ / "media" / name; }
    static fs::path Source() { return fs::path(SOFTSHADOW_SOURCE_DIR) / "media"; }

    harness::Result Run() const {
        return harness::Run(exe_, {"-noerrormsgboxes", "-quitafterframe:3"}, harness::HeadlessEnv({"SOFTSHADOW_MEDIA"}),
                            120);
    }

private:
    fs::path root_;
    std::string exe_;
};

void Apply(Damage damage, const Medium& m, const MediaFolder& folder) {
    const fs::path target = folder.Media(m.file);
    const std::string original = ReadBytes(MediaFolder::Source() / m.file);
    switch (damage) {
        case Damage::Missing: fs::remove(target); break;
        case Damage::Empty: WriteBytes(target, ""); break;
        case Damage::Truncated: WriteBytes(target, original.substr(0, original.size() / 2)); break;
        case Damage::Random: {
            std::mt19937 rng(20261221u);
            std::string bytes(original.size(), '\0');
            for (char& c : bytes) c = static_cast<char>(rng());
            WriteBytes(target, bytes);
            break;
        }
        case Damage::OtherKind: WriteBytes(target, ReadBytes(MediaFolder::Source() / m.otherKind)); break;
        case Damage::Oversized:  // 2 GiB of zeros, sparse: refused by its size, never read in
            WriteBytes(target, "");
            fs::resize_file(target, uintmax_t(2) << 30);
            break;
    }
}

struct Case {
    size_t medium;
    Damage damage;
};

void PrintTo(const Case& c, std::ostream* os) { *os << kMedia[c.medium].file << " " << DamageName(c.damage); }

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (size_t i = 0; i < std::size(kMedia); ++i)
        for (Damage d : {Damage::Missing, Damage::Empty, Damage::Truncated, Damage::Random, Damage::OtherKind,
                         Damage::Oversized})
            cases.push_back({i, d});
    return cases;
}

std::string CaseName(const testing::TestParamInfo<Case>& info) {
    std::string name = kMedia[info.param.medium].file;
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name + "_" + DamageName(info.param.damage);
}

class BadMedia : public testing::TestWithParam<Case> {};

TEST_P(BadMedia, ReportsAndExitsWithTheFrameworksCode) {
    const Medium& m = kMedia[GetParam().medium];
    const bool missing = GetParam().damage == Damage::Missing;
    MediaFolder folder;
    ASSERT_TRUE(folder.Ok());
    Apply(GetParam().damage, m, folder);

    const harness::Result r = folder.Run();
    ASSERT_FALSE(r.timedOut) << r.err;
    ASSERT_EQ(r.exitCode, missing ? 4 : 8) << "(-1: killed by a signal)\n" << r.err;

    const std::vector<std::string>& expected = missing ? m.missingReports : m.unreadableReports;
    const std::vector<Report> reports = Reports(r.err);
    std::vector<std::string> texts;
    for (const Report& rep : reports) texts.push_back(rep.text);
    EXPECT_EQ(texts, expected) << r.err;
    for (const Report& rep : reports) {
        // The code of the failing call reaches every report unchanged.
        EXPECT_EQ(rep.hr, reports[0].hr) << r.err;
        if (missing) {
            EXPECT_EQ(rep.hr, kMediaNotFound) << r.err;
        } else {
            EXPECT_TRUE(rep.hr & 0x80000000u && rep.hr != kMediaNotFound) << std::hex << rep.hr << "\n" << r.err;
        }
    }
    // The framework's own control texture is named on standard error when it fails.
    if (std::string(m.file) == "UI/DXUTControls.dds") {
        EXPECT_NE(r.err.find("DXUTControls.dds"), std::string::npos) << r.err;
    }
    // The framework's message comes once, after the reports.
    const std::string message = missing ? kMsgMedia : kMsgCreated;
    const std::vector<std::string> lines = harness::LinesStartingWith(r.err, message);
    EXPECT_EQ(lines.size(), 1u) << r.err;
    if (!reports.empty()) {
        EXPECT_GT(r.err.find(message), r.err.rfind("main(")) << r.err;
    }
    // What the failed creation had made was all released: the device went at exit
    // with no references (the framework reports one left) and no objects alive.
    EXPECT_EQ(r.err.find(kMsgRefCount), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("objects still alive"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Matrix, BadMedia, testing::ValuesIn(AllCases()), CaseName);

// Files that are not what their names say but that the readers take anyway: the
// loaders go by content, and an effect without the techniques only draws wrongly.
TEST(BadMedia, ReadableStandInsRunCleanly) {
    std::string compressedTeapot;
    {
        const std::string text = ReadBytes(MediaFolder::Source() / "t-pot.x");
        ASSERT_EQ(S_OK, XFileTextToBinary(text.data(), text.size(), true, &compressedTeapot));
    }
    const struct {
        const char* file;
        std::string bytes;
        const char* what;
    } cases[] = {
        {"t-pot.bmp", ReadBytes(MediaFolder::Source() / "UI/DXUTControls.dds"), "a DDS named .bmp"},
        {"t-pot.x", compressedTeapot, "the teapot in the compressed binary form"},
        {"t-pot.x", ReadBytes(fs::path(SOFTSHADOW_SOURCE_DIR) / "tests/fuzz/corpus/xfile/cube_tex_bzip.x"),
         "a textured cube, compressed, its strings ending as exporters end them"},
        {"main.fx", "texture ShadowTex;\nfloat4x4 g_mWorldViewProjection;\n", "an effect with no techniques"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MediaFolder folder;
        ASSERT_TRUE(folder.Ok());
        WriteBytes(folder.Media(c.file), c.bytes);
        const harness::Result r = folder.Run();
        ASSERT_FALSE(r.timedOut) << r.err;
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(harness::LinesStartingWith(r.err, "main(").empty()) << r.err;
    }
}

// The copy itself is whole: without damage the program runs from it and exits 0, so
// every failure above comes from the damage alone.
TEST(BadMedia, UndamagedCopyRuns) {
    MediaFolder folder;
    ASSERT_TRUE(folder.Ok());
    const harness::Result r = folder.Run();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("main("), std::string::npos) << r.err;
}

}  // namespace
