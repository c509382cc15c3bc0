// window_host.h: what a window offers the device for presentation.
//
// Role: the seam between the framework, which owns windows (through SDL), and the
// device, which draws into them. HWND points at an object of this type.
// Use: the framework derives its window from HWND__ and implements these calls; the
// device calls them from CreateDevice, Reset and Present.
// Does NOT: create windows, pump events or know about SDL; the device never sees
// more of a window than this.
#pragma once

#include "platform/win/win_types.h"

struct HWND__ {
    virtual ~HWND__() = default;

    // Size of the drawable area in pixels.
    virtual void GetClientSize(int* pWidth, int* pHeight) const = 0;

    // HAL devices render in the window's own GL 4.5 core context: make it current
    // on this thread (false when it cannot be had) and show the default framebuffer.
    virtual bool MakeGLCurrent() = 0;
    virtual void SwapGL(int swapInterval) = 0;

    // Devices rendering elsewhere (REF) hand each presented frame over as pixels:
    // RGBA8, rows top to bottom, tightly packed. The window shows them scaled to
    // its client area. The device's own context need not be current afterwards.
    virtual void PresentPixels(const void* pRGBA, int width, int height) = 0;
};

#include <string>
#include <vector>

namespace win {

// Displays as the windowing system reports them; the device's adapters are these.
struct DisplayMode {
    int width = 0, height = 0, refreshHz = 0;
};
struct DisplayInfo {
    std::string name;
    DisplayMode current;
    std::vector<DisplayMode> modes;  // largest first, no duplicates
};

// The framework publishes the displays once its video system is up. Until then (and
// in tests with no window) there is one virtual display with common modes.
void SetDisplays(const std::vector<DisplayInfo>& displays);
const std::vector<DisplayInfo>& Displays();

}  // namespace win
