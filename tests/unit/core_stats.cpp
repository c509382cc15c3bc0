// The frame-rate text on a clock the test holds: frames over the real length of the
// averaging span, renewed at most once a second, started anew after a pause.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dxut/core.h"
#include "platform/dxut/core_internal.h"

namespace {

// The rate the text shows after frames presented at `times` (seconds).
std::string RateAfter(const std::vector<double>& times) {
    dxut_core::ResetStats();
    for (double t : times) dxut_core::UpdateFrameStats(t);
    const std::wstring text = DXUTGetFrameStats();
    return std::string(text.begin(), text.begin() + static_cast<long>(text.find(L" fps")));
}

// Frames every `step` seconds from `start`, `count` of them.
std::vector<double> Frames(double start, double step, int count) {
    std::vector<double> times;
    for (int k = 0; k < count; ++k) times.push_back(start + step * k);
    return times;
}

TEST(CoreStats, FrameRateIsFramesOverTheSpanTheyTook) {
    struct Case {
        const char* what;
        std::vector<double> times;
        const char* rate;
    };
    std::vector<double> paused = Frames(100.0, 0.1, 5);            // 100.0 .. 100.4, then a 2 s pause
    const std::vector<double> after = Frames(102.4, 0.15, 8);      // 8 frames over 1.05 s
    paused.insert(paused.end(), after.begin(), after.end());
    const Case cases[] = {
        // The first frame opens the span: 11 frames at 0.11 s steps span 1.1 s.
        {"11 frames over 1.1 s", Frames(50.0, 0.11, 11), "10.00"},
        {"17 frames over exactly 1 s", Frames(7.0, 0.0625, 17), "17.00"},
        {"a pause starts the span anew", paused, "7.62"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RateAfter(c.times), c.rate);
    }
}

}  // namespace
