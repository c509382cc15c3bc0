// The statistics texts: frame rate with the back buffer, and the device in use.
#include <SDL2/SDL.h>

#include <cstdio>
#include <cwchar>

#include "platform/dxut/core_internal.h"
#include "platform/win/entry.h"

namespace dxut_core {
namespace {

// Only the difference between two readings means anything, since the counter's starting point is
// arbitrary. Both values become double before the division, which keeps the fraction of a second.
double RealSeconds() {
    return static_cast<double>(SDL_GetPerformanceCounter()) / static_cast<double>(SDL_GetPerformanceFrequency());
}

// Uses the rate last stored in s.fps and measures nothing itself, so a call between two averages
// pairs the older rate with the current buffer size and formats.
void FormatFrameStats() {
    State& s = S();
    const D3DSURFACE_DESC& bb = s.backBufferDesc;
    constexpr size_t kCapacity = 160;
    wchar_t text[kCapacity];
    std::swprintf(text, kCapacity, L"%0.2f fps (%ux%u), %ls (%ls)", s.fps, bb.Width, bb.Height,
                  DXUTD3DFormatToString(bb.Format, false),
                  DXUTD3DFormatToString(s.settings.pp.AutoDepthStencilFormat, false));
    // Room for any text up front: the once-a-second renewal then allocates nothing.
    if (s.frameStats.capacity() < kCapacity) s.frameStats.reserve(kCapacity);
    s.frameStats.assign(text);
}

// The pure device test has to come before the plain hardware one, which would match the same
// flags. Flags with neither the hardware nor the mixed bit count as software.
const wchar_t* VertexProcessingName(DWORD flags) {
    if ((flags & D3DCREATE_HARDWARE_VERTEXPROCESSING) && (flags & D3DCREATE_PUREDEVICE)) return L"pure hw vp";
    if (flags & D3DCREATE_HARDWARE_VERTEXPROCESSING) return L"hw vp";
    if (flags & D3DCREATE_MIXED_VERTEXPROCESSING) return L"mixed vp";
    return L"sw vp";
}

}  // namespace

// The next UpdateFrameStats opens a new averaging interval. The text is rebuilt at once, still
// with the previous rate.
void ResetStats() {
    State& s = S();
    s.statsStarted = false;
    FormatFrameStats();
}

void UpdateFrameStats() { UpdateFrameStats(RealSeconds()); }

// Counts calls, one per frame, until at least a second has passed, then divides by the real span:
// 30 frames 0.034 s apart close an interval at 1.02 s and give 29.41 fps.
void UpdateFrameStats(double now) {
    State& s = S();
    // A pause (minimised, a message box, the window held by the window manager) is no
    // frame time: averaging starts anew after it.
    constexpr double kPauseSeconds = 0.5;
    // Must run before statsLastFrame is overwritten, as it measures the gap since the previous
    // call. If every gap exceeds 0.5 s, each call restarts the interval and the last rate stays.
    if (s.statsStarted && now - s.statsLastFrame > kPauseSeconds) s.statsStarted = false;
    s.statsLastFrame = now;
    if (!s.statsStarted) {
        s.statsStarted = true;
        s.statsLastTime = now;
        s.statsFrames = 0;
    }
    ++s.statsFrames;
    const double span = now - s.statsLastTime;
    if (span < 1.0) return;  // at most one new text a second
    s.fps = static_cast<float>(static_cast<double>(s.statsFrames) / span);
    // The frame that closes one interval marks the start of the next, so no time falls between
    // them.
    s.statsLastTime = now;
    s.statsFrames = 0;
    FormatFrameStats();
}

// Gives a text such as "HAL (hw vp): adapter description". Without a Direct3D object, or when the
// identifier query fails, it ends after the bracket.
void UpdateDeviceStats() {
    State& s = S();
    const DXUTDeviceSettings& st = s.settings;
    const wchar_t* type = st.DeviceType == D3DDEVTYPE_HAL   ? L"HAL"
                          : st.DeviceType == D3DDEVTYPE_REF ? L"REF"
                          : st.DeviceType == D3DDEVTYPE_SW  ? L"SW"
                                                            : L"NULLREF";
    D3DADAPTER_IDENTIFIER9 id{};
    std::wstring renderer;
    if (s.d3d && SUCCEEDED(s.d3d->GetAdapterIdentifier(st.AdapterOrdinal, 0, &id))) {
        // Guarantees a terminator inside the array before Widen reads it as a string.
        id.Description[sizeof(id.Description) - 1] = '\0';
        renderer = win::Widen(id.Description);
    }
    s.deviceStats = std::wstring(type) + L" (" + VertexProcessingName(st.BehaviorFlags) + L")";
    if (!renderer.empty()) s.deviceStats += L": " + renderer;
}

}  // namespace dxut_core

// Returns a pointer into a string literal, so it stays valid and must not be freed. Formats not
// listed come back as UNKNOWN.
LPCWSTR DXUTD3DFormatToString(D3DFORMAT format, bool bWithPrefix) {
    const wchar_t* name = L"D3DFMT_UNKNOWN";
    switch (format) {
        case D3DFMT_R8G8B8: name = L"D3DFMT_R8G8B8"; break;
        case D3DFMT_A8R8G8B8: name = L"D3DFMT_A8R8G8B8"; break;
        case D3DFMT_X8R8G8B8: name = L"D3DFMT_X8R8G8B8"; break;
        case D3DFMT_R5G6B5: name = L"D3DFMT_R5G6B5"; break;
        case D3DFMT_X1R5G5B5: name = L"D3DFMT_X1R5G5B5"; break;
        case D3DFMT_A1R5G5B5: name = L"D3DFMT_A1R5G5B5"; break;
        case D3DFMT_A2R10G10B10: name = L"D3DFMT_A2R10G10B10"; break;
        case D3DFMT_A8B8G8R8: name = L"D3DFMT_A8B8G8R8"; break;
        case D3DFMT_X8B8G8R8: name = L"D3DFMT_X8B8G8R8"; break;
        case D3DFMT_D16: name = L"D3DFMT_D16"; break;
        case D3DFMT_D32: name = L"D3DFMT_D32"; break;
        case D3DFMT_D24S8: name = L"D3DFMT_D24S8"; break;
        case D3DFMT_D24X8: name = L"D3DFMT_D24X8"; break;
        case D3DFMT_R32F: name = L"D3DFMT_R32F"; break;
        case D3DFMT_A16B16G16R16F: name = L"D3DFMT_A16B16G16R16F"; break;
        default: break;
    }
    // Skips seven characters, turning "D3DFMT_D24S8" into "D24S8"; any name added above must start
    // with the same prefix.
    return bWithPrefix ? name : name + 7;  // past "D3DFMT_"
}
