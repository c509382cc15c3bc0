// fx_isolate.cpp: posix_spawn, two pipes, poll with a deadline, waitpid; and the
// helper's own start (limits, parent-death signal).
#include "platform/d3dx9/fx/fx_isolate.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

// Runs a compile request in a separate process and brings back its answer, so that a crash, hang
// or memory blow-up there ends as a failure text here. RunHelper spawns the program, sends the
// request as one frame on its standard input, collects one frame from its standard output, and
// then waits for its exit under the same deadline. PrepareHelper is the other side: it parses the
// pairs HelperArguments builds and sets the limits on the helper itself. The pid is published in
// g_running and in the HelperCancel so other threads can kill it, and is withdrawn from both
// before the process is reaped.
extern char** environ;

namespace fx {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer by macro and Clang by __has_feature, hence the two tests.
// PrepareHelper leaves RLIMIT_AS alone when this is true.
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

// The helpers RunHelper waits for now, so that a process ending at once can end them
// too (a helper of ours also dies with its parent, but only once every thread is gone).
constexpr int kHelperSlots = 32;
// Zero marks a free slot, any other value is the pid of a helper that has not been reaped.
std::atomic<pid_t> g_running[kHelperSlots];

// Claims the first free slot by compare-exchange, so two threads cannot take the same one. With
// all 32 taken it returns -1: the helper still runs, but KillRunningHelpers will not reach it.
int NoteRunning(pid_t pid) {
    for (int i = 0; i < kHelperSlots; ++i) {
        pid_t none = 0;
        if (g_running[i].compare_exchange_strong(none, pid)) return i;
    }
    return -1;
}

void NoteEnded(int slot) {
    if (slot >= 0) g_running[slot].store(0);
}

constexpr char kFrameMagic[4] = {'S', 'S', 'F', 'X'};
// 4 bytes of magic, 4 of kind and 8 of body length.
constexpr size_t kFrameHeader = 16;
constexpr char kHelperName[] = "softshadow-fxc";
constexpr char kCancelled[] = "the shader compiler was stopped: its result is no longer wanted";

// The helper is a fresh process (no inherited driver heaps), so a fixed total works;
// the sanitizers reserve far more address space than this, so they go without.
constexpr unsigned long long kHelperAddressSpace = 2ull << 30;
constexpr unsigned long long kHelperCpuSeconds = 30;

// Lowest byte first whatever the host's byte order: 0x0102 in 4 bytes gives 02 01 00 00.
void PutLe(std::string& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
uint64_t GetLe(const char* p, int bytes) {
    uint64_t v = 0;
    // The cast to unsigned char matters where char is signed: a byte such as 0xFF would otherwise
    // sign-extend and overwrite the higher bits.
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

// Header check; `length` is the body's length.
bool DecodeHeader(const char* p, uint32_t& kind, uint64_t& length) {
    if (std::memcmp(p, kFrameMagic, 4) != 0) return false;
    kind = static_cast<uint32_t>(GetLe(p + 4, 4));
    length = GetLe(p + 8, 8);
    // Bounding the length here keeps ReadFrame from allocating whatever size a damaged header
    // claims.
    return length <= kMaxFrameBytes;
}

// Reads exactly `size` bytes, across short reads. End of file before that counts as failure; a
// size of 0 succeeds without reading, which is how a frame with an empty body passes.
bool ReadAll(int fd, char* data, size_t size) {
    while (size) {
        const ssize_t n = read(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool IsExecutable(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string FindHelper() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string dir(self, static_cast<size_t>(n));
        // Keeps the trailing slash, so the helper's name can be appended directly.
        dir.erase(dir.rfind('/') + 1);
        if (IsExecutable(dir + kHelperName)) return dir + kHelperName;
    }
#ifdef SOFTSHADOW_FXC_BUILD_PATH
    if (IsExecutable(SOFTSHADOW_FXC_BUILD_PATH)) return SOFTSHADOW_FXC_BUILD_PATH;
#endif
    return {};
}

bool ParseNumber(const char* text, unsigned long long& out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    // strtoull reports overflow only through errno, so it must be cleared first.
    errno = 0;
    out = std::strtoull(text, &end, 10);
    // The whole text has to be digits up to its end. strtoull would take "-1" and wrap it to a
    // huge value, so a leading minus is refused.
    return errno == 0 && *end == '\0' && *text != '-';
}

// Blocks SIGPIPE on this thread while it writes to a helper that may be gone, and
// takes back a SIGPIPE that this thread caused.
class PipeSignalGuard {
public:
    PipeSignalGuard() {
        sigemptyset(&pipe_);
        // While blocked, a SIGPIPE raised by write stays pending on this thread and the write
        // simply returns EPIPE.
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~PipeSignalGuard() {
        sigset_t pending;
        // If the caller had SIGPIPE blocked already, a pending one may be its own and is left
        // there. Otherwise it must be consumed before the old mask returns, or unblocking would
        // deliver it and by default end the program.
        if (!sigismember(&old_, SIGPIPE) && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
            const timespec zero{0, 0};
            while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }

private:
    sigset_t pipe_, old_;
};

// Rounds up, so 1500 ms reads "2 s" and a short timeout is not shown as "0 s".
std::string Seconds(int ms) { return std::to_string((ms + 999) / 1000) + " s"; }

std::string DescribeStatus(int status) {
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        if (sig == SIGXCPU)
            return "the shader compiler used up its " + std::to_string(kHelperCpuSeconds) + " s of CPU time";
        // Only a fault of its own says something about the input; this program kills
        // it only at the deadline, which is reported before this.
        const bool fault = sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE || sig == SIGABRT ||
                           sig == SIGTRAP || sig == SIGSYS;
        if (fault) return std::string("the shader compiler failed on this input (") + strsignal(sig) + ")";
        return std::string("the shader compiler was stopped from outside the program (") + strsignal(sig) + ")";
    }
    // This exit code is set apart for running out of memory, so it must be tested before the
    // general nonzero case.
    if (WIFEXITED(status) && WEXITSTATUS(status) == kHelperNoMemory)
        return "the shader compiler ran out of memory on this input";
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        return "the shader compiler stopped without a result (exit code " + std::to_string(WEXITSTATUS(status)) + ")";
    return "the shader compiler stopped without a result";
}

}  // namespace

std::string EncodeFrame(uint32_t kind, const std::string& body) {
    std::string out(kFrameMagic, 4);
    PutLe(out, kind, 4);
    PutLe(out, body.size(), 8);
    out += body;
    return out;
}

// The length must match exactly: a 19-byte input needs a body length of 3, and both a cut frame
// and trailing bytes are refused. `body` is written only on success.
bool DecodeFrame(const std::string& bytes, uint32_t& kind, std::string& body) {
    uint64_t length = 0;
    if (bytes.size() < kFrameHeader || !DecodeHeader(bytes.data(), kind, length)) return false;
    if (length != bytes.size() - kFrameHeader) return false;
    body.assign(bytes, kFrameHeader, std::string::npos);
    return true;
}

// Takes one frame off the descriptor and leaves later bytes unread. On failure `body` may hold a
// partly filled buffer.
bool ReadFrame(int fd, uint32_t& kind, std::string& body) {
    char header[kFrameHeader];
    uint64_t length = 0;
    if (!ReadAll(fd, header, sizeof header) || !DecodeHeader(header, kind, length)) return false;
    body.assign(static_cast<size_t>(length), '\0');
    return ReadAll(fd, &body[0], body.size());
}

// Expects a blocking descriptor: EAGAIN would end it as a failure, with part of the frame possibly
// written.
bool WriteFrame(int fd, uint32_t kind, const std::string& body) {
    const std::string frame = EncodeFrame(kind, body);
    const char* data = frame.data();
    size_t size = frame.size();
    while (size) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

const std::string& CompilerHelperPath() {
    // Looked up once per process; an empty result is kept too, so a helper installed later is not
    // noticed.
    static const std::string path = FindHelper();
    return path;
}

// Name and value pairs in the form PrepareHelper parses. The pid lets the helper compare it with
// getppid(); a cpuSeconds of 0 selects the default.
std::vector<std::string> HelperArguments(unsigned cpuSeconds) {
    return {"--parent", std::to_string(getpid()), "--address-space", std::to_string(kHelperAddressSpace),
            "--cpu-seconds", std::to_string(cpuSeconds ? cpuSeconds : kHelperCpuSeconds)};
}

void HelperCancel::Cancel() {
    std::lock_guard<std::mutex> hold(lock_);
    cancelled_ = true;
    // The lock is shared with Detach, which RunHelper calls before reaping, so running_ cannot
    // name a reused pid here.
    if (running_ > 0) kill(running_, SIGKILL);
}

bool HelperCancel::Cancelled() const {
    std::lock_guard<std::mutex> hold(lock_);
    return cancelled_;
}

// Returns false if Cancel came between RunHelper's first check and the spawn. Cancel had no pid to
// kill then, so the caller must do it.
bool HelperCancel::Attach(pid_t pid) {
    std::lock_guard<std::mutex> hold(lock_);
    if (cancelled_) return false;
    running_ = pid;
    return true;
}

void HelperCancel::Detach() {
    std::lock_guard<std::mutex> hold(lock_);
    running_ = 0;
}

// Blocks until the helper has ended. False means `failure` holds the reason; on success `response`
// holds the body of a kFrameResponse frame.
bool RunHelper(const std::string& program, const std::vector<std::string>& args, const std::string& request,
               int timeoutMs, std::string& response, std::string& failure, HelperCancel* cancel,
               uint32_t requestKind) {
    response.clear();
    if (cancel && cancel->Cancelled()) {
        failure = kCancelled;
        return false;
    }
    if (program.empty()) {
        failure = std::string("the shader compiler helper ") + kHelperName + " was not found beside the program";
        return false;
    }
    int toHelper[2], fromHelper[2];
    // Close-on-exec keeps these ends out of other children that another thread may start
    // meanwhile; a stray copy of a write end would hold back end of file.
    if (pipe2(toHelper, O_CLOEXEC) != 0) {
        failure = std::string("no pipe for the shader compiler: ") + std::strerror(errno);
        return false;
    }
    if (pipe2(fromHelper, O_CLOEXEC) != 0) {
        failure = std::string("no pipe for the shader compiler: ") + std::strerror(errno);
        close(toHelper[0]);
        close(toHelper[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copies, so descriptors 0 and 1 survive into the helper.
    posix_spawn_file_actions_adddup2(&actions, toHelper[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromHelper[1], 1);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // A child inherits blocked and ignored signals. Starting with none blocked and all at their
    // defaults lets SIGXCPU and faults end the helper as DescribeStatus expects.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The child's ends must be closed here: while this process held fromHelper[1], the read loop
    // would never see end of file.
    close(toHelper[0]);
    close(fromHelper[1]);
    if (spawned != 0) {
        close(toHelper[1]);
        close(fromHelper[0]);
        failure = "the shader compiler helper " + program + " could not be started: " + std::strerror(spawned);
        return false;
    }

    const int slot = NoteRunning(pid);
    bool cancelled = false;
    if (cancel && !cancel->Attach(pid)) {
        cancelled = true;
        kill(pid, SIGKILL);
    }
    PipeSignalGuard guard;
    // Sending and receiving share one loop, so a full request pipe must not block it; otherwise
    // both sides could wait on each other with full pipes.
    fcntl(toHelper[1], F_SETFL, O_NONBLOCK);
    const std::string frame = EncodeFrame(requestKind, request);
    size_t sent = 0;
    int writeFd = toHelper[1];
    using Clock = std::chrono::steady_clock;
    // One deadline covers both the exchange and the wait for exit. The steady clock is unaffected
    // by changes of the system time.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    auto msLeft = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    };
    std::string received;
    bool timedOut = false, tooLarge = false;
    char buffer[65536];
    for (;;) {
        const auto left = msLeft();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        // Cancel kills the helper, which ends this wait; looking again now and then
        // covers output that something else still holds open.
        if (cancel && cancel->Cancelled()) {
            cancelled = true;
            break;
        }
        pollfd p[2] = {{fromHelper[0], POLLIN, 0}, {writeFd, POLLOUT, 0}};
        // The write end sits second so it can be dropped from the set once closed. With a cancel
        // object the wait is capped: 5000 ms left polls for 100 ms at a time.
        const int r = poll(p, writeFd >= 0 ? 2 : 1, static_cast<int>(cancel ? std::min<long long>(left, 100) : left));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        if (writeFd >= 0 && (p[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(writeFd, frame.data() + sent, frame.size() - sent);
            if (n > 0) sent += static_cast<size_t>(n);
            // A failed write is not an error by itself, since the helper may have answered or died
            // already; its output and exit status decide.
            if (sent == frame.size() || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                close(writeFd);  // all sent, or the helper stopped reading
                writeFd = -1;
            }
        }
        if (p[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            const ssize_t n = read(fromHelper[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // the helper closed its end
            received.append(buffer, static_cast<size_t>(n));
            // Checked after each read, so memory use stays within one buffer of the largest frame.
            if (received.size() > kMaxFrameBytes + kFrameHeader) {
                tooLarge = true;
                break;
            }
        }
    }
    if (writeFd >= 0) close(writeFd);
    close(fromHelper[0]);
    if (timedOut || tooLarge || cancelled) kill(pid, SIGKILL);
    // A helper that closed its output exits at once; one that does not is killed at
    // the deadline all the same.
    // Seen to end before it is reaped: until then its id cannot go to another process.
    for (;;) {
        siginfo_t info{};
        // WNOWAIT leaves the zombie in place, which keeps the pid reserved. With WNOHANG and
        // nothing to report the call also returns 0, so si_pid, zeroed beforehand, tells the two
        // cases apart.
        const int w = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if ((w == 0 && info.si_pid == pid) || (w < 0 && errno != EINTR)) break;
        // Catches a helper that closed its output but keeps running.
        if (w == 0 && msLeft() <= 0 && !timedOut) {
            timedOut = true;
            kill(pid, SIGKILL);
        }
        if (w == 0) {
            const timespec pause{0, 1000000};
            nanosleep(&pause, nullptr);
        }
    }
    // The slot and the cancel object must let go of the pid before waitpid releases it, or a late
    // kill could hit an unrelated process.
    NoteEnded(slot);
    if (cancel) {
        // A cancel that arrives after the answer still counts, and the result is dropped.
        cancelled = cancelled || cancel->Cancelled();
        cancel->Detach();
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Our own kills are reported first; further down, their SIGKILL would read as a stop from
    // outside the program.
    if (cancelled) {
        failure = kCancelled;
        return false;
    }
    if (timedOut) {
        failure = "the shader compiler did not finish within " + Seconds(timeoutMs);
        return false;
    }
    if (tooLarge) {
        failure = "the shader compiler answered with more than " + std::to_string(kMaxFrameBytes >> 20) + " MiB";
        return false;
    }
    uint32_t kind = 0;
    // The exit status outranks the output: even a whole frame is discarded if the helper did not
    // exit with 0.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        failure = DescribeStatus(status);
        return false;
    }
    if (!DecodeFrame(received, kind, response) || kind != kFrameResponse) {
        response.clear();
        failure = "the shader compiler answered with no whole frame";
        return false;
    }
    return true;
}

// Only sends the signal and takes no lock. Reaping stays with the RunHelper calls that own the
// helpers.
void KillRunningHelpers() {
    for (std::atomic<pid_t>& slot : g_running) {
        const pid_t pid = slot.load();
        if (pid > 0) kill(pid, SIGKILL);
    }
}

namespace {

// The lower of what the helper wants and the hard limit it was started under.
rlim_t Within(int resource, rlim_t want) {
    rlimit now{};
    // An unprivileged process cannot raise its hard limit: wanting 2 GiB under a hard limit of 1
    // GiB gives 1 GiB.
    if (getrlimit(resource, &now) == 0 && now.rlim_max != RLIM_INFINITY) return std::min(want, now.rlim_max);
    return want;
}

bool Fail(std::string* pWhy, const std::string& why) {
    if (pWhy) *pWhy = why;
    return false;
}

}  // namespace

// Call it before handling any input, since the limits hold only from here on. Returns false, with
// the reason if pWhy is given, when the arguments, the parent or a limit do not fit.
bool PrepareHelper(int argc, char** argv, std::string* pWhy) {
    unsigned long long parent = 0, addressSpace = 0, cpuSeconds = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        unsigned long long* target = std::strcmp(argv[i], "--parent") == 0          ? &parent
                                     : std::strcmp(argv[i], "--address-space") == 0 ? &addressSpace
                                     : std::strcmp(argv[i], "--cpu-seconds") == 0   ? &cpuSeconds
                                                                                    : nullptr;
        if (!target || !ParseNumber(argv[i + 1], *target)) return Fail(pWhy, "started by the effect layer only");
    }
    // An omitted option stays 0. Parent and CPU time are required, while a zero address space
    // means no such limit.
    if (parent == 0 || cpuSeconds == 0) return Fail(pWhy, "started by the effect layer only");
    // Die with the parent; if it is gone already the signal will never come.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || static_cast<unsigned long long>(getppid()) != parent)
        return Fail(pWhy, "its parent is gone");
    if (addressSpace && !kSanitized) {
        // Under a lower hard limit (ulimit -v) that one is the most there is to ask for.
        const rlim_t want = Within(RLIMIT_AS, static_cast<rlim_t>(addressSpace));
        const rlimit limit{want, want};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            return Fail(pWhy, std::string("cannot limit its address space (RLIMIT_AS): ") + std::strerror(errno));
    }
    // SIGXCPU at the limit, SIGKILL a little later should it be caught.
    const rlim_t hard = Within(RLIMIT_CPU, static_cast<rlim_t>(cpuSeconds + 5));
    // For 30 s the soft limit is 30 and the hard one 35; under an inherited hard limit of 20 both
    // become 20, because setrlimit refuses a soft limit above the hard one.
    const rlimit cpu{std::min(static_cast<rlim_t>(cpuSeconds), hard), hard};
    if (setrlimit(RLIMIT_CPU, &cpu) != 0)
        return Fail(pWhy, std::string("cannot limit its CPU time (RLIMIT_CPU): ") + std::strerror(errno));
    return true;
}

}  // namespace fx
