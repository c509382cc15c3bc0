// core_internal.h: the framework core's shared state, private to core_*.cpp.
//
// Role: one record of everything the core keeps for the run (handlers, options,
// window, device and its settings, clock, statistics), and the few calls the
// core's files make into each other.
// Use: dxut_core::S() from core_*.cpp only; applications use core.h.
// Does NOT: hold any application object.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dxut/core.h"
#include "platform/dxut/core_cmdline.h"
#include "platform/dxut/core_exit_codes.h"

namespace dxut_core {

class SdlWindow;

struct Handlers {
    LPDXUTCALLBACKISDEVICEACCEPTABLE isDeviceAcceptable = nullptr;
    LPDXUTCALLBACKMODIFYDEVICESETTINGS modifyDeviceSettings = nullptr;
    LPDXUTCALLBACKDEVICECREATED deviceCreated = nullptr;
    LPDXUTCALLBACKDEVICERESET deviceReset = nullptr;
    LPDXUTCALLBACKDEVICELOST deviceLost = nullptr;
    LPDXUTCALLBACKDEVICEDESTROYED deviceDestroyed = nullptr;
    LPDXUTCALLBACKFRAMEMOVE frameMove = nullptr;
    LPDXUTCALLBACKFRAMERENDER frameRender = nullptr;
    LPDXUTCALLBACKKEYBOARD keyboard = nullptr;
    LPDXUTCALLBACKMOUSE mouse = nullptr;
    bool mouseIncludesMove = false;
    LPDXUTCALLBACKMSGPROC msgProc = nullptr;
};

struct State {
    Handlers handlers;

    // DXUTInit and the command line
    bool initCalled = false;
    bool handleHotkeys = true;
    bool showMsgBoxes = true;
    CommandLineOptions options;
    bool showCursorWhenFullScreen = true, clipCursorWhenFullScreen = false;

    // window
    bool videoUp = false;
    SdlWindow* window = nullptr;
    std::wstring title = L"Direct3D Window";
    int windowedWidth = 640, windowedHeight = 480;  // client size to go back to from full screen
    int minimumWidth = 0, minimumHeight = 0;        // DXUTSetWindowMinimumSize; 0: none
    bool minimized = false;

    // device
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    DXUTDeviceSettings settings{};
    D3DSURFACE_DESC backBufferDesc{};
    D3DCAPS9 caps{};
    bool deviceObjectsReset = false;  // the reset handler has run since the last loss
    bool deviceLost = false;          // Present reported a loss; waiting to reset
    bool modifyCalled = false;
    std::vector<DXUTEnumAdapterInfo> enumeration;
    bool enumerated = false;

    // the loop
    bool insideMainLoop = false;
    bool runEnded = false;  // DXUTMainLoop returned: another DXUTInit starts a new run
    bool quitRequested = false;
    bool stopSignalled = false;  // SIGINT or SIGTERM came while a message box was up
    int exitCode = kExitOk;
    bool exitCodeSet = false;
    uint64_t frameCount = 0;

    // the clock
    uint64_t counterStart = 0, counterLast = 0;
    double clockTime = 0.0;   // seconds the clock has run
    double pausedFor = 0.0;   // of which the scene's time was paused (Pause, P)
    bool paused = false;
    double time = 0.0;        // the scene's time: clockTime - pausedFor
    float elapsed = 0.0f;

    // statistics
    float fps = 0.0f;
    double statsLastTime = 0.0;   // start of the current averaging span
    double statsLastFrame = 0.0;  // when the last frame was presented
    uint64_t statsFrames = 0;
    bool statsStarted = false;
    bool statsDialogShown = false;  // the settings dialog was shown at the last frame
    std::wstring frameStats, deviceStats;

    // keys held, for auto-repeat flags and the Alt state of key-up messages
    bool keyDown[256] = {};
};

State& S();
// Makes the device teardown run at program exit, before statics made so far go.
void RegisterExitTeardown();

// core_trace.cpp: report a failure (stderr always, a message box when allowed) and
// end the run with this exit code; the first recorded code is the one returned.
void ReportFailure(const char* message, int exitCode);
void ShowErrorBox(const std::string& message);

// core_message_box.cpp: an error message box in the helper program
// softshadow-message-box, waited for in a way that SIGINT and SIGTERM still end:
// either closes the box (Signalled). NotShown when the helper is missing or failed
// to start.
enum class MessageBoxOutcome { Closed, Signalled, NotShown };
MessageBoxOutcome ShowMessageBoxOrStop(const std::string& caption, const std::string& message);
void SetExitCode(int exitCode);

// core_signals.cpp: SIGTERM, SIGINT and SIGHUP end the program within 2 s whatever it
// is doing. The main loop closes the window when StopSignalled() (the graceful path);
// a guard thread ends the process at once with the standing exit code when that has
// not finished kStopGraceMs after the signal, or at a second signal. Installed by
// DXUTInit, once a process.
constexpr int kStopGraceMs = 1500;
void InstallStopSignals();
bool StopSignalled();
// What the guard exits with: SetExitCode keeps it current.
void NoteStandingExitCode(int code);
// The message box helper's process group while a box is up (0: none), ended with us.
void NoteMessageBoxGroup(pid_t group);

// core_window.cpp
bool EnsureVideo();
bool EnsureWindow();

// core_enum.cpp
const std::vector<DXUTEnumAdapterInfo>& Enumerate();
void InvalidateEnumeration();
const DXUTEnumAdapterInfo* FindAdapter(UINT ordinal);
const DXUTEnumDeviceInfo* FindDeviceInfo(UINT ordinal, D3DDEVTYPE type);
// Best combination for the wanted settings, keeping what the combination allows.
bool MatchSettings(const DXUTDeviceSettings& want, DXUTDeviceSettings* pOut);
DWORD DefaultBehaviorFlags(const D3DCAPS9& caps);

// core_device.cpp
// Applies settings: a reset when adapter, device type and behaviour flags are
// those of the live device, else a new device. Reports and records failures.
HRESULT ChangeDevice(const DXUTDeviceSettings& settings, bool reportFailures);
// Resets the live device to its own settings with the window's current size.
HRESULT ResetForWindowSize();
// Lost -> destroyed -> device released (report on references left); the window stays.
void TearDownDevice();
// Everything: the device, the window, the video system. Safe to call twice.
void TearDownAll();
// A second run in the same process (DXUTInit after DXUTMainLoop returned, as tests
// do): what the last run left goes, and the state starts over with the handlers kept.
void StartNewRun();

// core_loop.cpp
void CloseWindow();
void RenderFrame();

// core_first_frame.cpp: with SOFTSHADOW_REPORT_FIRST_FRAME set, the first Present
// writes "first-present monotonic=<seconds>" to stderr (start-up timing).
void ReportFirstPresent();

// core_stats.cpp
void ResetStats();
void UpdateFrameStats();
// The same at `nowSeconds` on any steady clock (the loop passes the real one).
void UpdateFrameStats(double nowSeconds);
void UpdateDeviceStats();

// core_viewer_keys.cpp: the viewer's keys the framework adds (Pause or P, F12, Home).
// True when the key was one of them (handled).
bool HandleViewerKey(UINT virtualKey);
// F12's picture of the frame just drawn, written before anything else is drawn on it.
void TakeRequestedSnapshot();
// The brief on-screen note of where the picture went (fitted to the window's width),
// and "Paused" while the scene's time is frozen, drawn last before Present.
void DrawViewerNotice(IDirect3DDevice9* device, float elapsed);

// core_reload_box.cpp: live reload of effects (fx_reload.h) in the framework.
// On unless -noreload, -quitafterframe or SOFTSHADOW_RELOAD=0; SOFTSHADOW_RELOAD=1
// turns it on even with -quitafterframe (for tests of steady frames).
bool LiveReloadWanted(const CommandLineOptions& options);
// The messages of effects that failed to reload, in a red framed box over the scene,
// drawn after the application's frame until the next good compile.
void DrawReloadProblems(IDirect3DDevice9* device, float elapsed);

// core_screenshot.cpp
// Writes `bytes` to `path` whole or not at all: a new temporary file beside it (never
// through a link), every call checked, then renamed over the target (or, without
// mayReplace, only where no file is). False with the reason (strerror text) otherwise.
bool WriteFileWhole(const std::string& path, const std::vector<unsigned char>& bytes, bool mayReplace,
                    std::string* pReason);
// The last rendered back buffer as a PNG file, written as above.
bool WriteScreenshotFile(const std::string& path, bool mayReplace, std::string* pReason);
// -screenshot: as above, replacing; a failure is reported and ends the run with exit 10.
bool WriteScreenshot(const std::string& path);

// icon_data.cpp: the program's icon, RGBA, rows top first.
struct IconImage {
    int size;
    const unsigned char* rgba;
};
const IconImage* ProgramIcons(int* pCount);

}  // namespace dxut_core
