// The SDL window and its presentation for the device (see window_sdl.h).
#include "platform/dxut/window_sdl.h"

#include <SDL2/SDL_syswm.h>
#include <dlfcn.h>

#include "platform/d3d9/window_bridge.h"

#include <algorithm>
#include <cstring>

namespace dxut_core {
namespace {

// The few libX11 calls SDL does not offer, looked up in the process (libX11 is
// SDL's, loaded when SDL runs on X11).
struct X11Calls {
    Status (*getWindowAttributes)(Display*, Window, XWindowAttributes*) = nullptr;
    int (*changeWindowAttributes)(Display*, Window, unsigned long, XSetWindowAttributes*) = nullptr;
    int (*flush)(Display*) = nullptr;

    static const X11Calls& Get() {
        static const X11Calls calls = [] {
            X11Calls c;
            if (void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD)) {
                c.getWindowAttributes = reinterpret_cast<decltype(c.getWindowAttributes)>(dlsym(x11, "XGetWindowAttributes"));
                c.changeWindowAttributes =
                    reinterpret_cast<decltype(c.changeWindowAttributes)>(dlsym(x11, "XChangeWindowAttributes"));
                c.flush = reinterpret_cast<decltype(c.flush)>(dlsym(x11, "XFlush"));
            }
            return c;
        }();
        return calls;
    }
};

bool X11Window(SDL_Window* window, SDL_SysWMinfo* pInfo) {
    SDL_VERSION(&pInfo->version);
    return SDL_GetWindowWMInfo(window, pInfo) && pInfo->subsystem == SDL_SYSWM_X11;
}

// The client area's size as the X server has it now. SDL's own figure may already
// be the size it asked the window manager for, before the window manager has acted.
// False on other video drivers.
bool ServerClientSize(SDL_Window* window, int* pWidth, int* pHeight) {
    SDL_SysWMinfo info;
    const X11Calls& x = X11Calls::Get();
    XWindowAttributes attributes{};
    if (!X11Window(window, &info) || !x.getWindowAttributes ||
        !x.getWindowAttributes(info.info.x11.display, info.info.x11.window, &attributes))
        return false;
    *pWidth = attributes.width;
    *pHeight = attributes.height;
    return true;
}

// Whatever of the window the X server uncovers or resizes, before the next frame
// reaches it, it fills with black itself: no white, no leftovers of the screen, no
// crop of the frame of the old size.
void BlackWhileResized(SDL_Window* window) {
    SDL_SysWMinfo info;
    const X11Calls& x = X11Calls::Get();
    if (!X11Window(window, &info) || !x.changeWindowAttributes) return;
    XSetWindowAttributes attributes{};
    attributes.background_pixel = 0;  // black in the true-colour visuals GL windows have
    attributes.bit_gravity = ForgetGravity;
    x.changeWindowAttributes(info.info.x11.display, info.info.x11.window, CWBackPixel | CWBitGravity, &attributes);
    if (x.flush) x.flush(info.info.x11.display);
}

}  // namespace

SdlWindow* SdlWindow::Create(const std::string& title, int x, int y, int width, int height, std::string* pError) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    // A HAL device draws its back buffer straight into the window's framebuffer when
    // it can (D24S8 or D24X8 automatic depth): the window's buffer carries them.
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    const Uint32 flags = SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE;
    SDL_Window* window = SDL_CreateWindow(title.c_str(), x, y, width, height, flags | SDL_WINDOW_OPENGL);
    // Resets reported where the driver offers it (the device turns them into a loss).
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_RESET_NOTIFICATION, SDL_GL_CONTEXT_RESET_LOSE_CONTEXT);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (window && !context) {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_RESET_NOTIFICATION, SDL_GL_CONTEXT_RESET_NO_NOTIFICATION);
        context = SDL_GL_CreateContext(window);
    }
    if (context) d3d9gl::WatchWindowGLErrors();  // the window's own GL calls report their errors too (current now)
    if (!context) {
        // No GL for windows here (e.g. an off-screen video driver without EGL): a
        // plain window still takes events, and the device renders on its own.
        if (window) SDL_DestroyWindow(window);
        window = SDL_CreateWindow(title.c_str(), x, y, width, height, flags);
    }
    if (!window) {
        if (pError) *pError = SDL_GetError();
        return nullptr;
    }
    BlackWhileResized(window);
    return new SdlWindow(window, context);
}

SdlWindow::~SdlWindow() {
    if (blit_.HoldsObjects() && MakeGLCurrent()) blit_.Release();
    if (context_) SDL_GL_DeleteContext(context_);
    SDL_DestroyWindow(window_);
}

void SdlWindow::GetClientSize(int* pWidth, int* pHeight) const {
    int w = 0, h = 0;
    if (context_) {
        SDL_GL_GetDrawableSize(window_, &w, &h);
    } else {
        SDL_GetWindowSize(window_, &w, &h);
    }
    if (IsMinimized()) w = h = 0;
    if (pWidth) *pWidth = w;
    if (pHeight) *pHeight = h;
}

bool SdlWindow::MakeGLCurrent() {
    if (!context_) return false;
    // SDL skips the call when it believes this context is current, but a device may
    // have made its own context current since, behind SDL's back: drop ours first.
    // An off-screen device context (EGL) is let go first: the thread holds one
    // current context across binding APIs.
    d3d9gl::ReleaseOffscreenCurrent();
    if (SDL_GL_GetCurrentContext() == context_) SDL_GL_MakeCurrent(window_, nullptr);
    return SDL_GL_MakeCurrent(window_, context_) == 0;
}

void SdlWindow::SwapGL(int swapInterval) {
    if (!context_) return;
    if (swapInterval != swapInterval_) {
        SDL_GL_SetSwapInterval(swapInterval);
        swapInterval_ = swapInterval;
    }
    SDL_GL_SwapWindow(window_);
}

void SdlWindow::PresentPixels(const void* pRGBA, int width, int height) {
    if (!pRGBA || width <= 0 || height <= 0) return;
    if (!MakeGLCurrent()) {
        const auto* p = static_cast<const unsigned char*>(pRGBA);
        kept_.assign(p, p + static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
        return;
    }
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window_, &w, &h);
    blit_.Draw(pRGBA, width, height, w, h);
    SwapGL(0);
}

int SdlWindow::DisplayIndex() const {
    const int index = SDL_GetWindowDisplayIndex(window_);
    return index < 0 ? 0 : index;
}

void SdlWindow::SetClientSize(int width, int height) {
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    if (w == width && h == height) return;
    SDL_SetWindowSize(window_, width, height);
    if (IsFullScreen()) return;
    WaitForSize(width, height, 0.5);
    KeepOnScreen();
}

bool SdlWindow::WaitForSize(int width, int height, double seconds) const {
    const Uint64 end = SDL_GetTicks64() + static_cast<Uint64>(seconds * 1000.0);
    for (;;) {
        SDL_PumpEvents();
        int w = 0, h = 0;
        if (!ServerClientSize(window_, &w, &h)) SDL_GetWindowSize(window_, &w, &h);
        if (w == width && h == height) return true;
        if (SDL_GetTicks64() >= end) return false;
        SDL_Delay(5);
    }
}

void SdlWindow::MoveClientTo(int x, int y) {
    // SDL places the frame by the frame extents it knows, and those may be stale
    // right after a change of state (a full-screen window has none): move, look
    // where the client area ended up, and correct by the difference.
    // A Wayland client cannot place its window: that is the compositor's.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && std::strcmp(driver, "wayland") == 0) return;
    int wantX = x, wantY = y;
    for (int attempt = 0; attempt < 3; ++attempt) {
        int cx = 0, cy = 0;
        SDL_GetWindowPosition(window_, &cx, &cy);
        if (cx == x && cy == y) return;
        if (attempt > 0) {
            wantX += x - cx;
            wantY += y - cy;
        }
        SDL_SetWindowPosition(window_, wantX, wantY);
        // The move arrives as a configure event, which the pump reads.
        const Uint64 end = SDL_GetTicks64() + 300;
        int nx = cx, ny = cy;
        while (SDL_GetTicks64() < end) {
            SDL_PumpEvents();
            SDL_GetWindowPosition(window_, &nx, &ny);
            if (nx != cx || ny != cy) break;
            SDL_Delay(5);
        }
        if (nx == cx && ny == cy) return;  // nothing moves the window: leave it
    }
}

void SdlWindow::ShowBlack() {
    // This runs in the middle of a device change: the device's own off-screen context
    // (a REF device's), when current, is current again afterwards.
    const d3d9gl::OffscreenCurrent offscreen = d3d9gl::CurrentOffscreen();
    if (!MakeGLCurrent()) return;
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window_, &w, &h);
    d3d9gl::ClearWindowBlack(w, h);
    SDL_GL_SwapWindow(window_);
    repaintDue_ = true;
    if (offscreen.IsOtherThan(context_)) {
        SDL_GL_MakeCurrent(window_, nullptr);
        d3d9gl::RestoreOffscreen(offscreen);
    }
}

bool SdlWindow::SetFullScreen(bool fullScreen, int width, int height) {
    if (!fullScreen) {
        if (!IsFullScreen()) return true;
        const bool ok = SDL_SetWindowFullscreen(window_, 0) == 0;
        if (haveWindowedRect_) {
            SetClientSize(windowedW_, windowedH_);
            WaitForSize(windowedW_, windowedH_, 1.0);
            ShowBlack();
            MoveClientTo(windowedX_, windowedY_);
        }
        haveWindowedRect_ = false;
        return ok;
    }
    SDL_DisplayMode want{};
    want.w = width;
    want.h = height;
    SDL_DisplayMode mode{};
    if (!SDL_GetClosestDisplayMode(DisplayIndex(), &want, &mode)) {
        if (SDL_GetDesktopDisplayMode(DisplayIndex(), &mode) != 0) return false;
    }
    if (SDL_SetWindowDisplayMode(window_, &mode) != 0) return false;
    // Full screen is the window manager's to carry out; a bare X server has none that
    // would resize the window, so then cover the display first. A framed window is
    // left where it is: the window manager puts it back there afterwards.
    int top = 0, left = 0, bottom = 0, right = 0;
    FrameExtents(&top, &left, &bottom, &right);
    if (!haveWindowedRect_) {
        frame_[0] = top, frame_[1] = left, frame_[2] = bottom, frame_[3] = right;
        SDL_GetWindowPosition(window_, &windowedX_, &windowedY_);
        SDL_GetWindowSize(window_, &windowedW_, &windowedH_);
        haveWindowedRect_ = true;
    }
    if ((top | left | bottom | right) == 0) {
        SDL_Rect bounds{};
        if (SDL_GetDisplayBounds(DisplayIndex(), &bounds) == 0) SDL_SetWindowPosition(window_, bounds.x, bounds.y);
        SDL_SetWindowSize(window_, mode.w, mode.h);
    }
    const bool ok = SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN) == 0;
    if (ok) {
        WaitForSize(mode.w, mode.h, 1.0);
        ShowBlack();
    }
    return ok;
}

void SdlWindow::FrameExtents(int* pTop, int* pLeft, int* pBottom, int* pRight) const {
    int extents[4] = {};
    if (haveWindowedRect_) {
        std::copy(frame_, frame_ + 4, extents);
    } else if (SDL_GetWindowBordersSize(window_, &extents[0], &extents[1], &extents[2], &extents[3]) != 0) {
        std::fill(extents, extents + 4, 0);
    }
    *pTop = extents[0], *pLeft = extents[1], *pBottom = extents[2], *pRight = extents[3];
}

void SdlWindow::KeepOnScreen() {
    if (IsFullScreen()) return;
    SDL_Rect area{};
    if (SDL_GetDisplayUsableBounds(DisplayIndex(), &area) != 0 || area.w <= 0 || area.h <= 0) return;
    int top = 0, left = 0, bottom = 0, right = 0;
    FrameExtents(&top, &left, &bottom, &right);
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(window_, &x, &y);
    SDL_GetWindowSize(window_, &w, &h);
    // The frame's rectangle, kept inside the area where it fits, else at its top-left.
    const int frameW = w + left + right, frameH = h + top + bottom;
    int frameX = x - left, frameY = y - top;
    frameX = std::max(area.x, std::min(frameX, area.x + area.w - frameW));
    frameY = std::max(area.y, std::min(frameY, area.y + area.h - frameH));
    if (frameX + left != x || frameY + top != y) MoveClientTo(frameX + left, frameY + top);
}

bool SdlWindow::IsFullScreen() const { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0; }

bool SdlWindow::IsMinimized() const { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0; }

void SdlWindow::SetCursorClip(bool clip) { SDL_SetWindowGrab(window_, clip ? SDL_TRUE : SDL_FALSE); }

void SdlWindow::SetIcon(const void* pRGBA, int size) {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<void*>(pRGBA), size, size, 32, size * 4,
                                                              SDL_PIXELFORMAT_RGBA32);
    if (!surface) return;
    SDL_SetWindowIcon(window_, surface);
    SDL_FreeSurface(surface);
}

}  // namespace dxut_core
