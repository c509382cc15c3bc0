// The watchdog on GL compiles and links: a call that does not return by the deadline
// ends the program with the owner's failure text and exit code (the framework's: 8) and a
// message naming the shader; calls that return are left alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/d3dx9/fx/fx_watchdog.h"
#include "platform/dxut/core.h"

namespace {

// The framework makes an overrun a failed device-object creation; with no owner the
// process still ends, with a plain failure and the watch's own line only.
TEST(FxWatchdog, ACallThatNeverReturnsEndsTheProgramWithItsMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            DXUTInit(false, false, false);
            const fx::GlWatch earlier("a.fx:1", "compiling the vertex shader", 60000);
            const fx::GlWatch watch("x.fx:183", "linking the shaders of this pass", 200);
            for (;;) pause();  // a driver that never returns
        },
        testing::ExitedWithCode(8),
        "x.fx:183: error: the GL driver has not finished linking the shaders of this pass after 1 s\n"
        "Failed creating Direct3D device objects.\n$");
    EXPECT_EXIT(
        {
            const fx::GlWatch watch("x.fx:7", "compiling the pixel shader", 200);
            for (;;) pause();
        },
        testing::ExitedWithCode(EXIT_FAILURE),
        "^x.fx:7: error: the GL driver has not finished compiling the pixel shader after 1 s\n$");
}

TEST(FxWatchdog, CallsThatReturnInTimeAreLeftAlone) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Each watch ends at once; its 2 s leave room for a loaded machine that
            // stops this thread for a while between the two.
            for (int i = 0; i < 50; ++i) {
                const fx::GlWatch a("x.fx:1", "compiling the pixel shader", 2000);
                const fx::GlWatch b("x.fx:2", "compiling the vertex shader", 2000);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // past every deadline
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
