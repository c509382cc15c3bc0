// The pictures folder: the user-dirs.dirs format (as the desktop's own tools and
// xdg-user-dir read it) and the order of the places, with missing folders passed over.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

#include "platform/dxut/core_pictures.h"
#include "tests/support/program_harness.h"

using dxut_core::PicturesDirFromUserDirs;

// Checks how the folder for pictures is chosen, in three steps that can be tested apart.
// PicturesDirFromUserDirs parses the text of user-dirs.dirs, ChoosePicturesFolder takes the first
// existing folder from a filled-in set of places, and CurrentPicturesPlaces fills that set from
// the real environment and config file. The first two run on made-up text and folder names, so
// only the last test touches the disk.
TEST(CorePictures, UserDirsLines) {
    const struct {
        const char* text;
        // Empty when no line sets a usable folder. The value has to be quoted and start with a
        // slash or with $HOME as a whole word, so $HOMEX/p is refused and not read as /home/u
        // followed by X/p.
        const char* want;
    } cases[] = {
        // As xdg-user-dirs-update writes it.
        {"# This file is written by xdg-user-dirs-update\n"
         "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Pictures\"\n",
         "/home/u/Pictures"},
        {"XDG_PICTURES_DIR=\"/srv/shots\"", "/srv/shots"},
        {"  XDG_PICTURES_DIR = \"$HOME/Bilder\"\r", "/home/u/Bilder"},
        {"XDG_PICTURES_DIR=\"$HOME\"\n", "/home/u"},
        {"XDG_PICTURES_DIR=\"$HOME/My \\\"Pics\\\"\"\n", "/home/u/My \"Pics\""},
        // The last line that sets it counts.
        {"XDG_PICTURES_DIR=\"/a\"\nXDG_PICTURES_DIR=\"/b\"\n", "/b"},
        // Forms the format does not have.
        {"XDG_PICTURES_DIR=\"Pictures\"\n", ""},
        {"XDG_PICTURES_DIR=\"$HOMEX/p\"\n", ""},
        {"XDG_PICTURES_DIR=$HOME/Pictures\n", ""},
        {"XDG_PICTURES_DIR=\"/unterminated\n", ""},
        {"#XDG_PICTURES_DIR=\"/commented\"\n", ""},
        {"XDG_PICTURES_DIRS=\"/other\"\n", ""},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(PicturesDirFromUserDirs(c.text, "/home/u"), c.want) << c.text;
}

namespace {

// InSet receives only a path, so the folders that count as existing are kept here, outside it.
std::set<std::string> g_folders;
bool InSet(const std::string& path) { return g_folders.count(path) > 0; }

dxut_core::PicturesPlaces Places(const std::string& env, const std::string& file) {
    dxut_core::PicturesPlaces p;
    p.environment = env;
    // An empty name gives an empty text, as if the config file set nothing, and not a line with an
    // empty value.
    p.userDirsText = file.empty() ? "" : "XDG_PICTURES_DIR=\"" + file + "\"\n";
    p.userDirsPath = "/home/u/.config/user-dirs.dirs";
    p.home = "/home/u";
    p.workingFolder = "/work";
    return p;
}

}  // namespace

TEST(CorePictures, FirstExistingPlaceInOrder) {
    const struct {
        const char* what;
        const char* env;
        const char* file;
        std::set<std::string> existing;
        const char* want;
        const char* noteNames;  // the folder the note names; empty for no note
    } cases[] = {
        {"environment first", "/env", "$HOME/file", {"/env", "/home/u/file", "/home/u/Pictures"}, "/env", ""},
        {"then user-dirs.dirs", "", "$HOME/file", {"/home/u/file", "/home/u/Pictures"}, "/home/u/file", ""},
        {"then ~/Pictures", "", "", {"/home/u/Pictures"}, "/home/u/Pictures", ""},
        {"then the working folder", "", "", {}, "/work", ""},
        {"missing environment folder", "/env", "$HOME/file", {"/home/u/file"}, "/home/u/file", "/env"},
        {"missing file folder", "", "$HOME/file", {"/home/u/Pictures"}, "/home/u/Pictures", "/home/u/file"},
        {"both missing: the first is named", "/env", "/other", {}, "/work", "/env"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Has to be set before the choice is made; assigning the whole set also drops the folders
        // of the row before.
        g_folders = c.existing;
        const dxut_core::PicturesChoice choice = dxut_core::ChoosePicturesFolder(Places(c.env, c.file), InSet);
        // The working folder is the last resort and is taken without being found to exist: /work
        // is in none of the sets.
        EXPECT_EQ(choice.folder, c.want);
        if (*c.noteNames) {
            EXPECT_NE(choice.note.find(std::string("\"") + c.noteNames + "\""), std::string::npos) << choice.note;
            // The note also has to name the folder used, as in "/work" instead when both /env and
            // /other are missing.
            EXPECT_NE(choice.note.find(std::string("\"") + c.want + "\" instead"), std::string::npos) << choice.note;
            EXPECT_EQ(choice.note.find('\n'), std::string::npos) << "one line";
        } else {
            EXPECT_EQ(choice.note, "");
        }
    }
}

TEST(CorePictures, ReadsTheConfigFileWithoutBlockingOnAPipe) {
    const std::string config = harness::TempPath("config");
    ASSERT_EQ(::mkdir(config.c_str(), 0755), 0);
    ASSERT_EQ(::setenv("XDG_CONFIG_HOME", config.c_str(), 1), 0);
    ASSERT_EQ(::setenv("HOME", "/home/u", 1), 0);
    std::ofstream(config + "/user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Shots\"\n";
    dxut_core::PicturesPlaces p = dxut_core::CurrentPicturesPlaces();
    EXPECT_EQ(p.userDirsPath, config + "/user-dirs.dirs");
    // The text is kept as read, and $HOME is expanded only here, with the home folder from the
    // same set of places.
    EXPECT_EQ(PicturesDirFromUserDirs(p.userDirsText, p.home), "/home/u/Shots");

    // A pipe in the file's place, with no writer: read as nothing, at once.
    ASSERT_EQ(::unlink((config + "/user-dirs.dirs").c_str()), 0);
    // mkfifo fails on a name that exists, so the ordinary file had to be removed first.
    ASSERT_EQ(::mkfifo((config + "/user-dirs.dirs").c_str(), 0600), 0);
    // An ordinary blocking open of a pipe for reading waits for a writer, so a mistake here would
    // show as a test that hangs.
    p = dxut_core::CurrentPicturesPlaces();
    EXPECT_EQ(p.userDirsText, "");
    ::unsetenv("XDG_CONFIG_HOME");
}
