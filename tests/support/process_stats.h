// process_stats.h: what a running program holds, read from /proc, for the long-run
// tests (storms, soak): its resident memory and its open file descriptors.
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
// The process that owns the window (its _NET_WM_PID); -1 when unknown.
pid_t WindowPid(const Xvfb& x, const std::string& window);

}  // namespace harness
