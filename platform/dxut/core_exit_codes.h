// core_exit_codes.h: the framework's exit codes and the failure texts shown with them.
//
// Role: one table of what DXUTGetExitCode (and so the program) returns and why.
// Use: the core records a code with its message; -help prints ExitCodeTable().
// Does NOT: report anything itself (core_trace.cpp does).
#pragma once

#include <string>

namespace dxut_core {

enum ExitCode {
    kExitOk = 0,                   // the window was closed
    kExitBadCommandLine = 1,       // an option could not be read, or names no adapter
    kExitNoCompatibleDevice = 2,   // no adapter and device type pass the tests
    kExitCreatingDevice = 3,       // the device could not be made
    kExitMediaNotFound = 4,        // a handler returned DXUTERR_MEDIANOTFOUND
    kExitNonZeroRefCount = 5,      // the device still had references at teardown
    kExitNoWindow = 6,             // the video system or the window could not be had
    kExitResettingDevice = 7,      // the device could not be reset or re-made
    kExitCreatedHandler = 8,       // the device-created handler failed
    kExitResetHandler = 9,         // the device-reset handler failed
    kExitScreenshot = 10,          // -screenshot could not write its file
    kExitToggle = 11,              // a mode change failed and so did going back
};

inline const char* kMsgCreatedFailed = "Failed creating Direct3D device objects.";
inline const char* kMsgResetFailed = "Failed resetting Direct3D device objects.";
inline const char* kMsgMediaNotFound =
    "Could not find required media. Ensure that the DirectX SDK is correctly installed.";
inline const char* kMsgNonZeroRefCount =
    "The D3D device has a non-zero reference count, meaning some objects were not released.";
inline const char* kMsgNoCompatibleDevice = "Could not find any compatible Direct3D devices.";
inline const char* kMsgCreatingDevice = "Failed creating the Direct3D device.";
inline const char* kMsgResettingDevice = "Failed resetting the Direct3D device.";
inline const char* kMsgNoWindow = "Failed creating the window.";

// One line a code, as -help lists them.
inline std::string ExitCodeTable() {
    static const char* const kMeaning[] = {
        "closed normally",
        "bad command line, or no such adapter",
        "no compatible device",
        "the device could not be created",
        "media not found",
        "objects left unreleased at exit",
        "no window or video system",
        "the device could neither be reset nor replaced",
        "device objects not created (a missing or unreadable mesh, texture or effect)",
        "device objects not reset",
        "screenshot not written",
        "a mode change failed and so did undoing it",
    };
    std::string text;
    for (size_t code = 0; code < sizeof(kMeaning) / sizeof(kMeaning[0]); ++code)
        text += "  " + std::to_string(code) + (code < 10 ? "   " : "  ") + kMeaning[code] + "\n";
    return text;
}

}  // namespace dxut_core
