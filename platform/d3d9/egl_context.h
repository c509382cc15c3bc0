// egl_context.h: off-screen OpenGL 4.5 core contexts through EGL.
//
// Role: the GL context of devices that do not draw in a window's own context:
// REF devices (Mesa's software device, found by EGL device enumeration) and
// devices made with no window (tests, tools). Contexts are surfaceless; the
// device renders into framebuffer objects.
// Use: EglContext::Create(software) -> MakeCurrent() before GL calls; destroy
// when the device goes.
// Does NOT: present anything (the device hands pixels to the window) or load GL
// entry points (libepoxy does).
#pragma once

#include <memory>
#include <string>

namespace d3d9gl {

class EglContext {
public:
    // preferSoftware (REF): Mesa's software rasteriser with no rasteriser threads,
    // else the device with EGL_MESA_device_software; otherwise any device, hardware
    // first. Falls back to Mesa's surfaceless platform. Null on
    // failure, with the reason in *error.
    static std::unique_ptr<EglContext> Create(bool preferSoftware, std::string* error);
    ~EglContext();
    EglContext(const EglContext&) = delete;
    EglContext& operator=(const EglContext&) = delete;

    // Lets go of a window's GLX context current on this thread first (the window
    // then makes its own current again through MakeGLCurrent).
    bool MakeCurrent();
    // Leaves no EGL context current on this thread (for code that must not draw).
    static void ReleaseCurrent();
    // The renderer of the window's GLX context current on this thread, or empty:
    // what HAL devices will draw with, learnt without a display of our own.
    static std::string CurrentGlxRenderer();

private:
    EglContext() = default;
    void* display_ = nullptr;
    void* context_ = nullptr;
};

}  // namespace d3d9gl
