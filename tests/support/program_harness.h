// program_harness.h: runs built programs in real windows for the program tests.
//
// Role: a private X server (Xvfb, display chosen by the server itself), programs
// started with arguments, environment and a time limit, their standard output,
// standard error and exit code, their windows found by name, real input sent to
// them through xdotool (XTEST), and PNG files read back.
// Use: harness::Xvfb x; auto r = harness::Run(exe, {"-quitafterframe:5"}, x.Env());
// Does NOT: assert anything (the tests do) except that a program it waited for
// reported no GL error, or touch processes it did not start.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace harness {

// Environment changes: "NAME=VALUE" sets, "NAME" (no '=') removes.
using Env = std::vector<std::string>;

// How long a test waits for a state that a program reaches at once on an idle
// machine: long enough for a loaded 2-core machine under the sanitizers, and only
// ever spent when something is wrong.
constexpr double kPatientSeconds = 60;

// What a program needs in its environment for Process::WaitForFirstFrame.
inline const char* FirstFrameEnv() { return "SOFTSHADOW_REPORT_FIRST_FRAME=1"; }

struct Result {
    int exitCode = -1;  // -1 when killed or never started
    bool timedOut = false;
    std::string out, err;
};

// A program started in its own process group, output going to temporary files.
class Process {
public:
    Process(const std::string& exe, const std::vector<std::string>& args, const Env& env);
    ~Process();  // kills the program if it still runs
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    bool Running();
    // Waits for the exit; after timeoutSeconds the program is killed (timedOut).
    Result Wait(double timeoutSeconds);
    std::string Out() const;
    std::string Err() const;
    // Waits until standard output holds `needle` (true) or the time is up or the program ended.
    bool WaitForOut(const std::string& needle, double timeoutSeconds);
    // The same for standard error.
    bool WaitForErr(const std::string& needle, double timeoutSeconds);
    // Waits for the program's first presented frame: it runs with the environment
    // that FirstFrameEnv gives (the framework's start-up mark on standard error).
    bool WaitForFirstFrame(double timeoutSeconds = kPatientSeconds);

private:
    void Kill();
    pid_t pid_ = -1;
    int status_ = -1;
    bool exited_ = false;
    std::string outPath_, errPath_;
};

Result Run(const std::string& exe, const std::vector<std::string>& args, const Env& env = {},
           double timeoutSeconds = 60);

// An Xvfb server on a free display (-displayfd), killed by its pid at the end; with
// windowManager, openbox runs on it as well (framing, placing and full-screening
// windows as on a desktop), ended by its pid first.
class Xvfb {
public:
    explicit Xvfb(int width = 1280, int height = 1024, bool windowManager = false);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // The server runs, and so does the window manager when one was asked for.
    bool Ok() const { return !display_.empty() && (!wantWindowManager_ || windowManager_ > 0); }
    const std::string& Display() const { return display_; }
    // DISPLAY set to this server; no XAUTHORITY or WAYLAND_DISPLAY from outside.
    Env ProgramEnv(const Env& more = {}) const;

private:
    void StartWindowManager();
    pid_t pid_ = -1, windowManager_ = -1;
    bool wantWindowManager_ = false;
    std::string display_;
};

// No display server at all (the program must run off-screen).
Env HeadlessEnv(const Env& more = {});

// xdotool on this server; true when it exited 0. Output in *pOut when given.
bool Xdo(const Xvfb& x, const std::vector<std::string>& args, std::string* pOut = nullptr);
// Id of the first window whose name is exactly `name`, empty after timeoutSeconds.
std::string FindWindow(const Xvfb& x, const std::string& name, double timeoutSeconds = 20);
// Gives the window the keyboard focus, then types through XTEST ("F3", "alt+Return").
bool Key(const Xvfb& x, const std::string& window, const std::string& keys);
bool KeyDown(const Xvfb& x, const std::string& window, const std::string& key);
bool KeyUp(const Xvfb& x, const std::string& window, const std::string& key);
bool Click(const Xvfb& x, const std::string& window, int px, int py, int button = 1);
bool Drag(const Xvfb& x, const std::string& window, int fromX, int fromY, int toX, int toY, int button = 1);
bool WindowSize(const Xvfb& x, const std::string& window, int width, int height);
// Marks the window minimized (or not) the way a window manager does, through its
// _NET_WM_STATE property (Xvfb runs no window manager that could do it).
bool SetMinimized(const Xvfb& x, const std::string& window, bool minimized);
// Client size of the window as the X server reports it.
bool GetWindowSize(const Xvfb& x, const std::string& window, int* pWidth, int* pHeight);
// Where the client area's top-left corner is on the screen (xwininfo's absolute
// position: a window manager's frame around it does not count).
bool GetWindowPosition(const Xvfb& x, const std::string& window, int* pX, int* pY);
// The window manager's frame around the window (_NET_FRAME_EXTENTS); false without one.
bool GetFrameExtents(const Xvfb& x, const std::string& window, int* pLeft, int* pRight, int* pTop, int* pBottom);

struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
    bool Ok() const { return width > 0 && height > 0; }
    const unsigned char* Pixel(int px, int py) const { return &rgba[(static_cast<size_t>(py) * width + px) * 4]; }
};
Image ReadPng(const std::string& path);
// What the window shows on the X server now (ImageMagick's import).
Image CaptureWindow(const Xvfb& x, const std::string& window);
// Captures the window until a capture satisfies `shows` (true); false after
// timeoutSeconds. *pLast gets the last capture either way, when given.
bool CaptureUntil(const Xvfb& x, const std::string& window, const std::function<bool(const Image&)>& shows,
                  Image* pLast = nullptr, double timeoutSeconds = kPatientSeconds);

// A whole file's bytes (empty when it cannot be read); a file written whole.
std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);

// A fresh path in this test program's own folder under build/test-tmp, made on first
// use with a name no other run can take; the folder is removed when every test of the
// program passed, and kept (its name on standard error) when one failed.
std::string TempPath(const std::string& name);

// The program copied into a folder of its own (under TempPath) beside a compiler helper
// that is the shell script `helperScript`; the copy's path, empty on failure. The
// program runs the helper beside itself.
std::string ProgramBesideHelper(const std::string& helperScript);

// Lines of `text` that start with `prefix`, in order.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix);

void SleepSeconds(double seconds);

}  // namespace harness
