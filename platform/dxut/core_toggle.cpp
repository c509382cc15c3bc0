// Full-screen and reference-device toggles: try the new settings, go back on failure.
#include "platform/dxut/core_internal.h"
#include "platform/dxut/window_sdl.h"

namespace dxut_core {
namespace {

// Applies `next`; on a failure that left the run going, goes back to `previous`,
// and when that fails too, ends the run.
HRESULT ApplyOrUndo(const DXUTDeviceSettings& next, const DXUTDeviceSettings& previous) {
    State& s = S();
    const HRESULT hr = ChangeDevice(next, false);
    if (SUCCEEDED(hr) || s.quitRequested) return hr;
    if (FAILED(ChangeDevice(previous, false)) && !s.quitRequested)
        ReportFailure(kMsgCreatingDevice, kExitToggle);
    return hr;
}

}  // namespace
}  // namespace dxut_core

using dxut_core::S;

HRESULT DXUTToggleFullScreen() {
    dxut_core::State& s = S();
    if (!s.device || s.quitRequested) return E_FAIL;
    const DXUTDeviceSettings previous = s.settings;
    DXUTDeviceSettings want = previous;
    want.pp.Windowed = previous.pp.Windowed ? FALSE : TRUE;
    if (!want.pp.Windowed) {
        // Full screen at the desktop's mode; remember the window to go back to.
        s.windowedWidth = static_cast<int>(previous.pp.BackBufferWidth);
        s.windowedHeight = static_cast<int>(previous.pp.BackBufferHeight);
        D3DDISPLAYMODE desktop{};
        if (FAILED(s.d3d->GetAdapterDisplayMode(previous.AdapterOrdinal, &desktop))) return E_FAIL;
        want.pp.BackBufferWidth = desktop.Width;
        want.pp.BackBufferHeight = desktop.Height;
        want.pp.FullScreen_RefreshRateInHz = desktop.RefreshRate;
    } else {
        want.pp.BackBufferWidth = static_cast<UINT>(s.windowedWidth > 0 ? s.windowedWidth : 640);
        want.pp.BackBufferHeight = static_cast<UINT>(s.windowedHeight > 0 ? s.windowedHeight : 480);
    }
    DXUTDeviceSettings next{};
    if (!dxut_core::MatchSettings(want, &next)) return DXUTERR_NOCOMPATIBLEDEVICES;
    next.BehaviorFlags = previous.BehaviorFlags;  // same device: a reset, not a new one
    return dxut_core::ApplyOrUndo(next, previous);
}

HRESULT DXUTToggleREF() {
    dxut_core::State& s = S();
    if (!s.device || s.quitRequested) return E_FAIL;
    const DXUTDeviceSettings previous = s.settings;
    DXUTDeviceSettings want = previous;
    want.DeviceType = previous.DeviceType == D3DDEVTYPE_HAL ? D3DDEVTYPE_REF : D3DDEVTYPE_HAL;
    // The new device keeps the window as it is now. A resize the window has had but
    // whose message is still queued is not in the settings yet, and making the window
    // the settings' size would undo it.
    int w = 0, h = 0;
    if (want.pp.Windowed && s.window) s.window->GetClientSize(&w, &h);
    if (w > 0 && h > 0) {
        want.pp.BackBufferWidth = static_cast<UINT>(w);
        want.pp.BackBufferHeight = static_cast<UINT>(h);
    }
    DXUTDeviceSettings next{};
    if (!dxut_core::MatchSettings(want, &next)) return DXUTERR_NOCOMPATIBLEDEVICES;
    return dxut_core::ApplyOrUndo(next, previous);
}
