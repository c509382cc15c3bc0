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
// folder, media/ beside the program and in up to 3 of its parent folders (never /,
// nor past a folder of another owner or file system), and the installed data folder.
// Only folders that no other user can write to are searched: not world-writable
// (sticky or not, whoever owns it), owned by this user or root, not group-writable
// for a group with other members; media/ also needs such a parent. Each folder left
// out goes to *pSkipped as one line naming it and why. Folders that do not exist are
// left out silently.
std::vector<std::string> MediaFolders(const MediaPlaces& places, std::vector<std::string>* pSkipped = nullptr);
std::vector<std::string> MediaFolders();

// Prints each line on standard error, once a run.
void ReportSkippedFolders(const std::vector<std::string>& lines);

// The first folder that holds the name decides: its path ("folder/name") when that is
// a regular file (or a link to one). A directory, a link loop or another kind of file
// there ends the search empty, with what it is in *pProblem. An absolute name is taken
// as it is. Empty (and no problem) when no folder has the name.
std::string FindMediaFile(const std::string& name, const std::vector<std::string>& folders,
                          std::string* pProblem = nullptr);

}  // namespace dxut_core
