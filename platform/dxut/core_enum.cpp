// Device enumeration and the choice of device settings.
#include <algorithm>
#include <cstdio>

#include "platform/dxut/core_internal.h"
#include "platform/win/entry.h"

namespace dxut_core {
namespace {

// Finds out what each adapter can do and fits requested device settings to it. Enumerate builds
// the list in State once and returns it until InvalidateEnumeration asks for a new one. It keeps
// only combinations that pass Direct3D's checks and then the application's own. FindAdapter and
// FindDeviceInfo return pointers into that list, so they must not be held across a rebuild.
// MatchSettings uses them to pick the best combination and replace what it cannot support.
const D3DFORMAT kAdapterFormats[] = {D3DFMT_X8R8G8B8};
const D3DFORMAT kBackBufferFormats[] = {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8};
// In order of preference: the first that a combination supports is its default.
const D3DFORMAT kDepthStencilFormats[] = {D3DFMT_D24S8, D3DFMT_D24X8, D3DFMT_D16, D3DFMT_D32};
const D3DDEVTYPE kDeviceTypes[] = {D3DDEVTYPE_HAL, D3DDEVTYPE_REF};

// Creates the Direct3D object on first need and leaves it in State, where TearDownAll releases it.
bool EnsureD3D() {
    State& s = S();
    if (!s.d3d) s.d3d = Direct3DCreate9(D3D_SDK_VERSION);
    return s.d3d != nullptr;
}

// A mode whose query fails is left out, so the list can be shorter than the count.
std::vector<D3DDISPLAYMODE> DisplayModes(IDirect3D9* d3d, UINT adapter, D3DFORMAT format) {
    std::vector<D3DDISPLAYMODE> modes;
    const UINT count = d3d->GetAdapterModeCount(adapter, format);
    for (UINT m = 0; m < count; ++m) {
        D3DDISPLAYMODE mode{};
        if (SUCCEEDED(d3d->EnumAdapterModes(adapter, format, m, &mode))) modes.push_back(mode);
    }
    return modes;
}

// A format must be usable as a depth surface and also work with this back buffer. The order of
// preference is kept, so the front entry is the default.
std::vector<D3DFORMAT> DepthStencilFormats(IDirect3D9* d3d, UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                           D3DFORMAT backBufferFormat) {
    std::vector<D3DFORMAT> formats;
    for (const D3DFORMAT ds : kDepthStencilFormats) {
        if (FAILED(d3d->CheckDeviceFormat(adapter, type, adapterFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, ds)))
            continue;
        if (FAILED(d3d->CheckDepthStencilMatch(adapter, type, adapterFormat, backBufferFormat, ds))) continue;
        formats.push_back(ds);
    }
    return formats;
}

// The default interval is added unconditionally, so the list is never empty and MatchSettings can
// take its front. Caps that offer only ONE give DEFAULT, ONE; caps of 0 in full screen give
// IMMEDIATE, DEFAULT, ONE.
std::vector<UINT> PresentIntervals(const D3DCAPS9& caps, bool windowed) {
    std::vector<UINT> intervals;
    // Immediate first: a demonstration measures its frame rate, and tests want no waits.
    if (caps.PresentationIntervals == 0 || (caps.PresentationIntervals & D3DPRESENT_INTERVAL_IMMEDIATE))
        intervals.push_back(D3DPRESENT_INTERVAL_IMMEDIATE);
    intervals.push_back(D3DPRESENT_INTERVAL_DEFAULT);
    if (!windowed || (caps.PresentationIntervals & D3DPRESENT_INTERVAL_ONE))
        intervals.push_back(D3DPRESENT_INTERVAL_ONE);
    return intervals;
}

DXUTEnumDeviceInfo EnumerateDevice(IDirect3D9* d3d, UINT adapter, D3DDEVTYPE type, const D3DCAPS9& caps,
                                   bool haveModes) {
    DXUTEnumDeviceInfo info{adapter, type, caps, {}};
    for (const D3DFORMAT adapterFormat : kAdapterFormats) {
        for (const D3DFORMAT backBufferFormat : kBackBufferFormats) {
            for (const bool windowed : {true, false}) {
                // Full screen needs a display mode to switch to, so an adapter without any offers
                // windowed combinations only.
                if (!windowed && !haveModes) continue;
                if (FAILED(d3d->CheckDeviceType(adapter, type, adapterFormat, backBufferFormat, windowed))) continue;
                DXUTEnumDeviceSettingsCombo combo{adapter, type, adapterFormat, backBufferFormat, windowed, {}, {}};
                combo.depthStencilFormats = DepthStencilFormats(d3d, adapter, type, adapterFormat, backBufferFormat);
                // MatchSettings always turns on the automatic depth buffer and may take the front
                // format, so a combination without one is of no use.
                if (combo.depthStencilFormats.empty()) continue;
                combo.presentIntervals = PresentIntervals(caps, windowed);
                // The application's test comes after the framework's own.
                D3DCAPS9 capsCopy = caps;
                // The callback is given a copy of the caps, so anything it writes there does not
                // reach the next combination.
                const auto accept = S().handlers.isDeviceAcceptable;
                if (accept && !accept(&capsCopy, adapterFormat, backBufferFormat, windowed)) continue;
                info.settingsCombos.push_back(combo);
            }
        }
    }
    return info;
}

// Distinct descriptions, so the settings dialog can tell equal adapters apart.
void MakeDescriptionsUnique(std::vector<DXUTEnumAdapterInfo>* adapters) {
    for (size_t i = 0; i < adapters->size(); ++i) {
        DXUTEnumAdapterInfo& a = (*adapters)[i];
        a.szUniqueDescription = win::Widen(a.AdapterIdentifier.Description);
        // Compares the raw descriptions, not the finished ones, so every equal adapter gets a
        // suffix, the first included: two cards named "X" become "X (#0)" and "X (#1)". The break
        // keeps it to one suffix when three or more are equal.
        for (size_t j = 0; j < adapters->size(); ++j) {
            if (j != i && std::string((*adapters)[j].AdapterIdentifier.Description) == a.AdapterIdentifier.Description) {
                a.szUniqueDescription += L" (#" + std::to_wstring(a.AdapterOrdinal) + L")";
                break;
            }
        }
    }
}

// The weights make the adapter format outweigh the other two together, 4 against 3. If A8R8G8B8 is
// wanted it scores 4+2=6 against 4+1=5 for X8R8G8B8; if neither is wanted, X8R8G8B8 wins by its
// single point.
int ComboScore(const DXUTEnumDeviceSettingsCombo& c, const DXUTDeviceSettings& want) {
    int score = 0;
    if (c.AdapterFormat == want.AdapterFormat) score += 4;
    if (c.BackBufferFormat == want.pp.BackBufferFormat) score += 2;
    if (c.BackBufferFormat == D3DFMT_X8R8G8B8) score += 1;
    return score;
}

}  // namespace

const std::vector<DXUTEnumAdapterInfo>& Enumerate() {
    State& s = S();
    // When Direct3D cannot be created, the flag stays unset, so the next call tries again.
    if (s.enumerated || !EnsureD3D()) return s.enumeration;
    IDirect3D9* d3d = s.d3d;
    s.enumeration.clear();
    const UINT adapters = d3d->GetAdapterCount();
    for (UINT a = 0; a < adapters; ++a) {
        DXUTEnumAdapterInfo info{};
        info.AdapterOrdinal = a;
        // Skipped adapters make list positions differ from ordinals, which is why lookups compare
        // AdapterOrdinal and do not index.
        if (FAILED(d3d->GetAdapterIdentifier(a, 0, &info.AdapterIdentifier))) continue;
        for (const D3DFORMAT f : kAdapterFormats) {
            const std::vector<D3DDISPLAYMODE> modes = DisplayModes(d3d, a, f);
            info.displayModes.insert(info.displayModes.end(), modes.begin(), modes.end());
        }
        for (const D3DDEVTYPE type : kDeviceTypes) {
            D3DCAPS9 caps{};
            if (FAILED(d3d->GetDeviceCaps(a, type, &caps))) continue;
            DXUTEnumDeviceInfo device = EnumerateDevice(d3d, a, type, caps, !info.displayModes.empty());
            // Devices without a usable combination are dropped, and below so are adapters without
            // a device. An adapter found in the list therefore has at least one device to try.
            if (!device.settingsCombos.empty()) info.deviceInfos.push_back(std::move(device));
        }
        if (!info.deviceInfos.empty()) s.enumeration.push_back(std::move(info));
    }
    // Has to wait until the list is complete, since each name is compared with all the others.
    MakeDescriptionsUnique(&s.enumeration);
    s.enumerated = true;
    return s.enumeration;
}

// Only marks the list as old. Its entries stay until the next Enumerate clears and refills them.
void InvalidateEnumeration() { S().enumerated = false; }

const DXUTEnumAdapterInfo* FindAdapter(UINT ordinal) {
    for (const DXUTEnumAdapterInfo& a : Enumerate())
        if (a.AdapterOrdinal == ordinal) return &a;
    return nullptr;
}

// Null means either that the adapter is not listed or that it has no usable device of this type.
const DXUTEnumDeviceInfo* FindDeviceInfo(UINT ordinal, D3DDEVTYPE type) {
    const DXUTEnumAdapterInfo* adapter = FindAdapter(ordinal);
    if (!adapter) return nullptr;
    for (const DXUTEnumDeviceInfo& d : adapter->deviceInfos)
        if (d.DeviceType == type) return &d;
    return nullptr;
}

DWORD DefaultBehaviorFlags(const D3DCAPS9& caps) {
    return (caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) ? D3DCREATE_HARDWARE_VERTEXPROCESSING
                                                           : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
}

// Returns false, with *pOut untouched, when the adapter, the device type or the windowed state has
// no combination. Other mismatches are settled by substitution.
bool MatchSettings(const DXUTDeviceSettings& want, DXUTDeviceSettings* pOut) {
    const DXUTEnumAdapterInfo* adapter = FindAdapter(want.AdapterOrdinal);
    const DXUTEnumDeviceInfo* device = FindDeviceInfo(want.AdapterOrdinal, want.DeviceType);
    if (!adapter || !device) return false;
    const bool windowed = want.pp.Windowed != FALSE;
    const DXUTEnumDeviceSettingsCombo* best = nullptr;
    for (const DXUTEnumDeviceSettingsCombo& c : device->settingsCombos) {
        if ((c.Windowed != FALSE) != windowed) continue;
        // Only a strictly higher score replaces the best so far, so on a tie the combination
        // enumerated first stays.
        if (!best || ComboScore(c, want) > ComboScore(*best, want)) best = &c;
    }
    if (!best) return false;

    // Starts from the request, so fields not set below pass through unchanged.
    DXUTDeviceSettings out = want;
    out.AdapterFormat = best->AdapterFormat;
    out.pp.BackBufferFormat = best->BackBufferFormat;
    out.pp.BackBufferCount = 1;
    out.pp.MultiSampleType = D3DMULTISAMPLE_NONE;
    out.pp.MultiSampleQuality = 0;
    out.pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    out.pp.EnableAutoDepthStencil = TRUE;
    const auto& ds = best->depthStencilFormats;
    // The wanted depth format is kept if the combination lists it; otherwise the front one, the
    // most preferred, is taken. The interval is handled in the same way.
    if (std::find(ds.begin(), ds.end(), want.pp.AutoDepthStencilFormat) == ds.end())
        out.pp.AutoDepthStencilFormat = ds.front();
    const auto& pi = best->presentIntervals;
    if (std::find(pi.begin(), pi.end(), want.pp.PresentationInterval) == pi.end())
        out.pp.PresentationInterval = pi.front();

    const bool hw = (want.BehaviorFlags & (D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MIXED_VERTEXPROCESSING)) != 0;
    const bool sw = (want.BehaviorFlags & D3DCREATE_SOFTWARE_VERTEXPROCESSING) != 0;
    // Asking for hardware processing on a device without it gives the software default. The other
    // flags are dropped with it, except FPU_PRESERVE, which does not depend on the kind of vertex
    // processing.
    if ((!hw && !sw) || (hw && !(device->Caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT)))
        out.BehaviorFlags = DefaultBehaviorFlags(device->Caps) | (want.BehaviorFlags & D3DCREATE_FPU_PRESERVE);
    // Here hardware processing may stay, and only the pure flag is removed.
    if ((out.BehaviorFlags & D3DCREATE_PUREDEVICE) && !(device->Caps.DevCaps & D3DDEVCAPS_PUREDEVICE))
        out.BehaviorFlags &= ~static_cast<DWORD>(D3DCREATE_PUREDEVICE);

    if (windowed) {
        // Direct3D 9 requires a refresh rate of zero for a windowed device.
        out.pp.FullScreen_RefreshRateInHz = 0;
    } else if (!adapter->displayModes.empty()) {
        // Full screen needs a mode the display has: the closest in size.
        const D3DDISPLAYMODE* mode = &adapter->displayModes.front();
        // Squared distance in signed numbers, since unsigned sides would wrap when the mode is
        // smaller. For 1000 by 700, the mode 1024 by 768 is 576+4624=5200 away and 800 by 600 is
        // 50000, so the first is taken.
        auto distance = [&](const D3DDISPLAYMODE& m) {
            const long dw = static_cast<long>(m.Width) - static_cast<long>(want.pp.BackBufferWidth);
            const long dh = static_cast<long>(m.Height) - static_cast<long>(want.pp.BackBufferHeight);
            return dw * dw + dh * dh;
        };
        // Among modes of equal distance one with the wanted refresh rate wins. If none has it, the
        // first listed stays.
        for (const D3DDISPLAYMODE& m : adapter->displayModes)
            if (distance(m) < distance(*mode) ||
                (distance(m) == distance(*mode) && m.RefreshRate == want.pp.FullScreen_RefreshRateInHz))
                mode = &m;
        // The back buffer takes the size of the mode, so a full-screen result can differ from the
        // size requested.
        out.pp.BackBufferWidth = mode->Width;
        out.pp.BackBufferHeight = mode->Height;
        out.pp.FullScreen_RefreshRateInHz = mode->RefreshRate;
    }
    *pOut = out;
    return true;
}

}  // namespace dxut_core
