/*
 * Runs programs, a private X server and the X command-line tools as child processes, and hands
 * tests what they print and draw. Process sends a child's output to files in this run's temporary
 * folder, and Run starts one and waits for it within a time limit. Xvfb lets the server choose its
 * display number, then gives out an environment that leads programs to it. The window functions
 * take an id, such as FindWindow returns, and work by running a tool through Run, so a failed tool
 * shows as false or an empty result.
 */
#include "tests/support/program_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#define STB_IMAGE_IMPLEMENTATION
#include <gtest/gtest.h>
#include <stb/stb_image.h>

extern char** environ;

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string TempFolder();

// Works on a copy of this process's environment, applying the changes in order: "NAME=value"
// replaces a variable and a bare "NAME" removes it. The later of two changes to one name wins,
// which is how a test's own XDG_CACHE_HOME replaces the default put first.
std::vector<std::string> BuildEnv(const Env& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    // The programs' compiled-effect cache stays in the build tree unless a test names
    // one of its own: one cache for all tests, kept between runs like any cache.
    Env all{"XDG_CACHE_HOME=" SOFTSHADOW_BUILD_DIR "/test-cache"};
    all.insert(all.end(), changes.begin(), changes.end());
    for (const std::string& change : all) {
        const size_t eq = change.find('=');
        const std::string name = change.substr(0, eq);
        for (auto it = env.begin(); it != env.end();) {
            // The '=' is part of the comparison, so a change to DISPLAY leaves a variable such as
            // DISPLAY_NUMBER alone.
            it = it->compare(0, name.size() + 1, name + "=") == 0 ? env.erase(it) : it + 1;
        }
        if (eq != std::string::npos) env.push_back(change);
    }
    return env;
}

// The pointers lead into `strings`, which must stay alive and unchanged until exec has used them.
// The null at the end is how exec finds the end of the list.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Letters, digits, '.', '-' and '_' of `name`; anything else becomes '_'.
std::string FolderName(std::string name) {
    for (char& c : name) {
        // isalnum is undefined for a negative char, hence the cast. The '/' in a parameterised
        // test's name becomes '_', so it cannot split the path.
        const bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
        if (!plain) c = '_';
    }
    return name;
}

// This process's folder under build/test-tmp: made on first use by mkdtemp, so no two
// runs share one even when a pid comes round again, and named after the start of the
// test that made it (short: sockets made inside must stay within 108 bytes).
// Empty when it could not be made.
std::string& RunFolderPath() {
    // TempFolder fills this and the cleaner reads it, and it stays empty while no test has needed
    // a file.
    static std::string path;
    return path;
}

std::string TempFolder() {
    std::string& path = RunFolderPath();
    if (!path.empty()) return path;
    const std::string root = SOFTSHADOW_BUILD_DIR "/test-tmp";
    // An existing root is fine, as earlier runs leave it there. On failure the root is returned
    // but not stored, so the cleaner never removes the folder that other runs share.
    if (::mkdir(root.c_str(), 0755) != 0 && errno != EEXIST) return root;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name =
        test ? std::string(test->test_suite_name()) + "." + test->name() : std::string(program_invocation_short_name);
    // At most 16 characters of the name and 7 more for the ending. mkdtemp writes the real letters
    // over the Xs in place, so the string must be writable.
    std::string pattern = root + "/" + FolderName(name.substr(0, 16)) + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) return root;
    path = pattern;
    return path;
}

// At the end of the test program: the folder goes when every test passed, and stays,
// named on standard error, when one failed, so that what it holds can be looked at.
class RunFolderCleaner : public ::testing::EmptyTestEventListener {
    void OnTestProgramEnd(const ::testing::UnitTest& unitTest) override {
        const std::string& path = RunFolderPath();
        if (path.empty()) return;
        if (unitTest.Passed()) {
            // With an error code remove_all reports a failure instead of throwing, and a folder
            // that will not go does not end the test program.
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        } else {
            std::fprintf(stderr, "test files kept in %s\n", path.c_str());
        }
    }
};

// The initialiser runs as the binary starts, so the listener is in place before the tests. Append
// passes ownership to googletest, which deletes it.
const bool g_cleanerInstalled =
    (::testing::UnitTest::GetInstance()->listeners().Append(new RunFolderCleaner), true);

}  // namespace

void SleepSeconds(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

std::string ReadBytes(const std::string& path) {
    // Plain read(2): a stream's read error throws (a /proc file of a process that has
    // just ended fails with ESRCH), and a file that cannot be read is simply empty here.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string bytes;
    char buffer[65536];
    for (;;) {
        // A read may return less than asked for, so the loop goes on until 0. One broken off by a
        // signal is tried again, and any other error ends the loop with the bytes read so far.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fd);
    return bytes;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TempPath(const std::string& name) {
    // Unique within the run's own folder, which no other run uses.
    static int counter = 0;
    // Only the name is made, not the file: the third call with "window.png" ends in
    // "3-window.png", so the same name can be asked for repeatedly.
    return TempFolder() + "/" + std::to_string(++counter) + "-" + name;
}

Process::Process(const std::string& exe, const std::vector<std::string>& args, const Env& envChanges) {
    outPath_ = TempPath("stdout.txt");
    errPath_ = TempPath("stderr.txt");
    std::vector<std::string> argv{exe};
    argv.insert(argv.end(), args.begin(), args.end());
    // Arguments and environment are built before the fork, which leaves the child little to do
    // before exec.
    std::vector<std::string> env = BuildEnv(envChanges);
    std::vector<char*> cargv = CStrings(argv);
    std::vector<char*> cenv = CStrings(env);
    // Close-on-exec drops these descriptors in the program. The copies that dup2 makes on 1 and 2
    // do not carry the flag and stay open.
    const int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || err < 0) {
        if (out >= 0) ::close(out);
        if (err >= 0) ::close(err);
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a crashed test leaves no program behind
        const int devnull = ::open("/dev/null", O_RDONLY);
        ::dup2(devnull, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execve(exe.c_str(), cargv.data(), cenv.data());
        // Reached only when execve failed. Standard error already leads to the file, so the
        // message appears in Err() beside exit code 127.
        std::fprintf(stderr, "harness: cannot run %s: %s\n", exe.c_str(), std::strerror(errno));
        ::_exit(127);
    }
    if (pid_ > 0) ::setpgid(pid_, pid_);  // both sides, so a kill never misses
    ::close(out);
    ::close(err);
}

Process::~Process() {
    if (Running()) Kill();
}

// Asks without blocking, and reaps the child when it has ended. A child can be reaped only once,
// so its status is kept, and exited_ stops later calls from using a pid the system may have given
// to another process.
bool Process::Running() {
    if (pid_ <= 0 || exited_) return false;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        exited_ = true;
        status_ = status;
        return false;
    }
    return r == 0;
}

void Process::Kill() {
    // The pid is negated below to signal the child's whole process group, so helpers it started in
    // that group end with it. The wait after it cannot hang for long, as SIGKILL cannot be caught.
    if (pid_ <= 0 || exited_) return;
    ::kill(-pid_, SIGKILL);
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_) status_ = status;
    exited_ = true;
}

Result Process::Wait(double timeoutSeconds) {
    Result r;
    const auto start = Clock::now();
    while (Running()) {
        if (Since(start) > timeoutSeconds) {
            r.timedOut = true;
            Kill();
            break;
        }
        SleepSeconds(0.01);
    }
    // A program ended by a signal or by the time limit has no exit code of its own, so the
    // Result's initial value stays.
    if (exited_ && !r.timedOut && WIFEXITED(status_)) r.exitCode = WEXITSTATUS(status_);
    r.out = Out();
    r.err = Err();
    // GL errors the program reported (its standard report on stderr) fail the running
    // test, as GL errors in the test binaries' own contexts do.
    if (r.err.find("GL error: ") != std::string::npos) ADD_FAILURE() << "the program reported GL errors:\n" << r.err;
    return r;
}

std::string Process::Out() const { return ReadFile(outPath_); }
std::string Process::Err() const { return ReadFile(errPath_); }

namespace {
// Waits until the text that `read` gives holds `needle`, the time is up or the program ended.
bool WaitForText(Process& p, std::string (Process::*read)() const, const std::string& needle, double timeoutSeconds) {
    const auto start = Clock::now();
    while (Since(start) < timeoutSeconds) {
        if ((p.*read)().find(needle) != std::string::npos) return true;
        // The program may have written the text between the look above and its end, so the file is
        // read once more after it is known to have ended.
        if (!p.Running()) return (p.*read)().find(needle) != std::string::npos;
        SleepSeconds(0.02);
    }
    return false;
}
}  // namespace

bool Process::WaitForOut(const std::string& needle, double timeoutSeconds) {
    return WaitForText(*this, &Process::Out, needle, timeoutSeconds);
}

bool Process::WaitForErr(const std::string& needle, double timeoutSeconds) {
    return WaitForText(*this, &Process::Err, needle, timeoutSeconds);
}

bool Process::WaitForFirstFrame(double timeoutSeconds) { return WaitForErr("first-present monotonic=", timeoutSeconds); }

Result Run(const std::string& exe, const std::vector<std::string>& args, const Env& env, double timeoutSeconds) {
    Process p(exe, args, env);
    // With no child there is nothing to wait for, and the caller gets a Result with its initial
    // values.
    if (!p.Started()) return Result{};
    return p.Wait(timeoutSeconds);
}

// With -displayfd the server picks a free display itself and writes its number and a newline to
// the pipe once it can be used. That one line gives both the name and the moment of readiness, and
// servers started side by side cannot clash. On failure display_ stays empty.
Xvfb::Xvfb(int width, int height, bool windowManager) : wantWindowManager_(windowManager) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const std::string fd = std::to_string(fds[1]);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // nor a server
        ::close(fds[0]);
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                 "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
        ::close(fds[0]);
        return;
    }
    std::string number;
    const auto start = Clock::now();
    while (Since(start) < 20) {
        pollfd p{fds[0], POLLIN, 0};
        // Each wait lasts at most 100 ms, so the 20-second limit is checked even when the server
        // stays silent.
        if (::poll(&p, 1, 100) <= 0) continue;
        char c = 0;
        // This process has closed its own writing end, so a server that dies without a word gives
        // end of file here at once instead of using up the time.
        if (::read(fds[0], &c, 1) != 1) break;
        if (c == '\n') break;
        number.push_back(c);
    }
    ::close(fds[0]);
    // The digits "99" become ":99", the form DISPLAY takes.
    if (!number.empty()) display_ = ":" + number;
    if (windowManager && !display_.empty()) StartWindowManager();
}

void Xvfb::StartWindowManager() {
    const std::string config = TempPath("openbox-rc.xml");
    {
        // No desktop margins, no animation: windows go exactly where they are asked to.
        std::ofstream rc(config);
        // The block around the stream closes it, so the whole file is on disk before openbox is
        // started.
        rc << "<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
              "<margins><top>0</top><bottom>0</bottom><left>0</left><right>0</right></margins>\n"
              "<theme><animateIconify>no</animateIconify></theme>\n"
              "<desktops><number>1</number></desktops>\n</openbox_config>\n";
    }
    windowManager_ = ::fork();
    if (windowManager_ == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::setenv("DISPLAY", display_.c_str(), 1);
        ::execlp("openbox", "openbox", "--sm-disable", "--config-file", config.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (windowManager_ < 0) return;
    // Ready once it has claimed the screen (the supporting-window-manager property).
    const auto start = Clock::now();
    while (Since(start) < 20) {
        // xprop can exit with 0 although the property is not there, so the printed text has to be
        // checked too.
        const Result r = Run("/usr/bin/xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}, ProgramEnv(), 10);
        if (r.exitCode == 0 && r.out.find("window id") != std::string::npos) return;
        int status = 0;
        if (::waitpid(windowManager_, &status, WNOHANG) == windowManager_) break;
        SleepSeconds(0.05);
    }
    ::kill(windowManager_, SIGKILL);
    ::waitpid(windowManager_, nullptr, 0);
    // Tells the destructor that there is no window manager to end.
    windowManager_ = -1;
}

namespace {
// Ends a server process of ours: TERM, then KILL after five seconds.
void EndByPid(pid_t pid) {
    ::kill(pid, SIGTERM);
    const auto start = Clock::now();
    int status = 0;
    // 0 means the child is still running. Its pid ends the loop, and so does an error, which
    // leaves nothing to wait for.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Since(start) > 5) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        SleepSeconds(0.02);
    }
}
}  // namespace

Xvfb::~Xvfb() {
    // The window manager goes first, while the server it is connected to still runs.
    if (windowManager_ > 0) EndByPid(windowManager_);
    if (pid_ > 0) EndByPid(pid_);
}

// The bare names remove what the test's own session set, so a program cannot reach that session's
// Wayland display. `more` comes last and can put one back: "SDL_VIDEODRIVER=wayland" overrides the
// removal.
Env Xvfb::ProgramEnv(const Env& more) const {
    Env env{"DISPLAY=" + display_, "XAUTHORITY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};
    env.insert(env.end(), more.begin(), more.end());
    return env;
}

// Here DISPLAY is removed as well, so neither an X nor a Wayland display is named unless `more`
// names one.
Env HeadlessEnv(const Env& more) {
    Env env{"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};
    env.insert(env.end(), more.begin(), more.end());
    return env;
}

bool Xdo(const Xvfb& x, const std::vector<std::string>& args, std::string* pOut) {
    const Result r = Run("/usr/bin/xdotool", args, x.ProgramEnv(), 20);
    // The output is handed over on failure too, so the return value decides whether it means
    // anything.
    if (pOut) *pOut = r.out;
    return r.exitCode == 0;
}

std::string FindWindow(const Xvfb& x, const std::string& name, double timeoutSeconds) {
    const auto start = Clock::now();
    while (Since(start) < timeoutSeconds) {
        std::string out;
        // xdotool takes the name as a regular expression. The anchors make it match the whole
        // title, and characters such as '.' or '(' in `name` keep their special meaning.
        if (Xdo(x, {"search", "--name", "^" + name + "$"}, &out)) {
            // One id is printed a line, and when several windows match the first is taken.
            const size_t end = out.find('\n');
            const std::string id = out.substr(0, end);
            if (!id.empty()) return id;
        }
        SleepSeconds(0.1);
    }
    return {};
}

namespace {
// --sync waits until the window really has the focus, so the input sent next does not go to
// another one.
bool Focus(const Xvfb& x, const std::string& window) { return Xdo(x, {"windowfocus", "--sync", window}); }
}  // namespace

bool Key(const Xvfb& x, const std::string& window, const std::string& keys) {
    return Focus(x, window) && Xdo(x, {"key", "--clearmodifiers", keys});
}
bool KeyDown(const Xvfb& x, const std::string& window, const std::string& key) {
    return Focus(x, window) && Xdo(x, {"keydown", key});
}
bool KeyUp(const Xvfb& x, const std::string& window, const std::string& key) {
    return Focus(x, window) && Xdo(x, {"keyup", key});
}

bool Click(const Xvfb& x, const std::string& window, int px, int py, int button) {
    // Move and click are one xdotool command, with the position counted from the window's upper
    // left corner.
    return Focus(x, window) && Xdo(x, {"mousemove", "--window", window, std::to_string(px), std::to_string(py),
                                       "click", std::to_string(button)});
}

bool Drag(const Xvfb& x, const std::string& window, int fromX, int fromY, int toX, int toY, int button) {
    if (!Focus(x, window)) return false;
    const std::string b = std::to_string(button);
    if (!Xdo(x, {"mousemove", "--window", window, std::to_string(fromX), std::to_string(fromY), "mousedown", b}))
        return false;
    const int steps = 8;
    for (int i = 1; i <= steps; ++i) {
        // Multiplying before dividing keeps the rounding small and makes the last step land
        // exactly on the target: from 10 to 50 the steps are 15, 20 and so on to 50.
        const int px = fromX + (toX - fromX) * i / steps, py = fromY + (toY - fromY) * i / steps;
        if (!Xdo(x, {"mousemove", "--window", window, std::to_string(px), std::to_string(py)})) return false;
    }
    return Xdo(x, {"mouseup", b});
}

bool WindowSize(const Xvfb& x, const std::string& window, int width, int height) {
    return Xdo(x, {"windowsize", window, std::to_string(width), std::to_string(height)});
}

bool SetMinimized(const Xvfb& x, const std::string& window, bool minimized) {
    // Writes the window's state property directly instead of asking the window manager. Undoing it
    // removes the whole property, and with it any other state listed there.
    const std::vector<std::string> args =
        minimized ? std::vector<std::string>{"-id", window, "-f", "_NET_WM_STATE", "32a", "-set", "_NET_WM_STATE",
                                             "_NET_WM_STATE_HIDDEN"}
                  : std::vector<std::string>{"-id", window, "-remove", "_NET_WM_STATE"};
    return Run("/usr/bin/xprop", args, x.ProgramEnv(), 20).exitCode == 0;
}

bool GetWindowSize(const Xvfb& x, const std::string& window, int* pWidth, int* pHeight) {
    std::string out;
    if (!Xdo(x, {"getwindowgeometry", "--shell", window}, &out)) return false;
    int w = -1, h = -1;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("WIDTH=", 0) == 0) w = std::atoi(line.c_str() + 6);
        if (line.rfind("HEIGHT=", 0) == 0) h = std::atoi(line.c_str() + 7);
    }
    // Both sizes must have been found before the caller's variables are written, so they keep
    // their values on failure.
    if (w < 0 || h < 0) return false;
    *pWidth = w;
    *pHeight = h;
    return true;
}

bool GetWindowPosition(const Xvfb& x, const std::string& window, int* pX, int* pY) {
    const Result r = Run("/usr/bin/xwininfo", {"-id", window}, x.ProgramEnv(), 20);
    if (r.exitCode != 0) return false;
    // Each label is 22 characters long, which is the offset added below. atoi then skips the
    // blanks and also reads a negative position.
    const size_t ax = r.out.find("Absolute upper-left X:"), ay = r.out.find("Absolute upper-left Y:");
    if (ax == std::string::npos || ay == std::string::npos) return false;
    *pX = std::atoi(r.out.c_str() + ax + 22);
    *pY = std::atoi(r.out.c_str() + ay + 22);
    return true;
}

bool GetFrameExtents(const Xvfb& x, const std::string& window, int* pLeft, int* pRight, int* pTop, int* pBottom) {
    const Result r = Run("/usr/bin/xprop", {"-id", window, "_NET_FRAME_EXTENTS"}, x.ProgramEnv(), 20);
    // The output looks like "_NET_FRAME_EXTENTS(CARDINAL) = 1, 1, 20, 5", and the numbers start 3
    // characters after the match. A window without the property prints no " = ".
    const size_t eq = r.out.find(" = ");
    if (r.exitCode != 0 || eq == std::string::npos) return false;
    return std::sscanf(r.out.c_str() + eq + 3, "%d, %d, %d, %d", pLeft, pRight, pTop, pBottom) == 4;
}

Image ReadPng(const std::string& path) {
    Image image;
    int n = 0;
    // The 4 asks for RGBA whatever the file holds, so the size of the buffer is width * height * 4
    // even when `n` reports 3 channels.
    unsigned char* data = stbi_load(path.c_str(), &image.width, &image.height, &n, 4);
    if (!data) return Image{};
    image.rgba.assign(data, data + static_cast<size_t>(image.width) * image.height * 4);
    stbi_image_free(data);
    return image;
}

Image CaptureWindow(const Xvfb& x, const std::string& window) {
    const std::string png = TempPath("window.png");
    // The tool may be in either place, and when the first fails to capture the second is still
    // tried.
    for (const char* exe : {"/usr/local/bin/import", "/usr/bin/import"}) {
        if (::access(exe, X_OK) != 0) continue;
        if (Run(exe, {"-window", window, png}, x.ProgramEnv(), 30).exitCode == 0) return ReadPng(png);
    }
    return Image{};
}

bool CaptureUntil(const Xvfb& x, const std::string& window, const std::function<bool(const Image&)>& shows,
                  Image* pLast, double timeoutSeconds) {
    const auto start = Clock::now();
    // The time is checked after a capture, so even a timeout of 0 gets one look.
    for (;;) {
        Image now = CaptureWindow(x, window);
        const bool done = now.Ok() && shows(now);
        // `done` is worked out before this move empties `now`. The caller gets the latest capture
        // even if it failed or did not match, which can be shown in a failure message.
        if (pLast) *pLast = std::move(now);
        if (done) return true;
        if (Since(start) > timeoutSeconds) return false;
        SleepSeconds(0.1);
    }
}

std::string ProgramBesideHelper(const std::string& helperScript) {
    // Each call gets a fresh folder, so the copied program and its script do not meet those of
    // another call. A step that fails gives an empty string.
    const std::string folder = TempPath("bin");
    if (::mkdir(folder.c_str(), 0755) != 0) return {};
    const std::string program = folder + "/main";
    if (Run("/bin/cp", {SOFTSHADOW_MAIN_EXE, program}).exitCode != 0) return {};
    WriteBytes(folder + "/softshadow-fxc", helperScript);
    // WriteBytes creates a file without execute permission, which the script needs to be started
    // as a program.
    if (::chmod((folder + "/softshadow-fxc").c_str(), 0755) != 0) return {};
    return program;
}

std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // rfind with position 0 can match only at the start of the line, so a prefix further in does
    // not count.
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
}

}  // namespace harness
