// Screenshots: the back buffer read through the device, encoded as PNG in memory and
// written whole or not at all (a temporary file beside the target, then a rename).
#include <stb/stb_image_write.h>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/dxut/core_internal.h"

namespace dxut_core {
namespace {

// The back buffer as RGBA rows, top first; empty when it cannot be read.
std::vector<unsigned char> ReadBackBuffer(IDirect3DDevice9* device, UINT* pWidth, UINT* pHeight) {
    std::vector<unsigned char> rgba;
    IDirect3DSurface9* backBuffer = nullptr;
    IDirect3DSurface9* copy = nullptr;
    D3DSURFACE_DESC desc{};
    D3DLOCKED_RECT locked{};
    if (FAILED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer)) || !backBuffer) return rgba;
    if (SUCCEEDED(backBuffer->GetDesc(&desc)) && desc.Width > 0 && desc.Height > 0 &&
        SUCCEEDED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                                      nullptr)) &&
        SUCCEEDED(device->GetRenderTargetData(backBuffer, copy)) &&
        SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY)) && locked.pBits) {
        rgba.resize(static_cast<size_t>(desc.Width) * desc.Height * 4);
        for (UINT y = 0; y < desc.Height; ++y) {
            const unsigned char* src = static_cast<const unsigned char*>(locked.pBits) + static_cast<size_t>(y) * locked.Pitch;
            unsigned char* dst = rgba.data() + static_cast<size_t>(y) * desc.Width * 4;
            for (UINT x = 0; x < desc.Width; ++x, src += 4, dst += 4) {
                // D3DCOLOR in memory is B, G, R, A; the shown frame is opaque.
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
                dst[3] = 255;
            }
        }
        copy->UnlockRect();
        *pWidth = desc.Width;
        *pHeight = desc.Height;
    }
    if (copy) copy->Release();
    backBuffer->Release();
    return rgba;
}

void AppendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<unsigned char>*>(context);
    const auto* bytes = static_cast<const unsigned char*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

std::string Reason(int error) { return std::strerror(error); }

// A name for the temporary file that nobody can guess ahead of us; short enough for
// NAME_MAX whatever the target's name.
std::string TemporaryName(const std::string& base) {
    unsigned char random[8] = {};
    if (::getrandom(random, sizeof(random), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(random))) {
        const unsigned long long mix = static_cast<unsigned long long>(::getpid()) * 0x9E3779B97F4A7C15ull ^
                                       static_cast<unsigned long long>(std::time(nullptr)) ^
                                       reinterpret_cast<unsigned long long>(&random);
        std::memcpy(random, &mix, sizeof(random));
    }
    char hex[17];
    for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02x", random[i]);
    return "." + base.substr(0, 200) + "." + hex + ".tmp";
}

bool WriteAll(int fd, const std::vector<unsigned char>& bytes, int* pError) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *pError = n < 0 ? errno : ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes the temporary file in `dirFd` and renames it to `base`; on failure nothing is
// left and the reason is returned.
bool WriteAndRename(int dirFd, const std::string& base, const std::vector<unsigned char>& bytes, bool mayReplace,
                    std::string* pReason) {
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = TemporaryName(base);
        fd = ::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        *pReason = Reason(errno);
        return false;
    }
    int error = 0;
    bool ok = WriteAll(fd, bytes, &error);
    if (ok && ::fsync(fd) != 0) ok = false, error = errno;
    if (::close(fd) != 0 && ok) ok = false, error = errno;
    if (ok) {
        const int flags = mayReplace ? 0 : RENAME_NOREPLACE;
        if (::renameat2(dirFd, temp.c_str(), dirFd, base.c_str(), static_cast<unsigned>(flags)) != 0)
            ok = false, error = errno;
    }
    if (!ok) {
        ::unlinkat(dirFd, temp.c_str(), 0);
        *pReason = Reason(error);
    }
    return ok;
}

}  // namespace

bool WriteFileWhole(const std::string& path, const std::vector<unsigned char>& bytes, bool mayReplace,
                    std::string* pReason) {
    // A file-size limit must give an error to report, not end the program (DXUTInit
    // ignores SIGXFSZ for the run; this covers callers that did not go through it).
    std::signal(SIGXFSZ, SIG_IGN);
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") {
        *pReason = Reason(EISDIR);
        return false;
    }
    // Only a new file or a regular one (or a link, which the rename replaces): writing
    // into a pipe or a device could block, and a folder is not a file.
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            *pReason = Reason(EISDIR);
            return false;
        }
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
            *pReason = "not a regular file";
            return false;
        }
        if (!mayReplace) {
            *pReason = Reason(EEXIST);
            return false;
        }
    }
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        *pReason = Reason(errno);
        return false;
    }
    const bool ok = WriteAndRename(dirFd, base, bytes, mayReplace, pReason);
    ::close(dirFd);
    return ok;
}

bool WriteScreenshotFile(const std::string& path, bool mayReplace, std::string* pReason) {
    IDirect3DDevice9* device = S().device;
    UINT width = 0, height = 0;
    const std::vector<unsigned char> rgba = device ? ReadBackBuffer(device, &width, &height) : std::vector<unsigned char>();
    std::vector<unsigned char> png;
    if (rgba.empty() || !stbi_write_png_to_func(AppendBytes, &png, static_cast<int>(width), static_cast<int>(height), 4,
                                                rgba.data(), static_cast<int>(width * 4)) || png.empty()) {
        *pReason = "the frame could not be read back";
        return false;
    }
    return WriteFileWhole(path, png, mayReplace, pReason);
}

bool WriteScreenshot(const std::string& path) {
    std::string reason;
    if (WriteScreenshotFile(path, true, &reason)) return true;
    const std::string message = "Could not write the screenshot \"" + path + "\": " + reason + ".";
    ReportFailure(message.c_str(), kExitScreenshot);
    return false;
}

}  // namespace dxut_core
