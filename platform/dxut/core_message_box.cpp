// Error message boxes that a signal can end (see core_internal.h, ShowMessageBoxOrStop).
#include <SDL2/SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "platform/dxut/core_internal.h"
#include "platform/win/entry.h"

extern char** environ;

namespace dxut_core {
namespace {

// Installed beside the program; in the build tree, where the build put it.
std::string HelperPath() {
    const std::string beside = win::ProgramDir() + "/softshadow-message-box";
    if (::access(beside.c_str(), X_OK) == 0) return beside;
#ifdef SOFTSHADOW_MESSAGE_BOX_BUILD_PATH
    if (::access(SOFTSHADOW_MESSAGE_BOX_BUILD_PATH, X_OK) == 0) return SOFTSHADOW_MESSAGE_BOX_BUILD_PATH;
#endif
    return std::string();
}

// The helper in a process group of its own (so that it and whatever it starts end
// together), with the signals this process may have changed back at their defaults.
bool Spawn(const std::string& helper, const std::string& caption, const std::string& message, pid_t* pPid) {
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) return false;
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ, SIGPIPE}) sigaddset(&defaults, sig);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::string parent = std::to_string(::getpid());
    char* argv[] = {const_cast<char*>(helper.c_str()), const_cast<char*>(caption.c_str()),
                    const_cast<char*>(message.c_str()), parent.data(), nullptr};
    const int rc = posix_spawn(pPid, helper.c_str(), nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    return rc == 0;
}

// Waits for the helper to end; a stop signal meanwhile (core_signals.cpp) ends its
// process group. True when a signal came.
bool WaitOrStop(pid_t pid) {
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return false;
        if (StopSignalled()) {
            ::kill(-pid, SIGTERM);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return true;
        }
        ::poll(nullptr, 0, 20);
    }
}

}  // namespace

MessageBoxOutcome ShowMessageBoxOrStop(const std::string& caption, const std::string& message) {
    const std::string helper = HelperPath();
    if (helper.empty()) return MessageBoxOutcome::NotShown;
    if (StopSignalled()) return MessageBoxOutcome::Signalled;
    pid_t pid = -1;
    if (!Spawn(helper, caption, message, &pid)) return MessageBoxOutcome::NotShown;
    NoteMessageBoxGroup(pid);
    const bool signalled = WaitOrStop(pid);
    NoteMessageBoxGroup(0);
    return signalled ? MessageBoxOutcome::Signalled : MessageBoxOutcome::Closed;
}

}  // namespace dxut_core
