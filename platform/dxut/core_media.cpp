// The media search and DXUTFindDXSDKMediaFileCch (see core_media.h).
#include "platform/dxut/core_media.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/dxut/core.h"
#include "platform/win/entry.h"

#ifndef SOFTSHADOW_DATADIR
#define SOFTSHADOW_DATADIR "/usr/local/share/softshadow"
#endif

namespace dxut_core {
namespace {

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

// Others can create or replace entries in it: world-writable and either someone
// else's or a shared folder (the sticky bit, as on /tmp, whoever owns it).
bool OpenToOthers(const std::string& folder) {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !(st.st_mode & S_IWOTH)) return false;
    return st.st_uid != ::geteuid() || (st.st_mode & S_ISVTX);
}

// What stands at `path`: empty for a regular file; "absent" when nothing usable does
// (not there, or a folder on the way that cannot be searched); else what it is.
std::string Inspect(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISREG(st.st_mode)) return std::string();
        return S_ISDIR(st.st_mode) ? "is a directory, not a file" : "is not a regular file";
    }
    if (errno == ELOOP) return std::string("is a loop of symbolic links (") + std::strerror(errno) + ")";
    return "absent";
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

MediaPlaces CurrentMediaPlaces() {
    MediaPlaces places;
    if (const char* env = std::getenv("SOFTSHADOW_MEDIA"); env && *env) places.environment = env;
    places.workingFolder = WorkingFolder();
    places.programFolder = win::ProgramDir();
    places.dataFolder = SOFTSHADOW_DATADIR;
    return places;
}

std::vector<std::string> MediaFolders(const MediaPlaces& places) {
    std::vector<std::string> folders;
    // The user's explicit choice comes before anything found by position.
    if (!places.environment.empty()) folders.push_back(places.environment);
    folders.push_back(places.workingFolder);
    std::string dir = places.programFolder;
    folders.push_back(dir);
    for (int up = 0; up <= 3; ++up) {
        const std::string media = Join(dir, "media");
        if (!OpenToOthers(dir) && !OpenToOthers(media)) folders.push_back(media);
        const std::string parent = Parent(dir);
        if (parent == dir) break;
        dir = parent;
    }
    // The data folder of an install, also when it was installed under another
    // prefix than the one it was built for (bin/ and share/ side by side).
    folders.push_back(Join(Parent(places.programFolder), "share/softshadow"));
    folders.push_back(places.dataFolder);
    return folders;
}

std::vector<std::string> MediaFolders() { return MediaFolders(CurrentMediaPlaces()); }

std::string FindMediaFile(const std::string& rawName, const std::vector<std::string>& folders,
                          std::string* pProblem) {
    if (pProblem) pProblem->clear();
    const std::string name = NormaliseMediaName(rawName);
    if (name.empty() || name.back() == '/') return {};
    const std::vector<std::string> absolute{std::string()};
    for (const std::string& folder : name[0] == '/' ? absolute : folders) {
        const std::string path = Join(folder, name);
        const std::string what = Inspect(path);
        if (what.empty()) return path;
        if (what == "absent") continue;
        if (pProblem) *pProblem = path + " " + what;
        return {};
    }
    return {};
}

}  // namespace dxut_core

HRESULT DXUTFindDXSDKMediaFileCch(WCHAR* strDestPath, int cchDest, LPCWSTR strFilename) {
    if (!strDestPath || !strFilename || cchDest < 1) return E_INVALIDARG;
    std::string bytes;
    if (!win::NarrowExact(strFilename, &bytes)) {
        // No file can have this name; searching for a lookalike would find another file.
        std::fprintf(stderr, "media \"%s\": the name holds text no file name can have\n",
                     win::Narrow(strFilename).c_str());
        strDestPath[0] = L'\0';
        return E_INVALIDARG;
    }
    const std::string name = dxut_core::NormaliseMediaName(bytes);
    std::string problem;
    const std::string found = dxut_core::FindMediaFile(name, dxut_core::MediaFolders(), &problem);
    if (!problem.empty()) std::fprintf(stderr, "media \"%s\": %s\n", name.c_str(), problem.c_str());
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
