// gl_driver_env.cpp: the driver's cache folder checked, malloc's arenas and the
// address-space limit (see gl_driver_env.h).
#include "platform/d3d9/gl_driver_env.h"

#include <malloc.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace d3d9gl {
namespace {

bool EnvTrue(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return false;
    for (const char* yes : {"1", "true", "y", "yes"})
        if (strcasecmp(v, yes) == 0) return true;
    return false;
}

std::string EnvOr(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : std::string();
}

std::string Parent(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Mib(unsigned long long bytes) { return std::to_string(bytes >> 20) + " MiB"; }

std::string Kib(unsigned long long bytes) {
    return bytes >= (4ull << 20) ? Mib(bytes) : std::to_string(bytes >> 10) + " KiB";
}

std::string Mode(mode_t mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Why the driver must not keep its cache there: the driver maps its index into
// memory, so a write that finds no room is a SIGBUS, not an error it could handle.
std::string Problem(const std::string& folder) {
    // The driver makes the folders that are missing, in the deepest one that exists.
    std::string at = folder;
    struct stat st {};
    while (::stat(at.c_str(), &st) != 0) {
        if (errno != ENOENT || at == "/" || at == ".") return at + ": " + std::strerror(errno);
        at = Parent(at);
    }
    if (!S_ISDIR(st.st_mode)) return at + " is not a folder";
    if (st.st_uid != ::geteuid()) return at + " belongs to another user";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return at + " can be written by others (mode " + Mode(st.st_mode) + ")";
    if (::access(at.c_str(), W_OK) != 0) return at + " cannot be written: " + std::strerror(errno);
    struct statvfs fs {};
    if (::statvfs(at.c_str(), &fs) != 0) return at + ": " + std::strerror(errno);
    if (fs.f_flag & ST_RDONLY) return at + " is on a read-only file system";
    const unsigned long long free = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
    if (free < kGlCacheMinFreeBytes)
        return at + " has only " + Kib(free) + " free on its file system (the cache needs " +
               Mib(kGlCacheMinFreeBytes) + ")";
    if (fs.f_files > 0 && fs.f_favail < 256) return at + " has no free inodes left on its file system";
    return {};
}

void CheckShaderCache() {
    if (EnvTrue("MESA_SHADER_CACHE_DISABLE") || EnvTrue("MESA_GLSL_CACHE_DISABLE")) return;  // the user's choice
    const std::string folder = GlShaderCacheFolder();
    const std::string why = folder.empty() ? std::string("it has no folder") : Problem(folder);
    if (why.empty()) return;
    ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    ::setenv("MESA_GLSL_CACHE_DISABLE", "true", 1);  // the name older drivers read
    std::fprintf(stderr, "GL driver's shader cache: off, because %s\n", why.c_str());
}

// Under a finite address-space limit: few malloc arenas, else every driver thread
// that allocates reserves 64 MiB of it; and whether what is left can hold a context.
std::string CheckAddressSpace() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {};
    ::mallopt(M_ARENA_MAX, 2);
    const unsigned long long need = GlContextAddressSpace();
    if (static_cast<unsigned long long>(limit.rlim_cur) >= need) return {};
    return "The GL driver needs about " + Mib(need) + " of address space to make a context; this process may use " +
           Mib(limit.rlim_cur) + " (RLIMIT_AS, ulimit -v).";
}

}  // namespace

std::string GlShaderCacheFolder() {
    std::string dir = EnvOr("MESA_SHADER_CACHE_DIR");
    if (dir.empty()) dir = EnvOr("MESA_GLSL_CACHE_DIR");
    if (!dir.empty()) return dir;
    std::string base = EnvOr("XDG_CACHE_HOME");
    if (base.empty()) {
        std::string home = EnvOr("HOME");
        if (home.empty())
            if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
        if (home.empty()) return {};
        base = home + "/.cache";
    }
    return base + "/mesa_shader_cache";
}

std::string GlShaderCacheProblem(const std::string& folder) { return Problem(folder); }

unsigned long long GlContextAddressSpace() {
    // Measured with llvmpipe: about 600 MiB with few arenas on 15 cores, the rest the
    // rasteriser threads' stacks and heaps, one a core (at most 32).
    const long cores = std::clamp(::sysconf(_SC_NPROCESSORS_ONLN), 1L, 32L);
    return (512ull << 20) + static_cast<unsigned long long>(cores) * (16ull << 20);
}

const std::string& PrepareGlDriver() {
    static const std::string problem = [] {
        CheckShaderCache();
        return CheckAddressSpace();
    }();
    return problem;
}

}  // namespace d3d9gl
