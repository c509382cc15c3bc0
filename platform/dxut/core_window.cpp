// The video system, the displays and the window.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/dxut/core_internal.h"
#include "platform/dxut/window_sdl.h"
#include "platform/win/entry.h"

namespace dxut_core {
namespace {

bool HaveDisplayServer() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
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
    // With no display server at all, run on SDL's off-screen driver: same frames, no window on screen.
    if (!HaveDisplayServer()) SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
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
    const int sdlX = x == CW_USEDEFAULT ? SDL_WINDOWPOS_UNDEFINED : x;
    const int sdlY = y == CW_USEDEFAULT ? SDL_WINDOWPOS_UNDEFINED : y;
    const int width = o.width > 0 ? o.width : 640;
    const int height = o.height > 0 ? o.height : 480;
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
    return S_OK;
}
