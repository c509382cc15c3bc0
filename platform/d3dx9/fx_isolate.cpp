// fx_isolate.cpp: fork, a pipe, poll with a deadline, waitpid.
#include "platform/d3dx9/fx_isolate.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace fx {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Address space the child may add to what it inherits; the sanitizers reserve far
// more, so they go without. The inherited part is large and varies (a GL driver's
// threads and heaps: several GB with llvmpipe under X), so a fixed total would leave
// the compiler no memory at all and it would crash on any input.
constexpr rlim_t kChildAddressSpace = rlim_t(2) << 30;
constexpr int kExitException = 4;

// The process's address space in bytes, from /proc/self/statm; 0 when unknown.
rlim_t CurrentAddressSpace() {
    const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[64] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    rlim_t pages = 0;
    for (const char* c = text; *c >= '0' && *c <= '9'; ++c) pages = pages * 10 + static_cast<rlim_t>(*c - '0');
    return pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

[[noreturn]] void Child(int fd, const std::function<bool(std::string&)>& work, rlim_t inherited) {
    if (!kSanitized) {
        const rlimit limit{inherited + kChildAddressSpace, inherited + kChildAddressSpace};
        setrlimit(RLIMIT_AS, &limit);
    }
    std::string bytes;
    bool ok = false;
    try {
        ok = work(bytes);
    } catch (...) {
        _exit(kExitException);  // out of memory, mostly: the address space is limited
    }
    const char status = ok ? 1 : 0;
    const bool sent = WriteAll(fd, &status, 1) && WriteAll(fd, bytes.data(), bytes.size());
    _exit(sent ? 0 : 3);
}

}  // namespace

namespace {

// One attempt in a child. *pCrashed tells a death by signal from other failures.
bool RunInChild(const std::function<bool(std::string&)>& work, int timeoutMs, std::string& bytes,
                std::string& failure, bool* pCrashed) {
    *pCrashed = false;
    bytes.clear();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return work(bytes);
    const rlim_t inherited = CurrentAddressSpace();
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return work(bytes);
    }
    if (pid == 0) {
        close(fds[0]);
        Child(fds[1], work, inherited);
    }
    close(fds[1]);

    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string received;
    bool timedOut = false;
    char buffer[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            timedOut = r == 0;
            break;
        }
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the child closed its end
        received.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (timedOut) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut) {
        failure = "the shader compiler did not finish within " + std::to_string(timeoutMs / 1000) + " s";
        return false;
    }
    if (WIFSIGNALED(status)) {
        *pCrashed = true;
        failure = std::string("the shader compiler failed on this input (") + strsignal(WTERMSIG(status)) + ")";
        return false;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kExitException) {
        failure = "the shader compiler ran out of memory on this input";
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || received.empty()) {
        failure = "the shader compiler stopped without a result (out of memory?)";
        return false;
    }
    bytes = received.substr(1);
    if (received[0] != 1) {
        failure.clear();
        return false;
    }
    return true;
}

}  // namespace

bool RunIsolated(const std::function<bool(std::string&)>& work, int timeoutMs, std::string& bytes,
                 std::string& failure) {
    // A child forked from a process with driver threads has, rarely, died on input
    // that compiles fine; a second child tells such a fault from a crash the input
    // causes, which repeats.
    bool crashed = false;
    const bool ok = RunInChild(work, timeoutMs, bytes, failure, &crashed);
    if (ok || !crashed) return ok;
    return RunInChild(work, timeoutMs, bytes, failure, &crashed);
}

}  // namespace fx
