// Device life: creation, reset, loss and teardown, with the handlers in their order.
#include <SDL2/SDL.h>

#include <cstdio>

#include "platform/dxut/core_internal.h"
#include "platform/dxut/gui_hooks.h"
#include "platform/dxut/window_sdl.h"
#include "platform/win/entry.h"

namespace dxut_core {
namespace {

// Creates, resets, replaces and tears down the Direct3D device, keeping the window, the stored
// settings and the handler calls in step. The DXUTCreateDevice functions and ResetForWindowSize
// each end in ChangeDevice, which resets the current device when adapter, type and behavior flags
// stay the same, and otherwise destroys it and creates another. All of it works on the one State
// that S() returns. The gui's handlers run before the application's on create and reset, and after
// them on loss and destruction.
void UpdateBackBufferDesc() {
    State& s = S();
    D3DSURFACE_DESC desc{};
    desc.Format = s.settings.pp.BackBufferFormat;
    desc.Type = D3DRTYPE_SURFACE;
    desc.Usage = D3DUSAGE_RENDERTARGET;
    desc.Pool = D3DPOOL_DEFAULT;
    desc.Width = s.settings.pp.BackBufferWidth;
    desc.Height = s.settings.pp.BackBufferHeight;
    IDirect3DSurface9* backBuffer = nullptr;
    if (SUCCEEDED(s.device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer)) && backBuffer) {
        backBuffer->GetDesc(&desc);
        backBuffer->Release();  // the framework keeps no reference of its own
    }
    s.backBufferDesc = desc;
}

// Puts the window on the adapter's display, and in the mode the settings ask for,
// before the device takes it.
void PrepareWindow(UINT adapter, const D3DPRESENT_PARAMETERS& pp) {
    State& s = S();
    SdlWindow* w = s.window;
    if (!w) return;
    // The adapter ordinal is used as an SDL display index. An ordinal with no such display leaves
    // the window where it is.
    if (static_cast<int>(adapter) != w->DisplayIndex() && static_cast<int>(adapter) < SDL_GetNumVideoDisplays()) {
        if (w->IsFullScreen()) w->SetFullScreen(false, 0, 0);
        SDL_SetWindowPosition(w->Sdl(), SDL_WINDOWPOS_CENTERED_DISPLAY(adapter), SDL_WINDOWPOS_CENTERED_DISPLAY(adapter));
    }
    if (pp.Windowed) {
        if (w->IsFullScreen()) w->SetFullScreen(false, 0, 0);
        w->SetClientSize(static_cast<int>(pp.BackBufferWidth), static_cast<int>(pp.BackBufferHeight));
        // Only the windowed branch records the size, so the last windowed size outlives a spell in
        // full screen.
        s.windowedWidth = static_cast<int>(pp.BackBufferWidth);
        s.windowedHeight = static_cast<int>(pp.BackBufferHeight);
        w->SetCursorClip(false);
        SDL_ShowCursor(SDL_ENABLE);
    } else {
        w->SetFullScreen(true, static_cast<int>(pp.BackBufferWidth), static_cast<int>(pp.BackBufferHeight));
        w->SetCursorClip(s.clipCursorWhenFullScreen);
        SDL_ShowCursor(s.showCursorWhenFullScreen ? SDL_ENABLE : SDL_DISABLE);
    }
}

// Runs the application's handler before the gui's, the reverse of ResetObjects. Clearing the flag
// stops ResetDevice from calling the lost handlers again when it retries a device that is still
// lost.
void CallLost() {
    State& s = S();
    if (s.handlers.deviceLost) s.handlers.deviceLost();
    dxut_gui::OnLostDevice();
    s.deviceObjectsReset = false;
}

// A missing media file takes precedence over the caller's message and exit code, since it names
// the cause more closely than the step that failed.
void ReportHandlerFailure(HRESULT hr, const char* message, int exitCode) {
    if (hr == DXUTERR_MEDIANOTFOUND) {
        ReportFailure(kMsgMediaNotFound, kExitMediaNotFound);
    } else {
        ReportFailure(message, exitCode);
    }
}

// The gui's and then the application's reset handler. A failure while resetting a
// device that already ran them calls the lost handlers at once.
HRESULT ResetObjects(bool existingDevice) {
    // The application's handler runs only if the gui's succeeded. Any failure ends with no device,
    // and the caller gets the handler's code back.
    State& s = S();
    HRESULT hr = dxut_gui::OnResetDevice(s.device, &s.backBufferDesc);
    if (SUCCEEDED(hr) && s.handlers.deviceReset) hr = s.handlers.deviceReset(s.device, &s.backBufferDesc);
    if (FAILED(hr)) {
        if (existingDevice) CallLost();
        ReportHandlerFailure(hr, kMsgResetFailed, kExitResetHandler);
        TearDownDevice();
        return hr;
    }
    // Set only after both handlers succeeded. The next ResetDevice reads it to decide whether
    // there is anything to give up first.
    s.deviceObjectsReset = true;
    s.deviceLost = false;
    ResetStats();
    return S_OK;
}

// A failure to make the device is reported with `message` and `exitCode` (when
// reportFailures): creating, or replacing a device that could not be reset.
HRESULT CreateNewDevice(const DXUTDeviceSettings& settings, bool reportFailures,
                        const char* message = kMsgCreatingDevice, int exitCode = kExitCreatingDevice) {
    State& s = S();
    // A copy, because CreateDevice may write the values it really used into the present
    // parameters. The copy is what s.settings then keeps.
    DXUTDeviceSettings st = settings;
    st.pp.hDeviceWindow = s.window;
    PrepareWindow(st.AdapterOrdinal, st.pp);
    IDirect3DDevice9* device = nullptr;
    HRESULT hr = s.d3d->CreateDevice(st.AdapterOrdinal, st.DeviceType, s.window, st.BehaviorFlags, &st.pp, &device);
    // A success code without a device also counts as a failure and is returned as E_FAIL, so
    // callers need only test the HRESULT.
    if (FAILED(hr) || !device) {
        std::fprintf(stderr, "CreateDevice hr=0x%08x\n", static_cast<unsigned>(hr));
        if (reportFailures) ReportFailure(message, exitCode);
        return FAILED(hr) ? hr : E_FAIL;
    }
    // The state is filled in before the handlers run: they are passed s.backBufferDesc, and
    // TearDownDevice needs s.device if one of them fails.
    s.device = device;
    s.settings = st;
    s.deviceLost = false;
    s.deviceObjectsReset = false;
    if (FAILED(device->GetDeviceCaps(&s.caps))) s.d3d->GetDeviceCaps(st.AdapterOrdinal, st.DeviceType, &s.caps);
    UpdateBackBufferDesc();
    UpdateDeviceStats();

    hr = dxut_gui::OnCreateDevice(device);
    if (SUCCEEDED(hr) && s.handlers.deviceCreated) hr = s.handlers.deviceCreated(device, &s.backBufferDesc);
    if (FAILED(hr)) {
        ReportHandlerFailure(hr, kMsgCreatedFailed, kExitCreatedHandler);
        TearDownDevice();
        return hr;
    }
    // False, because these objects were never reset on this device, so a failure has no earlier
    // reset to undo.
    return ResetObjects(false);
}

HRESULT ResetDevice(const DXUTDeviceSettings& settings, bool reportFailures) {
    State& s = S();
    DXUTDeviceSettings st = settings;
    st.pp.hDeviceWindow = s.window;
    // Direct3D 9 refuses to reset a device while resources in the default pool exist, so the
    // handlers must release them before Reset is called.
    if (s.deviceObjectsReset) CallLost();
    PrepareWindow(st.AdapterOrdinal, st.pp);
    // Reset gets its own copy, so if it fails the replacement device is still made from the
    // parameters that were asked for.
    D3DPRESENT_PARAMETERS pp = st.pp;
    const HRESULT hr = s.device->Reset(&pp);
    if (hr == D3DERR_DEVICELOST) {
        s.deviceLost = true;  // try again when the device can be reset
        return hr;
    }
    if (FAILED(hr)) {
        // A reset cannot mend this: a new device with the same settings.
        std::fprintf(stderr, "Reset hr=0x%08x; making a new device\n", static_cast<unsigned>(hr));
        TearDownDevice();
        // The teardown runs application handlers and can report a failure, so the quit request is
        // looked at again before a new device is made.
        if (s.quitRequested) return hr;
        return CreateNewDevice(st, reportFailures, kMsgResettingDevice, kExitResettingDevice);
    }
    st.pp = pp;
    s.settings = st;
    UpdateBackBufferDesc();
    return ResetObjects(true);
}

// These three are fixed when a device is created. The other settings travel in the present
// parameters, which Reset can change.
bool SameDevice(const DXUTDeviceSettings& a, const DXUTDeviceSettings& b) {
    return a.AdapterOrdinal == b.AdapterOrdinal && a.DeviceType == b.DeviceType && a.BehaviorFlags == b.BehaviorFlags;
}

// The settings of the first device: WinMain's values, then the command line over them.
bool InitialSettings(UINT adapterOrdinal, bool windowed, int width, int height, DXUTDeviceSettings* pOut) {
    const State& s = S();
    const CommandLineOptions& o = s.options;
    DXUTDeviceSettings want{};
    // Adapter 0 is a valid choice, so "not given" is -1 here, while for the sizes it is 0.
    want.AdapterOrdinal = o.adapter >= 0 ? static_cast<UINT>(o.adapter) : adapterOrdinal;
    if (o.windowed) windowed = true;
    if (o.fullscreen) windowed = false;
    if (o.width > 0) width = o.width;
    if (o.height > 0) height = o.height;
    // Only the missing side is filled in. Asking for 800 by 0 with a client area of 1024 by 768
    // gives 800 by 768.
    if (windowed && (width <= 0 || height <= 0) && s.window) {
        int cw = 0, ch = 0;
        s.window->GetClientSize(&cw, &ch);
        if (width <= 0) width = cw > 0 ? cw : 640;
        if (height <= 0) height = ch > 0 ? ch : 480;
    }
    // In full screen one missing side replaces both, so that the size is that of a real mode: 800
    // by 0 on a 1920 by 1080 desktop gives 1920 by 1080.
    if (!windowed && (width <= 0 || height <= 0)) {
        D3DDISPLAYMODE desktop{};
        s.d3d->GetAdapterDisplayMode(want.AdapterOrdinal, &desktop);
        width = static_cast<int>(desktop.Width);
        height = static_cast<int>(desktop.Height);
    }
    if (!FindAdapter(want.AdapterOrdinal)) {
        if (o.adapter >= 0) {
            char text[160];
            std::snprintf(text, sizeof(text), "adapter %d does not exist (this machine has %zu)", o.adapter,
                          Enumerate().size());
            ReportFailure(text, kExitBadCommandLine);
        } else {
            ReportFailure(kMsgNoCompatibleDevice, kExitNoCompatibleDevice);
        }
        return false;
    }
    // The formats and the interval are preferences. MatchSettings replaces those that the chosen
    // combination does not support.
    want.AdapterFormat = D3DFMT_X8R8G8B8;
    want.pp.BackBufferWidth = static_cast<UINT>(width);
    want.pp.BackBufferHeight = static_cast<UINT>(height);
    want.pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    want.pp.Windowed = windowed ? TRUE : FALSE;
    want.pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    want.pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;

    // Without a forced type HAL is tried, then REF. Either force option leaves a single try, so a
    // forced HAL never falls back to REF.
    const D3DDEVTYPE order[2] = {o.forceREF ? D3DDEVTYPE_REF : D3DDEVTYPE_HAL, D3DDEVTYPE_REF};
    const int tries = (o.forceREF || o.forceHAL) ? 1 : 2;
    for (int i = 0; i < tries; ++i) {
        const DXUTEnumDeviceInfo* info = FindDeviceInfo(want.AdapterOrdinal, order[i]);
        if (!info) continue;
        want.DeviceType = order[i];
        want.BehaviorFlags = DefaultBehaviorFlags(info->Caps);
        // A forced mode replaces the default flags altogether, but MatchSettings still turns
        // hardware processing into the default when the device cannot do it.
        if (o.forcePureHWVP) want.BehaviorFlags = D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE;
        if (o.forceHWVP) want.BehaviorFlags = D3DCREATE_HARDWARE_VERTEXPROCESSING;
        if (o.forceSWVP) want.BehaviorFlags = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
        if (MatchSettings(want, pOut)) return true;
    }
    ReportFailure(kMsgNoCompatibleDevice, kExitNoCompatibleDevice);
    return false;
}

}  // namespace

// Every change of device passes through here. Without a device TearDownDevice does nothing, so the
// first creation takes the same path as a replacement.
HRESULT ChangeDevice(const DXUTDeviceSettings& settings, bool reportFailures) {
    State& s = S();
    if (s.quitRequested) return E_ABORT;
    if (s.device && SameDevice(s.settings, settings)) return ResetDevice(settings, reportFailures);
    TearDownDevice();
    // Asked again because the teardown above calls application handlers and may report leaked
    // references.
    if (s.quitRequested) return E_ABORT;
    return CreateNewDevice(settings, reportFailures);
}

HRESULT ResetForWindowSize() {
    State& s = S();
    if (!s.device || !s.window || !s.settings.pp.Windowed || s.quitRequested) return S_OK;
    int w = 0, h = 0;
    s.window->GetClientSize(&w, &h);
    // A minimized window keeps its back buffer; nothing renders until it is restored.
    if (w <= 0 || h <= 0) return S_OK;
    // An unchanged size ends here. Otherwise each call would put the application through its lost
    // and reset handlers for nothing.
    if (static_cast<UINT>(w) == s.settings.pp.BackBufferWidth && static_cast<UINT>(h) == s.settings.pp.BackBufferHeight)
        return S_OK;
    // Only the size differs from the current settings, so ChangeDevice takes the reset path and
    // the device object is normally kept.
    DXUTDeviceSettings st = s.settings;
    st.pp.BackBufferWidth = static_cast<UINT>(w);
    st.pp.BackBufferHeight = static_cast<UINT>(h);
    const HRESULT hr = ChangeDevice(st, true);
    s.windowedWidth = w;
    s.windowedHeight = h;
    return hr;
}

// Does nothing without a device, so it can be called at any point. The lost and destroyed handlers
// run while s.device is still set, and the pointer is cleared before the final Release.
void TearDownDevice() {
    State& s = S();
    if (!s.device) return;
    CallLost();
    if (s.handlers.deviceDestroyed) s.handlers.deviceDestroyed();
    dxut_gui::OnDestroyDevice();
    IDirect3DDevice9* device = s.device;
    s.device = nullptr;
    s.deviceLost = false;
    // Release returns the references that remain. Anything above zero means that some object or
    // handler still holds the device.
    const ULONG left = device->Release();
    if (left > 0) ReportFailure(kMsgNonZeroRefCount, kExitNonZeroRefCount);
}

void StartNewRun() {
    State& s = S();
    // Must come before the state is overwritten, because it needs the old handlers, device and
    // window to release them.
    TearDownAll();
    // The handlers are carried over by hand, since assigning a new State puts every member back to
    // its default.
    const Handlers handlers = s.handlers;
    s = State();
    s.handlers = handlers;
    NoteStandingExitCode(kExitOk);
}

// Goes from the dependent to what it depends on: the device, the Direct3D object, the window, then
// SDL. The enumeration goes too, because it was made through the released object.
void TearDownAll() {
    State& s = S();
    TearDownDevice();
    if (s.d3d) {
        s.d3d->Release();
        s.d3d = nullptr;
    }
    s.enumerated = false;
    s.enumeration.clear();
    delete s.window;
    s.window = nullptr;
    if (s.videoUp) SDL_Quit();
    s.videoUp = false;
}

}  // namespace dxut_core

using dxut_core::S;

HRESULT DXUTCreateDevice(UINT AdapterOrdinal, bool bWindowed, int nSuggestedWidth, int nSuggestedHeight,
                         LPDXUTCALLBACKISDEVICEACCEPTABLE pCallbackIsDeviceAcceptable,
                         LPDXUTCALLBACKMODIFYDEVICESETTINGS pCallbackModifyDeviceSettings) {
    dxut_core::State& s = S();
    if (s.quitRequested) return E_ABORT;
    // Stored before anything is enumerated, because the enumeration asks isDeviceAcceptable about
    // each combination.
    s.handlers.isDeviceAcceptable = pCallbackIsDeviceAcceptable;
    s.handlers.modifyDeviceSettings = pCallbackModifyDeviceSettings;
    if (!dxut_core::EnsureWindow()) return E_FAIL;
    // An earlier list was filtered by the earlier callback, so it has to be built again.
    dxut_core::InvalidateEnumeration();
    if (!s.d3d && !(s.d3d = Direct3DCreate9(D3D_SDK_VERSION))) {
        dxut_core::ReportFailure(dxut_core::kMsgNoCompatibleDevice, dxut_core::kExitNoCompatibleDevice);
        return DXUTERR_NODIRECT3D;
    }
    DXUTDeviceSettings settings{};
    if (!dxut_core::InitialSettings(AdapterOrdinal, bWindowed, nSuggestedWidth, nSuggestedHeight, &settings))
        return DXUTERR_NOCOMPATIBLEDEVICES;
    // Once per run, before the first device and after the command line: the
    // application has the last word (it may replace forced vertex processing).
    if (!s.modifyCalled && s.handlers.modifyDeviceSettings) {
        s.modifyCalled = true;
        const DXUTEnumDeviceInfo* info =
            dxut_core::FindDeviceInfo(settings.AdapterOrdinal, settings.DeviceType);
        const D3DCAPS9 caps = info ? info->Caps : D3DCAPS9{};
        // What the callback writes goes to ChangeDevice without another MatchSettings, so its
        // values are used as they stand.
        s.handlers.modifyDeviceSettings(&settings, &caps);
    }
    // Set even when there was no callback, so one passed in a later call of the same run is not
    // called.
    s.modifyCalled = true;
    return dxut_core::ChangeDevice(settings, true);
}

HRESULT DXUTCreateDeviceFromSettings(DXUTDeviceSettings* pDeviceSettings, bool) {
    if (!pDeviceSettings) return E_INVALIDARG;
    dxut_core::State& s = S();
    if (!dxut_core::EnsureWindow()) return E_FAIL;
    if (!s.d3d && !(s.d3d = Direct3DCreate9(D3D_SDK_VERSION))) return DXUTERR_NODIRECT3D;
    DXUTDeviceSettings st{};
    // Unlike DXUTCreateDevice, this uses the handlers already stored and does not call
    // modifyDeviceSettings. Matching can still change formats, or move a full-screen size to a
    // real mode.
    if (!dxut_core::MatchSettings(*pDeviceSettings, &st)) return DXUTERR_NOCOMPATIBLEDEVICES;
    // Keep exactly what the caller chose where the combination allows it.
    st.BehaviorFlags = pDeviceSettings->BehaviorFlags;
    return dxut_core::ChangeDevice(st, true);
}
