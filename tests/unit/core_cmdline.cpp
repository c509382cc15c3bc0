// The framework's command-line parser: accepted forms, values, and what it rejects.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/dxut/core_cmdline.h"
#include "platform/dxut/core_internal.h"

using dxut_core::CommandLineOptions;
using dxut_core::ParseCommandLine;

namespace {

// Keeps its own error string so that ParseCommandLine has one to write to even when the test does
// not ask for the message. It passes no application options, so tests that need those call
// ParseCommandLine directly.
bool Parse(std::vector<std::wstring> args, CommandLineOptions* o, std::string* error = nullptr) {
    std::string e;
    const bool ok = ParseCommandLine(args, o, &e);
    if (error) *error = e;
    return ok;
}

}  // namespace

TEST(CoreCmdline, PrefixesAndCaseAreOptional) {
    for (const wchar_t* arg : {L"-windowed", L"/windowed", L"windowed", L"-WINDOWED", L"/WinDowed"}) {
        // A fresh set for each spelling: a flag left true by the previous round would hide a
        // spelling that parses without setting it.
        CommandLineOptions o;
        ASSERT_TRUE(Parse({arg}, &o)) << arg;
        EXPECT_TRUE(o.windowed);
    }
}

TEST(CoreCmdline, ReadsValues) {
    CommandLineOptions o;
    ASSERT_TRUE(Parse({L"-adapter:1", L"-Width:800", L"/height:600", L"-startx:-20", L"-starty:30",
                       L"-quitafterframe:5", L"-constantframetime:0.5", L"-screenshot:C:out/a.png"},
                      &o));
    EXPECT_EQ(o.adapter, 1);
    EXPECT_EQ(o.width, 800);
    EXPECT_EQ(o.height, 600);
    // Position needs a separate flag because negative numbers such as -20 are accepted, so no
    // plain number is free to mean "not given".
    EXPECT_TRUE(o.haveStartX);
    EXPECT_EQ(o.startX, -20);
    EXPECT_EQ(o.startY, 30);
    EXPECT_EQ(o.quitAfterFrame, 5);
    EXPECT_TRUE(o.constantFrameTime);
    EXPECT_FLOAT_EQ(o.frameTime, 0.5f);
    EXPECT_EQ(o.screenshotPath, "C:out/a.png");  // only the first ':' separates
}

TEST(CoreCmdline, DefaultsWhenAbsent) {
    CommandLineOptions o;
    // This option may stand without a value, and then the frame time is 1/30 s. The size and
    // adapter options are rejected in that form.
    ASSERT_TRUE(Parse({L"-constantframetime"}, &o));
    EXPECT_TRUE(o.constantFrameTime);
    EXPECT_FLOAT_EQ(o.frameTime, 1.0f / 30.0f);
    // The values for "not given" are ones the parser refuses as input: -adapter:-1, -width:0 and
    // -quitafterframe:0 all fail. A caller can therefore tell an absent option from a given one.
    EXPECT_EQ(o.adapter, -1);
    EXPECT_EQ(o.width, 0);
    EXPECT_FALSE(o.haveStartX);
    EXPECT_EQ(o.quitAfterFrame, 0);
}

TEST(CoreCmdline, LastOfAGroupWins) {
    CommandLineOptions o;
    // The later option of a group must also clear the flag of the earlier one, which is why both
    // flags are checked. A repeated value is simply replaced: width goes from 100 to 200.
    ASSERT_TRUE(Parse({L"-fullscreen", L"-windowed", L"-forceref", L"-forcehal", L"-forceswvp", L"-forcepurehwvp",
                       L"-width:100", L"-width:200"},
                      &o));
    EXPECT_TRUE(o.windowed);
    EXPECT_FALSE(o.fullscreen);
    EXPECT_TRUE(o.forceHAL);
    EXPECT_FALSE(o.forceREF);
    EXPECT_TRUE(o.forcePureHWVP);
    EXPECT_FALSE(o.forceSWVP);
    EXPECT_EQ(o.width, 200);
}

TEST(CoreCmdline, RejectsBadInput) {
    // Each row pairs one bad argument with a fragment of its message. Several rows sit just past a
    // limit: 8193 and 256 are refused, 2147483648 is one more than a 32-bit int holds, and 1e40 is
    // finite as a double but too large for a float. "12x", " 12" and "0x10" guard against lenient
    // number reading, since the C conversion functions skip leading blanks and stop quietly at
    // trailing text.
    const struct {
        const wchar_t* arg;
        const char* inMessage;
    } cases[] = {
        {L"-width:abc", "bad size"},
        {L"-width:0", "bad size"},
        {L"-width:-5", "bad size"},
        {L"-width:", "bad size"},
        {L"-width:12x", "bad size"},
        {L"-width: 12", "bad size"},
        {L"-width:99999999999999999999999", "bad size"},
        {L"-width:8193", "bad size"},
        {L"-height:0x10", "bad size"},
        {L"-adapter:-1", "bad adapter"},
        {L"-adapter:256", "bad adapter"},
        {L"-startx:40000", "bad position"},
        {L"-quitafterframe:0", "bad frame count"},
        {L"-quitafterframe:2147483648", "bad frame count"},
        {L"-constantframetime:0", "bad frame time"},
        {L"-constantframetime:-1", "bad frame time"},
        {L"-constantframetime:nan", "bad frame time"},
        {L"-constantframetime:inf", "bad frame time"},
        {L"-constantframetime:1e40", "bad frame time"},
        {L"-screenshot:", "missing file name"},
        {L"-width", "\"-width\" needs a value after ':'"},
        {L"-adapter", "needs a value after ':'"},
        {L"--height", "\"--height\" needs a value after '='"},
        {L"-windowed:1", "takes no value"},
        {L"-bogus", "unknown option"},
        {L"", "unknown option"},
        {L"-", "unknown option"},
    };
    for (const auto& c : cases) {
        CommandLineOptions o;
        // 77 is neither the default 0 nor a number in the table, so both a reset and a partial
        // write would show.
        o.width = 77;
        std::string error;
        // The valid -windowed comes first, so the failure arrives after one option has already
        // been accepted.
        EXPECT_FALSE(Parse({L"-windowed", c.arg}, &o, &error)) << c.arg;
        EXPECT_NE(error.find(c.inMessage), std::string::npos) << "arg " << c.arg << " -> " << error;
        EXPECT_EQ(o.width, 77) << "options must stay untouched on failure";
    }
}

TEST(CoreCmdline, LongArgumentIsQuotedShort) {
    CommandLineOptions o;
    std::string error;
    // The message has to stay under 200 bytes although the argument has 100001 characters, so it
    // cannot repeat the argument whole.
    EXPECT_FALSE(Parse({L"-" + std::wstring(100000, L'x')}, &o, &error));
    EXPECT_LT(error.size(), 200u);
}

TEST(CoreCmdline, GnuFormsAndHelpSpellings) {
    const struct {
        const wchar_t* arg;
        bool help, version;
    } cases[] = {
        {L"-help", true, false}, {L"--help", true, false}, {L"-h", true, false},    {L"/?", true, false},
        {L"-?", true, false},    {L"--HELP", true, false}, {L"--version", false, true},
    };
    // Both flags are compared in every row, so a help spelling that also set the version flag, or
    // the reverse, would fail.
    for (const auto& c : cases) {
        CommandLineOptions o;
        ASSERT_TRUE(Parse({c.arg}, &o)) << c.arg;
        EXPECT_EQ(o.help, c.help) << c.arg;
        EXPECT_EQ(o.version, c.version) << c.arg;
    }
    CommandLineOptions o;
    // After "--" either separator works: --width=800 and --height:600 are read in the same call.
    ASSERT_TRUE(Parse({L"--windowed", L"--width=800", L"--height:600", L"--screenshot=a=b.png"}, &o));
    EXPECT_TRUE(o.windowed);
    EXPECT_EQ(o.width, 800);
    EXPECT_EQ(o.height, 600);
    EXPECT_EQ(o.screenshotPath, "a=b.png");  // only the first '=' separates
    ASSERT_TRUE(Parse({L"-screenshot:a=b.png"}, &o));
    EXPECT_EQ(o.screenshotPath, "a=b.png") << "'=' separates only after '--'";
    std::string error;
    // A bare "--" is an error here, not the end-of-options mark it is in many Unix tools.
    EXPECT_FALSE(Parse({L"--"}, &o, &error));
    EXPECT_FALSE(Parse({L"--help=1"}, &o, &error));
    EXPECT_NE(error.find("takes no value"), std::string::npos) << error;
}

TEST(CoreCmdline, HelpListsEveryOptionKeyAndExitCode) {
    CommandLineOptions o;
    ASSERT_TRUE(Parse({L"-help"}, &o));
    EXPECT_TRUE(o.help);
    const std::string help = dxut_core::CommandLineHelp("main", {}, {{"F1", "show or hide the help lines"}});
    // The loop puts one '-' before each name, so the entry "-version" looks for "--version" while
    // the others look for the single-dash form.
    for (const char* name : {"windowed", "fullscreen", "forcehal", "forceref", "forcepurehwvp", "forcehwvp",
                             "forceswvp", "noerrormsgboxes", "noreload", "adapter", "width", "height", "startx", "starty",
                             "quitafterframe", "constantframetime", "screenshot", "help", "-version"})
        EXPECT_NE(help.find(std::string("-") + name), std::string::npos) << name;
    // The blanks and line ends belong to the searched text, so a key must stand in its own column:
    // "  F1 " would not match a line for F11.
    for (const char* line : {"Keys:\n", "  F1 ", "  F2 ", "  F3 ", "  Alt+Enter ", "  Esc ", "Mouse:\n",
                             "  left drag ", "  right drag ", "  wheel ", "Exit codes:\n", "  0   closed normally\n",
                             "  4   media not found\n", "  11  a mode change failed"})
        EXPECT_NE(help.find(line), std::string::npos) << line;
    EXPECT_EQ(help.back(), '\n');
    // The application's keys are its own: listed first, and only when it gives them.
    EXPECT_LT(help.find("  F1                     show or hide the help lines\n"), help.find("  F2 "));
    EXPECT_EQ(dxut_core::CommandLineHelp("main").find("  F1 "), std::string::npos);
}

TEST(CoreCmdline, LiveReloadIsOnInInteractiveRunsOnly) {
    // The rows fix the order of precedence. -noreload wins even over "1"; next, "0" turns
    // reloading off and "1" turns it on, even with -quitafterframe. Other text such as "yes"
    // counts as unset, leaving reloading on unless the run has a frame limit.
    const struct {
        std::vector<std::wstring> args;
        const char* env;  // SOFTSHADOW_RELOAD, null: unset
        bool on;
    } cases[] = {
        {{}, nullptr, true},
        {{L"-noreload"}, nullptr, false},
        {{L"-quitafterframe:5"}, nullptr, false},
        {{}, "0", false},
        {{}, "1", true},
        {{L"-quitafterframe:5"}, "1", true},
        {{L"-noreload"}, "1", false},
        {{}, "yes", true},
        {{L"-quitafterframe:5"}, "yes", false},
    };
    for (const auto& c : cases) {
        CommandLineOptions o;
        ASSERT_TRUE(Parse(c.args, &o));
        // The variable belongs to the whole process, so rows with null must remove it, or a value
        // from the caller's environment would decide them.
        if (c.env)
            setenv("SOFTSHADOW_RELOAD", c.env, 1);
        else
            unsetenv("SOFTSHADOW_RELOAD");
        EXPECT_EQ(dxut_core::LiveReloadWanted(o), c.on) << (c.args.empty() ? "no option" : "an option")
                                                          << ", SOFTSHADOW_RELOAD=" << (c.env ? c.env : "(unset)");
    }
    // Keeps the last row's value from reaching tests that run later in this process.
    unsetenv("SOFTSHADOW_RELOAD");
}

// The application's own options: accepted with a value, the last one given kept,
// listed by -help; without the registration the same option stays unknown.
TEST(CoreCmdline, ApplicationOptionsAreAcceptedAndListed) {
    // The name is registered without a dash and in lower case, yet matches "-Effect:" and
    // "--effect=" below.
    const std::vector<dxut_core::AppOption> app = {{L"effect", "-effect:FILE", "draw with FILE"}};
    CommandLineOptions o;
    std::string error;
    ASSERT_TRUE(ParseCommandLine({L"-Effect:a.fx", L"-windowed", L"--effect=b.fx"}, &o, &error, app)) << error;
    // Must stop the test on null, because the next line dereferences the pointer.
    ASSERT_NE(dxut_core::AppOptionValue(o, L"effect"), nullptr);
    EXPECT_EQ(*dxut_core::AppOptionValue(o, L"effect"), L"b.fx");
    EXPECT_TRUE(o.windowed);
    EXPECT_EQ(dxut_core::AppOptionValue(o, L"other"), nullptr);

    // The last row gives a well-formed argument with nothing registered, so only the missing
    // registration can cause its error.
    const struct {
        std::vector<std::wstring> args;
        const std::vector<dxut_core::AppOption>* registered;
        const char* error;
    } bad[] = {
        {{L"-effect"}, &app, "needs a value"},
        {{L"-effect:"}, &app, "needs a value"},
        {{L"-effect:a.fx"}, nullptr, "unknown option"},
    };
    for (const auto& c : bad) {
        CommandLineOptions rejected;
        const std::vector<dxut_core::AppOption> none;
        EXPECT_FALSE(ParseCommandLine(c.args, &rejected, &error, c.registered ? *c.registered : none));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }

    const std::string help = dxut_core::CommandLineHelp("main", app);
    // The run of spaces is part of the match, so a change to the width of the help's first column
    // breaks this check.
    EXPECT_NE(help.find("  -effect:FILE           draw with FILE\n"), std::string::npos) << help;
    // Application options follow the built-in ones. If the screenshot entry were missing, find
    // would return npos, the largest value, and the comparison would fail too.
    EXPECT_LT(help.find("-screenshot:FILE"), help.find("-effect:FILE"));
}
