// The pictures folder: environment, user-dirs.dirs, ~/Pictures, the working folder.
#include "platform/dxut/core_pictures.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace dxut_core {
namespace {

// user-dirs.dirs is a handful of lines; anything larger is not one.
constexpr size_t kMaxUserDirsBytes = 64 * 1024;

// Gives s.size() when only blanks remain, so callers check the bound before reading s[i].
size_t SkipBlanks(const std::string& s, size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return i;
}

// Needs i <= s.size(), since compare throws beyond that; a remainder shorter than the prefix
// simply does not match.
bool StartsWithAt(const std::string& s, size_t i, const char* prefix) {
    return s.compare(i, std::char_traits<char>::length(prefix), prefix) == 0;
}

// The quoted value of one line `XDG_PICTURES_DIR="..."`; false for any other line.
bool ParseLine(const std::string& line, const std::string& home, std::string* pValue) {
    size_t i = SkipBlanks(line, 0);
    if (!StartsWithAt(line, i, "XDG_PICTURES_DIR")) return false;
    // 16 is the length of the name just matched. A longer name such as XDG_PICTURES_DIRS fails the
    // '=' test that follows.
    i = SkipBlanks(line, i + 16);
    if (i >= line.size() || line[i] != '=') return false;
    i = SkipBlanks(line, i + 1);
    if (i >= line.size() || line[i] != '"') return false;
    ++i;
    std::string value;
    if (StartsWithAt(line, i, "$HOME")) {
        i += 5;
        // "$HOME" alone or "$HOME/...": not $HOMEFOO.
        if (i < line.size() && line[i] != '/' && line[i] != '"') return false;
        // The loop below appends the rest, beginning with its '/': with home "/home/u",
        // "$HOME/Pics" becomes "/home/u/Pics".
        value = home;
    } else if (i >= line.size() || line[i] != '/') {
        return false;  // the format has no other form
    }
    // Ends at the first unescaped quote; whatever follows it on the line is ignored.
    for (; i < line.size() && line[i] != '"'; ++i) {
        // The backslash is dropped and the next character taken literally, so \" adds a quote
        // instead of ending the value.
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        value += line[i];
    }
    if (i >= line.size()) return false;  // no closing quote
    *pValue = value;
    return true;
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A small regular file's text; empty for anything else. Opened without blocking, so
// that a pipe put in its place cannot stall the program.
std::string ReadSmallFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::string();
    std::string text;
    struct stat st;
    // Checks the open descriptor, not the path, so the file tested is the one that gets read.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= kMaxUserDirsBytes) {
        // One byte over the limit: a file that grows after the size check fills the buffer and is
        // refused below, rather than used cut short.
        std::vector<char> buffer(kMaxUserDirsBytes + 1);
        size_t got = 0;
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
            if (got == buffer.size()) break;
        }
        if (got <= kMaxUserDirsBytes) text.assign(buffer.data(), got);
    }
    ::close(fd);
    return text;
}

// An empty $HOME counts as unset. The result is empty when the password entry has no folder
// either, and callers test for that.
std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()))
        if (pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    return std::string();
}

}  // namespace

// A later line that ParseLine refuses leaves the value found earlier in place.
std::string PicturesDirFromUserDirs(const std::string& text, const std::string& home) {
    std::string found;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string value;
        if (ParseLine(text.substr(start, end - start), home, &value)) found = value;
        // Without a final newline, end is text.size(), so this steps past the end and stops the
        // loop.
        start = end + 1;
    }
    return found;
}

PicturesPlaces CurrentPicturesPlaces() {
    PicturesPlaces p;
    if (const char* env = std::getenv("XDG_PICTURES_DIR")) p.environment = env;
    p.home = HomeFolder();
    // A relative $XDG_CONFIG_HOME is not valid and is ignored, as the base-directory rules say.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // With neither an absolute setting nor a home this stays empty; the file's path and text then
    // stay empty too, and ChoosePicturesFolder passes over that source.
    const std::string configHome =
        config && config[0] == '/' ? std::string(config) : p.home.empty() ? std::string() : p.home + "/.config";
    if (!configHome.empty()) {
        p.userDirsPath = configHome + "/user-dirs.dirs";
        p.userDirsText = ReadSmallFile(p.userDirsPath);
    }
    char cwd[PATH_MAX];
    // getcwd can fail, for instance when the folder has been removed; "." still names a place to
    // try.
    p.workingFolder = ::getcwd(cwd, sizeof(cwd)) ? std::string(cwd) : std::string(".");
    return p;
}

PicturesChoice ChoosePicturesFolder(const PicturesPlaces& places, bool (*isFolder)(const std::string&)) {
    struct Named {
        std::string folder, source;
    };
    const std::string fromFile =
        places.userDirsText.empty() ? std::string() : PicturesDirFromUserDirs(places.userDirsText, places.home);
    // Array order is precedence: the environment is tried before the file.
    const Named named[] = {{places.environment, "$XDG_PICTURES_DIR"}, {fromFile, places.userDirsPath}};
    PicturesChoice choice;
    std::string missing, missingSource;
    for (const Named& n : named) {
        if (n.folder.empty()) continue;
        if (isFolder(n.folder)) {
            choice.folder = n.folder;
            break;
        }
        // Keeps only the first missing folder, even if the next source succeeds: with the
        // environment naming an absent /mnt/x and the file an existing /home/u/Pics, the latter is
        // chosen and the note names /mnt/x.
        if (missing.empty()) missing = n.folder, missingSource = n.source;
    }
    if (choice.folder.empty()) {
        const std::string pictures = places.home.empty() ? std::string() : places.home + "/Pictures";
        // A missing ~/Pictures gives no note, since no setting named it. Without a home, isFolder
        // receives an empty string and must answer false, as IsFolder does. The working folder is
        // taken unchecked.
        choice.folder = isFolder(pictures) ? pictures : places.workingFolder;
    }
    // Built last because the text quotes the folder finally chosen.
    if (!missing.empty())
        choice.note = "The pictures folder \"" + missing + "\" (named by " + missingSource +
                      ") does not exist; saving in \"" + choice.folder + "\" instead.";
    return choice;
}

PicturesChoice ChoosePicturesFolder(const PicturesPlaces& places) { return ChoosePicturesFolder(places, IsFolder); }

}  // namespace dxut_core
