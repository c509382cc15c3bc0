// softshadow-message-box: shows one error message box and exits when it is closed.
//
// The framework shows its message boxes through this small program, so that the
// process that waits for the box can still be ended by a signal: it ends this
// program's process group then. Arguments: caption, message, the parent's pid.
// Exit 0 when the box was shown and closed, 1 when it could not be shown.
#include <SDL2/SDL.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace {

pid_t g_self = 0;

// The toolkit may show the box from a child process of its own: that child must not
// outlive this program either.
void InChild() {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != g_self) ::_exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const pid_t parent = static_cast<pid_t>(std::atoi(argv[3]));
    // Go when the program that asked for the box goes.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) return 1;
    g_self = ::getpid();
    ::pthread_atfork(nullptr, nullptr, InChild);
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, argv[1], argv[2], nullptr) == 0 ? 0 : 1;
}
