// The media search and DXUTFindDXSDKMediaFileCch (see core_media.h).
#include "platform/dxut/core_media.h"

#include <grp.h>
#include <pwd.h>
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

// The user's name, for telling the group's other members from this user.
std::string UserName(uid_t uid) {
    const passwd* pw = ::getpwuid(uid);
    return pw && pw->pw_name ? pw->pw_name : std::string();
}

// Whether anyone besides `self` is in the group: a listed member or a user whose
// primary group it is. An unknown group counts as having others (nobody can tell).
bool GroupHasOthers(gid_t gid, uid_t self) {
    const group* gr = ::getgrgid(gid);
    if (!gr) return true;
    const std::string me = UserName(self);
    for (char** m = gr->gr_mem; m && *m; ++m)
        if (me != *m) return true;
    bool others = false;
    ::setpwent();
    while (const passwd* pw = ::getpwent())
        if (pw->pw_gid == gid && pw->pw_uid != self) {
            others = true;
            break;
        }
    ::endpwent();
    return others;
}

std::string Mode(mode_t mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Why someone other than this user (and root) could create or replace entries in the
// folder; empty when nobody can. The sticky bit does not help here: it keeps others
// from replacing our files, not from adding a file of the name we search for.
std::string WhyOthersCanWrite(const struct stat& st) {
    const uid_t self = ::geteuid();
    if (st.st_mode & S_IWOTH) return "anyone can write to it (mode " + Mode(st.st_mode) + ")";
    if (st.st_uid != self && st.st_uid != 0) {
        const std::string name = UserName(st.st_uid);
        return "it belongs to another user (" + (name.empty() ? "uid " + std::to_string(st.st_uid) : name) + ")";
    }
    if ((st.st_mode & S_IWGRP) && GroupHasOthers(st.st_gid, self)) {
        const group* gr = ::getgrgid(st.st_gid);
        const std::string name = gr && gr->gr_name ? gr->gr_name : "gid " + std::to_string(st.st_gid);
        return "its group (" + name + ") can write to it and has other members (mode " + Mode(st.st_mode) + ")";
    }
    return {};
}

// Adds `folder` to the search unless others can write to it (or, for a media/ folder,
// to the folder it is in, where they could put another media/ in its place); a
// skipped folder goes to *pSkipped with its role and the reason.
void AddTrusted(const std::string& folder, const char* role, bool checkParent, std::vector<std::string>& folders,
                std::vector<std::string>* pSkipped) {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;  // nothing to search
    std::string why = WhyOthersCanWrite(st);
    if (why.empty() && checkParent) {
        const std::string parent = Parent(folder);
        struct stat up;
        if (::stat(parent.c_str(), &up) == 0 && !(why = WhyOthersCanWrite(up)).empty())
            why = "its parent " + parent + ": " + why;
    }
    if (why.empty()) {
        folders.push_back(folder);
    } else if (pSkipped) {
        pSkipped->push_back("media search: " + folder + " (" + role + ") is not searched: " + why);
    }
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

std::vector<std::string> MediaFolders(const MediaPlaces& places, std::vector<std::string>* pSkipped) {
    std::vector<std::string> folders;
    // The user's explicit choice comes before anything found by position.
    if (!places.environment.empty())
        AddTrusted(places.environment, "$SOFTSHADOW_MEDIA", false, folders, pSkipped);
    AddTrusted(places.workingFolder, "the working folder", false, folders, pSkipped);
    AddTrusted(places.programFolder, "the program's folder", false, folders, pSkipped);
    // media/ beside the program and in its parents, within the program's own tree: never
    // the file system's root (/media is where removable media are mounted), and not
    // past a folder of another owner or on another file system.
    struct stat start;
    const bool known = ::stat(places.programFolder.c_str(), &start) == 0;
    std::string dir = places.programFolder;
    for (int up = 0; known && up <= 3 && dir != "/"; ++up) {
        struct stat st;
        if (::stat(dir.c_str(), &st) != 0 || st.st_dev != start.st_dev || st.st_uid != start.st_uid) break;
        AddTrusted(Join(dir, "media"), "media beside the program", true, folders, pSkipped);
        dir = Parent(dir);
    }
    // The data folder of an install, also when it was installed under another
    // prefix than the one it was built for (bin/ and share/ side by side).
    AddTrusted(Join(Parent(places.programFolder), "share/softshadow"), "the install's data folder", false, folders,
               pSkipped);
    if (folders.empty() || places.dataFolder != folders.back())
        AddTrusted(places.dataFolder, "the data folder", false, folders, pSkipped);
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

void ReportSkippedFolders(const std::vector<std::string>& lines) {
    static std::vector<std::string> said;  // the frame thread's only
    for (const std::string& line : lines) {
        if (std::find(said.begin(), said.end(), line) != said.end()) continue;
        said.push_back(line);
        std::fprintf(stderr, "%s\n", line.c_str());
    }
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
    std::vector<std::string> skipped;
    const std::vector<std::string> folders = dxut_core::MediaFolders(dxut_core::CurrentMediaPlaces(), &skipped);
    dxut_core::ReportSkippedFolders(skipped);
    std::string problem;
    const std::string found = dxut_core::FindMediaFile(name, folders, &problem);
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
