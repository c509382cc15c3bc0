// Devices in a real window (the framework's SDL window, SDL's off-screen video
// driver): HAL draws in the window's context and flips once at Present; REF hands
// its frames over; switching between them keeps the window.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <memory>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/gl_bridge.h"
#include "platform/dxut/window_sdl.h"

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

}  // namespace
