// fx_cache.cpp: one file per key, written to a temporary name and renamed into place
// so that a reader never sees half a file.
#include "platform/d3dx9/fx_cache.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fx {
namespace {

// 16u << 20 is 16,777,216 bytes (16 MiB). CacheLoad treats a larger file as a miss, which bounds
// what it reads into memory.
constexpr uintmax_t kMaxEntryBytes = 16u << 20;

// Values that do not start with '/' are passed over, since a relative path would tie the cache to
// the current directory. An empty path means there is no usable folder, and CacheEnabled then
// reports false.
std::filesystem::path Folder() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && *xdg == '/') return std::filesystem::path(xdg) / "softshadow" / "fx";
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return std::filesystem::path(home) / ".cache" / "softshadow" / "fx";
    return {};
}

// The caller passes the starting value h, so one text can be hashed twice with different results.
// The unsigned char matters: a signed byte above 127 would be sign-extended and flip the upper
// bits of h. The product wraps modulo 2^64 by design of the hash.
uint64_t Fnv1a64(const std::string& s, uint64_t h) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
}

}  // namespace

bool CacheEnabled() {
    const char* e = std::getenv("SOFTSHADOW_FX_CACHE");
    // Exactly "0" turns the cache off; an unset variable, or a value such as "false", leaves it
    // on.
    return !(e && std::strcmp(e, "0") == 0) && !Folder().empty();
}

std::string CacheKey(const std::string& parts) {
    // Two independent 64-bit hashes: a collision would hand back another effect's shaders.
    const uint64_t a = Fnv1a64(parts, 14695981039346656037ull);
    const uint64_t b = Fnv1a64(parts, 0x9E3779B97F4A7C15ull ^ parts.size());
    // Two numbers of 16 hex digits and the terminating zero make 33.
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(a),
                  static_cast<unsigned long long>(b));
    return text;
}

bool CacheLoad(const std::string& key, std::string& bytes) {
    std::error_code ec;
    const std::filesystem::path file = Folder() / (key + ".bin");
    const uintmax_t size = std::filesystem::file_size(file, ec);
    // A missing file sets ec and is an ordinary miss; bytes is left untouched here.
    if (ec || size > kMaxEntryBytes) return false;
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !bytes.empty();
}

void CacheStore(const std::string& key, const std::string& bytes) {
    std::error_code ec;
    const std::filesystem::path folder = Folder();
    std::filesystem::create_directories(folder, ec);
    if (ec) return;
    // The process id keeps two programs storing the same key out of each other's temporary file.
    // The file lies in the final folder because a rename cannot cross file systems.
    const std::filesystem::path temp = folder / (key + "." + std::to_string(getpid()) + ".tmp");
    {
        // The inner block ends the stream's life, and so flushes and closes the file, before the
        // rename below.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return;
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            out.close();
            std::filesystem::remove(temp, ec);
            return;
        }
    }
    std::filesystem::rename(temp, folder / (key + ".bin"), ec);
    if (ec) std::filesystem::remove(temp, ec);
}

}  // namespace fx
