// gl_errors.h: GL errors as results and as reports.
//
// Role: every context the device draws in reports its GL errors through KHR_debug
// to one process-wide hook. By default the first few are printed on standard error
// (once each run); test binaries install a hook that fails the running test. Calls
// that make storage watch for GL_OUT_OF_MEMORY themselves (StorageCheck), so an
// allocation the driver refuses becomes the call's result instead of a report.
// Use: WatchGLErrors() once a context is current and set up; StorageCheck around
// glCreate*/storage calls; SetGLErrorHook in tests.
// Does NOT: stall on glGetError at each call (only storage checks read it), or
// report the driver's performance notes and other non-error messages.
#pragma once

#include <epoxy/gl.h>

namespace d3d9gl {

// Receives each GL error the driver reports in a watched context.
using GLErrorHook = void (*)(const char* message);
// Replaces the hook (null: the standard report). synchronous: messages arrive inside
// the GL call that raised them (test binaries want that to name the test).
void SetGLErrorHook(GLErrorHook hook, bool synchronous);

// The current context reports its GL errors to the hook from now on.
void WatchGLErrors();

// Errors raised between construction and Finish() are the caller's: Finish()
// returns the first one (GL_NO_ERROR if none). GL_OUT_OF_MEMORY is the caller's to
// turn into a result; any other error is a fault of ours and is also reported.
class StorageCheck {
public:
    StorageCheck();
    ~StorageCheck();
    StorageCheck(const StorageCheck&) = delete;
    StorageCheck& operator=(const StorageCheck&) = delete;
    GLenum Finish();

private:
    bool finished_ = false;
};

}  // namespace d3d9gl
