// fx_cache.cpp: the entry format and its payload of stages, and the folder worked
// through one descriptor (openat, renameat, unlinkat) so that nothing is followed out
// of it once checked.
#include "platform/d3dx9/fx/fx_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fx {
namespace {

// Keeps compiled shader stages on disk, one entry to a file named by a 128-bit key in hex. On the
// way out, EncodeStages makes a payload, and CacheStore wraps it with EncodeEntry, writes it to a
// locked temporary and renames that into place, so a reader sees a whole entry or none. On the way
// in, CacheLoad checks the file before DecodeEntry checks its bytes, and DecodeStages takes the
// payload apart. Processes share no memory: a file's modification time tells them how recently it
// was used, and a lock on a temporary that its writer lives.
constexpr char kMagic[8] = {'S', 'S', 'F', 'X', 'C', 'A', 'C', 'H'};
// Part of what every entry starts with. A change to the header or to the layout in WriteStages
// needs a new number here, or old files would be read by the new rules; with one, DecodeEntry
// turns them away.
constexpr uint32_t kFormatVersion = 2;
// Holds for the whole file, header included, and on both sides: CacheStore writes nothing larger,
// and CacheLoad refuses a larger file before it allocates a buffer for it.
constexpr uint64_t kMaxEntryBytes = 16u << 20;
constexpr uint64_t kMaxCompilerBytes = 4096;
constexpr uint64_t kDefaultBoundBytes = 64ull << 20;

// The starting value is a parameter so that HashBytes can run the same loop twice and get two
// different 64-bit halves. Multiplication wraps modulo 2^64, as the hash intends.
uint64_t Fnv1a64(std::string_view s, uint64_t h) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
}

uint32_t Crc32(std::string_view s) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes at most 4 GiB a call; entries are far smaller, but keep it exact.
    for (size_t at = 0; at < s.size();) {
        // The cap of 1 GiB also keeps the cast to zlib's 32-bit uInt from cutting the length
        // short.
        const size_t n = std::min<size_t>(s.size() - at, 1u << 30);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(s.data() + at), static_cast<uInt>(n));
        at += n;
    }
    return static_cast<uint32_t>(crc);
}

// Shifts rather than a memory copy, so the bytes do not depend on the machine's byte order: 2
// becomes 02 00 00 00.
void PutU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void PutU64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Reads back what PutU32 and PutU64 wrote. A read that fails leaves the position where it was, and
// the views it hands out point into the input, so they last only as long as those bytes do.
class Cursor {
public:
    explicit Cursor(std::string_view in) : in_(in) {}
    uint64_t Left() const { return in_.size() - at_; }
    bool Bytes(uint64_t n, std::string_view& out) {
        // Compares with what is left instead of adding n to the position: n may be any 64-bit
        // number from a file, and the sum could wrap round.
        if (n > Left()) return false;
        out = in_.substr(at_, static_cast<size_t>(n));
        at_ += static_cast<size_t>(n);
        return true;
    }
    bool U32(uint32_t& v) {
        std::string_view b;
        if (!Bytes(4, b)) return false;
        v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[i]);
        return true;
    }
    bool U64(uint64_t& v) {
        std::string_view b;
        if (!Bytes(8, b)) return false;
        v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[i]);
        return true;
    }

private:
    std::string_view in_;
    size_t at_ = 0;
};

std::string BaseFolder() {
    // A relative path is passed over, as it would move the cache with the working directory; HOME
    // is then tried under the same rule. An empty result means there is no cache, and FolderPath
    // hands that on.
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && *xdg == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return std::string(home) + "/.cache";
    return {};
}

std::string FolderPath() {
    const std::string base = BaseFolder();
    return base.empty() ? base : base + "/softshadow/fx";
}

// mkdir -p with mode 0700 for every folder it makes.
void MakeFolders(const std::string& path) {
    // The search starts at 1 to skip the root's slash. "/a/b" makes "/a", then finds no further
    // slash, so substr takes the whole path, makes "/a/b" and the loop ends. Failure is not
    // reported here; OpenFolder finds out when it opens the path.
    for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
        if (at == std::string::npos) return;
    }
}

// The exchange lets one thread alone print for a given flag. Each place that reports has its own
// flag, so one kind of message does not silence another.
void ReportOnce(std::atomic<bool>& said, const std::string& line) {
    if (!said.exchange(true)) std::fprintf(stderr, "%s\n", line.c_str());
}

// The cache folder, opened without following a link in its place and checked to be
// a folder of this user that nobody else can write to; -1 when there is none.
int OpenFolder(bool create) {
    const std::string path = FolderPath();
    if (path.empty()) return -1;
    if (create) MakeFolders(path);
    // O_NOFOLLOW guards the last part of the path only; links in the folders above it are
    // followed. All later work goes through this descriptor, which the caller must close.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        static std::atomic<bool> said{false};
        // A link or a plain file in the folder's place is worth a message. A folder that does not
        // exist is the normal state before the first store, so it passes in silence.
        if (errno == ELOOP || errno == ENOTDIR)
            ReportOnce(said, "shader cache: " + path + " is not a folder; the cache is not used");
        return -1;
    }
    struct stat st {};
    // Asks the open descriptor, not the path, so the folder checked is the very one used
    // afterwards.
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
        static std::atomic<bool> said{false};
        ReportOnce(said, "shader cache: " + path + " does not belong to this user; the cache is not used");
        close(fd);
        return -1;
    }
    // Older builds made the folder with the umask's mode; it is the user's own, so
    // closing it to others is safe.
    if ((st.st_mode & 077) != 0 && fchmod(fd, 0700) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void TidyOnce(int folder);

int OpenTidyFolder(bool create) {
    const int fd = OpenFolder(create);
    if (fd >= 0) TidyOnce(fd);
    return fd;
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        // A signal before any byte was written is no failure. A short write is none either: the
        // view shrinks by what was taken and the loop goes on with the rest.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string TempName(const std::string& key) {
    uint64_t r = 0;
    // GRND_NONBLOCK avoids waiting for the kernel's random pool early after boot. The fallback
    // need only make a clash unlikely, since CacheStore creates the file with O_EXCL and tries
    // another name if this one exists.
    if (getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
        static std::atomic<uint64_t> counter{0};
        r = (static_cast<uint64_t>(getpid()) << 32) ^ counter.fetch_add(1) ^ reinterpret_cast<uintptr_t>(&r);
    }
    // Sixteen hex digits and the terminator. IsTempName counts on this fixed width, so a change
    // here must be made there too.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(r));
    return key + "." + text + ".tmp";
}

// Keys become file names, so this check also keeps slashes and dots out of them. Capitals are
// refused, matching the %016llx in CacheKey.
bool ValidKey(const std::string& key) {
    if (key.size() != 32) return false;
    for (char c : key)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool IsHex(std::string_view s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// KEY.bin and KEY.RANDOM.tmp, as CacheStore names them; nothing else in the folder is ours.
bool IsEntryName(std::string_view n) { return n.size() == 36 && n.substr(32) == ".bin" && IsHex(n.substr(0, 32)); }
bool IsTempName(std::string_view n) {
    // 32 digits of key, a dot, 16 random digits and ".tmp" make 53. The length is tested first, so
    // the indexing and the substr calls after it stay in range.
    return n.size() == 53 && n[32] == '.' && n.substr(49) == ".tmp" && IsHex(n.substr(0, 32)) && IsHex(n.substr(33, 16));
}

struct Stored {
    std::string name;
    uint64_t bytes = 0;
    int64_t usedNs = 0;  // the file's modification time: set when made and at every hit
};

int64_t Nanoseconds(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

// The user's regular files in the folder whose names pass `want`.
std::vector<Stored> ListFolder(int folder, bool (*want)(std::string_view)) {
    std::vector<Stored> out;
    const int fd = dup(folder);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
        // When fdopendir fails it has not taken the duplicate over, so it is closed here. On
        // success closedir closes it, and the caller's own descriptor stays open either way.
        if (fd >= 0) close(fd);
        return out;
    }
    while (const dirent* e = readdir(dir)) {
        if (!want(e->d_name)) continue;
        struct stat st {};
        // Looks at the name itself and not at what a link points to, so links drop out as not
        // regular. A file removed since readdir returned it fails here and is skipped too.
        if (fstatat(folder, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != geteuid())
            continue;
        out.push_back({e->d_name, static_cast<uint64_t>(st.st_size), Nanoseconds(st.st_mtim)});
    }
    closedir(dir);
    return out;
}

// Temporaries whose writer is gone: a writer holds a lock on its temporary for as
// long as it lives, so one that can be locked was left by a run that was killed.
void RemoveStaleTemporaries(int folder) {
    for (const Stored& t : ListFolder(folder, IsTempName)) {
        const int fd = openat(folder, t.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        // LOCK_NB makes a live writer's temporary fail at once instead of waiting for it. The name
        // is removed while the lock is held; closing the descriptor then releases it.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) unlinkat(folder, t.name.c_str(), 0);
        close(fd);
    }
}

// Least recently used entries go until the rest fit the bound; `keep` (the entry just
// stored) stays even if it alone does not.
void Trim(int folder, const std::string& keep) {
    std::vector<Stored> entries = ListFolder(folder, IsEntryName);
    uint64_t total = 0;
    for (const Stored& e : entries) total += e.bytes;
    const uint64_t bound = CacheBoundBytes();
    if (total <= bound) return;
    std::sort(entries.begin(), entries.end(), [](const Stored& a, const Stored& b) {
        // Oldest first, with the name settling equal times so that the order is fixed.
        return a.usedNs != b.usedNs ? a.usedNs < b.usedNs : a.name < b.name;
    });
    for (const Stored& e : entries) {
        if (total <= bound) break;
        if (e.name == keep) continue;
        // Only a file really removed lowers the total. With a bound of 100 and entries of 40, 50
        // and 60 from oldest to newest, the total goes from 150 to 110 to 60, and the newest
        // stays.
        if (unlinkat(folder, e.name.c_str(), 0) == 0) total -= e.bytes;
    }
}

// Once a process, at the first use of the folder: what killed runs left behind goes,
// and a bound lowered since the last run holds from the start.
void TidyOnce(int folder) {
    static std::atomic<bool> done{false};
    // The flag is set before the work, so a second thread goes straight on and may use the folder
    // while the first still tidies.
    if (done.exchange(true)) return;
    RemoveStaleTemporaries(folder);
    Trim(folder, {});
}

}  // namespace

Hash128 HashBytes(std::string_view bytes) {
    // Two runs over the same bytes from different starting values give the two halves; the second
    // start also takes in the length.
    return Hash128{Fnv1a64(bytes, 14695981039346656037ull), Fnv1a64(bytes, 0x9E3779B97F4A7C15ull ^ bytes.size())};
}

// Around the compiler's text and the payload lie 44 fixed bytes: 8 of magic, 4 of version, 4 of
// length, 16 of source hash, 8 of payload length and 4 of checksum. A 10-byte compiler and a
// 100-byte payload make 154. DecodeEntry reads the fields in this same order.
std::string EncodeEntry(const CacheEntry& entry) {
    std::string out(kMagic, sizeof kMagic);
    PutU32(out, kFormatVersion);
    PutU32(out, static_cast<uint32_t>(entry.compiler.size()));
    out += entry.compiler;
    PutU64(out, entry.source.a);
    PutU64(out, entry.source.b);
    PutU64(out, entry.payload.size());
    PutU32(out, Crc32(entry.payload));
    out += entry.payload;
    return out;
}

// On failure `why` holds a phrase for a message, and `out` may already have a new source hash; its
// compiler and payload change only on success.
bool DecodeEntry(std::string_view bytes, CacheEntry& out, std::string& why) {
    Cursor c(bytes);
    std::string_view magic, compiler, payload;
    uint32_t version = 0, compilerBytes = 0, crc = 0;
    uint64_t payloadBytes = 0;
    if (!c.Bytes(sizeof kMagic, magic) || magic != std::string_view(kMagic, sizeof kMagic)) {
        why = "not a cache entry";
        return false;
    }
    if (!c.U32(version) || version != kFormatVersion) {
        why = "another format version";
        return false;
    }
    // The order matters: the compiler's length is held to its limit before that many bytes are
    // taken, and the short circuit stops at the first field that is missing.
    if (!c.U32(compilerBytes) || compilerBytes > kMaxCompilerBytes || !c.Bytes(compilerBytes, compiler) ||
        !c.U64(out.source.a) || !c.U64(out.source.b) || !c.U64(payloadBytes) || !c.U32(crc)) {
        why = "cut short in its header";
        return false;
    }
    // The payload must end exactly where the file does, so bytes added at the end are refused as
    // well as bytes lost. It also means the read below cannot fail.
    if (payloadBytes != c.Left()) {
        why = payloadBytes > c.Left() ? "cut short" : "longer than it says";
        return false;
    }
    c.Bytes(payloadBytes, payload);
    if (Crc32(payload) != crc) {
        why = "its checksum does not match";
        return false;
    }
    out.compiler.assign(compiler);
    out.payload.assign(payload);
    return true;
}

bool CacheEnabled() {
    const char* e = std::getenv("SOFTSHADOW_FX_CACHE");
    // Just the value "0" turns the cache off; an empty or any other value leaves it on. CacheLoad
    // and CacheStore do not ask, so the caller has to.
    return !(e && std::strcmp(e, "0") == 0) && !FolderPath().empty();
}

std::string CacheKey(const std::string& compiler, const Hash128& source) {
    std::string parts = compiler;
    // The zero byte marks where the compiler's text ends and the 16 bytes of source hash begin.
    parts += '\0';
    PutU64(parts, source.a);
    PutU64(parts, source.b);
    const Hash128 h = HashBytes(parts);
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(h.a),
                  static_cast<unsigned long long>(h.b));
    return text;
}

std::string CachePath(const std::string& key) { return FolderPath() + "/" + key + ".bin"; }

// Miss means there is nothing to use and leaves `why` alone. Damaged means something stands under
// the name but cannot be used, and `why` says what is wrong.
CacheRead CacheLoad(const std::string& key, CacheEntry& entry, std::string& why) {
    if (!ValidKey(key)) return CacheRead::Miss;
    const int folder = OpenTidyFolder(false);
    if (folder < 0) return CacheRead::Miss;
    const std::string name = key + ".bin";
    // O_NONBLOCK keeps the open from hanging if a pipe stands under the name; the checks on the
    // descriptor then turn it away.
    const int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // Saved at once, since closing the folder may change errno.
    const int openError = errno;
    close(folder);
    if (fd < 0) {
        if (openError == ENOENT) return CacheRead::Miss;
        why = openError == ELOOP ? "a symbolic link" : std::string("cannot be opened: ") + std::strerror(openError);
        return CacheRead::Damaged;
    }
    CacheRead result = CacheRead::Damaged;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        why = "cannot be read";
    } else if (S_ISDIR(st.st_mode)) {
        why = "a folder";
    } else if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
    } else if (st.st_uid != geteuid()) {
        why = "not the user's";
    } else if (static_cast<uint64_t>(st.st_size) > kMaxEntryBytes) {
        why = "too large";
    } else {
        std::string bytes(static_cast<size_t>(st.st_size), '\0');
        size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = read(fd, &bytes[got], bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            // The file may have shrunk since fstat. The buffer is then cut to what arrived, and
            // DecodeEntry reports it as cut short.
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        bytes.resize(got);
        if (DecodeEntry(bytes, entry, why)) {
            result = CacheRead::Hit;
            futimens(fd, nullptr);  // used now: the last to go when the cache is trimmed
        }
    }
    close(fd);
    return result;
}

void CacheDiscard(const std::string& key) {
    if (!ValidKey(key)) return;
    const int folder = OpenFolder(false);
    if (folder < 0) return;
    const std::string name = key + ".bin";
    // unlinkat refuses a folder, with EISDIR on Linux and EPERM by POSIX; that case goes on to the
    // removal meant for folders.
    if (unlinkat(folder, name.c_str(), 0) != 0 && (errno == EISDIR || errno == EPERM))
        unlinkat(folder, name.c_str(), AT_REMOVEDIR);  // only when empty: nothing of the user's is lost
    close(folder);
}

bool CacheStore(const std::string& key, const CacheEntry& entry) {
    if (!ValidKey(key)) return false;
    const std::string bytes = EncodeEntry(entry);
    if (bytes.size() > kMaxEntryBytes) return false;
    const int folder = OpenTidyFolder(true);
    if (folder < 0) return false;
    std::string temp;
    int fd = -1;
    // Only a name already taken is worth another try, with fresh random digits. Any other error
    // would come back, so it ends the loop with errno intact for the message.
    for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
        temp = TempName(key);
        fd = openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    int error = fd < 0 ? errno : 0;
    bool ok = fd >= 0;
    if (ok) {
        // Held until the rename: a temporary nobody holds was left by a killed run.
        flock(fd, LOCK_EX);
        // A full disk, a file-size limit (SIGXFSZ is ignored) or an I/O error fails
        // this entry only, and takes its temporary with it.
        ok = WriteAll(fd, bytes) && fsync(fd) == 0;
        if (!ok) error = errno;
        const std::string name = key + ".bin";
        // Replaces an older entry of the same key in one step; a reader that has the old file open
        // keeps reading the old one.
        ok = ok && renameat(folder, temp.c_str(), folder, name.c_str()) == 0;
        if (!ok && !error) error = errno;
        if (!ok) unlinkat(folder, temp.c_str(), 0);
        // Some file systems report a failed write only at close. The entry already has its final
        // name by then, so it is that name which has to go.
        if (close(fd) != 0 && ok) {
            error = errno;
            unlinkat(folder, name.c_str(), 0);
            ok = false;
        }
        if (ok) Trim(folder, name);
    }
    close(folder);
    if (!ok) {
        static std::atomic<bool> said{false};
        // EIO stands in when no call left an error number, as when write takes no bytes without
        // failing.
        ReportOnce(said, "shader cache: an entry could not be written in " + FolderPath() + ": " +
                             std::strerror(error ? error : EIO) + "; the effect is compiled again next time");
    }
    return ok;
}

uint64_t CacheBoundBytes() {
    const char* e = std::getenv("SOFTSHADOW_FX_CACHE_MAX");
    if (e && *e) {
        char* end = nullptr;
        errno = 0;
        const unsigned long long v = std::strtoull(e, &end, 10);
        // The whole text must be a number: "64M" and an overflowing value fall back to the
        // default. A leading minus is refused because strtoull would accept it and wrap it to a
        // huge bound. "0" is valid and leaves Trim only the entry just stored.
        if (errno == 0 && *end == '\0' && *e != '-') return v;
    }
    return kDefaultBoundBytes;
}

bool CacheList(CacheListing& out, std::string& why) {
    out = {};
    out.folder = FolderPath();
    out.boundBytes = CacheBoundBytes();
    if (out.folder.empty()) {
        why = "no cache folder: neither XDG_CACHE_HOME nor HOME is set";
        return false;
    }
    const int folder = OpenFolder(false);
    if (folder < 0) {
        if (errno == ENOENT) return true;  // nothing was ever stored
        why = out.folder + ": " + std::strerror(errno);
        return false;
    }
    for (const Stored& e : ListFolder(folder, IsEntryName))
        out.entries.push_back({e.name, e.bytes, e.usedNs / 1000000000});
    for (const Stored& t : ListFolder(folder, IsTempName)) out.temporaries.push_back({t.name, t.bytes, t.usedNs / 1000000000});
    close(folder);
    std::sort(out.entries.begin(), out.entries.end(), [](const CacheItem& a, const CacheItem& b) {
        // Most recently used first, the reverse of Trim's order; times are whole seconds here, so
        // the name settles ties more often.
        return a.lastUsed != b.lastUsed ? a.lastUsed > b.lastUsed : a.name < b.name;
    });
    return true;
}

int CacheClear(std::string& why) {
    const std::string path = FolderPath();
    const int folder = path.empty() ? -1 : OpenFolder(false);
    if (folder < 0) {
        if (errno == ENOENT) return 0;  // nothing was ever stored
        why = path.empty() ? "no cache folder: neither XDG_CACHE_HOME nor HOME is set" : path + ": " + std::strerror(errno);
        return -1;
    }
    int removed = 0;
    // Counts only files really removed; one that has vanished or cannot be removed is passed over,
    // not treated as an error.
    for (auto want : {IsEntryName, IsTempName})
        for (const Stored& e : ListFolder(folder, want)) removed += unlinkat(folder, e.name.c_str(), 0) == 0;
    close(folder);
    return removed;
}

// ---- the payload: compiled stages ----------------------------------------------------

void WriteStages(const std::vector<StageProgram>& stages, const std::string& messages, std::string& out) {
    Writer w(out);
    w.Str(messages);
    w.U32(static_cast<uint32_t>(stages.size()));
    for (const StageProgram& s : stages) {
        w.U32(static_cast<uint32_t>(s.stage));
        w.Str(s.entry);
        w.Str(s.glsl);
        w.U32(s.blockSize);
        w.U32(static_cast<uint32_t>(s.block.size()));
        for (const BlockMember& m : s.block) {
            w.Str(m.name);
            w.U32(m.offset);
            w.U32(m.size);
            w.U32(m.arrayStride);
            w.U32(m.matrixStride);
            // Two flags in one word: 1 for row major, 2 for used, so a member that is both gives
            // 3. The reader refuses anything above 3.
            w.U32((m.spirvRowMajor ? 1u : 0u) | (m.used ? 2u : 0u));
        }
        w.U32(static_cast<uint32_t>(s.samplers.size()));
        for (const SamplerBinding& b : s.samplers) {
            w.U32(static_cast<uint32_t>(b.parameter));
            w.U32(static_cast<uint32_t>(b.unit));
        }
        w.U32(static_cast<uint32_t>(s.varyings.size()));
        for (int v : s.varyings) w.U32(static_cast<uint32_t>(v));
    }
}

bool ReadStages(Reader& r, std::vector<StageProgram>& stages, std::string& messages) {
    uint32_t count;
    // A stage takes at least seven words, 28 bytes, so the floor of 20 turns no whole payload
    // away, yet it ties the allocation below to the bytes really present.
    if (!r.Str(messages) || !r.Count(count, 20)) return false;
    stages.assign(count, StageProgram{});
    for (StageProgram& s : stages) {
        uint32_t stage, members, samplers;
        // Stage numbers are part of the format: 0 is read as Vertex and 1 as Pixel. A member takes
        // at least 24 bytes, an empty name's length and five words.
        if (!r.U32(stage) || stage > 1 || !r.Str(s.entry) || !r.Str(s.glsl) || !r.U32(s.blockSize) ||
            !r.Count(members, 24))
            return false;
        s.stage = stage ? Stage::Pixel : Stage::Vertex;
        s.block.resize(members);
        for (BlockMember& m : s.block) {
            uint32_t flags;
            if (!r.Str(m.name) || !r.U32(m.offset) || !r.U32(m.size) || !r.U32(m.arrayStride) ||
                !r.U32(m.matrixStride) || !r.U32(flags) || flags > 3)
                return false;
            m.spirvRowMajor = flags & 1u;
            m.used = flags & 2u;
        }
        if (!r.Count(samplers, 8)) return false;
        s.samplers.resize(samplers);
        // Int refuses values above 0x7FFFFFFF, so a negative parameter or unit, which WriteStages
        // would write as a large word, does not read back.
        for (SamplerBinding& b : s.samplers)
            if (!r.Int(b.parameter) || !r.Int(b.unit)) return false;
        uint32_t varyings;
        if (!r.Count(varyings, 4)) return false;
        s.varyings.resize(varyings);
        for (int& v : s.varyings) {
            uint32_t location;
            if (!r.U32(location) || location >= 32) return false;
            v = static_cast<int>(location);
        }
    }
    // Leftover bytes fail the read too. After any failure `stages` may be partly filled and must
    // not be used.
    return r.AtEnd();
}

std::string EncodeStages(const std::vector<StageProgram>& stages) {
    std::string out;
    WriteStages(stages, std::string(), out);
    return out;
}

bool DecodeStages(const std::string& payload, std::vector<StageProgram>& stages) {
    Reader r(payload);
    std::string messages;
    // EncodeStages writes an empty message string, so a payload that carries messages did not come
    // from it and is refused.
    return ReadStages(r, stages, messages) && messages.empty();
}

}  // namespace fx
