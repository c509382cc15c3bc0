// window_sdl.h: the framework's window, an SDL2 window with a GL 4.5 core context.
//
// Role: implements the window's presentation interface (HWND__) for the device:
// HAL devices draw in the window's own context (MakeGLCurrent/SwapGL); devices that
// render elsewhere hand over pixels (PresentPixels), drawn as a full-window quad.
// Also the framework's window controls: size, position, full screen, icon, title.
// Use: SdlWindow::Create(...) after SDL_Init(SDL_INIT_VIDEO); the core owns it.
// Does NOT: pump events or translate them (core_loop.cpp does), create devices.
#pragma once

#include <SDL2/SDL.h>

#include <string>
#include <vector>

#include "platform/d3d9/window_bridge.h"
#include "platform/win/window_host.h"

namespace dxut_core {

class SdlWindow final : public HWND__ {
public:
    // x, y: SDL_WINDOWPOS_UNDEFINED for the system's choice. Null with a message in
    // *pError when SDL refuses. A window without a GL context still works: it only
    // keeps the frames handed to it (off-screen runs).
    static SdlWindow* Create(const std::string& titleUtf8, int x, int y, int clientWidth, int clientHeight,
                             std::string* pError);
    ~SdlWindow() override;
    SdlWindow(const SdlWindow&) = delete;
    SdlWindow& operator=(const SdlWindow&) = delete;

    // HWND__
    void GetClientSize(int* pWidth, int* pHeight) const override;
    bool MakeGLCurrent() override;
    void SwapGL(int swapInterval) override;
    void PresentPixels(const void* pRGBA, int width, int height) override;

    SDL_Window* Sdl() const { return window_; }
    Uint32 Id() const { return SDL_GetWindowID(window_); }
    bool HasGL() const { return context_ != nullptr; }
    // Display index the window is on (0 when SDL cannot tell).
    int DisplayIndex() const;

    void SetClientSize(int width, int height);
    // Full screen at the given mode (width x height at the display's refresh), or back
    // to a window at the very position and size it had before. Either way the window
    // shows black until the next frame: never the white of an uncovered area, nor a
    // crop of the frame of the other size.
    bool SetFullScreen(bool fullScreen, int width, int height);
    // Moves a window that does not fit its display's work area so that its frame's
    // top-left corner (the title bar) is on it; a window that fits is kept wholly on it.
    void KeepOnScreen();
    // The window manager's frame around the client area (zero without one); while full
    // screen, the frame the window had before.
    void FrameExtents(int* pTop, int* pLeft, int* pBottom, int* pRight) const;
    // True once after the window was cleared for a change of size: the next frame
    // should be drawn before anything else is handled.
    bool TakeRepaintRequest() {
        const bool due = repaintDue_;
        repaintDue_ = false;
        return due;
    }
    bool IsFullScreen() const;
    bool IsMinimized() const;
    void SetCursorClip(bool clip);
    void SetIcon(const void* pRGBA, int size);

    // The last frame PresentPixels was given (RGBA, top row first), for windows without GL.
    const std::vector<unsigned char>& KeptPixels() const { return kept_; }

private:
    SdlWindow(SDL_Window* window, SDL_GLContext context) : window_(window), context_(context) {}
    // Lets the window manager carry out what was asked: true once the client area is
    // width x height (events stay queued for the main loop).
    bool WaitForSize(int width, int height, double seconds) const;
    // Puts the client area's top-left corner at (x, y), making up for the frame's
    // offset however the window manager applies it.
    void MoveClientTo(int x, int y);
    // Clears the window to black and shows it.
    void ShowBlack();

    SDL_Window* window_ = nullptr;
    SDL_GLContext context_ = nullptr;
    int swapInterval_ = -2;  // none set yet
    d3d9gl::WindowBlit blit_;  // REF frames drawn in this window's context
    bool haveWindowedRect_ = false;  // where the window was before full screen
    int windowedX_ = 0, windowedY_ = 0, windowedW_ = 0, windowedH_ = 0;
    int frame_[4] = {};  // top, left, bottom, right before full screen
    bool repaintDue_ = false;
    std::vector<unsigned char> kept_;
};

}  // namespace dxut_core
