// The media search: folder order, name normalisation and the caller's buffer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <algorithm>

#include "platform/dxut/core.h"
#include "platform/dxut/core_media.h"
#include "platform/d3dx9/file_read.h"
#include "platform/win/entry.h"
#include "tests/support/program_harness.h"

namespace {

// Builds small folder trees on disk and checks which folders the media search accepts, which file
// it picks from them, and what it reports when it refuses one. The fixture puts both.txt in two
// folders and only-a.txt in one, so a result shows which folder was used. MediaFolders makes the
// ordered list, FindMediaFile walks such a list, and DXUTFindDXSDKMediaFileCch is tested as the
// wide-character entry point that copies the result into a caller's buffer. Tests that go through
// SOFTSHADOW_MEDIA set it for the whole process and unset it at their end.
struct MediaTree : ::testing::Test {
    std::string root;
    void SetUp() override {
        root = harness::TempPath("media");
        ::mkdir(root.c_str(), 0755);
        // mkdir makes one level at a time, so /b has to come before /b/UI.
        for (const char* d : {"/a", "/b", "/b/UI", "/c"}) ::mkdir((root + d).c_str(), 0755);
        Touch("/a/only-a.txt");
        Touch("/b/both.txt");
        Touch("/c/both.txt");
        Touch("/b/UI/ctl.dds");
    }
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the test looks for it.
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
    // The lookup normalises the name itself, so callers may pass backslashes.
    EXPECT_EQ(dxut_core::FindMediaFile("UI\\ctl.dds", folders), root + "/b/UI/ctl.dds");
    EXPECT_EQ(dxut_core::FindMediaFile("missing.txt", folders), "");
    EXPECT_EQ(dxut_core::FindMediaFile("UI", folders), "") << "a directory is not a media file";
    EXPECT_EQ(dxut_core::FindMediaFile("", folders), "");
}

TEST_F(MediaTree, EnvironmentFolderAndBuffer) {
    ::setenv("SOFTSHADOW_MEDIA", (root + "/c").c_str(), 1);
    WCHAR path[MAX_PATH];
    // Copying char by char widens correctly only while the path is ASCII; the tests of other bytes
    // use win::Widen.
    const std::wstring want = std::wstring(root.begin(), root.end()) + L"/c/both.txt";
    ASSERT_EQ(DXUTFindDXSDKMediaFileCch(path, MAX_PATH, L"both.txt"), S_OK);
    EXPECT_EQ(path, want);
    // Exactly fits (with its terminator), one short, and the bare name left behind.
    WCHAR exact[MAX_PATH];
    // The count includes the terminator, so size() + 1 is the smallest buffer that holds the path.
    EXPECT_EQ(DXUTFindDXSDKMediaFileCch(exact, static_cast<int>(want.size() + 1), L"both.txt"), S_OK);
    WCHAR small[8];
    // The full path cannot fit in 8 characters, so the call fails and leaves the bare name
    // instead. That name has 8 characters itself, so it is cut to 7 plus the terminator.
    EXPECT_EQ(DXUTFindDXSDKMediaFileCch(small, 8, L"both.txt"),
              DXUTERR_MEDIANOTFOUND);
    EXPECT_EQ(std::wstring(small), L"both.tx");
    EXPECT_EQ(DXUTFindDXSDKMediaFileCch(path, MAX_PATH, L"nope\\gone.x"), DXUTERR_MEDIANOTFOUND);
    // The name left after a failed search is the normalised one, with a forward slash.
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
    ASSERT_GE(folders.size(), 2u);
    // An environment folder would come ahead of these two, so this order holds only while
    // SOFTSHADOW_MEDIA is unset. The working folder must also be one that others cannot write to,
    // or it would be skipped.
    EXPECT_EQ(folders[0], cwd);
    EXPECT_EQ(folders[1], win::ProgramDir());
}

namespace {

// Compares whole strings, so the same folder spelled another way counts as absent.
bool Has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

TEST_F(MediaTree, TheEnvironmentFolderComesFirst) {
    // With an empty environment entry the list starts at the second place, the working folder;
    // filling it in below moves the others down by one.
    dxut_core::MediaPlaces places{"", root + "/a", root + "/b", "/nonexistent"};
    EXPECT_EQ(dxut_core::MediaFolders(places).front(), root + "/a");
    places.environment = root + "/c";
    const std::vector<std::string> folders = dxut_core::MediaFolders(places);
    ASSERT_GE(folders.size(), 3u);
    EXPECT_EQ(folders[0], root + "/c");
    EXPECT_EQ(folders[1], root + "/a");
    EXPECT_EQ(folders[2], root + "/b");
}

// Every folder of the search, the working folder too, is searched only when no other
// user can write to it; a media/ folder also needs such a parent.
TEST_F(MediaTree, FoldersOthersCanWriteAreSkippedAndNamed) {
    const bool asRoot = ::geteuid() == 0;
    std::string skipped;
    const gid_t otherGroup = 65534;  // nogroup, with nobody as a member
    const struct {
        const char* what;
        // Permission bits for the working folder, the program folder's parent, and the media
        // folder inside that parent.
        mode_t workMode, parentMode, mediaMode;
        uid_t parentOwner, mediaOwner;  // 0: this user; else another (needs root to set up)
        gid_t mediaGroup;               // 0: the user's own
        bool workSearched, mediaSearched;
        const char* reason;  // in the skip line, "" when nothing is skipped
    } cases[] = {
        {"private folders", 0755, 0755, 0755, 0, 0, 0, true, true, ""},
        {"a world-writable working folder", 0777, 0755, 0755, 0, 0, 0, false, true, "anyone can write to it (mode 0777)"},
        {"a shared working folder with the sticky bit, like /tmp", 01777, 0755, 0755, 0, 0, 0, false, true,
         "anyone can write to it (mode 1777)"},
        {"the user's own world-writable media folder", 0755, 0755, 0777, 0, 0, 0, true, false,
         "anyone can write to it (mode 0777)"},
        {"the user's own world-writable parent", 0755, 0777, 0755, 0, 0, 0, true, false, "its parent "},
        {"a shared parent with the sticky bit", 0755, 01777, 0755, 0, 0, 0, true, false, "its parent "},
        {"someone else's media folder", 0755, 0755, 0755, 0, 65534, 0, true, false, "belongs to another user"},
        // The parent search stops at a folder of another owner: not the program's tree.
        {"someone else's parent, not world-writable", 0755, 0755, 0755, 65534, 0, 0, true, false, ""},
        {"group-writable for a group with other members", 0755, 0755, 0775, 0, 0, otherGroup, true, false,
         "can write to it and has other members"},
        {"group-readable only", 0755, 0755, 0755, 0, 0, otherGroup, true, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Rows that need another owner or group are noted and passed over, so the remaining rows
        // still run for an ordinary user.
        if ((c.parentOwner || c.mediaOwner || c.mediaGroup) && !asRoot) {
            skipped += std::string(skipped.empty() ? "" : ", ") + c.what;
            continue;
        }
        const std::string work = harness::TempPath("work");
        const std::string parent = harness::TempPath("parent");
        // The paths must not exist yet on each round, since mkdir fails on an existing folder and
        // the ASSERT would end the test.
        for (const std::string& d : {work, parent, parent + "/bin", parent + "/media"})
            ASSERT_EQ(::mkdir(d.c_str(), 0755), 0) << d;
        if (c.parentOwner) {
            // An id of -1 leaves that half of the ownership unchanged, so each row alters only
            // what it names.
            ASSERT_EQ(::chown(parent.c_str(), c.parentOwner, -1), 0);
        }
        if (c.mediaOwner) {
            ASSERT_EQ(::chown((parent + "/media").c_str(), c.mediaOwner, -1), 0);
        }
        if (c.mediaGroup) {
            ASSERT_EQ(::chown((parent + "/media").c_str(), -1, c.mediaGroup), 0);
        }
        // The modes are set with chmod because mkdir's are reduced by the umask: with 022, a
        // requested 0777 would become 0755 and the world-writable rows would test nothing.
        ASSERT_EQ(::chmod(work.c_str(), c.workMode), 0);
        ASSERT_EQ(::chmod(parent.c_str(), c.parentMode), 0);
        ASSERT_EQ(::chmod((parent + "/media").c_str(), c.mediaMode), 0);
        std::vector<std::string> lines;
        // Only parent/bin is passed in; parent/media has to be found by the search going up from
        // the program's folder.
        const dxut_core::MediaPlaces places{"", work, parent + "/bin", "/nonexistent"};
        const std::vector<std::string> folders = dxut_core::MediaFolders(places, &lines);
        EXPECT_EQ(Has(folders, work), c.workSearched);
        EXPECT_EQ(Has(folders, parent + "/media"), c.mediaSearched);
        EXPECT_TRUE(Has(folders, parent + "/bin")) << "the program's own folder is private";
        std::string all;
        for (const std::string& l : lines) all += l + "\n";
        if (*c.reason) {
            // Each row with a reason has one fault, so one line is expected, and a second would
            // mean that a good folder was refused too.
            ASSERT_EQ(lines.size(), 1u) << all;
            // If the working folder is expected in the list, the skipped one must be the media
            // folder. Rows about the parent's mode also have to name parent/media, with the parent
            // given as the reason.
            EXPECT_NE(lines[0].find(c.workSearched ? parent + "/media" : work), std::string::npos) << all;
            EXPECT_NE(lines[0].find(c.reason), std::string::npos) << all;
        } else {
            // This covers the row with someone else's parent as well: its media folder is left
            // out, but without a line.
            EXPECT_TRUE(lines.empty()) << all;
        }
    }
    // GTEST_SKIP returns from the test, so it comes after the loop, when the rows that could run
    // have been checked.
    if (!skipped.empty()) GTEST_SKIP() << "changing a folder's owner or group needs root; not run: " << skipped;
}

// The parent-folder search stays in the program's tree: never /media.
TEST(CoreMedia, ParentSearchNeverReachesTheRoot) {
    struct stat st;
    // Without a real /media its absence from the list would prove nothing.
    if (::stat("/media", &st) != 0) GTEST_SKIP() << "this machine has no /media to keep out";
    for (const char* program : {"/usr/local/bin", "/usr/bin", "/bin", "/"}) {
        SCOPED_TRACE(program);
        const dxut_core::MediaPlaces places{"", "/nonexistent", program, "/nonexistent"};
        const std::vector<std::string> folders = dxut_core::MediaFolders(places);
        EXPECT_FALSE(Has(folders, "/media"));
        // Joining "/" and "/media" gives this spelling, which the exact comparison above would
        // miss.
        EXPECT_FALSE(Has(folders, "//media"));
    }
}

TEST_F(MediaTree, WhatStandsInPlaceOfTheFileIsReported) {
    ::mkdir((root + "/a/dir.x").c_str(), 0755);
    // A link that points to itself makes path lookup fail with ELOOP.
    ASSERT_EQ(::symlink((root + "/a/loop.x").c_str(), (root + "/a/loop.x").c_str()), 0);
    ASSERT_EQ(::mkfifo((root + "/a/pipe.x").c_str(), 0600), 0);
    ASSERT_EQ(::symlink((root + "/a/nowhere").c_str(), (root + "/a/dangling.x").c_str()), 0);
    // A good file of the same name stands in the second folder. For the first three names it must
    // not be returned, because what stands in /a ends the search; only the dangling link lets it
    // go on to /b.
    for (const char* n : {"dir.x", "loop.x", "pipe.x", "dangling.x"}) Touch(std::string("/b/") + n);
    const std::vector<std::string> folders{root + "/a", root + "/b"};
    const struct {
        const char* name;
        const char* found;  // below root; "" for none
        const char* problem;
    } cases[] = {
        {"dir.x", "", "/a/dir.x is a directory, not a file"},
        {"loop.x", "", "/a/loop.x is a loop of symbolic links (Too many levels of symbolic links)"},
        {"pipe.x", "", "/a/pipe.x is not a regular file"},
        {"dangling.x", "/b/dangling.x", ""},  // a link to nothing is no file: the search goes on
        {"both.txt", "/b/both.txt", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with text in it to show that the search clears the string even when there is no
        // problem to report.
        std::string problem = "stale";
        const std::string found = dxut_core::FindMediaFile(c.name, folders, &problem);
        EXPECT_EQ(found, *c.found ? root + c.found : std::string());
        EXPECT_EQ(problem, *c.problem ? root + c.problem : std::string());
    }
}

TEST(CoreMedia, TextConversionKeepsEveryByte) {
    const struct {
        const char* what;
        std::string bytes;
        std::wstring wide;
    } cases[] = {
        {"ASCII", "t-pot.x", L"t-pot.x"},
        {"UTF-8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", L"caf\u00e9 \u20ac \U0001F600"},
        {"Latin-1 byte", "caf\xe9.x", L"caf\xdce9.x"},
        {"truncated sequence", "\xe2\x82", L"\xdce2\xdc82"},
        {"overlong slash", "\xc0\xaf", L"\xdcc0\xdcaf"},
        {"encoded surrogate", "\xed\xa0\x80", L"\xdced\xdca0\xdc80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", L"\xdcf4\xdc90\xdc80\xdc80"},
        {"continuation without lead", "a\x80z", L"a\xdc80z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A byte that is not part of valid UTF-8 becomes 0xDC00 plus the byte, so 0xE9 turns into
        // 0xDCE9. An invalid sequence is kept byte by byte: 0xC0 0xAF gives two characters and
        // never a slash.
        EXPECT_EQ(win::Widen(c.bytes), c.wide);
        std::string back;
        ASSERT_TRUE(win::NarrowExact(win::Widen(c.bytes), &back));
        EXPECT_EQ(back, c.bytes);
        EXPECT_EQ(win::Narrow(win::Widen(c.bytes)), c.bytes);
    }
    std::string out;
    // 0xD800 is outside the range that stands for raw bytes, so no byte string matches it and the
    // exact conversion has to refuse.
    EXPECT_FALSE(win::NarrowExact(std::wstring(L"a") + static_cast<wchar_t>(0xD800), &out)) << "a lone surrogate";
    EXPECT_FALSE(win::NarrowExact(std::wstring(1, static_cast<wchar_t>(0x110000)), &out));
    // Narrow returns text even here, with the replacement character, so its result cannot be
    // turned back into the input.
    EXPECT_EQ(win::Narrow(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xef\xbf\xbd") << "text shows U+FFFD";
}

TEST_F(MediaTree, PathsThatAreNotUtf8ArriveAsTheyAre) {
    const std::string folder = root + "/caf\xe9";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    std::ofstream(folder + "/n\xff.x") << "bytes";
    ::setenv("SOFTSHADOW_MEDIA", folder.c_str(), 1);
    WCHAR path[MAX_PATH];
    // The byte 0xFF is passed as 0xDCFF, and must be turned back into that byte to open the file.
    ASSERT_EQ(DXUTFindDXSDKMediaFileCch(path, MAX_PATH, win::Widen("n\xff.x").c_str()), S_OK);
    std::string bytes;
    ASSERT_TRUE(win::NarrowExact(path, &bytes));
    EXPECT_EQ(bytes, folder + "/n\xff.x");
    std::string content;
    // The path goes straight from the search into the reader, so both have to convert it the same
    // way.
    EXPECT_EQ(d3dxfile::ReadWholeFile(path, &content), S_OK);
    EXPECT_EQ(content, "bytes");
    // A name no file can have is an error, not a search for a lookalike.
    const std::wstring lone = std::wstring(L"n") + static_cast<wchar_t>(0xD800) + L".x";
    EXPECT_EQ(DXUTFindDXSDKMediaFileCch(path, MAX_PATH, lone.c_str()), E_INVALIDARG);
    // The reader reports the same impossible name as a missing file, where the search calls it a
    // bad argument.
    EXPECT_EQ(d3dxfile::ReadWholeFile(lone.c_str(), &content), D3DXFERR_FILENOTFOUND);
    ::unsetenv("SOFTSHADOW_MEDIA");
}
