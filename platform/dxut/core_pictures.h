// core_pictures.h: the folder F12 saves pictures into, as the desktop names it.
//
// Role: $XDG_PICTURES_DIR from the environment, else the XDG_PICTURES_DIR line of
// $XDG_CONFIG_HOME/user-dirs.dirs (~/.config by default; the file xdg-user-dir reads),
// else ~/Pictures when it exists, else the working folder. A folder that one of them
// names but that does not exist is passed over, and the choice says so.
// Use: PicturesChoice c = ChoosePicturesFolder(CurrentPicturesPlaces());
// Does NOT: create folders, write files, or run the shell the file was written for
// (only the two forms the format allows: "$HOME/..." and "/...").
#pragma once

#include <string>

namespace dxut_core {

// The value of XDG_PICTURES_DIR in the text of a user-dirs.dirs file, $HOME expanded
// and shell quoting removed; empty when no line sets it or its value is neither
// absolute nor $HOME-relative. The last line that sets it counts, as in the shell.
std::string PicturesDirFromUserDirs(const std::string& text, const std::string& home);

// What the choice starts from, read from the process by CurrentPicturesPlaces.
struct PicturesPlaces {
    std::string environment;   // $XDG_PICTURES_DIR; empty when unset
    std::string userDirsText;  // the user-dirs.dirs file's text; empty when missing
    std::string userDirsPath;  // where that file is
    std::string home;          // $HOME, else the password entry's
    std::string workingFolder;
};
PicturesPlaces CurrentPicturesPlaces();

struct PicturesChoice {
    std::string folder;
    // One line for the first named folder that does not exist (and the folder used
    // instead); empty when nothing was passed over.
    std::string note;
};
// `isFolder` says whether a path is an existing folder (links followed).
PicturesChoice ChoosePicturesFolder(const PicturesPlaces& places, bool (*isFolder)(const std::string&));
PicturesChoice ChoosePicturesFolder(const PicturesPlaces& places);

}  // namespace dxut_core
