// The video system, the displays and the window.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/d3d9/gl_driver_env.h"
#include "platform/dxut/core_internal.h"
#include "platform/dxut/wayland_probe.h"
#include "platform/dxut/window_sdl.h"
#include "platform/win/entry.h"

namespace dxut_core {
namespace {

const char* const kWindowClass = "softshadow";

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

bool HaveDisplayServer() { return Set("DISPLAY") || Set("WAYLAND_DISPLAY"); }

// Whether SDL will start on Wayland: the user's choice of driver (the first of a
// list), else Wayland only where there is no X server to go to.
bool SdlWouldUseWayland() {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver && *driver) return std::strncmp(driver, "wayland", 7) == 0;
    return !Set("DISPLAY") && Set("WAYLAND_DISPLAY");
}

// SDL's Wayland driver crashes on a compositor without a seat: go to the X server
// (Xwayland) where there is one, else report. False when the run cannot go on.
bool ChooseAroundSeatlessWayland() {
    if (!SdlWouldUseWayland() || WaylandHasSeat() != WaylandSeat::kAbsent) return true;
    if (Set("DISPLAY")) {
        std::fprintf(stderr,
                     "The Wayland compositor offers no seat, and SDL's Wayland video cannot start without one: "
                     "using X11 (%s) instead.\n",
                     std::getenv("DISPLAY"));
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
        return true;
    }
    std::fprintf(stderr,
                 "The Wayland compositor offers no seat, and SDL's Wayland video cannot start without one; "
                 "with Xwayland, set DISPLAY to run through it.\n");
    ReportFailure(kMsgNoWindow, kExitNoWindow);
    return false;
}

std::vector<win::DisplayInfo> QueryDisplays() {
    std::vector<win::DisplayInfo> displays;
    const int count = SDL_GetNumVideoDisplays();
    for (int i = 0; i < count; ++i) {
        win::DisplayInfo info;
        const char* name = SDL_GetDisplayName(i);
        info.name = name ? name : "Display " + std::to_string(i);
        SDL_DisplayMode mode{};
        if (SDL_GetDesktopDisplayMode(i, &mode) == 0) info.current = {mode.w, mode.h, mode.refresh_rate};
        const int modes = SDL_GetNumDisplayModes(i);
        for (int m = 0; m < modes; ++m) {
            if (SDL_GetDisplayMode(i, m, &mode) != 0) continue;
            const win::DisplayMode dm{mode.w, mode.h, mode.refresh_rate};
            const bool seen = std::any_of(info.modes.begin(), info.modes.end(), [&](const win::DisplayMode& o) {
                return o.width == dm.width && o.height == dm.height && o.refreshHz == dm.refreshHz;
            });
            if (!seen) info.modes.push_back(dm);
        }
        if (info.modes.empty() && info.current.width > 0) info.modes.push_back(info.current);
        std::sort(info.modes.begin(), info.modes.end(), [](const win::DisplayMode& a, const win::DisplayMode& b) {
            if (a.width != b.width) return a.width > b.width;
            if (a.height != b.height) return a.height > b.height;
            return a.refreshHz > b.refreshHz;
        });
        if (info.current.width > 0) displays.push_back(info);
    }
    return displays;
}

void ApplyMinimumSize() {
    const State& s = S();
    if (!s.window || s.minimumWidth <= 0 || s.minimumHeight <= 0) return;
    // SDL keeps the limit through full screen and grows a smaller window to it.
    SDL_SetWindowMinimumSize(s.window->Sdl(), s.minimumWidth, s.minimumHeight);
}

void ApplyIcon(SdlWindow* window) {
    int count = 0;
    const IconImage* icons = ProgramIcons(&count);
    // SDL takes one picture; the largest scales best in task bars and switchers.
    const IconImage* best = nullptr;
    for (int i = 0; i < count; ++i)
        if (!best || icons[i].size > best->size) best = &icons[i];
    if (best) window->SetIcon(best->rgba, best->size);
}

}  // namespace

bool EnsureVideo() {
    State& s = S();
    if (s.videoUp) return true;
    // The window's GL context comes next: under a limit too low for the driver, stop
    // here with the reason rather than in a crash inside it.
    if (const std::string& limit = d3d9gl::PrepareGlDriver(); !limit.empty()) {
        ReportFailure((limit + "\n" + kMsgCreatingDevice).c_str(), kExitCreatingDevice);
        return false;
    }
    // With no display server at all, run on SDL's off-screen driver: same frames, no window on screen.
    if (!HaveDisplayServer()) SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
    if (HaveDisplayServer() && !ChooseAroundSeatlessWayland()) return false;
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    // The window's class (X11) and application id (Wayland) name the installed program
    // and its desktop entry, whatever this file is called; the user's choice stands.
    setenv("SDL_VIDEO_X11_WMCLASS", kWindowClass, 0);
    setenv("SDL_VIDEO_WAYLAND_WMCLASS", kWindowClass, 0);
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "SDL video: %s\n", SDL_GetError());
        ReportFailure(kMsgNoWindow, kExitNoWindow);
        return false;
    }
    s.videoUp = true;
    win::SetDisplays(QueryDisplays());
    s.counterStart = s.counterLast = SDL_GetPerformanceCounter();
    return true;
}

bool EnsureWindow() {
    return S().window != nullptr || SUCCEEDED(DXUTCreateWindow());
}

}  // namespace dxut_core

using dxut_core::S;

HRESULT DXUTCreateWindow(const WCHAR* strWindowTitle, HINSTANCE, HICON, HMENU, int x, int y) {
    dxut_core::State& s = S();
    if (s.quitRequested) return E_ABORT;
    if (s.window) return S_OK;
    if (!dxut_core::EnsureVideo()) return E_FAIL;
    s.title = strWindowTitle ? strWindowTitle : L"";
    const dxut_core::CommandLineOptions& o = s.options;
    if (o.haveStartX) x = o.startX;
    if (o.haveStartY) y = o.startY;
    int sdlX = x == CW_USEDEFAULT ? SDL_WINDOWPOS_UNDEFINED : x;
    int sdlY = y == CW_USEDEFAULT ? SDL_WINDOWPOS_UNDEFINED : y;
    const int width = o.width > 0 ? o.width : 640;
    const int height = o.height > 0 ? o.height : 480;
    // A window larger than the work area, placed by the system, would be centred with
    // its title bar off the screen: start it at the work area's corner instead.
    SDL_Rect area{};
    const bool oversized = SDL_GetDisplayUsableBounds(0, &area) == 0 && (width > area.w || height > area.h);
    if (oversized && x == CW_USEDEFAULT) sdlX = area.x;
    if (oversized && y == CW_USEDEFAULT) sdlY = area.y;
    std::string error;
    s.window = dxut_core::SdlWindow::Create(win::Narrow(s.title), sdlX, sdlY, width, height, &error);
    if (!s.window) {
        std::fprintf(stderr, "SDL window: %s\n", error.c_str());
        dxut_core::ReportFailure(dxut_core::kMsgNoWindow, dxut_core::kExitNoWindow);
        return E_FAIL;
    }
    s.windowedWidth = width;
    s.windowedHeight = height;
    dxut_core::ApplyIcon(s.window);
    dxut_core::ApplyMinimumSize();
    if (oversized && x == CW_USEDEFAULT && y == CW_USEDEFAULT) s.window->KeepOnScreen();
    return S_OK;
}

bool DXUTGetLargestWindowedSize(UINT adapterOrdinal, UINT* pWidth, UINT* pHeight) {
    const dxut_core::State& s = S();
    SDL_Rect area{};
    if (!s.videoUp || SDL_GetDisplayUsableBounds(static_cast<int>(adapterOrdinal), &area) != 0) return false;
    int top = 0, left = 0, bottom = 0, right = 0;
    if (s.window) s.window->FrameExtents(&top, &left, &bottom, &right);
    const int w = area.w - left - right, h = area.h - top - bottom;
    if (w <= 0 || h <= 0) return false;
    if (pWidth) *pWidth = static_cast<UINT>(w);
    if (pHeight) *pHeight = static_cast<UINT>(h);
    return true;
}

void DXUTSetWindowMinimumSize(UINT width, UINT height) {
    dxut_core::State& s = S();
    constexpr UINT kLargest = 0x7FFF;  // far above any display, and no overflow in SDL
    const int w = static_cast<int>(std::min(width, kLargest)), h = static_cast<int>(std::min(height, kLargest));
    // Only a change goes to SDL: it also sets the window to the size it last heard of,
    // which in a run of resizes would undo the newer ones.
    if (w == s.minimumWidth && h == s.minimumHeight) return;
    s.minimumWidth = w;
    s.minimumHeight = h;
    dxut_core::ApplyMinimumSize();
}

void DXUTGetWindowMinimumSize(UINT* pWidth, UINT* pHeight) {
    const dxut_core::State& s = S();
    if (pWidth) *pWidth = static_cast<UINT>(s.minimumWidth);
    if (pHeight) *pHeight = static_cast<UINT>(s.minimumHeight);
}
