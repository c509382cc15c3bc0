// fx_watchdog.h: a time limit on GL shader compiles and links.
//
// Role: a GL driver may take minutes (and gigabytes) over a shader, or never return;
// the program must not hang there. While a GlWatch lives, a watchdog thread waits;
// when the watched call has not returned by the deadline it reports
//   FILE:LINE: error: the GL driver has not finished WHAT after N s
// and the failure text the owner set (SetGlWatchExit) on standard error, and ends
// the process with the owner's exit code. The framework sets its own: the text and
// code of a failed device-created handler.
// Use: { fx::GlWatch watch("main.fx:183", "compiling the pixel shader");
//        glCompileShader(s); glGetShaderiv(s, GL_COMPILE_STATUS, &ok); }
// Any thread may watch; watches may overlap.
// Does NOT: interrupt the driver (a stuck call cannot be undone, so the process
// ends). Draws are watched by the effect through the device (gl_bridge.h).
#pragma once

#include <string>

namespace fx {

constexpr int kGlCompileTimeoutMs = 60000;
// The limit of a watch made without one: kGlCompileTimeoutMs, or the whole seconds in
// SOFTSHADOW_GL_WATCH_SECONDS (kept for tests, which must not wait a minute).
int GlWatchLimitMs();
// The whole seconds (1 to 3600) in the environment variable `name`, in ms; else defaultMs.
int LimitFromEnv(const char* name, int defaultMs);

// What an overrun reports after its own line, and the exit code it ends with. Until
// set: no second line, and EXIT_FAILURE. failureText must outlive the process.
void SetGlWatchExit(const char* failureText, int exitCode);

class GlWatch {
public:
    GlWatch(const std::string& where, const std::string& what, int timeoutMs = -1);  // -1: GlWatchLimitMs()
    ~GlWatch();
    GlWatch(const GlWatch&) = delete;
    GlWatch& operator=(const GlWatch&) = delete;

private:
    unsigned long long id_;
};

}  // namespace fx
