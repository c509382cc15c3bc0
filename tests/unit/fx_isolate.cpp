// The compiler helper's process: frames come back, faults and hangs become messages.
// Stand-ins for the helper are real programs (sh) that answer, crash, hang or lie.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/d3dx9/fx/fx_isolate.h"

namespace {

// printf(1) octal escapes for a response frame holding `body`.
std::string FrameScript(const std::string& body) {
    // A frame is the four letters, a 32-bit kind, a 64-bit length, then the body, both numbers low
    // byte first. For "abc" the length is \003 and seven \000. The body goes into printf's format
    // as it is, so it must hold no percent sign, backslash or single quote.
    std::string script = "printf 'SSFX\\002\\000\\000\\000";
    for (int i = 0; i < 8; ++i) {
        char octal[8];
        // Three octal digits every time, because printf reads up to three and would otherwise take
        // a digit at the start of the body into the escape.
        std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned>((body.size() >> (8 * i)) & 0xFF));
        script += octal;
    }
    return script + body + "'";
}

TEST(FxIsolate, AnswersComeBackAndFaultsBecomeMessages) {
    struct Case {
        const char* name;
        std::string program;
        std::string script;  // for /bin/sh -c
        bool ok;
        const char* response;
        const char* failure;
    };
    // An empty failure text matches anything, so the good cases check only the response. "hang"
    // uses exec so that sleep replaces the shell and no child outlives it. The cut at 40
    // characters keeps the header and three of the eight length bytes.
    const Case cases[] = {
        {"answer after reading", "/bin/sh", "cat >/dev/null; " + FrameScript("abc"), true, "abc", ""},
        {"answer without reading", "/bin/sh", FrameScript("abc"), true, "abc", ""},
        {"crash", "/bin/sh", "kill -SEGV $$", false, "", "failed on this input (Segmentation fault)"},
        {"CPU limit", "/bin/sh", "kill -XCPU $$", false, "", "CPU time"},
        {"killed from outside", "/bin/sh", "kill -KILL $$", false, "", "stopped from outside the program (Killed)"},
        {"ended from outside", "/bin/sh", "kill -TERM $$", false, "", "from outside the program (Terminated)"},
        {"hang", "/bin/sh", "exec sleep 100", false, "", "did not finish within 1 s"},
        {"exit", "/bin/sh", "exit 3", false, "", "without a result (exit code 3)"},
        {"out of memory", "/bin/sh", "exit 4", false, "", "ran out of memory"},
        {"no frame", "/bin/sh", "echo garbage", false, "", "no whole frame"},
        {"frame cut short", "/bin/sh", FrameScript("abc").substr(0, 40) + "'", false, "", "no whole frame"},
        {"not found", "", "", false, "", "was not found beside the program"},
        {"cannot start", "/nonexistent/softshadow-fxc", "", false, "", "could not be started"},
    };
    // A writer that blocked until all of this was read would hang on the scripts that never read
    // their input.
    const std::string request(200000, 'r');  // more than a pipe holds
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string response, failure;
        const std::vector<std::string> args = {"-c", c.script};
        EXPECT_EQ(fx::RunHelper(c.program, args, request, 500, response, failure), c.ok) << failure;
        EXPECT_EQ(response, c.response);
        EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
    }
}

TEST(FxIsolate, FramesAreExact) {
    const std::string frame = fx::EncodeFrame(fx::kFrameResponse, "body");
    uint32_t kind = 0;
    std::string body;
    EXPECT_TRUE(fx::DecodeFrame(frame, kind, body));
    EXPECT_EQ(kind, fx::kFrameResponse);
    EXPECT_EQ(body, "body");
    // One byte short, one byte over, a wrong mark, and a length of 2^63 - 1, where adding the
    // header size must not wrap round to a match.
    for (const std::string& bad : {frame.substr(0, frame.size() - 1), frame + "x", "XXFX" + frame.substr(4),
                                   frame.substr(0, 8) + std::string("\xff\xff\xff\xff\xff\xff\xff\x7f", 8) + "body"})
        EXPECT_FALSE(fx::DecodeFrame(bad, kind, body));
}

TEST(FxIsolate, TheHelperRefusesToRunForAnotherParent) {
    ASSERT_FALSE(fx::CompilerHelperPath().empty());
    std::vector<std::string> args = fx::HelperArguments();
    // This relies on the order HelperArguments returns: the value follows its option.
    args[1] = "1";  // --parent: not this process
    std::string response, failure;
    EXPECT_FALSE(fx::RunHelper(fx::CompilerHelperPath(), args, "", 5000, response, failure));
    // The exit code tells a refusal from a time-out or a failed start, which have other messages.
    EXPECT_NE(failure.find("exit code 2"), std::string::npos) << failure;
}

}  // namespace
