#include "platform/d3d9/egl_context.h"

#include <dlfcn.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <mutex>
#include <vector>

namespace d3d9gl {

namespace {

bool HasExtension(const char* list, const char* name) {
    if (!list) return false;
    const size_t n = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n)
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
    return false;
}

// Initialised displays are kept for the life of the process: terminating an EGL
// display while another device still uses it would pull the context away.
struct Displays {
    EGLDisplay software = EGL_NO_DISPLAY;
    EGLDisplay any = EGL_NO_DISPLAY;
    bool probed = false;
    EGLDisplay reference = EGL_NO_DISPLAY;  // REF's: software, no rasteriser threads
    bool referenceProbed = false;
};

EGLDisplay InitDisplay(EGLenum platform, void* native) {
    EGLDisplay d = eglGetPlatformDisplayEXT(platform, native, nullptr);
    if (d == EGL_NO_DISPLAY) return EGL_NO_DISPLAY;
    EGLint major = 0, minor = 0;
    if (!eglInitialize(d, &major, &minor)) return EGL_NO_DISPLAY;
    return d;
}

Displays& Probe() {
    static Displays displays;
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    if (displays.probed) return displays;
    displays.probed = true;
    const char* clientExts = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (HasExtension(clientExts, "EGL_EXT_device_enumeration") && HasExtension(clientExts, "EGL_EXT_platform_device")) {
        EGLint count = 0;
        eglQueryDevicesEXT(0, nullptr, &count);
        std::vector<EGLDeviceEXT> devices(count > 0 ? count : 0);
        if (count > 0 && eglQueryDevicesEXT(count, devices.data(), &count)) {
            EGLDeviceEXT software = nullptr, hardware = nullptr;
            for (EGLint i = 0; i < count; ++i) {
                const char* exts = eglQueryDeviceStringEXT(devices[i], EGL_EXTENSIONS);
                if (HasExtension(exts, "EGL_MESA_device_software")) {
                    if (!software) software = devices[i];
                } else if (!hardware) {
                    hardware = devices[i];
                }
            }
            if (software) displays.software = InitDisplay(EGL_PLATFORM_DEVICE_EXT, software);
            if (hardware) displays.any = InitDisplay(EGL_PLATFORM_DEVICE_EXT, hardware);
        }
    }
    if (displays.software == EGL_NO_DISPLAY && displays.any == EGL_NO_DISPLAY &&
        HasExtension(clientExts, "EGL_MESA_platform_surfaceless"))
        displays.any = InitDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY);
    return displays;
}

// An environment variable set for the length of one call, then as it was.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (had_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

// REF's display: Mesa's software rasteriser drawing on the calling thread alone. With
// rasteriser threads, a read-back of a REF frame now and then waited for good on a
// fence that every rasteriser thread had passed (the storm test's stop, with REF's
// screen apart from the window's or shared with it); with none, each draw is done
// when its call returns and nothing is left to wait for. A display of its own (the
// surfaceless platform, forced to software), so that windowless HAL devices on the
// software device keep their threads. The variables are read when the screen is made.
EGLDisplay ReferenceDisplay(Displays& displays) {
    if (displays.referenceProbed) return displays.reference;
    displays.referenceProbed = true;
    const char* clientExts = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!HasExtension(clientExts, "EGL_MESA_platform_surfaceless")) return displays.reference;
    const ScopedEnv software("LIBGL_ALWAYS_SOFTWARE", "1");
    const ScopedEnv threads("LP_NUM_THREADS", "0");
    EGLDisplay d = InitDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY);
    // The same display as another of ours would bring that one's threads along.
    if (d != displays.any && d != displays.software) displays.reference = d;
    return displays.reference;
}

// GLX entry points, looked up only when libGLX is already loaded (a window on GLX),
// so that EGL-only processes never load it. Null members: no GLX here.
struct Glx {
    void* (*getContext)() = nullptr;
    void* (*getDisplay)() = nullptr;
    int (*makeCurrent)(void*, unsigned long, void*) = nullptr;
};

const Glx& LoadedGlx() {
    static Glx glx;
    if (glx.getContext) return glx;
    void* lib = dlopen("libGLX.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (!lib) return glx;
    Glx g;
    g.getDisplay = reinterpret_cast<void* (*)()>(dlsym(lib, "glXGetCurrentDisplay"));
    g.makeCurrent = reinterpret_cast<int (*)(void*, unsigned long, void*)>(dlsym(lib, "glXMakeCurrent"));
    g.getContext = reinterpret_cast<void* (*)()>(dlsym(lib, "glXGetCurrentContext"));
    if (g.getContext && g.getDisplay && g.makeCurrent) glx = g;
    return glx;
}

// glvnd lets a thread hold one current context across binding APIs: a window's GLX
// context must let go before ours can be made current.
void ReleaseCurrentGlx() {
    const Glx& glx = LoadedGlx();
    if (!glx.getContext || !glx.getContext()) return;
    if (void* display = glx.getDisplay()) glx.makeCurrent(display, 0, nullptr);
}

EGLContext CreateCoreContext(EGLDisplay display) {
    if (!eglBindAPI(EGL_OPENGL_API)) return EGL_NO_CONTEXT;
    EGLConfig config = nullptr;
    const char* exts = eglQueryString(display, EGL_EXTENSIONS);
    if (!HasExtension(exts, "EGL_KHR_no_config_context")) {
        const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
        EGLint n = 0;
        if (!eglChooseConfig(display, configAttribs, &config, 1, &n) || n < 1) return EGL_NO_CONTEXT;
    }
    EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                        4,
                        EGL_CONTEXT_MINOR_VERSION,
                        5,
                        EGL_CONTEXT_OPENGL_PROFILE_MASK,
                        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
#ifdef SOFTSHADOW_GL_CHECKS
                        EGL_CONTEXT_OPENGL_DEBUG,
                        EGL_TRUE,
#endif
                        // Where offered, GL reports resets (glGetGraphicsResetStatus),
                        // which the device turns into a lost device.
                        EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_EXT,
                        EGL_LOSE_CONTEXT_ON_RESET_EXT,
                        EGL_NONE};
    if (HasExtension(exts, "EGL_EXT_create_context_robustness")) {
        EGLContext robust = eglCreateContext(display, config, EGL_NO_CONTEXT, attribs);
        if (robust != EGL_NO_CONTEXT) return robust;
    }
    attribs[sizeof attribs / sizeof attribs[0] - 3] = EGL_NONE;
    return eglCreateContext(display, config, EGL_NO_CONTEXT, attribs);
}

}  // namespace

std::unique_ptr<EglContext> EglContext::Create(bool preferSoftware, std::string* error) {
    Displays& displays = Probe();
    EGLDisplay reference = EGL_NO_DISPLAY;
    if (preferSoftware) {
        static std::mutex mutex;
        std::lock_guard<std::mutex> lock(mutex);
        reference = ReferenceDisplay(displays);
    }
    EGLDisplay order[3] = {reference, preferSoftware ? displays.software : displays.any,
                           preferSoftware ? displays.any : displays.software};
    for (EGLDisplay display : order) {
        if (display == EGL_NO_DISPLAY) continue;
        EGLContext context = CreateCoreContext(display);
        if (context == EGL_NO_CONTEXT) continue;
        std::unique_ptr<EglContext> c(new EglContext);
        c->display_ = display;
        c->context_ = context;
        if (c->MakeCurrent()) return c;
    }
    if (error) *error = "no EGL device offers a surfaceless OpenGL 4.5 core context";
    return nullptr;
}

EglContext::~EglContext() {
    if (eglGetCurrentContext() == context_) eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display_, context_);
}

bool EglContext::MakeCurrent() {
    ReleaseCurrentGlx();
    return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE;
}

std::string EglContext::CurrentGlxRenderer() {
    const Glx& glx = LoadedGlx();
    if (!glx.getContext || !glx.getContext()) return std::string();
    const GLubyte* r = glGetString(GL_RENDERER);
    return r ? reinterpret_cast<const char*>(r) : std::string();
}

void EglContext::ReleaseCurrent() {
    EGLDisplay d = eglGetCurrentDisplay();
    if (d != EGL_NO_DISPLAY) eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

}  // namespace d3d9gl
