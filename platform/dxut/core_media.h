// core_media.h: the media search behind DXUTFindDXSDKMediaFileCch.
//
// Role: finds a media file by its bare (or relative) name in a fixed list of
// folders, so the program runs from the build tree, an install or anywhere else.
// Names and paths are bytes throughout (not necessarily UTF-8).
// Use: FindMediaFile(name, MediaFolders(), &problem); empty means not found, and
// `problem` says why when something other than a file stood in the way.
// Does NOT: open or read the file; it only checks that a regular file is there.
#pragma once

#include <string>
#include <vector>

namespace dxut_core {

// Backslashes become '/'; repeated separators collapse.
std::string NormaliseMediaName(const std::string& name);

// Where the search starts from.
struct MediaPlaces {
    std::string environment;  // $SOFTSHADOW_MEDIA; empty when unset
    std::string workingFolder;
    std::string programFolder;
    std::string dataFolder;  // the data folder the build was configured to install into
};
MediaPlaces CurrentMediaPlaces();

// In search order: $SOFTSHADOW_MEDIA when set, the working folder, the program's
// folder, media/ beside the program and in up to 3 of its parent folders, and the
// installed data folder. media/ in a folder that others may write to (world-writable
// and not the user's own, or shared like /tmp with the sticky bit) is left out: anyone
// could put media there.
std::vector<std::string> MediaFolders(const MediaPlaces& places);
std::vector<std::string> MediaFolders();

// The first folder that holds the name decides: its path ("folder/name") when that is
// a regular file (or a link to one). A directory, a link loop or another kind of file
// there ends the search empty, with what it is in *pProblem. An absolute name is taken
// as it is. Empty (and no problem) when no folder has the name.
std::string FindMediaFile(const std::string& name, const std::vector<std::string>& folders,
                          std::string* pProblem = nullptr);

}  // namespace dxut_core
