/*
 * Takes figures about a running process from /proc, its stacks from gdb and a window's owner from
 * xdotool. The process can end between any two reads, so the functions that return a figure give
 * -1 when the source cannot be read, and Ended takes a missing stat line as the end. The thread
 * functions walk the task folder and read small files for each thread, so their result is no
 * single instant's picture.
 */
#include "tests/support/process_stats.h"

#include <dirent.h>

#include <cstdlib>
#include <sstream>
#include <vector>

namespace harness {
namespace {

// /proc files are read whole through ReadBytes: a stream over one whose process ends
// while it is read throws instead of ending.
std::string ProcFile(pid_t pid, const std::string& name) {
    return ReadBytes("/proc/" + std::to_string(pid) + "/" + name);
}

}  // namespace

long ResidentKiB(pid_t pid) {
    std::istringstream in(ProcFile(pid, "status"));
    std::string line;
    // For "VmRSS:     1234 kB" strtol skips the blanks and stops at the unit, giving 1234. A
    // process waiting to be reaped has no such line and gives -1.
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

long CpuTicks(pid_t pid) {
    std::istringstream in(ProcFile(pid, "stat"));
    std::string line;
    if (!std::getline(in, line)) return -1;
    // The name stands in parentheses and may itself hold blanks or ')', so fields are counted from
    // the last ')'.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    long ticks = 0;
    // The text after ") " begins with field 3, the state. Fields 14 and 15 are the user and system
    // ticks: 70 and 30 give 100.
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i >= 14) ticks += std::atol(field.c_str());
    return ticks;
}

long long MainThreadRunNs(pid_t pid) {
    // The main thread's id equals the process id. The first number in its schedstat is the time on
    // a CPU, and strtoll stops at the blank after it.
    const std::string stat = ProcFile(pid, "task/" + std::to_string(pid) + "/schedstat");
    if (stat.empty()) return -1;
    return std::strtoll(stat.c_str(), nullptr, 10);
}

namespace {
// "TID NAME STATE WCHAN" for each thread, from /proc.
std::string ThreadLines(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir) return "(no threads: the process is gone)\n";
    std::string lines;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string task = tasks + "/" + e->d_name;
        std::string name = ReadBytes(task + "/comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        const std::string stat = ReadBytes(task + "/stat");
        const size_t close = stat.rfind(')');
        // A thread that ended since the folder was listed leaves `stat` empty and shows as '?'.
        const char state = close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
        lines += std::string(e->d_name) + " " + name + " " + state + " " + ReadBytes(task + "/wchan") + "\n";
    }
    ::closedir(dir);
    return lines;
}
}  // namespace

std::string ThreadStacks(pid_t pid, double timeoutSeconds) {
    std::string text = "threads of " + std::to_string(pid) + " (id, name, state, kernel wait):\n" + ThreadLines(pid);
    // -iex runs before gdb loads the process's symbols, so debuginfod is already off by then and
    // no download can use up the time.
    const std::vector<std::string> gdb{"-p", std::to_string(pid), "-batch", "-iex",
                                       "set debuginfod enabled off", "-ex", "thread apply all bt"};
    const Result r = Run("/usr/bin/gdb", gdb, {}, timeoutSeconds);
    if (r.exitCode == 127 || r.out.empty()) return text + "(no stacks from gdb)\n" + r.err;
    return text + (r.timedOut ? "(gdb ended after its time; what it printed:)\n" : "") + r.out;
}

int ThreadsNamed(pid_t pid, const std::string& prefix) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir) return -1;
    int n = 0;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::istringstream in(ReadBytes(tasks + "/" + e->d_name + "/comm"));
        std::string name;
        // The kernel keeps at most 15 characters of a thread's name, so a longer prefix matches
        // nothing.
        if (std::getline(in, name) && name.compare(0, prefix.size(), prefix) == 0) ++n;
    }
    ::closedir(dir);
    return n;
}

bool Ended(pid_t pid) {
    std::istringstream stat(ProcFile(pid, "stat"));
    std::string line;
    if (!std::getline(stat, line)) return true;
    const size_t close = line.rfind(')');
    // State Z is a process that has ended and waits for its parent to reap it.
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

pid_t WindowPid(const Xvfb& x, const std::string& window) {
    std::string out;
    if (!Xdo(x, {"getwindowpid", window}, &out)) return -1;
    // Text that is no number becomes 0 here, which the next line turns into -1.
    const long pid = std::strtol(out.c_str(), nullptr, 10);
    return pid > 0 ? static_cast<pid_t>(pid) : -1;
}

}  // namespace harness
