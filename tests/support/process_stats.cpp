#include "tests/support/process_stats.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace harness {

long ResidentKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

int OpenFds(pid_t pid) {
    DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!dir) return -1;
    int n = 0;
    while (const dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.') ++n;
    ::closedir(dir);
    return n;
}

pid_t WindowPid(const Xvfb& x, const std::string& window) {
    std::string out;
    if (!Xdo(x, {"getwindowpid", window}, &out)) return -1;
    const long pid = std::strtol(out.c_str(), nullptr, 10);
    return pid > 0 ? static_cast<pid_t>(pid) : -1;
}

}  // namespace harness
