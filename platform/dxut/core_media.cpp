// The media search and DXUTFindDXSDKMediaFileCch (see core_media.h).
#include "platform/dxut/core_media.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cwchar>
#include <cstdlib>

#include "platform/dxut/core.h"
#include "platform/win/entry.h"

#ifndef SOFTSHADOW_DATADIR
#define SOFTSHADOW_DATADIR "/usr/local/share/softshadow"
#endif

namespace dxut_core {
namespace {

bool IsRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string WorkingFolder() {
    char buf[PATH_MAX];
    return ::getcwd(buf, sizeof(buf)) ? std::string(buf) : std::string(".");
}

std::string Parent(const std::string& folder) {
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return folder + "/..";
    return slash == 0 ? std::string("/") : folder.substr(0, slash);
}

std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

std::string NormaliseMediaName(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == '\\') c = '/';
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out.push_back(c);
    }
    return out;
}

std::vector<std::string> MediaFolders() {
    std::vector<std::string> folders;
    folders.push_back(WorkingFolder());
    std::string dir = win::ProgramDir();
    folders.push_back(dir);
    for (int up = 0; up <= 3; ++up) {
        folders.push_back(Join(dir, "media"));
        const std::string parent = Parent(dir);
        if (parent == dir) break;
        dir = parent;
    }
    // The data folder of an install, also when it was installed under another
    // prefix than the one it was built for (bin/ and share/ side by side).
    folders.push_back(Join(Parent(win::ProgramDir()), "share/softshadow"));
    folders.push_back(SOFTSHADOW_DATADIR);
    if (const char* env = std::getenv("SOFTSHADOW_MEDIA"); env && *env) folders.push_back(env);
    return folders;
}

std::string FindMediaFile(const std::string& rawName, const std::vector<std::string>& folders) {
    const std::string name = NormaliseMediaName(rawName);
    if (name.empty() || name.back() == '/') return {};
    if (name[0] == '/') return IsRegularFile(name) ? name : std::string();
    for (const std::string& folder : folders) {
        const std::string path = Join(folder, name);
        if (IsRegularFile(path)) return path;
    }
    return {};
}

}  // namespace dxut_core

HRESULT DXUTFindDXSDKMediaFileCch(WCHAR* strDestPath, int cchDest, LPCWSTR strFilename) {
    if (!strDestPath || !strFilename || cchDest < 1) return E_INVALIDARG;
    const std::string name = dxut_core::NormaliseMediaName(win::Narrow(strFilename));
    const std::string found = dxut_core::FindMediaFile(name, dxut_core::MediaFolders());
    const std::wstring wide = win::Widen(found);
    if (!found.empty() && wide.size() < static_cast<size_t>(cchDest)) {
        wcscpy(strDestPath, wide.c_str());
        return S_OK;
    }
    // Not found (or no room): leave the bare name, cut to fit, for the caller's message.
    const std::wstring bare = win::Widen(name);
    const size_t n = std::min(bare.size(), static_cast<size_t>(cchDest) - 1);
    wmemcpy(strDestPath, bare.c_str(), n);
    strDestPath[n] = L'\0';
    return DXUTERR_MEDIANOTFOUND;
}
