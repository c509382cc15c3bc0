// Work in a child process: results come back, faults and hangs become messages.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <new>
#include <string>
#include <unistd.h>

#include "platform/d3dx9/fx_isolate.h"

namespace {

TEST(FxIsolate, ResultsComeBackAndFaultsBecomeMessages) {
    struct Case {
        const char* name;
        std::function<bool(std::string&)> work;
        bool ok;
        const char* bytes;
        const char* failure;
    };
    const Case cases[] = {
        {"success", [](std::string& out) { out = std::string("abc\0def", 7); return true; }, true, "abc", ""},
        {"failure with messages", [](std::string& out) { out = "errors"; return false; }, false, "errors", ""},
        // Under a sanitizer the crash is reported by its handler and ends as an exit.
        {"crash", [](std::string&) { std::raise(SIGSEGV); return true; }, false, "", "the shader compiler"},
        {"hang", [](std::string&) { for (;;) pause(); return true; }, false, "", "did not finish"},
        {"exit", [](std::string&) { std::_Exit(0); return true; }, false, "", "without a result"},
        {"exception", [](std::string&) -> bool { throw std::bad_alloc(); }, false, "", "out of memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes, failure;
        EXPECT_EQ(fx::RunIsolated(c.work, 500, bytes, failure), c.ok);
        EXPECT_EQ(bytes.substr(0, 3), std::string(c.bytes).substr(0, 3));
        EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
    }
}

}  // namespace
