// Linked into every test binary: a GL error in any context the platform watches
// (every device's, the windows' it draws in) fails the test that is running. The
// messages arrive inside the GL call that raised them, so the failure names it.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/d3d9/gl_errors.h"

namespace {

void FailRunningTest(const char* message) {
    if (::testing::UnitTest::GetInstance()->current_test_info()) {
        ADD_FAILURE() << "GL error: " << message;
    } else {
        // Between tests (set-up of the whole binary, teardown at exit): no test to fail.
        std::fprintf(stderr, "GL error outside a test: %s\n", message);
    }
}

const bool g_installed = (d3d9gl::SetGLErrorHook(FailRunningTest, true), true);

}  // namespace
