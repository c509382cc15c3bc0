// window_bridge.h: the GL work a window's presentation needs, done by the device.
//
// Role: the framework owns windows and their GL contexts (through SDL) but makes no
// GL call itself. What presenting in such a context takes at the GL level lives
// here: showing a REF device's finished pixels over the window's default
// framebuffer, clearing it to black while the window changes size, and handing the
// thread between the window's context and a device's off-screen (EGL) one.
// Use: the window's own context must be current for WindowBlit and ClearWindowBlack;
// both leave every GL state they touch as they found it, since a HAL device's state
// cache shares that context. Keep one WindowBlit per window context and Release() it
// while that context is current.
// Does NOT: create or make current window contexts, or swap buffers (the window
// does, through SDL).
#pragma once

namespace d3d9gl {

class WindowBlit {
public:
    WindowBlit() = default;
    WindowBlit(const WindowBlit&) = delete;
    WindowBlit& operator=(const WindowBlit&) = delete;

    // RGBA8 pixels, rows top to bottom, tightly packed, scaled over the default
    // framebuffer of drawableWidth x drawableHeight. False when the blit program
    // cannot be built (nothing is drawn then).
    bool Draw(const void* pRGBA, int width, int height, int drawableWidth, int drawableHeight);
    // True while it holds GL objects of its context.
    bool HoldsObjects() const { return program_ != 0 || texture_ != 0; }
    void Release();

private:
    bool EnsureProgram();

    unsigned program_ = 0, vao_ = 0, texture_ = 0;
    int texWidth_ = 0, texHeight_ = 0;
};

// Clears the current context's default framebuffer to opaque black.
void ClearWindowBlack(int drawableWidth, int drawableHeight);

// GL errors of the window's context are reported as the device's are; call once the
// context is current.
void WatchWindowGLErrors();

// A device's off-screen context current on this thread, kept while the window's
// context is used and made current again after.
struct OffscreenCurrent {
    void* display = nullptr;
    void* context = nullptr;
    // True when a context was current and it is not the window's own (on Wayland the
    // window's context is an EGL one too): then it is to be put back.
    bool IsOtherThan(const void* windowContext) const { return context && context != windowContext; }
};
OffscreenCurrent CurrentOffscreen();
// Makes what CurrentOffscreen() found current again (surfaceless). The window's
// context must have been let go first.
void RestoreOffscreen(const OffscreenCurrent& saved);
// Lets go of any off-screen context on this thread, before the window's is made current.
void ReleaseOffscreenCurrent();

}  // namespace d3d9gl
