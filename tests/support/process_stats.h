// process_stats.h: what a running program holds, read from /proc, for the long-run
// tests (storms, soak): its resident memory, its open file descriptors and threads.
//
// Use: pid_t pid = harness::WindowPid(x, window); long kib = harness::ResidentKiB(pid);
// Does NOT: judge the figures (the tests do), or look at processes by name.
#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/program_harness.h"

namespace harness {

// VmRSS of the process in KiB; -1 when it cannot be read (the process is gone).
long ResidentKiB(pid_t pid);
// Entries of /proc/PID/fd; -1 when they cannot be read.
int OpenFds(pid_t pid);
// CPU time (user and system, clock ticks) the whole process has used; -1 when gone.
long CpuTicks(pid_t pid);
// Time the process's main thread has spent on a CPU, in nanoseconds (its schedstat:
// every wake-up counts, however short); -1 when gone.
long long MainThreadRunNs(pid_t pid);
// Every thread's stack (gdb attached in batch mode, ended after timeoutSeconds), after
// one line per thread from /proc (id, name, state, kernel wait), which stays when gdb
// is missing or cannot attach.
std::string ThreadStacks(pid_t pid, double timeoutSeconds = 60);
// Threads of the process whose name starts with `prefix` (/proc/PID/task/*/comm);
// -1 when they cannot be read.
int ThreadsNamed(pid_t pid, const std::string& prefix);
// Gone, or only waiting to be reaped by whoever inherited it.
bool Ended(pid_t pid);
// The process that owns the window (its _NET_WM_PID); -1 when unknown.
pid_t WindowPid(const Xvfb& x, const std::string& window);

}  // namespace harness
