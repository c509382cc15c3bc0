// Fuzz target: the framework's command-line parser. Input: arguments separated by
// newlines (UTF-8). The parser must never crash, and what it accepts must be in range.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dxut/core_cmdline.h"
#include "platform/win/entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Larger inputs are skipped, not failed, which bounds the cost of one run.
    if (size > 64 * 1024) return 0;
    std::vector<std::wstring> args;
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            args.push_back(win::Widen(current));
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    // The last argument has no newline after it and is added here, so empty input gives one empty
    // argument and "a\n" gives two.
    args.push_back(win::Widen(current));
    dxut_core::CommandLineOptions o;
    std::string error;
    if (!dxut_core::ParseCommandLine(args, &o, &error)) {
        // A refusal must come with a message of 1 to 400 bytes.
        if (error.empty() || error.size() > 400) std::abort();
        return 0;
    }
    // A NaN frameTime makes both of its comparisons false, so it aborts like any value out of
    // range.
    const bool sane = o.width >= 0 && o.width <= dxut_core::kMaxBackBufferSide && o.height >= 0 &&
                      o.height <= dxut_core::kMaxBackBufferSide && o.adapter >= -1 && o.adapter <= 255 &&
                      o.quitAfterFrame >= 0 && o.frameTime > 0 && o.frameTime <= dxut_core::kMaxConstantFrameTime &&
                      !(o.windowed && o.fullscreen) && !(o.forceHAL && o.forceREF);
    if (!sane) std::abort();
    return 0;
}
