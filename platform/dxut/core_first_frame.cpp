// core_first_frame.cpp: the start-up mark for benchmarks.
//
// With SOFTSHADOW_REPORT_FIRST_FRAME set in the environment, the first frame that
// the framework presents writes "first-present monotonic=<seconds>" (CLOCK_MONOTONIC)
// to standard error, so that a harness can time start-up to the first frame. Once a
// process; nothing otherwise.
#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "platform/dxut/core_internal.h"

namespace dxut_core {

void ReportFirstPresent() {
    static const bool wanted = std::getenv("SOFTSHADOW_REPORT_FIRST_FRAME") != nullptr;
    static bool reported = false;
    if (!wanted || reported) return;
    reported = true;
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::fprintf(stderr, "first-present monotonic=%.6f\n", double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9);
}

}  // namespace dxut_core
