// Handler slots, DXUTInit, state queries and the teardown at program exit.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <unistd.h>

#include "platform/d3d9/gl_driver_env.h"
#include "platform/d3dx9/fx/fx_reload.h"
#include "platform/d3dx9/fx/fx_watchdog.h"
#include "platform/dxut/core_internal.h"
#include "platform/dxut/window_sdl.h"
#include "platform/win/entry.h"

namespace dxut_core {
namespace {

int g_exitCodeHandedOut = -1;

// The application's own options: they outlive the runs of a process, as the handlers do.
std::vector<AppOption>& AppOptions() {
    static std::vector<AppOption> options;
    return options;
}

// The application's own keys, as -help lists them; kept as the options are.
std::vector<AppKeyHelp>& AppKeys() {
    static std::vector<AppKeyHelp> keys;
    return keys;
}

std::wstring LowerName(LPCWSTR name) {
    std::wstring out(name ? name : L"");
    for (wchar_t& c : out) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return out;
}

// Runs after WinMain has returned and before the application's globals are
// destroyed (it is registered from inside WinMain, after they were constructed).
void TearDownAtExit() {
    TearDownAll();
    const int code = S().exitCode;
    // A failure found during teardown (a device left referenced) must still reach
    // the caller, though WinMain has already returned its code.
    if (code != kExitOk && code != g_exitCodeHandedOut) {
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(code);
    }
}

}  // namespace

// Exit handlers run in reverse order of registration, interleaved with the
// destruction of statics: registering again when the main loop ends puts the
// teardown before every static made during the run (the dialogs' shared
// resources among them) and before the application's globals. It is idempotent.
void RegisterExitTeardown() { std::atexit(TearDownAtExit); }

State& S() {
    static State* state = [] {
        State* s = new State();  // never deleted: the teardown may run from exit handlers
        RegisterExitTeardown();
        return s;
    }();
    return *state;
}

}  // namespace dxut_core

using dxut_core::S;

void DXUTSetCallbackDeviceCreated(LPDXUTCALLBACKDEVICECREATED p) { S().handlers.deviceCreated = p; }
void DXUTSetCallbackDeviceReset(LPDXUTCALLBACKDEVICERESET p) { S().handlers.deviceReset = p; }
void DXUTSetCallbackDeviceLost(LPDXUTCALLBACKDEVICELOST p) { S().handlers.deviceLost = p; }
void DXUTSetCallbackDeviceDestroyed(LPDXUTCALLBACKDEVICEDESTROYED p) { S().handlers.deviceDestroyed = p; }
void DXUTSetCallbackFrameMove(LPDXUTCALLBACKFRAMEMOVE p) { S().handlers.frameMove = p; }
void DXUTSetCallbackFrameRender(LPDXUTCALLBACKFRAMERENDER p) { S().handlers.frameRender = p; }
void DXUTSetCallbackKeyboard(LPDXUTCALLBACKKEYBOARD p) { S().handlers.keyboard = p; }
void DXUTSetCallbackMouse(LPDXUTCALLBACKMOUSE p, bool bIncludeMouseMove) {
    S().handlers.mouse = p;
    S().handlers.mouseIncludesMove = bIncludeMouseMove;
}
void DXUTSetCallbackMsgProc(LPDXUTCALLBACKMSGPROC p) { S().handlers.msgProc = p; }

void DXUTSetCursorSettings(bool bShowCursorWhenFullScreen, bool bClipCursorWhenFullScreen) {
    S().showCursorWhenFullScreen = bShowCursorWhenFullScreen;
    S().clipCursorWhenFullScreen = bClipCursorWhenFullScreen;
}

void DXUTAddAppOption(LPCWSTR strName, const char* strUsage, const char* strHelp) {
    const std::wstring name = dxut_core::LowerName(strName);
    for (const dxut_core::AppOption& option : dxut_core::AppOptions())
        if (option.name == name) return;
    dxut_core::AppOptions().push_back({name, strUsage ? strUsage : "", strHelp ? strHelp : ""});
}

void DXUTAddAppKeyHelp(const char* strKeys, const char* strHelp) {
    const std::string keys = strKeys ? strKeys : "";
    for (const dxut_core::AppKeyHelp& line : dxut_core::AppKeys())
        if (line.keys == keys) return;
    dxut_core::AppKeys().push_back({keys, strHelp ? strHelp : ""});
}

LPCWSTR DXUTGetAppOption(LPCWSTR strName) {
    const std::wstring* value = dxut_core::AppOptionValue(S().options, dxut_core::LowerName(strName));
    return value ? value->c_str() : nullptr;
}

HRESULT DXUTInit(bool bParseCommandLine, bool bHandleDefaultHotkeys, bool bShowMsgBoxOnError) {
    // A file-size limit (ulimit -f) makes a write fail with EFBIG, an error of that one
    // file, instead of ending the program: for the whole run, threads included.
    std::signal(SIGXFSZ, SIG_IGN);
    // Before any thread or GL library: the driver reads the environment once.
    d3d9gl::PrepareGlDriver();
    if (S().runEnded) dxut_core::StartNewRun();
    dxut_core::State& s = S();
    s.initCalled = true;
    dxut_core::InstallStopSignals();
    s.handleHotkeys = bHandleDefaultHotkeys;
    s.showMsgBoxes = bShowMsgBoxOnError;
    // A GL compile that never returns fails device-object creation, as the handler would.
    fx::SetGlWatchExit(dxut_core::kMsgCreatedFailed, dxut_core::kExitCreatedHandler);
    fx::SetLiveReload(dxut_core::LiveReloadWanted(s.options));
    if (!bParseCommandLine) return S_OK;
    std::string error;
    if (!dxut_core::ParseCommandLine(win::CommandLineArgs(), &s.options, &error, dxut_core::AppOptions())) {
        s.showMsgBoxes = false;  // a bad command line is the caller's typo: standard error is enough
        dxut_core::ReportFailure(error.c_str(), dxut_core::kExitBadCommandLine);
        return E_INVALIDARG;
    }
    fx::SetLiveReload(dxut_core::LiveReloadWanted(s.options));
    if (s.options.help || s.options.version) {
        const std::string& path = win::ProgramPath();
        const size_t slash = path.rfind('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        const std::string text =
            s.options.help ? dxut_core::CommandLineHelp(name, dxut_core::AppOptions(), dxut_core::AppKeys()) : dxut_core::VersionText(name);
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
        s.quitRequested = true;  // exit code stays 0
    }
    return S_OK;
}

void DXUTShutdown(int nExitCode) {
    dxut_core::SetExitCode(nExitCode);
    S().quitRequested = true;
}

int DXUTGetExitCode() {
    dxut_core::g_exitCodeHandedOut = S().exitCode;
    return S().exitCode;
}

IDirect3D9* DXUTGetD3DObject() { return S().d3d; }
IDirect3DDevice9* DXUTGetD3DDevice() { return S().device; }
DXUTDeviceSettings DXUTGetDeviceSettings() { return S().settings; }
const D3DSURFACE_DESC* DXUTGetBackBufferSurfaceDesc() { return &S().backBufferDesc; }
const D3DCAPS9* DXUTGetDeviceCaps() { return &S().caps; }
HWND DXUTGetHWND() { return S().window; }
bool DXUTIsWindowed() { return S().device ? S().settings.pp.Windowed != FALSE : true; }
double DXUTGetTime() { return S().time; }
float DXUTGetElapsedTime() { return S().elapsed; }
float DXUTGetFPS() { return S().fps; }
LPCWSTR DXUTGetWindowTitle() { return S().title.c_str(); }
LPCWSTR DXUTGetFrameStats() { return S().frameStats.c_str(); }
LPCWSTR DXUTGetDeviceStats() { return S().deviceStats.c_str(); }
const std::vector<DXUTEnumAdapterInfo>& DXUTGetEnumeration() { return dxut_core::Enumerate(); }
