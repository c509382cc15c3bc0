// file_read.h: whole-file reading for the D3DX loaders (meshes, textures).
//
// Role: turns a wide path (as the framework's media search returns it) into the
// file's bytes, with a size limit so that a huge file fails instead of exhausting
// memory.
// Use: std::string bytes; HRESULT hr = d3dxfile::ReadWholeFile(path, &bytes);
// Does NOT: search for media (the framework does) or interpret the bytes.
#pragma once

#include "platform/win/win_types.h"

#include <string>

#define D3DXFERR_FILENOTFOUND ((HRESULT)0x88760386)
#define D3DXERR_INVALIDDATA ((HRESULT)0x88760B59)

namespace d3dxfile {

// Largest file a loader reads: far above any mesh or texture of the scene.
const size_t kMaxFileBytes = size_t(512) << 20;

// D3DXFERR_FILENOTFOUND when it cannot be opened, D3DXERR_INVALIDDATA when larger
// than kMaxFileBytes. Backslashes in the path are taken as folder separators.
HRESULT ReadWholeFile(const WCHAR* path, std::string* out);

}  // namespace d3dxfile
