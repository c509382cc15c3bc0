// fx_isolate.h: the shader compiler's helper process, and the frames it speaks.
//
// Role: keeps faults of the shader compiler (a crash, a hang, runaway memory on
// hostile effect source) out of the program. The compiler runs in a helper program
// of ours (softshadow-fxc, installed beside the program), started with posix_spawn:
// one request frame on its standard input, one response frame on its standard
// output. The caller keeps the time limit (the helper is killed at the deadline);
// the helper limits its own address space and CPU time and dies with its parent.
// Use (caller): std::string response, failure;
//      if (!RunHelper(CompilerHelperPath(), HelperArguments(), request, 20000, response, failure))
//          report failure;   // "crashed (Segmentation fault)", "did not finish within 20 s", ...
// Use (helper): PrepareHelper(argc, argv) first; ReadFrame(0, ...), WriteFrame(1, ...).
// RunHelper may be called from any thread and any number of times; each call starts
// its own helper and waits for it, on the calling thread (the helper's parent-death
// signal follows that thread, which therefore outlives the helper).
// Does NOT: sandbox for security (the helper runs as the user), retry, or run the
// work in this process when no helper is found (that is an error).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace fx {

// Frame: "SSFX", u32 kind, u64 length (little-endian), then `length` bytes.
constexpr uint32_t kFrameRequest = 1;
constexpr uint32_t kFrameResponse = 2;
constexpr uint32_t kFrameTrial = 3;  // a request to draw off-screen (fx_trial.h)
// Room for the largest preprocessed effect with its line map (16 MiB, 8 bytes a line).
constexpr uint64_t kMaxFrameBytes = 256u << 20;

std::string EncodeFrame(uint32_t kind, const std::string& body);
// Reads one whole frame from a blocking descriptor; false on a short or bad frame.
bool ReadFrame(int fd, uint32_t& kind, std::string& body);
bool WriteFrame(int fd, uint32_t kind, const std::string& body);
// One whole frame and nothing after it.
bool DecodeFrame(const std::string& bytes, uint32_t& kind, std::string& body);

// softshadow-fxc beside this program, else in the build tree that built it; empty
// when neither exists.
const std::string& CompilerHelperPath();
// The helper's limits and this process's id, as its command line; cpuSeconds 0: the
// compiler's own limit.
std::vector<std::string> HelperArguments(unsigned cpuSeconds = 0);

// Lets another thread end the helper runs of one owner (a reload worker) at once:
// Cancel() kills the helper that a RunHelper call given this waits for now, and every
// later such call fails at once. Cancel may come from any thread, any number of times.
class HelperCancel {
public:
    void Cancel();
    bool Cancelled() const;

private:
    friend bool RunHelper(const std::string&, const std::vector<std::string>&, const std::string&, int,
                          std::string&, std::string&, HelperCancel*, uint32_t);
    bool Attach(pid_t pid);  // false (and nothing attached) once cancelled
    void Detach();           // before the helper is reaped, so its id is never reused here

    mutable std::mutex lock_;
    pid_t running_ = 0;
    bool cancelled_ = false;
};

// Runs `program args...`, sends `request` (a request frame's body), and returns the
// body of the response frame. False with `failure` when the program could not start,
// crashed, ran out of memory or CPU time, took longer than timeoutMs, answered with
// no whole frame, or was cancelled through `cancel`.
bool RunHelper(const std::string& program, const std::vector<std::string>& args, const std::string& request,
               int timeoutMs, std::string& response, std::string& failure, HelperCancel* cancel = nullptr,
               uint32_t requestKind = kFrameRequest);

// Ends (SIGKILL) every helper that a RunHelper call waits for now: for a process that
// is about to end at once. Any thread; those calls then fail as for a crash.
void KillRunningHelpers();

// In the helper, first thing: takes the limits and the parent's id from the command
// line, dies with the parent (and at once if it is gone already), limits address
// space and CPU time, each to the lower of the asked limit and the hard limit it was
// started under. False (exit at once) with *pWhy on a bad command line, a parent
// already gone or a limit that cannot be set.
bool PrepareHelper(int argc, char** argv, std::string* pWhy = nullptr);

// Exit codes of the helper besides 0.
constexpr int kHelperBadUsage = 2;
constexpr int kHelperNoMemory = 4;

}  // namespace fx
