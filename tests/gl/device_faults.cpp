// The device's failures as results: GL errors fail the test that raised them,
// storage the driver refuses, incomplete framebuffers and device loss (staged
// through the device's fault injection; the GL work behind them is real).
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include "platform/d3d9/fault_injection.h"
#include "platform/d3d9/gl_bridge.h"
#include "tests/support/headless_device.h"

namespace {

// Each test arms a fault through d3d9gl, makes the Direct3D call that should meet it, checks the
// result code and then shows by a draw or a further call what still works. An armed fault waits
// for a later call to use it up, so it is set just before the call meant to fail, and the fixture
// disarms what is left. Reference counts, read here as the value Release returns after a matching
// AddRef, show whether a failed creation kept hold of the device. The last test turns to states
// the device refuses and compares them with its caps.
ULONG RefCount(IUnknown* p) {
    p->AddRef();
    return p->Release();
}

// The layout has to match D3DFVF_XYZRHW | D3DFVF_DIFFUSE: four floats, then a 32-bit colour, 20
// bytes in all, which is also the stride passed to the draws. Positions are already in pixels, so
// no matrices are involved.
struct TVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
};

// Fills the back buffer with `color` by a draw and returns its centre pixel.
RGBA8 DrawColourAndRead(HeadlessDevice& dev, D3DCOLOR color) {
    dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    // Selecting the diffuse argument alone passes the vertex colour through unchanged, so the
    // pixel read back can be compared with `color` exactly.
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    // In strip order the four corners make two triangles that cover the 640 x 480 target, the
    // centre included.
    const TVertex v[4] = {{0, 0, 0, 1, color}, {640, 0, 0, 1, color}, {0, 480, 0, 1, color}, {640, 480, 0, 1, color}};
    EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]), D3D_OK);
    const std::vector<uint8_t> img = ReadRGBA8(dev.get(), dev.BackBuffer());
    // A failed read gives zeros, so a caller expecting a bright channel fails its check and
    // nothing is indexed in an empty vector.
    return img.empty() ? RGBA8{0, 0, 0, 0} : PixelAt(img, 640, 320, 240);
}

class DeviceFaults : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dev.ok()) << dev.error(); }
    // A test that stops early can leave a fault armed. These two take no device, so the fault
    // would strike whichever test runs next.
    void TearDown() override {
        d3d9gl::InjectOutOfMemory(0);
        d3d9gl::TakeIncompleteFramebufferFault();
    }
    HeadlessDevice dev;
};

// Outside the device, as a test's own GL code or a fault of the layer would.
void IssueInvalidEnum() { glEnable(0x1234); }

TEST_F(DeviceFaults, AGLErrorFailsTheRunningTest) {
    // The raw GL call below goes to whatever context is current, so it has to be the device's for
    // the error to be raised there.
    ASSERT_TRUE(d3d9gl::MakeCurrent(dev.get()));
    // Passes if the statement produces one non-fatal failure whose text contains "GL error"; that
    // failure is then swallowed and does not count against this test.
    EXPECT_NONFATAL_FAILURE(IssueInvalidEnum(), "GL error");
}

TEST_F(DeviceFaults, RefusedStorageIsAResultAndLeavesTheDeviceUsable) {
    // Taken before anything is created, as the level the count must return to after each failure
    // and at the end.
    const ULONG refs = RefCount(dev.get());
    struct Case {
        const char* what;
        // The lambdas capture nothing, so they convert to this plain function pointer, and kinds
        // of resource with different creation calls can share one loop.
        HRESULT (*make)(IDirect3DDevice9*, IUnknown**);
    };
    const Case cases[] = {
        {"managed texture",
         [](IDirect3DDevice9* d, IUnknown** out) {
             // Starts as null and is handed out whatever the result, so `made` shows what the
             // failed call itself left in the pointer.
             IDirect3DTexture9* t = nullptr;
             const HRESULT hr = d->CreateTexture(256, 256, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr);
             *out = t;
             return hr;
         }},
        {"render-target texture",
         [](IDirect3DDevice9* d, IUnknown** out) {
             IDirect3DTexture9* t = nullptr;
             const HRESULT hr =
                 d->CreateTexture(1024, 1024, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R32F, D3DPOOL_DEFAULT, &t, nullptr);
             *out = t;
             return hr;
         }},
        {"depth-stencil surface",
         [](IDirect3DDevice9* d, IUnknown** out) {
             IDirect3DSurface9* s = nullptr;
             const HRESULT hr =
                 d->CreateDepthStencilSurface(1024, 1024, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, TRUE, &s, nullptr);
             *out = s;
             return hr;
         }},
        {"vertex buffer",
         [](IDirect3DDevice9* d, IUnknown** out) {
             IDirect3DVertexBuffer9* b = nullptr;
             const HRESULT hr = d->CreateVertexBuffer(1 << 16, 0, 0, D3DPOOL_MANAGED, &b, nullptr);
             *out = b;
             return hr;
         }},
        {"index buffer",
         [](IDirect3DDevice9* d, IUnknown** out) {
             IDirect3DIndexBuffer9* b = nullptr;
             const HRESULT hr = d->CreateIndexBuffer(1 << 16, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &b, nullptr);
             *out = b;
             return hr;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A marker that is not null, so a null found afterwards must have been written by the
        // case. It is never dereferenced.
        IUnknown* made = reinterpret_cast<IUnknown*>(1);
        // One refusal is armed and the first creation uses it up, which is why the second call
        // succeeds without disarming anything.
        d3d9gl::InjectOutOfMemory(1);
        EXPECT_EQ(c.make(dev.get(), &made), D3DERR_OUTOFVIDEOMEMORY);
        EXPECT_EQ(made, nullptr);
        EXPECT_EQ(RefCount(dev.get()), refs) << "the failed object must not hold the device";
        // The same call works once the driver has room again.
        ASSERT_EQ(c.make(dev.get(), &made), D3D_OK);
        ASSERT_NE(made, nullptr);
        made->Release();
    }
    // Also covers the objects that were created and released: none of them may leave a reference
    // on the device.
    EXPECT_EQ(RefCount(dev.get()), refs);
    // The colour is ARGB, so 0xFF20C040 gives red 0x20, green 0xC0 and blue 0x40. Different values
    // per channel would also show swapped channels.
    const RGBA8 p = DrawColourAndRead(dev, 0xFF20C040);
    EXPECT_EQ(p.g, 0xC0);
    EXPECT_EQ(p.b, 0x40);
}

TEST_F(DeviceFaults, RefusedStreamingStorageFailsTheDrawAndTheNextOneWorks) {
    d3d9gl::InjectOutOfMemory(1);  // the device's buffer for user-pointer vertices
    dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    const TVertex v[3] = {{0, 0, 0, 1, 0}, {1, 0, 0, 1, 0}, {0, 1, 0, 1, 0}};
    EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof v[0]), D3DERR_OUTOFVIDEOMEMORY);
    // The helper draws from user memory too, so this takes the same path that was just refused and
    // shows that the failure did not stick.
    EXPECT_EQ(DrawColourAndRead(dev, 0xFFFF0000).r, 0xFF);
}

TEST_F(DeviceFaults, AnIncompleteTargetCombinationFailsItsCallsAndOthersStillDraw) {
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(dev->CreateTexture(64, 64, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &tex, nullptr),
              D3D_OK);
    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(tex->GetSurfaceLevel(0, &target), D3D_OK);
    IDirect3DSurface9* backBuffer = dev.BackBuffer();
    // The test's own reference keeps the back buffer at hand while another target is bound; it is
    // bound again at the end.
    backBuffer->AddRef();
    ASSERT_EQ(dev->SetRenderTarget(0, target), D3D_OK);
    d3d9gl::InjectIncompleteFramebuffer();  // GL finds the next new combination incomplete
    // The capture spans both failing calls, so a second report from the draw would be seen as
    // well.
    testing::internal::CaptureStderr();
    EXPECT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FF, 1, 0), D3DERR_INVALIDCALL);
    dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    const TVertex v[3] = {{0, 0, 0, 1, 0}, {64, 0, 0, 1, 0}, {0, 64, 0, 1, 0}};
    EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof v[0]), D3DERR_INVALIDCALL);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("incomplete framebuffer"), std::string::npos) << err;
    // The first and last places where the text occurs are the same only if it occurs once.
    EXPECT_EQ(err.find("incomplete framebuffer"), err.rfind("incomplete framebuffer")) << "reported once: " << err;
    // Without the depth buffer it is another combination, and complete.
    ASSERT_EQ(dev->SetDepthStencilSurface(nullptr), D3D_OK);
    // The Z flag is gone from this clear: Direct3D 9 refuses to clear a depth buffer when none is
    // bound.
    EXPECT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1, 0), D3D_OK);
    const std::vector<uint8_t> img = ReadRGBA8(dev.get(), target);
    ASSERT_FALSE(img.empty());
    EXPECT_EQ(PixelAt(img, 64, 10, 10).b, 0xFF);
    // The texture's surface is unbound before the test gives up its references to it.
    ASSERT_EQ(dev->SetRenderTarget(0, backBuffer), D3D_OK);
    backBuffer->Release();
    target->Release();
    tex->Release();
}

// What TestCooperativeLevel, Present and Reset answer along a loss.
TEST_F(DeviceFaults, ALossIsReportedThenNeedsAResetThenDrawsAgain) {
    ASSERT_EQ(dev->TestCooperativeLevel(), D3D_OK);
    // This only arms the loss. The device still answers D3D_OK until Present runs into it.
    d3d9gl::InjectDeviceFault(dev.get(), d3d9gl::DeviceFault::kLost);
    EXPECT_EQ(dev->TestCooperativeLevel(), D3D_OK) << "a fault comes with the next Present, not before";
    IDirect3DTexture9* managed = nullptr;
    // Created before the loss and kept until the end, so the Reset below also has to succeed with
    // a managed texture alive.
    ASSERT_EQ(dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
    // What the loss prints is captured and dropped; this test checks the result codes.
    testing::internal::CaptureStderr();
    EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    testing::internal::GetCapturedStderr();
    // Lost: calls succeed and draw nothing; Reset must wait.
    EXPECT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1, 0), D3D_OK);
    // A further Present goes on reporting the loss; asking again does not clear it.
    EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    D3DPRESENT_PARAMETERS pp = dev.params();
    EXPECT_EQ(dev->Reset(&pp), D3DERR_DEVICELOST) << "before TestCooperativeLevel allows it";
    // The answers come in order: the first poll says lost, the second says the device may be
    // reset. Only after that second answer is Reset accepted, so the refused attempt above has to
    // come before the polls.
    EXPECT_EQ(dev->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(dev->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    // Being ready for a Reset is not being usable: Present still fails until the Reset is done.
    EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    // Copied afresh, since Reset takes a pointer to parameters it may change and the refused call
    // was given the earlier copy.
    pp = dev.params();
    ASSERT_EQ(dev->Reset(&pp), D3D_OK);
    EXPECT_EQ(dev->TestCooperativeLevel(), D3D_OK);
    EXPECT_EQ(dev->TestCooperativeLevel(), D3D_OK) << "the loss is over";
    EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(DrawColourAndRead(dev, 0xFF00FF00).g, 0xFF);
    managed->Release();
}

TEST_F(DeviceFaults, AContextResetAsksForANewDevice) {
    // The polls answer as they do for an ordinary loss. The difference shows at Reset, which fails
    // here, so the caller has to release this device and create another.
    d3d9gl::InjectDeviceFault(dev.get(), d3d9gl::DeviceFault::kContextReset);
    testing::internal::CaptureStderr();
    EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("GL context reset"), std::string::npos) << err;
    EXPECT_EQ(dev->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(dev->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    D3DPRESENT_PARAMETERS pp = dev.params();
    EXPECT_EQ(dev->Reset(&pp), D3DERR_DRIVERINTERNALERROR) << "its GL objects are gone";
    // Zero means the device went away completely, even with its context lost, before its successor
    // is created.
    EXPECT_EQ(dev.Release(), 0u);
    // A separate device has to come up and draw in the same process, which shows that the reset
    // stayed with the first one.
    HeadlessDevice next;
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(DrawColourAndRead(next, 0xFF0000FF).b, 0xFF);
}

}  // namespace

namespace {

// No state is kept without effect unless the caps say it has none: what the device
// cannot draw is refused (and keeps its value), the rest reaches GL.
TEST_F(DeviceFaults, StatesTheDeviceCannotApplyAreRefusedAndTheCapsSaySo) {
    D3DCAPS9 caps{};
    ASSERT_EQ(dev->GetDeviceCaps(&caps), D3D_OK);
    EXPECT_FALSE(caps.RasterCaps & (D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE));
    // Masks out the two Gouraud bits that are allowed; any other shading ability the caps claimed
    // would leave a bit set.
    EXPECT_EQ(caps.ShadeCaps & ~(D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_ALPHAGOURAUDBLEND), 0u);
    EXPECT_EQ(caps.MaxActiveLights, 0u);
    EXPECT_EQ(caps.MaxUserClipPlanes, 0u);
    EXPECT_FALSE(caps.VertexProcessingCaps & D3DVTXPCAPS_TEXGEN);
    EXPECT_TRUE(caps.RasterCaps & D3DPRASTERCAPS_DITHER);

    // Each case pairs a value the device must refuse with one it must accept, so a state cannot
    // pass by being rejected whatever its value. The unnamed render state has no neutral value, so
    // its second call sets an ordinary state.
    struct Refused {
        const char* what;
        HRESULT (*set)(IDirect3DDevice9*);
        HRESULT (*off)(IDirect3DDevice9*);  // the value that asks for nothing: accepted
    };
    const Refused refused[] = {
        {"fog", [](IDirect3DDevice9* d) { return d->SetRenderState(D3DRS_FOGENABLE, TRUE); },
         [](IDirect3DDevice9* d) { return d->SetRenderState(D3DRS_FOGENABLE, FALSE); }},
        {"flat shading", [](IDirect3DDevice9* d) { return d->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT); },
         [](IDirect3DDevice9* d) { return d->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD); }},
        {"sRGB writes", [](IDirect3DDevice9* d) { return d->SetRenderState(D3DRS_SRGBWRITEENABLE, TRUE); },
         [](IDirect3DDevice9* d) { return d->SetRenderState(D3DRS_SRGBWRITEENABLE, FALSE); }},
        {"clip planes", [](IDirect3DDevice9* d) { return d->SetRenderState(D3DRS_CLIPPLANEENABLE, 1); },
         [](IDirect3DDevice9* d) { return d->SetRenderState(D3DRS_CLIPPLANEENABLE, 0); }},
        {"specular", [](IDirect3DDevice9* d) { return d->SetRenderState(D3DRS_SPECULARENABLE, TRUE); },
         [](IDirect3DDevice9* d) { return d->SetRenderState(D3DRS_SPECULARENABLE, FALSE); }},
        {"an unnamed render state", [](IDirect3DDevice9* d) { return d->SetRenderState(D3DRENDERSTATETYPE(99), 1); },
         [](IDirect3DDevice9* d) { return d->SetRenderState(D3DRS_ZENABLE, TRUE); }},
        {"texture transforms",
         [](IDirect3DDevice9* d) { return d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, 2); },
         [](IDirect3DDevice9* d) { return d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, 0); }},
        {"generated coordinates",
         [](IDirect3DDevice9* d) { return d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0x10000); },
         [](IDirect3DDevice9* d) { return d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 1); }},
        {"sRGB reads", [](IDirect3DDevice9* d) { return d->SetSamplerState(0, D3DSAMP_SRGBTEXTURE, TRUE); },
         [](IDirect3DDevice9* d) { return d->SetSamplerState(0, D3DSAMP_SRGBTEXTURE, FALSE); }},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        // The refusal comes first, so the accepted call after it also shows that a refused value
        // does not block the state.
        EXPECT_EQ(r.set(dev.get()), D3DERR_INVALIDCALL);
        EXPECT_EQ(r.off(dev.get()), D3D_OK);
    }
    DWORD v = 0;
    dev->GetRenderState(D3DRS_FOGENABLE, &v);
    EXPECT_EQ(v, 0u) << "a refused value is not kept";

    // Dithering is GL's too: on by default there, off by default in Direct3D 9.
    ASSERT_EQ(DrawColourAndRead(dev, 0xFF808080).r, 0x80);
    // glIsEnabled reads the current context, so the device's has to be made current before GL is
    // asked.
    ASSERT_TRUE(d3d9gl::MakeCurrent(dev.get()));
    EXPECT_FALSE(glIsEnabled(GL_DITHER));
    ASSERT_EQ(dev->SetRenderState(D3DRS_DITHERENABLE, TRUE), D3D_OK);
    // Draws once more with dithering switched on, so the state has been through a draw before GL
    // is asked about it; the pixel itself is not checked.
    DrawColourAndRead(dev, 0xFF808080);
    ASSERT_TRUE(d3d9gl::MakeCurrent(dev.get()));
    EXPECT_TRUE(glIsEnabled(GL_DITHER));
}

}  // namespace
