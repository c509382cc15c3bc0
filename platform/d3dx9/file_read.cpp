// file_read.cpp: whole-file reading for the D3DX loaders and the effect files.
#include "platform/d3dx9/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/win/entry.h"

namespace d3dxfile {
namespace {

const char* KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a file";
}

ReadStatus NotRegular(mode_t mode, std::string* pReason) {
    if (pReason) *pReason = std::string(KindOf(mode)) + ", not a regular file";
    return ReadStatus::NotRegular;
}

HRESULT Refused(const std::string& path, const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), why.c_str());
    return D3DXFERR_FILENOTFOUND;
}

ReadStatus Failed(ReadStatus status, int error, std::string* pReason) {
    if (pReason) *pReason = std::strerror(error);
    return status;
}

}  // namespace

ReadStatus ReadRegularFile(const std::string& path, size_t maxBytes, std::string* out, std::string* pReason) {
    out->clear();
    struct stat st {};
    // Looked at before it is opened: opening a FIFO or a device may wait, or act.
    if (::stat(path.c_str(), &st) != 0)
        return Failed(errno == ENOENT || errno == ENOTDIR ? ReadStatus::NotFound : ReadStatus::OpenFailed, errno, pReason);
    if (!S_ISREG(st.st_mode)) return NotRegular(st.st_mode, pReason);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return Failed(errno == ENOENT ? ReadStatus::NotFound : ReadStatus::OpenFailed, errno, pReason);
    // What was opened is what counts: the name may have been replaced since the look.
    ReadStatus status = ReadStatus::Ok;
    if (::fstat(fd, &st) != 0) {
        status = Failed(ReadStatus::OpenFailed, errno, pReason);
    } else if (!S_ISREG(st.st_mode)) {
        status = NotRegular(st.st_mode, pReason);
    } else if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
        if (pReason) *pReason = "larger than " + std::to_string(maxBytes) + " bytes";
        status = ReadStatus::TooLarge;
    } else {
        out->resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        // A file that grows while it is read is read up to its size at the look.
        while (got < out->size()) {
            const ssize_t n = ::read(fd, &(*out)[got], out->size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                status = Failed(ReadStatus::ReadFailed, errno, pReason);
                break;
            }
            if (n == 0) break;  // shrunk meanwhile
            got += static_cast<size_t>(n);
        }
        out->resize(got);
    }
    ::close(fd);
    if (status != ReadStatus::Ok) out->clear();
    return status;
}

HRESULT ReadWholeFile(const WCHAR* path, std::string* out) {
    out->clear();
    if (!path) return D3DXFERR_FILENOTFOUND;
    std::string name;
    // A name that no file can have must not open another file.
    if (!win::NarrowExact(path, &name)) return D3DXFERR_FILENOTFOUND;
    std::replace(name.begin(), name.end(), '\\', '/');
    std::string why;
    // The caller's code says only "not found": the reason goes to standard error.
    switch (ReadRegularFile(name, kMaxFileBytes, out, &why)) {
        case ReadStatus::Ok: return S_OK;
        case ReadStatus::TooLarge: return D3DXERR_INVALIDDATA;
        case ReadStatus::NotRegular: return Refused(name, "not a regular file (" + why.substr(0, why.find(',')) + ")");
        case ReadStatus::ReadFailed: return Refused(name, "cannot be read: " + why);
        default: return Refused(name, "cannot be opened: " + why);
    }
}

}  // namespace d3dxfile
