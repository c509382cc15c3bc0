// Device life on headless GL: reference counts, Reset rules, managed contents
// across Reset, scenes, and presentation to a window seam.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <cstring>

#include "platform/d3d9/gl_bridge.h"
#include "platform/win/window_host.h"
#include "tests/support/headless_device.h"

namespace {

// These tests follow a device from creation to its last Release: which objects hold it, when Reset
// is refused, what survives a Reset and how a finished frame reaches a window. Reference counts
// are the main evidence, read here from what Release returns after a matching AddRef. Two kinds of
// hold are told apart: references the test owns, which keep the device alive and, for default-pool
// objects, block Reset, and the device's own bindings, which do neither. Where contents matter, a
// frame is drawn or cleared and its pixels are read back.
ULONG RefCount(IUnknown* p) {
    p->AddRef();
    return p->Release();
}

// Matches D3DFVF_XYZRHW | D3DFVF_TEX1: four floats of position, then one pair of texture
// coordinates, 24 bytes a vertex.
struct TVertex {
    float x, y, z, rhw, u, v;
};

// Draws `tex` over the whole 640x480 back buffer and returns the centre pixel.
RGBA8 DrawTextureAndRead(HeadlessDevice& dev, IDirect3DTexture9* tex) {
    dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    dev->SetTexture(0, tex);
    // Selecting the texture argument alone keeps the vertex colour and lighting out of the result,
    // so the pixel shows the texel's own colour.
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    const TVertex v[4] = {{0, 0, 0, 1, 0, 0}, {640, 0, 0, 1, 1, 0}, {0, 480, 0, 1, 0, 1}, {640, 480, 0, 1, 1, 1}};
    dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]);
    // Unbound again, so the device's hold on the texture does not outlast the call and the
    // caller's Release is the last one.
    dev->SetTexture(0, nullptr);
    const std::vector<uint8_t> img = ReadRGBA8(dev.get(), dev.BackBuffer());
    return img.empty() ? RGBA8{0, 0, 0, 0} : PixelAt(img, 640, 320, 240);
}

// A new fixture object, and with it a new device, is made for each test. The assertion in SetUp
// keeps the body from running on a device that failed to start.
class DeviceLifetime : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dev.ok()) << dev.error(); }
    HeadlessDevice dev;
};

TEST_F(DeviceLifetime, EveryResourceHoldsTheDeviceUntilReleased) {
    // The device's own back buffer and depth buffer exist already but do not count, so one is the
    // level to return to.
    ASSERT_EQ(RefCount(dev.get()), 1u);
    std::vector<IUnknown*> made;
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(dev->CreateTexture(16, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    made.push_back(tex);
    // Halving from 16 gives 16, 8, 4, 2 and 1, which makes five levels.
    EXPECT_EQ(tex->GetLevelCount(), 5u) << "Levels 0 makes the full chain";
    IDirect3DTexture9* rtTex = nullptr;
    ASSERT_EQ(dev->CreateTexture(64, 64, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R32F, D3DPOOL_DEFAULT, &rtTex, nullptr),
              D3D_OK);
    made.push_back(rtTex);
    // Reused for three surfaces: `made` keeps each pointer, so overwriting this one loses nothing.
    IDirect3DSurface9* s = nullptr;
    ASSERT_EQ(dev->CreateDepthStencilSurface(64, 64, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, TRUE, &s, nullptr), D3D_OK);
    made.push_back(s);
    ASSERT_EQ(dev->CreateRenderTarget(32, 32, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &s, nullptr), D3D_OK);
    made.push_back(s);
    ASSERT_EQ(dev->CreateOffscreenPlainSurface(32, 32, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &s, nullptr), D3D_OK);
    made.push_back(s);
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(dev->CreateVertexBuffer(256, 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
    made.push_back(vb);
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(dev->CreateIndexBuffer(256, 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &ib, nullptr), D3D_OK);
    made.push_back(ib);
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    IDirect3DVertexDeclaration9* decl = nullptr;
    ASSERT_EQ(dev->CreateVertexDeclaration(elements, &decl), D3D_OK);
    made.push_back(decl);
    // Eight objects were made, so with the test's own reference the count is 9.
    EXPECT_EQ(RefCount(dev.get()), 1u + made.size());

    // Surfaces of a texture level count with the texture.
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(rtTex->GetSurfaceLevel(0, &level), D3D_OK);
    // The texture's count rises to 2 through its surface, and releasing the surface returns the
    // texture's count, back at 1.
    EXPECT_EQ(RefCount(rtTex), 2u);
    EXPECT_EQ(level->Release(), 1u);

    // What the device binds it keeps alive, without keeping the device alive.
    dev->SetTexture(0, tex);
    // The stride of 12 bytes is the single FLOAT3 position that the declaration above describes.
    dev->SetStreamSource(0, vb, 0, 12);
    dev->SetIndices(ib);
    dev->SetVertexDeclaration(decl);
    IDirect3DBaseTexture9* got = nullptr;
    ASSERT_EQ(dev->GetTexture(0, &got), D3D_OK);
    EXPECT_EQ(got, tex);
    // The two references are the test's and the one GetTexture gave out; the binding made above
    // does not show in the count.
    EXPECT_EQ(RefCount(tex), 2u) << "a get hands out a reference";
    got->Release();

    // The test's references go while the texture, both buffers and the declaration are still
    // bound. The device's count has to fall to 1 all the same, or a device and its bindings would
    // keep each other alive.
    for (IUnknown* p : made) p->Release();
    EXPECT_EQ(RefCount(dev.get()), 1u);
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    // A back buffer in the caller's hands does count: the device goes from 1 to 2, and releasing
    // the surface takes it back to 1.
    EXPECT_EQ(RefCount(dev.get()), 2u);
    EXPECT_EQ(back->Release(), 0u);
    EXPECT_EQ(dev.Release(), 0u) << "bound resources do not keep the device";
}

TEST_F(DeviceLifetime, ResetRefusedWhileDefaultPoolObjectsLive) {
    IDirect3DTexture9* shadowMap = nullptr;
    ASSERT_EQ(dev->CreateTexture(1024, 1024, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R32F, D3DPOOL_DEFAULT, &shadowMap,
                                 nullptr),
              D3D_OK);
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(dev->CreateDepthStencilSurface(1024, 1024, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, TRUE, &depth, nullptr),
              D3D_OK);
    IDirect3DTexture9* managed = nullptr;
    ASSERT_EQ(dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);

    D3DPRESENT_PARAMETERS pp = dev.params();
    EXPECT_EQ(dev->Reset(&pp), D3DERR_INVALIDCALL) << "texture and surface alive";
    // The two default-pool objects are released one at a time, so the second refusal can come only
    // from the depth surface.
    shadowMap->Release();
    EXPECT_EQ(dev->Reset(&pp), D3DERR_INVALIDCALL) << "surface alive";
    // Bound before the test lets go, so the binding is the only thing left holding the surface
    // when Reset runs.
    dev->SetDepthStencilSurface(depth);
    depth->Release();  // only bound now: that does not count
    EXPECT_EQ(dev->Reset(&pp), D3D_OK) << "managed textures may stay";
    IDirect3DSurface9* ds = nullptr;
    ASSERT_EQ(dev->GetDepthStencilSurface(&ds), D3D_OK);
    D3DSURFACE_DESC d{};
    ds->GetDesc(&d);
    // The surface bound before was 1024 wide, so 640 proves that it was replaced and not merely
    // left in place.
    EXPECT_EQ(d.Width, 640u) << "Reset binds the new automatic depth buffer";
    ds->Release();
    managed->Release();
}

TEST_F(DeviceLifetime, ResetResizesBackBufferAndViewport) {
    D3DPRESENT_PARAMETERS bad = dev.params();
    // A back buffer format the device does not take, used to make Reset fail without changing
    // anything.
    bad.BackBufferFormat = D3DFMT_R5G6B5;
    EXPECT_EQ(dev->Reset(&bad), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK) << "a refused Reset keeps the device";
    // 640 x 480 pixels of 4 bytes: the refused Reset left the old size in force.
    EXPECT_EQ(ReadRGBA8(dev.get(), dev.BackBuffer()).size(), 640u * 480 * 4);
    D3DPRESENT_PARAMETERS pp = dev.params();
    pp.BackBufferWidth = 320;
    pp.BackBufferHeight = 200;
    // A small viewport away from the origin, so the full-size one found after the Reset cannot be
    // a leftover.
    D3DVIEWPORT9 small = {10, 10, 20, 20, 0, 1};
    dev->SetViewport(&small);
    ASSERT_EQ(dev->Reset(&pp), D3D_OK);
    D3DSURFACE_DESC d{};
    dev.BackBuffer()->GetDesc(&d);
    EXPECT_EQ(d.Width, 320u);
    EXPECT_EQ(d.Height, 200u);
    D3DVIEWPORT9 vp{};
    dev->GetViewport(&vp);
    EXPECT_EQ(vp.X, 0u);
    EXPECT_EQ(vp.Width, 320u);
    EXPECT_EQ(vp.Height, 200u);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1.0f, 0);
    const std::vector<uint8_t> img = ReadRGBA8(dev.get(), dev.BackBuffer());
    ASSERT_EQ(img.size(), 320u * 200 * 4);
    // The last pixel of the 320 x 200 buffer. Clear is limited to the viewport, so the old one,
    // which ended at 30 x 30, would have left this corner untouched.
    EXPECT_EQ(PixelAt(img, 320, 319, 199).b, 0x30);
}

TEST_F(DeviceLifetime, ManagedTextureKeepsContentsAcrossReset) {
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(dev->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    // Rows are stepped by Pitch, which is in bytes and may be more than the 32 bytes of eight
    // pixels; hence the byte pointer before the cast to DWORD. One colour throughout makes the
    // centre pixel independent of filtering.
    for (UINT y = 0; y < 8; ++y)
        for (UINT x = 0; x < 8; ++x)
            reinterpret_cast<DWORD*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = 0xFF336699;
    ASSERT_EQ(tex->UnlockRect(0), D3D_OK);
    D3DPRESENT_PARAMETERS pp = dev.params();
    ASSERT_EQ(dev->Reset(&pp), D3D_OK);
    // The texture is not filled again after the Reset, so these colours can only come from
    // contents that were kept.
    const RGBA8 after = DrawTextureAndRead(dev, tex);
    EXPECT_EQ(after.r, 0x33);
    EXPECT_EQ(after.g, 0x66);
    EXPECT_EQ(after.b, 0x99);
    tex->Release();
}

TEST_F(DeviceLifetime, ScenesDoNotNestAndEventsBalance) {
    // Events are GL debug groups (what a GL debugger shows): each one opened is one
    // pushed in the device's context, and each one ended is popped.
    const auto groupDepth = [this] {
        // Stays at -1 if the context cannot be made current, which the check on `base` below
        // catches.
        GLint depth = -1;
        if (d3d9gl::MakeCurrent(dev.get())) glGetIntegerv(GL_DEBUG_GROUP_STACK_DEPTH, &depth);
        return depth;
    };
    const GLint base = groupDepth();
    // GL counts its default group, so the depth is 1 with nothing pushed. The later checks are
    // relative to this start.
    ASSERT_GE(base, 1);
    EXPECT_EQ(D3DPERF_EndEvent(), -1) << "no event open";
    EXPECT_EQ(groupDepth(), base);
    // BeginEvent returns the level of the event it opens, counted from 0, and EndEvent the level
    // of the one it closes. The two nested events therefore give 0 and 1 going in, then 1 and 0
    // coming out.
    EXPECT_EQ(D3DPERF_BeginEvent(0xFFFFFFFF, L"frame"), 0);
    EXPECT_EQ(D3DPERF_BeginEvent(0xFFFFFFFF, L"pass"), 1);
    EXPECT_EQ(groupDepth(), base + 2);
    // A device call between the markers shows that open groups do not disturb it, and that it
    // leaves their depth alone.
    EXPECT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
    EXPECT_EQ(D3DPERF_EndEvent(), 1);
    EXPECT_EQ(groupDepth(), base + 1);
    EXPECT_EQ(D3DPERF_EndEvent(), 0);
    EXPECT_EQ(groupDepth(), base);
    EXPECT_EQ(dev->EndScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev->BeginScene(), D3D_OK);
    // A second BeginScene is refused but leaves the first scene open, so one EndScene succeeds and
    // the next has nothing to close.
    EXPECT_EQ(dev->BeginScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev->EndScene(), D3D_OK);
    EXPECT_EQ(dev->EndScene(), D3DERR_INVALIDCALL);
}

// The framework's side of the seam, recording what the device hands over.
struct RecordingWindow : HWND__ {
    int width = 200, height = 100;
    // While this is false MakeGLCurrent fails, so the device cannot draw into the window directly
    // and has to hand its frames over as pixels.
    bool glAvailable = false;
    int presents = 0;
    std::vector<uint8_t> pixels;
    int pw = 0, ph = 0;
    void GetClientSize(int* w, int* h) const override {
        *w = width;
        *h = height;
    }
    bool MakeGLCurrent() override { return glAvailable; }
    void SwapGL(int) override {}
    void PresentPixels(const void* rgba, int w, int h) override {
        ++presents;
        pw = w;
        ph = h;
        // Copied, so the test can look at the frame after Present has returned. The size assumes
        // rows of w * 4 bytes with no padding.
        pixels.assign(static_cast<const uint8_t*>(rgba), static_cast<const uint8_t*>(rgba) + size_t(w) * h * 4);
    }
};

TEST(DevicePresent, OffscreenDevicesHandTopRowFirstPixelsToTheWindow) {
    for (const D3DDEVTYPE type : {D3DDEVTYPE_REF, D3DDEVTYPE_HAL}) {  // HAL: the window has no GL here
        // Declared before the device is made, and the device is released before the loop body
        // ends, so the window outlives its user.
        RecordingWindow window;
        IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        // Width and height stay zero, which asks CreateDevice for the window's client size; it
        // writes the chosen 200 x 100 back into `pp`.
        D3DPRESENT_PARAMETERS pp{};
        pp.Windowed = TRUE;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        IDirect3DDevice9* dev = nullptr;
        ASSERT_EQ(d3d->CreateDevice(0, type, &window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev), D3D_OK);
        EXPECT_EQ(pp.BackBufferWidth, 200u) << "0 takes the client size";
        EXPECT_EQ(pp.BackBufferHeight, 100u);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
        // Right and bottom are exclusive, so this covers rows 0 to 9 over the full width. The top
        // becomes red over blue, which makes an upside-down frame visible.
        const RECT top = {0, 0, 200, 10};
        dev->Clear(1, &top, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
        ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        ASSERT_EQ(window.presents, 1);
        ASSERT_EQ(window.pw, 200);
        ASSERT_EQ(window.ph, 100);
        // The bytes are in RGBA order: index 0 is red, 2 is blue and 3 is alpha, unlike the ARGB
        // of the clear colours.
        EXPECT_EQ(window.pixels[0], 255) << "top row red first";
        EXPECT_EQ(window.pixels[2], 0);
        EXPECT_EQ(window.pixels[3], 255);
        // Offset of the first pixel in row 99, the last one: 99 * 200 * 4 = 79200.
        const size_t last = (size_t(99) * 200) * 4;
        EXPECT_EQ(window.pixels[last + 0], 0);
        EXPECT_EQ(window.pixels[last + 2], 255) << "bottom row blue";
        // The device still draws after the window took the frame.
        EXPECT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
        EXPECT_EQ(dev->Release(), 0u);
        // Reaches zero only if the device has given back any reference it held on this object, so
        // the device is released first.
        EXPECT_EQ(d3d->Release(), 0u);
    }
}

TEST(DeviceObject, AdaptersFormatsAndCaps) {
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    ASSERT_GE(d3d->GetAdapterCount(), 1u);
    D3DCAPS9 caps{};
    ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_REF, &caps), D3D_OK);
    EXPECT_EQ(caps.DeviceType, D3DDEVTYPE_REF);
    EXPECT_TRUE(caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT);
    EXPECT_GE(caps.VertexShaderVersion, static_cast<DWORD>(D3DVS_VERSION(1, 1)));
    // Each row asks about one format for one use. D24S8 appears twice with different answers: it
    // is offered as a depth surface but not as a depth texture.
    struct Case {
        DWORD usage;
        D3DRESOURCETYPE type;
        D3DFORMAT format;
        HRESULT expected;
    } cases[] = {
        {D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING, D3DRTYPE_TEXTURE, D3DFMT_X8R8G8B8, D3D_OK},
        {D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3D_OK},
        {D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING, D3DRTYPE_TEXTURE, D3DFMT_R32F, D3D_OK},
        {D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING, D3DRTYPE_TEXTURE, D3DFMT_L8, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_R32F, D3D_OK},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_A16B16G16R16F, D3D_OK},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_A8, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24S8, D3D_OK},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D16, D3D_OK},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_A8R8G8B8, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3DFMT_D24S8, D3DERR_NOTAVAILABLE},
        {0, D3DRTYPE_TEXTURE, static_cast<D3DFORMAT>(0x31545844), D3DERR_NOTAVAILABLE},  // unknown code
    };
    for (const Case& c : cases)
        EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, c.usage, c.type, c.format), c.expected)
            << "usage " << c.usage << " format " << c.format;
    EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, TRUE), D3D_OK);
    EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, FALSE), D3D_OK);
    EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, TRUE), D3DERR_NOTAVAILABLE);
    // An adapter number out of range is an invalid call, not a device type that is merely
    // unavailable.
    EXPECT_EQ(d3d->GetDeviceCaps(99, D3DDEVTYPE_HAL, &caps), D3DERR_INVALIDCALL);
    D3DADAPTER_IDENTIFIER9 id{};
    ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), D3D_OK);
    EXPECT_GT(std::strlen(id.Description), 0u);
    EXPECT_EQ(d3d->Release(), 0u);
}

}  // namespace
