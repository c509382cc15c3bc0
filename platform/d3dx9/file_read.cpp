// file_read.cpp: whole-file reading for the D3DX loaders.
#include "platform/d3dx9/file_read.h"

#include "platform/win/entry.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <memory>

namespace d3dxfile {
namespace {

HRESULT Refused(const std::string& path, const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), why.c_str());
    return D3DXFERR_FILENOTFOUND;
}

}  // namespace

HRESULT ReadWholeFile(const WCHAR* path, std::string* out) {
    out->clear();
    if (!path) return D3DXFERR_FILENOTFOUND;
    std::string name;
    // A name that no file can have must not open another file.
    if (!win::NarrowExact(path, &name)) return D3DXFERR_FILENOTFOUND;
    std::replace(name.begin(), name.end(), '\\', '/');
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(name.c_str(), "rb"), &std::fclose);
    // The caller's code says only "not found": the reason goes to standard error.
    if (!f) return Refused(name, std::string("cannot be opened: ") + std::strerror(errno));
    if (std::fseek(f.get(), 0, SEEK_END) != 0) return Refused(name, "not a regular file");
    const long size = std::ftell(f.get());
    if (size < 0) return Refused(name, "not a regular file");  // a folder or a pipe
    if (static_cast<unsigned long>(size) > kMaxFileBytes) return D3DXERR_INVALIDDATA;
    std::rewind(f.get());
    out->resize(static_cast<size_t>(size));
    if (size > 0 && std::fread(&(*out)[0], 1, out->size(), f.get()) != out->size()) {
        out->clear();
        return Refused(name, std::string("cannot be read: ") + std::strerror(errno));
    }
    return S_OK;
}

}  // namespace d3dxfile
