// SIGTERM, SIGINT and SIGHUP end the program, whatever it is doing (see core_internal.h,
// InstallStopSignals).
//
// The handler only records the signal and wakes a guard thread. The guard asks the
// main loop to close the window (the graceful path: the screenshot of a -screenshot
// run, the teardown, the exit code that stands) and, when the process is still there
// after kStopGraceMs, or at a second signal, ends it at once with that same code. The
// helpers go with it: the compiler helper dies with its parent, the message box helper
// (a process group of its own) is ended here.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/d3dx9/fx/fx_isolate.h"
#include "platform/dxut/core_internal.h"

namespace dxut_core {
namespace {

int g_wake[2] = {-1, -1};
std::atomic<int> g_signal{0};         // the first stop signal, 0 before one came
std::atomic<int> g_signals{0};        // how many came
std::atomic<int> g_standingCode{kExitOk};
std::atomic<pid_t> g_messageBoxGroup{0};

void OnStopSignal(int sig) {
    const int saved = errno;
    int none = 0;
    g_signal.compare_exchange_strong(none, sig);
    g_signals.fetch_add(1);
    const char byte = 1;
    if (g_wake[1] >= 0) (void)!::write(g_wake[1], &byte, 1);
    errno = saved;
}

// Waits for the next byte on the wake pipe, up to timeoutMs (-1: for ever).
bool WaitForWake(int timeoutMs) {
    pollfd pfd{g_wake[0], POLLIN, 0};
    const int r = ::poll(&pfd, 1, timeoutMs);
    if (r <= 0) return false;
    char drain[16];
    while (::read(g_wake[0], drain, sizeof drain) > 0) {
    }
    return true;
}

[[noreturn]] void EndNow() {
    const pid_t group = g_messageBoxGroup.load();
    if (group > 0) ::kill(-group, SIGKILL);
    fx::KillRunningHelpers();
    const int code = g_standingCode.load();
    char text[160];
    const int n = std::snprintf(text, sizeof text, "%s: the program had not finished closing; it ends now (exit code %d)\n",
                                strsignal(g_signal.load()), code);
    if (n > 0) (void)!::write(2, text, static_cast<size_t>(n));
    ::_exit(code);
}

void Guard() {
    // The thread sleeps in poll until the first signal: nothing else wakes it.
    // The main loop sees the signal within one wait for events (50 ms at most).
    while (g_signals.load() == 0) WaitForWake(-1);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (g_signals.load() > 1 || spent >= kStopGraceMs) EndNow();
        WaitForWake(static_cast<int>(kStopGraceMs - spent));
    }
}

}  // namespace

void InstallStopSignals() {
    static bool installed = false;
    if (installed) return;
    if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
    // SDL's own handlers would only queue a quit event, with no bound on what follows.
    setenv("SDL_NO_SIGNAL_HANDLERS", "1", 1);
    try {
        std::thread(Guard).detach();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "no thread to end the program on a signal (%s): SIGTERM ends it at once\n", e.what());
        return;
    }
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
    installed = true;
}

bool StopSignalled() { return g_signal.load() != 0; }

void NoteStandingExitCode(int code) { g_standingCode.store(code); }

void NoteMessageBoxGroup(pid_t group) { g_messageBoxGroup.store(group); }

}  // namespace dxut_core
