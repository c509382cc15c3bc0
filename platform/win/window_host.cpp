/*
 * Keeps one process-wide list of displays in a function-local static, built on first use, that
 * holds at least one display even after an empty list is published.
 */
#include "platform/win/window_host.h"

namespace win {
namespace {

std::vector<DisplayInfo> VirtualDisplays() {
    DisplayInfo d;
    d.name = "Virtual display";
    d.current = {1920, 1080, 60};
    for (const DisplayMode m : {DisplayMode{1920, 1080, 60}, DisplayMode{1280, 1024, 60}, DisplayMode{1280, 720, 60},
                                DisplayMode{1024, 768, 60}, DisplayMode{800, 600, 60}, DisplayMode{640, 480, 60}})
        d.modes.push_back(m);
    return {d};
}

std::vector<DisplayInfo>& Store() {
    static std::vector<DisplayInfo> displays = VirtualDisplays();
    return displays;
}

}  // namespace

void SetDisplays(const std::vector<DisplayInfo>& displays) {
    Store() = displays.empty() ? VirtualDisplays() : displays;
}

// The reference stays bound to that one vector, so a later SetDisplays changes what it shows.
const std::vector<DisplayInfo>& Displays() { return Store(); }

}  // namespace win
