// The installed tree: the program, its media where the media search finds them, the
// desktop entry and the icons; the installed program runs from anywhere.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/program_harness.h"

namespace {

bool IsFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TEST(InstallTree, InstalledProgramFindsItsMediaUnderAnyPrefix) {
    const std::string prefix = harness::TempPath("prefix");
    const harness::Result install =
        harness::Run("/usr/bin/cmake", {"--install", SOFTSHADOW_BUILD_DIR, "--prefix", prefix}, {}, 120);
    ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
    for (const char* file : {"/bin/softshadow", "/bin/softshadow-message-box", "/bin/softshadow-fxc", "/share/softshadow/main.fx",
                             "/share/softshadow/pcss.fx", "/share/softshadow/t-pot.x",
                             "/share/softshadow/UI/DXUTControls.dds", "/share/applications/softshadow.desktop",
                             "/share/icons/hicolor/16x16/apps/softshadow.png",
                             "/share/icons/hicolor/48x48/apps/softshadow.png",
                             "/share/icons/hicolor/256x256/apps/softshadow.png",
                             "/share/icons/hicolor/scalable/apps/softshadow.svg"})
        EXPECT_TRUE(IsFile(prefix + file)) << file;

    // Run from a folder with no media of its own nearby.
    const harness::Result run = harness::Run("/bin/sh", {"-c", "cd / && exec \"$0\" -noerrormsgboxes -quitafterframe:3",
                                                         prefix + "/bin/softshadow"},
                                             harness::HeadlessEnv({"SOFTSHADOW_MEDIA"}), 90);
    EXPECT_EQ(run.exitCode, 0) << run.err;

    // Its help, from anywhere: the options, the keys and the exit codes.
    const harness::Result help = harness::Run("/bin/sh", {"-c", "cd / && exec \"$0\" --help", prefix + "/bin/softshadow"},
                                              harness::HeadlessEnv(), 30);
    EXPECT_EQ(help.exitCode, 0) << help.err;
    for (const char* text : {"Usage: softshadow ", "-windowed", "Keys:\n", "Alt+Enter", "Mouse:\n", "Exit codes:\n",
                             "  11  "})
        EXPECT_NE(help.out.find(text), std::string::npos) << text << " in\n" << help.out;
}

}  // namespace
