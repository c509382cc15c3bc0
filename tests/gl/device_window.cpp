// Devices in a real window (the framework's SDL window, SDL's off-screen video
// driver): HAL draws in the window's context and flips once at Present; REF hands
// its frames over; switching between them keeps the window.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/gl_bridge.h"
#include "platform/d3dx9/effect.h"
#include "platform/dxut/window_sdl.h"
#include "tests/support/headless_device.h"

namespace {

class DeviceWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_Quit(); }
    void SetUp() override {
        std::string error;
        window.reset(dxut_core::SdlWindow::Create("device test", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                                  kW, kH, &error));
        ASSERT_TRUE(window) << error;
        ASSERT_TRUE(window->HasGL()) << "the off-screen video driver gives windows a GL context here";
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
    }
    void TearDown() override {
        if (d3d) {
            EXPECT_EQ(d3d->Release(), 0u);
        }
        window.reset();
    }

    IDirect3DDevice9* Create(D3DDEVTYPE type) {
        D3DPRESENT_PARAMETERS pp{};
        pp.Windowed = TRUE;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.hDeviceWindow = window.get();
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        IDirect3DDevice9* dev = nullptr;
        EXPECT_EQ(d3d->CreateDevice(0, type, window.get(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev), D3D_OK);
        EXPECT_EQ(pp.BackBufferWidth, UINT(kW));
        return dev;
    }

    // Red band at the top, blue below, presented.
    static void DrawAndPresent(IDirect3DDevice9* dev) {
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FF, 1.0f, 0);
        const RECT top = {0, 0, kW, 10};
        dev->Clear(1, &top, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
        ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    }

    // What the window shows, read in its own context (GL rows bottom-up).
    void ExpectRedOnTop(const char* what) {
        ASSERT_TRUE(window->MakeGLCurrent());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        unsigned char top[4] = {}, bottom[4] = {};
        glReadPixels(kW / 2, kH - 3, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, top);
        glReadPixels(kW / 2, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, bottom);
        EXPECT_EQ(top[0], 255) << what;
        EXPECT_EQ(top[2], 0) << what;
        EXPECT_EQ(bottom[0], 0) << what;
        EXPECT_EQ(bottom[2], 255) << what;
    }

    // Window pixels as the window shows them, rows top first.
    std::vector<uint8_t> ReadWindow() {
        std::vector<uint8_t> rgba(size_t(kW) * kH * 4);
        if (!window->MakeGLCurrent()) return {};
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        for (int y = 0; y < kH; ++y)
            glReadPixels(0, kH - 1 - y, kW, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data() + size_t(y) * kW * 4);
        return rgba;
    }

    static constexpr int kW = 160, kH = 120;
    std::unique_ptr<dxut_core::SdlWindow> window;
    IDirect3D9* d3d = nullptr;
};

TEST_F(DeviceWindow, HalAndRefShowTheFrameUprightAndToggleInTheSameWindow) {
    for (const D3DDEVTYPE type : {D3DDEVTYPE_HAL, D3DDEVTYPE_REF, D3DDEVTYPE_HAL}) {
        IDirect3DDevice9* dev = Create(type);
        ASSERT_NE(dev, nullptr);
        DrawAndPresent(dev);
        ExpectRedOnTop(type == D3DDEVTYPE_HAL ? "HAL" : "REF");
        // The read above changed the window context's state behind the device's
        // back; said so, the device sets its state again.
        d3d9gl::InvalidateState(dev);
        DrawAndPresent(dev);
        ExpectRedOnTop("second frame");
        EXPECT_EQ(dev->Release(), 0u);
    }
}

// A REF device's frame shown in the window (PresentPixels) while a HAL device lives
// in the same context: the HAL device's state cache must still find what it left, or
// its next clear of the left half (a viewport it set before) covers the whole window.
TEST_F(DeviceWindow, FramesHandedToTheWindowLeaveAHalDevicesStateAsItWas) {
    IDirect3DDevice9* dev = Create(D3DDEVTYPE_HAL);
    ASSERT_NE(dev, nullptr);
    const D3DVIEWPORT9 left = {0, 0, kW / 2, kH, 0.0f, 1.0f};
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
    dev->SetViewport(&left);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
    ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

    const std::vector<uint8_t> white(size_t(kW) * kH * 4, 255);
    window->PresentPixels(white.data(), kW, kH);

    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0);  // the left half, as set
    ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    const std::vector<uint8_t> shown = ReadWindow();
    ASSERT_EQ(shown.size(), size_t(kW) * kH * 4);
    const uint8_t* inLeft = &shown[(size_t(kH / 2) * kW + kW / 4) * 4];
    const uint8_t* inRight = &shown[(size_t(kH / 2) * kW + 3 * kW / 4) * 4];
    EXPECT_EQ(inLeft[0], 255) << "the left half cleared red";
    EXPECT_EQ(inLeft[1], 0);
    EXPECT_FALSE(inRight[0] == 255 && inRight[1] == 0 && inRight[2] == 0) << "the clear kept to its viewport";
    EXPECT_EQ(dev->Release(), 0u);
}

// Pre-transformed, coloured vertices (D3DFVF_XYZRHW | D3DFVF_DIFFUSE).
struct TVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
};

void Quad(IDirect3DDevice9* dev, float l, float t, float r, float b, float z, D3DCOLOR c) {
    const TVertex v[4] = {{l, t, z, 1, c}, {r, t, z, 1, c}, {l, b, z, 1, c}, {r, b, z, 1, c}};
    dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TVertex));
}

// A frame of everything whose rows and pixels the window's framebuffer could turn
// around: clear rectangles, a viewport, pre-transformed quads on the half-pixel rule,
// a scissor rectangle, culling by winding, depth, and a stencil mask.
void DrawOrientationFrame(IDirect3DDevice9* dev) {
    dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000, 1.0f, 0);
    const RECT band = {5, 3, 40, 20};
    dev->Clear(1, &band, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
    // Stencil 1 in two blocks, by a draw and by a clear, each followed by a
    // depth-only clear that must leave it there.
    dev->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
    dev->SetRenderState(D3DRS_STENCILREF, 1);
    dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    Quad(dev, 95, 95, 115, 115, 0.5f, 0xFFFFFFFF);
    dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    dev->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    const RECT block = {60, 90, 80, 110};
    dev->Clear(1, &block, D3DCLEAR_STENCIL, 0, 1.0f, 1);
    dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    D3DVIEWPORT9 vp = {50, 10, 60, 40, 0, 1};
    dev->SetViewport(&vp);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
    Quad(dev, 45, 5, 70, 30, 0.5f, 0xFF8000FF);  // clipped to the viewport
    vp = {0, 0, UINT(160), UINT(120), 0, 1};
    dev->SetViewport(&vp);
    Quad(dev, 100, 60, 110, 70, 0.5f, 0xFF0000FF);  // pixels 100..109 x 60..69
    const RECT scissor = {120, 80, 130, 90};
    dev->SetScissorRect(&scissor);
    dev->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    Quad(dev, 115, 75, 140, 100, 0.5f, 0xFFFFFF00);
    dev->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
    // Clockwise on screen is front: the first triangle stays, the second is culled.
    const TVertex cw[3] = {{10, 40, 0.5f, 1, 0xFF00FFFF}, {30, 40, 0.5f, 1, 0xFF00FFFF}, {10, 60, 0.5f, 1, 0xFF00FFFF}};
    const TVertex ccw[3] = {{40, 40, 0.5f, 1, 0xFFFF00FF}, {40, 60, 0.5f, 1, 0xFFFF00FF}, {60, 40, 0.5f, 1, 0xFFFF00FF}};
    dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, cw, sizeof(TVertex));
    dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, ccw, sizeof(TVertex));
    // Near first, then far: the far quad shows only where the near one is not.
    Quad(dev, 10, 70, 30, 90, 0.2f, 0xFF808080);
    Quad(dev, 20, 80, 40, 100, 0.8f, 0xFFFFFFFF);
    dev->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    dev->SetRenderState(D3DRS_STENCILREF, 1);
    Quad(dev, 50, 85, 120, 118, 0.5f, 0xFFFF8000);
    dev->SetRenderState(D3DRS_STENCILENABLE, FALSE);
}

uint32_t PixelAt(const std::vector<uint8_t>& rgba, int x, int y, int width) {
    const uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
    return 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

TEST_F(DeviceWindow, TheWindowsFramebufferAsBackBufferKeepsTopLeftPixels) {
    // Pixels worked out from the rules (top-left origin, integer pixel centres,
    // clockwise front faces), at the edges of each shape: {x, y, 0xRRGGBB}.
    struct Expect {
        int x, y;
        uint32_t rgb;
    };
    const Expect expected[] = {
        {5, 3, 0xFF0000},    {39, 19, 0xFF0000},  {40, 19, 0x000000},  {5, 20, 0x000000},    // clear rect
        {50, 30, 0x00FF00},  {109, 49, 0x00FF00}, {49, 30, 0x000000},  {50, 50, 0x000000},   // viewport
        {50, 10, 0x8000FF},  {69, 29, 0x8000FF},  {70, 29, 0x00FF00},  {49, 12, 0x000000},   // and a draw
        {100, 60, 0x0000FF}, {109, 69, 0x0000FF}, {110, 65, 0x000000}, {105, 70, 0x000000},  // half-pixel
        {99, 60, 0x000000},  {100, 59, 0x000000},                                            // rule
        {120, 80, 0xFFFF00}, {129, 89, 0xFFFF00}, {119, 85, 0x000000}, {125, 90, 0x000000},  // scissor
        {12, 42, 0x00FFFF},  {45, 42, 0x000000},                                             // culling
        {25, 85, 0x808080},  {35, 95, 0xFFFFFF},                                             // depth
        {60, 90, 0xFF8000},  {79, 109, 0xFF8000}, {55, 95, 0x000000},  {85, 100, 0x000000},  // stencil
        {95, 95, 0xFF8000},  {114, 114, 0xFF8000}, {117, 100, 0x000000},
    };
    std::vector<uint8_t> pictures[2];
    for (int k = 0; k < 2; ++k) {
        // k 0: HAL in the window's framebuffer; k 1: the same frame off-screen.
        HeadlessDeviceOptions o;
        o.width = kW;
        o.height = kH;
        std::unique_ptr<HeadlessDevice> offscreen;
        if (k == 1) offscreen.reset(new HeadlessDevice(o));
        IDirect3DDevice9* dev = k == 0 ? Create(D3DDEVTYPE_HAL) : offscreen->get();
        ASSERT_NE(dev, nullptr) << (offscreen ? offscreen->error() : "");
        DrawOrientationFrame(dev);
        IDirect3DSurface9* back = nullptr;
        ASSERT_EQ(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
        pictures[k] = ReadRGBA8(dev, back);
        back->Release();
        ASSERT_EQ(pictures[k].size(), size_t(kW) * kH * 4);
        for (const Expect& e : expected)
            EXPECT_EQ(PixelAt(pictures[k], e.x, e.y, kW), 0xFF000000u | e.rgb)
                << (k == 0 ? "window" : "off-screen") << " at " << e.x << "," << e.y;
        if (k == 0) {
            ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
            const std::vector<uint8_t> shown = ReadWindow();
            ASSERT_FALSE(shown.empty());
            for (const Expect& e : expected)
                EXPECT_EQ(PixelAt(shown, e.x, e.y, kW), 0xFF000000u | e.rgb) << "shown at " << e.x << "," << e.y;
            EXPECT_EQ(dev->Release(), 0u);
        }
    }
    EXPECT_TRUE(pictures[0] == pictures[1]) << "the window's framebuffer and a render target differ";
}

// Pairings the window's framebuffer cannot take, and a window resized under the
// device (until its Reset), move the back buffer out with its content. (What a
// resized window shows is left out: SDL's off-screen windows keep their first size.)
TEST_F(DeviceWindow, TheBackBufferLeavesTheWindowWithItsContent) {
    for (const bool resize : {false, true}) {
        const char* what = resize ? "resized" : "own depth";
        IDirect3DDevice9* dev = Create(D3DDEVTYPE_HAL);
        ASSERT_NE(dev, nullptr);
        if (resize) {
            // Between frames, before the framework's Reset.
            window->SetClientSize(kW * 2, kH * 2);
            SDL_PumpEvents();
        }
        ASSERT_EQ(dev->BeginScene(), D3D_OK);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FF, 1.0f, 0);
        const RECT top = {0, 0, kW, 10};
        dev->Clear(1, &top, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
        IDirect3DSurface9* depth = nullptr;
        IDirect3DSurface9* autoDepth = nullptr;
        ASSERT_EQ(dev->CreateDepthStencilSurface(kW, kH, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, TRUE, &depth, nullptr),
                  D3D_OK);
        ASSERT_EQ(dev->GetDepthStencilSurface(&autoDepth), D3D_OK);
        // The back buffer with a depth surface of its own, then a draw there.
        if (!resize) {
            ASSERT_EQ(dev->SetDepthStencilSurface(depth), D3D_OK);
        }
        dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
        dev->SetRenderState(D3DRS_LIGHTING, FALSE);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        Quad(dev, 0, kH - 10, kW, kH, 0.5f, 0xFF00FF00);
        ASSERT_EQ(dev->SetDepthStencilSurface(autoDepth), D3D_OK);
        autoDepth->Release();
        depth->Release();
        IDirect3DSurface9* back = nullptr;
        ASSERT_EQ(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
        const std::vector<uint8_t> rgba = ReadRGBA8(dev, back);
        back->Release();
        ASSERT_EQ(rgba.size(), size_t(kW) * kH * 4);
        EXPECT_EQ(PixelAt(rgba, kW / 2, 2, kW), 0xFFFF0000u) << what;
        EXPECT_EQ(PixelAt(rgba, kW / 2, kH / 2, kW), 0xFF0000FFu) << what;
        EXPECT_EQ(PixelAt(rgba, kW / 2, kH - 2, kW), 0xFF00FF00u) << what;
        ASSERT_EQ(dev->EndScene(), D3D_OK);
        ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        if (!resize) {
            EXPECT_TRUE(ReadWindow() == rgba) << "the window shows another picture";
        }
        EXPECT_EQ(dev->Release(), 0u);
        window->SetClientSize(kW, kH);
        SDL_PumpEvents();
    }
}

// A pixel shader's VPOS is the pixel's column and row from the top left of the
// render target it draws into, in integers: the window's framebuffer (rows bottom-up
// in GL), an off-screen back buffer and a render-target texture of odd height.
TEST_F(DeviceWindow, VposCountsPixelsFromTheTopLeftOfEveryTarget) {
    const char source[] = R"(
float4 VS(float4 p : POSITION) : POSITION { return p; }
float4 PS(float2 vpos : VPOS) : COLOR { return float4(vpos / 255.0, 0, 1); }
technique T { pass P { VertexShader = compile vs_3_0 VS(); PixelShader = compile ps_3_0 PS(); ZEnable = FALSE; CullMode = None; } }
)";
    struct Vertex {
        float x, y, z;
    };
    const Vertex quad[4] = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, -1, 0.5f}, {1, -1, 0.5f}};
    // Draws the pixel positions into the bound target and reads it back.
    auto drawPositions = [&](IDirect3DDevice9* dev, IDirect3DSurface9* target) {
        ID3DXEffect* effect = nullptr;
        ID3DXBuffer* errors = nullptr;
        EXPECT_EQ(D3DXCreateEffect(dev, source, UINT(std::strlen(source)), nullptr, nullptr, 0, nullptr, &effect,
                                   &errors),
                  D3D_OK)
            << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
        if (errors) errors->Release();
        if (!effect) return std::vector<uint8_t>();
        dev->SetRenderTarget(0, target);
        dev->BeginScene();
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
        UINT passes = 0;
        effect->Begin(&passes, 0);
        effect->BeginPass(0);
        dev->SetFVF(D3DFVF_XYZ);
        dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
        effect->EndPass();
        effect->End();
        dev->EndScene();
        effect->Release();
        return ReadRGBA8(dev, target);
    };
    auto expectPositions = [](const std::vector<uint8_t>& rgba, int w, int h, const char* what) {
        ASSERT_EQ(rgba.size(), size_t(w) * h * 4) << what;
        const int xs[] = {0, 1, 2, w / 2, w - 1}, ys[] = {0, 1, 2, h / 2, h - 1};
        for (int y : ys)
            for (int x : xs)
                EXPECT_EQ(PixelAt(rgba, x, y, w), 0xFF000000u | uint32_t(x) << 16 | uint32_t(y) << 8)
                    << what << " at " << x << "," << y;
    };

    IDirect3DDevice9* hal = Create(D3DDEVTYPE_HAL);
    ASSERT_NE(hal, nullptr);
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(hal->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(hal->CreateTexture(64, 33, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr),
              D3D_OK);
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(0, &level), D3D_OK);
    // The window's framebuffer first: a texture target beside the automatic depth
    // buffer moves the back buffer out of the window.
    expectPositions(drawPositions(hal, back), kW, kH, "the window's framebuffer");
    expectPositions(drawPositions(hal, level), 64, 33, "render-target texture");
    level->Release();
    texture->Release();
    back->Release();
    EXPECT_EQ(hal->Release(), 0u);

    HeadlessDeviceOptions o;
    o.width = kW;
    o.height = kH;
    HeadlessDevice offscreen(o);
    ASSERT_TRUE(offscreen.ok()) << offscreen.error();
    ASSERT_EQ(offscreen->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    expectPositions(drawPositions(offscreen.get(), back), kW, kH, "off-screen back buffer");
    back->Release();
}

}  // namespace
