// gl_check.h: debug-only GL error check that names its call site.
//
// Role: catches GL errors close to the call that raised them while developing.
// Use: GL_CHECK("what was done") after a group of GL calls; compiled in only when
// SOFTSHADOW_GL_CHECKS is defined (Debug builds), otherwise it costs nothing.
// Does NOT: recover from errors or run in release builds (glGetError stalls).
#pragma once

#ifdef SOFTSHADOW_GL_CHECKS
namespace d3d9gl {
void CheckGLError(const char* what, const char* file, int line);
}
#define GL_CHECK(what) ::d3d9gl::CheckGLError((what), __FILE__, __LINE__)
#else
#define GL_CHECK(what) ((void)0)
#endif
