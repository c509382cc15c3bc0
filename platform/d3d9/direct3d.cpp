// IDirect3D9: adapters (one per display), formats, caps and device creation.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/d3d9/device_impl.h"
#include "platform/d3d9/egl_context.h"
#include "platform/d3d9/gl_driver_env.h"
#include "platform/win/window_host.h"

namespace d3d9impl {

namespace {

// GL renderer names seen by devices, for the adapter identifier.
std::string& RendererName(D3DDEVTYPE type) {
    // Both strings live for the whole process, so a name stored here outlasts the device that
    // reported it. Any type other than REF shares the HAL string.
    static std::string hal, ref;
    return type == D3DDEVTYPE_REF ? ref : hal;
}

// D3DFMT_UNKNOWN yields false, which is why CreateDevice tests for it separately before calling
// this.
bool IsBackBufferFormat(D3DFORMAT f) { return f == D3DFMT_X8R8G8B8 || f == D3DFMT_A8R8G8B8; }

}  // namespace

void FillCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* c) {
    // Clearing first makes every cap not set below read as unsupported. Arguments are not checked
    // here; GetDeviceCaps does that before calling.
    std::memset(c, 0, sizeof *c);
    c->DeviceType = type;
    c->AdapterOrdinal = adapter;
    c->PresentationIntervals = D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_IMMEDIATE;
    c->DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_PUREDEVICE | D3DDEVCAPS_HWRASTERIZATION;
    // What the device applies; each state it cannot apply is either refused or has
    // no effect here, and the caps claim none of it (state_table.h).
    c->PrimitiveMiscCaps = D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW |
                           D3DPMISCCAPS_CULLCCW | D3DPMISCCAPS_BLENDOP | D3DPMISCCAPS_SEPARATEALPHABLEND;
    c->RasterCaps = D3DPRASTERCAPS_DITHER | D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_MIPMAPLODBIAS |
                    D3DPRASTERCAPS_ANISOTROPY | D3DPRASTERCAPS_SCISSORTEST | D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS |
                    D3DPRASTERCAPS_DEPTHBIAS;
    c->ShadeCaps = D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_ALPHAGOURAUDBLEND;
    c->TextureCaps = D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_MIPMAP;
    c->ZCmpCaps = 0xFF;
    c->SrcBlendCaps = c->DestBlendCaps = 0x3FFF;
    c->TextureFilterCaps = 0x03030700;
    c->MaxTextureWidth = c->MaxTextureHeight = 8192;
    c->MaxSimultaneousTextures = 8;
    c->MaxStreams = 16;
    // The macro packs the version under a shader-type tag: vertex shader 3.0 becomes 0xFFFE0300,
    // and pixel shader 3.0 below becomes 0xFFFF0300.
    c->VertexShaderVersion = D3DVS_VERSION(3, 0);
    c->MaxVertexShaderConst = 256;
    c->PixelShaderVersion = D3DPS_VERSION(3, 0);
    c->NumSimultaneousRTs = 1;
    c->MaxPrimitiveCount = 0xFFFFFF;
    c->MaxVertexIndex = 0xFFFFFF;
}

ULONG Direct3D::Release() {
    if (refs_ == 0) return 0;
    // The count is copied to a local because members cannot be read after delete this.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

// The index is unsigned, so one upper bound is enough: with two displays 0 and 1 pass, and with
// none every index fails.
bool Direct3D::ValidAdapter(UINT adapter) const { return adapter < win::Displays().size(); }

UINT Direct3D::GetAdapterCount() { return static_cast<UINT>(win::Displays().size()); }

// A later name replaces the earlier one. A non-empty HAL name stored here makes
// GetAdapterIdentifier skip both of its own lookups; an empty one counts as not known yet.
void Direct3D::NoteRenderer(D3DDEVTYPE type, const std::string& name) { RendererName(type) = name; }

// The description comes from the first source that answers: the stored HAL name, the current GLX
// context, the one-time probe, then a fixed text. It is the same for every adapter; only
// DeviceName depends on the index.
HRESULT Direct3D::GetAdapterIdentifier(UINT Adapter, DWORD, D3DADAPTER_IDENTIFIER9* p) {
    if (!p || !ValidAdapter(Adapter)) return D3DERR_INVALIDCALL;
    std::memset(p, 0, sizeof *p);
    std::string name = RendererName(D3DDEVTYPE_HAL);
    // The framework's window context, when current, is HAL's own: asking it keeps a
    // HAL run on one GL screen (an EGL display stays up for the process).
    if (name.empty()) name = RendererName(D3DDEVTYPE_HAL) = d3d9gl::EglContext::CurrentGlxRenderer();
    if (name.empty()) {
        // No device yet: ask a short-lived off-screen context what GL we have.
        static std::once_flag probed;
        // Kept apart from RendererName, so a probed name never blocks the real one: later calls
        // still look for a stored or GLX name first.
        static std::string probedName;
        // The probe runs once per process, even if it finds nothing, so repeated calls do not keep
        // creating contexts. Other threads arriving meanwhile wait for its result.
        std::call_once(probed, [] {
            std::string error;
            std::unique_ptr<d3d9gl::EglContext> c = d3d9gl::EglContext::Create(false, &error);
            // Create returns with its context already current, so glGetString can be called at
            // once. The text is copied because the context is destroyed just below.
            if (c)
                if (const GLubyte* r = glGetString(GL_RENDERER)) probedName = reinterpret_cast<const char*>(r);
            // The destructor unbinds the context before destroying it. ReleaseCurrent then matters
            // when Create failed and an earlier EGL context is still bound: either way the thread
            // ends with none.
            c.reset();
            d3d9gl::EglContext::ReleaseCurrent();
        });
        name = probedName.empty() ? "OpenGL 4.5 device" : probedName;
        ForgetCurrentDevice();
    }
    std::snprintf(p->Driver, sizeof p->Driver, "OpenGL");
    std::snprintf(p->Description, sizeof p->Description, "%s", name.c_str());
    // DeviceName counts from one: adapter 0 becomes \\.\DISPLAY1.
    std::snprintf(p->DeviceName, sizeof p->DeviceName, "\\\\.\\DISPLAY%u", Adapter + 1);
    return D3D_OK;
}

UINT Direct3D::GetAdapterModeCount(UINT Adapter, D3DFORMAT Format) {
    // Modes are listed under X8R8G8B8 alone; A8R8G8B8, though accepted as a back buffer format,
    // gives zero here.
    if (!ValidAdapter(Adapter) || Format != D3DFMT_X8R8G8B8) return 0;
    return static_cast<UINT>(win::Displays()[Adapter].modes.size());
}

HRESULT Direct3D::EnumAdapterModes(UINT Adapter, D3DFORMAT Format, UINT Mode, D3DDISPLAYMODE* p) {
    if (!p || !ValidAdapter(Adapter) || Format != D3DFMT_X8R8G8B8) return D3DERR_INVALIDCALL;
    const std::vector<win::DisplayMode>& modes = win::Displays()[Adapter].modes;
    // With five modes, indices 0 to 4 succeed and 5 fails, which ends a caller's loop that runs
    // until an error.
    if (Mode >= modes.size()) return D3DERR_INVALIDCALL;
    *p = {static_cast<UINT>(modes[Mode].width), static_cast<UINT>(modes[Mode].height),
          static_cast<UINT>(modes[Mode].refreshHz), D3DFMT_X8R8G8B8};
    return D3D_OK;
}

HRESULT Direct3D::GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* p) {
    if (!p || !ValidAdapter(Adapter)) return D3DERR_INVALIDCALL;
    const win::DisplayMode& m = win::Displays()[Adapter].current;
    *p = {static_cast<UINT>(m.width), static_cast<UINT>(m.height), static_cast<UINT>(m.refreshHz), D3DFMT_X8R8G8B8};
    return D3D_OK;
}

HRESULT Direct3D::CheckDeviceType(UINT Adapter, D3DDEVTYPE DevType, D3DFORMAT AdapterFormat,
                                  D3DFORMAT BackBufferFormat, BOOL) {
    if (!ValidAdapter(Adapter) || !ValidType(DevType)) return D3DERR_INVALIDCALL;
    if (AdapterFormat != D3DFMT_X8R8G8B8 || !IsBackBufferFormat(BackBufferFormat)) return D3DERR_NOTAVAILABLE;
    return D3D_OK;
}

HRESULT Direct3D::CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, DWORD Usage,
                                    D3DRESOURCETYPE RType, D3DFORMAT CheckFormat) {
    if (!ValidAdapter(Adapter) || !ValidType(DeviceType)) return D3DERR_INVALIDCALL;
    if (AdapterFormat != D3DFMT_X8R8G8B8) return D3DERR_NOTAVAILABLE;
    const d3d9gl::FormatInfo f = d3d9gl::TranslateFormat(CheckFormat);
    // A zero internalFormat means there is no GL equivalent, so no usage can make the format
    // available.
    if (!f.internalFormat) return D3DERR_NOTAVAILABLE;
    if (RType != D3DRTYPE_TEXTURE && RType != D3DRTYPE_SURFACE) return D3DERR_NOTAVAILABLE;
    // Together with the next check this ties depth formats and depth usage to each other: a colour
    // format with depth usage stops here, a depth format without it stops there.
    if ((Usage & D3DUSAGE_DEPTHSTENCIL) && !f.depth) return D3DERR_NOTAVAILABLE;
    // Depth formats are depth-stencil surfaces only (no depth textures).
    if (f.depth && (!(Usage & D3DUSAGE_DEPTHSTENCIL) || RType != D3DRTYPE_SURFACE)) return D3DERR_NOTAVAILABLE;
    if ((Usage & D3DUSAGE_RENDERTARGET) && !f.renderable) return D3DERR_NOTAVAILABLE;
    if ((Usage & D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING) && !f.blendable) return D3DERR_NOTAVAILABLE;
    // sRGB conversion is refused for every format, including those that passed all checks above.
    if ((Usage & (D3DUSAGE_QUERY_SRGBREAD | D3DUSAGE_QUERY_SRGBWRITE))) return D3DERR_NOTAVAILABLE;
    return D3D_OK;
}

HRESULT Direct3D::CheckDeviceMultiSampleType(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT, BOOL,
                                             D3DMULTISAMPLE_TYPE MultiSampleType, DWORD* pQualityLevels) {
    if (!ValidAdapter(Adapter) || !ValidType(DeviceType)) return D3DERR_INVALIDCALL;
    // Written before the result is chosen, so a refused sample type still reports zero levels. The
    // pointer is optional.
    if (pQualityLevels) *pQualityLevels = MultiSampleType == D3DMULTISAMPLE_NONE ? 1 : 0;
    return MultiSampleType == D3DMULTISAMPLE_NONE ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D::CheckDepthStencilMatch(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat,
                                         D3DFORMAT RenderTargetFormat, D3DFORMAT DepthStencilFormat) {
    if (!ValidAdapter(Adapter) || !ValidType(DeviceType)) return D3DERR_INVALIDCALL;
    if (AdapterFormat != D3DFMT_X8R8G8B8) return D3DERR_NOTAVAILABLE;
    // Each format is judged alone: any renderable colour format matches any depth format.
    if (!d3d9gl::TranslateFormat(RenderTargetFormat).renderable || !d3d9gl::IsDepthFormat(DepthStencilFormat))
        return D3DERR_NOTAVAILABLE;
    return D3D_OK;
}

HRESULT Direct3D::GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps) {
    if (!pCaps || !ValidAdapter(Adapter) || !ValidType(DeviceType)) return D3DERR_INVALIDCALL;
    FillCaps(Adapter, DeviceType, pCaps);
    return D3D_OK;
}

HMONITOR Direct3D::GetAdapterMonitor(UINT Adapter) {
    if (!ValidAdapter(Adapter)) return nullptr;
    // The handle is just the index plus one, so adapter 0 gives 1 and stays distinct from the null
    // for a bad index. It points to nothing and must not be dereferenced.
    return reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(Adapter + 1));
}

HRESULT Direct3D::CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
                               D3DPRESENT_PARAMETERS* pp, IDirect3DDevice9** ppDevice) {
    // Tested alone and first so the output can be nulled before the other checks; every later
    // failure then leaves the caller with null.
    if (!ppDevice) return D3DERR_INVALIDCALL;
    *ppDevice = nullptr;
    if (!pp || !ValidAdapter(Adapter) || !ValidType(DeviceType)) return D3DERR_INVALIDCALL;
    if (pp->BackBufferFormat != D3DFMT_UNKNOWN && !IsBackBufferFormat(pp->BackBufferFormat))
        return D3DERR_NOTAVAILABLE;
    // The depth format is looked at only when automatic depth is on; otherwise its value is
    // ignored.
    if (pp->EnableAutoDepthStencil && !d3d9gl::IsDepthFormat(pp->AutoDepthStencilFormat)) return D3DERR_INVALIDCALL;
    Device* device = new Device(this, Adapter, DeviceType, hFocusWindow, BehaviorFlags);
    std::string error;
    if (!device->Init(pp, &error)) {
        std::fprintf(stderr, "d3d9: CreateDevice failed: %s\n", error.c_str());
        // The device is reference counted, so a failed one is dropped through Release rather than
        // delete. The reason goes to stderr only; the caller sees just the error code.
        device->Release();
        return D3DERR_NOTAVAILABLE;
    }
    *ppDevice = device;
    return D3D_OK;
}

}  // namespace d3d9impl

IDirect3D9* Direct3DCreate9(UINT SDKVersion) {
    if (SDKVersion != D3D_SDK_VERSION) return nullptr;
    // Comes before the object exists, since GetAdapterIdentifier can open a GL context before any
    // device is created.
    d3d9gl::PrepareGlDriver();  // where the framework has not already
    return new d3d9impl::Direct3D();
}
