// core_media.h: the media search behind DXUTFindDXSDKMediaFileCch.
//
// Role: finds a media file by its bare (or relative) name in a fixed list of
// folders, so the program runs from the build tree, an install or anywhere else.
// Use: FindMediaFile(name, MediaFolders()); empty means not found.
// Does NOT: open or read the file; it only checks that a regular file is there.
#pragma once

#include <string>
#include <vector>

namespace dxut_core {

// Backslashes become '/'; repeated separators collapse.
std::string NormaliseMediaName(const std::string& name);

// In search order: the working folder, the program's folder, media/ beside the
// program and in up to 3 of its parent folders, the installed data folder, and
// $SOFTSHADOW_MEDIA when set.
std::vector<std::string> MediaFolders();

// First folder holding a regular file of that name, as "folder/name"; an absolute
// name is taken as it is. Empty when none has it.
std::string FindMediaFile(const std::string& name, const std::vector<std::string>& folders);

}  // namespace dxut_core
