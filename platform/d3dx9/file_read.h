// file_read.h: whole-file reading for the D3DX loaders (meshes, textures).
//
// Role: turns a path (wide, as the framework's media search returns it, or narrow)
// into the file's bytes, with a size limit so that a huge file fails instead of
// exhausting memory, and never a wait on something that is not a regular file.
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

// How ReadRegularFile ended.
enum class ReadStatus { Ok, NotFound, NotRegular, TooLarge, OpenFailed, ReadFailed };

// Reads `path` whole without ever waiting on it: only a regular file is read (a FIFO,
// device, socket or folder in its place is refused before it is opened), and it is
// opened without blocking. Larger than maxBytes: TooLarge. On failure *pReason is the
// plain reason ("a FIFO, not a regular file", the system's text for an open error).
ReadStatus ReadRegularFile(const std::string& path, size_t maxBytes, std::string* out, std::string* pReason);

// D3DXFERR_FILENOTFOUND when it cannot be opened or is not a regular file (the reason
// on standard error), D3DXERR_INVALIDDATA when larger than kMaxFileBytes. Backslashes in the path are taken as folder separators.
HRESULT ReadWholeFile(const WCHAR* path, std::string* out);

}  // namespace d3dxfile
