// The media search: folder order, name normalisation and the caller's buffer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/dxut/core.h"
#include "platform/dxut/core_media.h"
#include "tests/support/program_harness.h"

namespace {

struct MediaTree : ::testing::Test {
    std::string root;
    void SetUp() override {
        root = harness::TempPath("media");
        ::mkdir(root.c_str(), 0755);
        for (const char* d : {"/a", "/b", "/b/UI", "/c"}) ::mkdir((root + d).c_str(), 0755);
        Touch("/a/only-a.txt");
        Touch("/b/both.txt");
        Touch("/c/both.txt");
        Touch("/b/UI/ctl.dds");
    }
    void Touch(const std::string& rel) const { std::ofstream(root + rel) << "x"; }
};

}  // namespace

TEST(CoreMedia, Normalises) {
    EXPECT_EQ(dxut_core::NormaliseMediaName("UI\\DXUTControls.dds"), "UI/DXUTControls.dds");
    EXPECT_EQ(dxut_core::NormaliseMediaName("a\\\\b//c"), "a/b/c");
}

TEST_F(MediaTree, FirstFolderInOrderWins) {
    const std::vector<std::string> folders{root + "/a", root + "/b", root + "/c"};
    EXPECT_EQ(dxut_core::FindMediaFile("both.txt", folders), root + "/b/both.txt");
    EXPECT_EQ(dxut_core::FindMediaFile("only-a.txt", folders), root + "/a/only-a.txt");
    EXPECT_EQ(dxut_core::FindMediaFile("UI\\ctl.dds", folders), root + "/b/UI/ctl.dds");
    EXPECT_EQ(dxut_core::FindMediaFile("missing.txt", folders), "");
    EXPECT_EQ(dxut_core::FindMediaFile("UI", folders), "") << "a folder is not a media file";
    EXPECT_EQ(dxut_core::FindMediaFile("", folders), "");
}

TEST_F(MediaTree, EnvironmentFolderAndBuffer) {
    ::setenv("SOFTSHADOW_MEDIA", (root + "/c").c_str(), 1);
    WCHAR path[MAX_PATH];
    const std::wstring want = std::wstring(root.begin(), root.end()) + L"/c/both.txt";
    ASSERT_EQ(DXUTFindDXSDKMediaFileCch(path, MAX_PATH, L"both.txt"), S_OK);
    EXPECT_EQ(path, want);
    // Exactly fits (with its terminator), one short, and the bare name left behind.
    WCHAR exact[MAX_PATH];
    EXPECT_EQ(DXUTFindDXSDKMediaFileCch(exact, static_cast<int>(want.size() + 1), L"both.txt"), S_OK);
    WCHAR small[8];
    EXPECT_EQ(DXUTFindDXSDKMediaFileCch(small, 8, L"both.txt"),
              DXUTERR_MEDIANOTFOUND);
    EXPECT_EQ(std::wstring(small), L"both.tx");
    EXPECT_EQ(DXUTFindDXSDKMediaFileCch(path, MAX_PATH, L"nope\\gone.x"), DXUTERR_MEDIANOTFOUND);
    EXPECT_EQ(std::wstring(path), L"nope/gone.x");
    ::unsetenv("SOFTSHADOW_MEDIA");
}

TEST(CoreMedia, RejectsBadArguments) {
    WCHAR path[4];
    EXPECT_EQ(DXUTFindDXSDKMediaFileCch(nullptr, 4, L"a"), E_INVALIDARG);
    EXPECT_EQ(DXUTFindDXSDKMediaFileCch(path, 0, L"a"), E_INVALIDARG);
    EXPECT_EQ(DXUTFindDXSDKMediaFileCch(path, 4, nullptr), E_INVALIDARG);
}

TEST(CoreMedia, SearchOrderStartsInTheWorkingFolder) {
    const std::vector<std::string> folders = dxut_core::MediaFolders();
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_GE(folders.size(), 7u);
    EXPECT_EQ(folders[0], cwd);
    EXPECT_EQ(folders[2], folders[1] + "/media");
}
