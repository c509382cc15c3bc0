// core_cmdline.h: the framework's command-line options.
//
// Role: turns the program's arguments into option values, rejecting anything it
// cannot read with a message for the user. Pure: no I/O, no global state.
// Use: ParseCommandLine(win::CommandLineArgs(), &options, &error); on false print
// `error` and exit with kExitBadCommandLine. CommandLineHelp() is the -help text.
// Does NOT: apply the options (the core does, over what WinMain passes), check
// that an adapter exists (that needs the enumeration).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace dxut_core {

struct CommandLineOptions {
    bool windowed = false, fullscreen = false;  // at most one is set: the last given
    bool forceHAL = false, forceREF = false;    // likewise
    bool forcePureHWVP = false, forceHWVP = false, forceSWVP = false;  // likewise
    bool noErrorMsgBoxes = false;
    bool noReload = false;  // -noreload: effects do not follow changes of their files
    bool help = false;     // -help, --help, -h, -?
    bool version = false;  // --version
    int adapter = -1;  // -1: not given
    int width = 0, height = 0;  // 0: not given
    bool haveStartX = false, haveStartY = false;
    int startX = 0, startY = 0;
    int quitAfterFrame = 0;  // 0: never
    bool constantFrameTime = false;
    float frameTime = 1.0f / 30.0f;  // seconds per frame with constantFrameTime
    std::string screenshotPath;      // UTF-8; empty: none
    // Values of the application's own options (AppOption), in the order given; a
    // later one of the same name overrides an earlier one.
    std::vector<std::pair<std::wstring, std::wstring>> appValues;
};

// An option the application reads itself (-name:VALUE); the framework accepts it,
// keeps its value and lists it under -help.
struct AppOption {
    std::wstring name;  // lower case, without the leading '-'
    std::string usage;  // as -help shows it: "-effect:FILE"
    std::string help;   // one line
};

// A key the application handles itself, as -help lists it.
struct AppKeyHelp {
    std::string keys;  // "F1"
    std::string help;  // one line
};

// Largest back-buffer side accepted, so that a typo cannot ask for gigabytes.
constexpr int kMaxBackBufferSide = 8192;
// Longest constant frame time accepted, in seconds.
constexpr float kMaxConstantFrameTime = 3600.0f;

// Options start with '-', '--' or '/' (or nothing); names ignore case; a value
// follows ':' (or '=' after '--').
// Later options override earlier ones. False with a one-line reason in *pError.
bool ParseCommandLine(const std::vector<std::wstring>& args, CommandLineOptions* pOptions, std::string* pError,
                      const std::vector<AppOption>& appOptions = {});
// The value of the application's option `name` (lower case), or null when not given.
const std::wstring* AppOptionValue(const CommandLineOptions& options, const std::wstring& name);

// The text -help prints: every option with a line of explanation, the keys (the
// application's, then the framework's) and mouse controls, and the exit codes.
std::string CommandLineHelp(const std::string& programName, const std::vector<AppOption>& appOptions = {},
                            const std::vector<AppKeyHelp>& appKeys = {});
// The text --version prints.
std::string VersionText(const std::string& programName);

}  // namespace dxut_core
