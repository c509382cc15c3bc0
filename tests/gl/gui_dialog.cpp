// Dialogs drawn on a headless device with the shared control texture, font and
// sprite: where the controls' pixels land, and device resets with them alive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/dxut/gui.h"
#include "platform/dxut/gui_hooks.h"
#include "tests/support/headless_device.h"

namespace {

// Must equal the device's back buffer size: PixelAt takes kW as the row length, and the dialogs
// are placed relative to the right and bottom edges.
const UINT kW = 640, kH = 480;

bool IsBlack(RGBA8 p) { return p.r < 8 && p.g < 8 && p.b < 8; }
bool IsWhitish(RGBA8 p) { return p.r > 200 && p.g > 200 && p.b > 200; }

// Pixels of a kind inside a rectangle.
template <class F>
int CountIn(const std::vector<uint8_t>& px, const RECT& rc, F pred) {
    // Right and bottom are excluded, as usual for a RECT, so a 125x22 rectangle tests 2750 pixels.
    // The rectangle must lie inside the picture; nothing is clipped here.
    int n = 0;
    for (LONG y = rc.top; y < rc.bottom; ++y)
        for (LONG x = rc.left; x < rc.right; ++x) n += pred(PixelAt(px, kW, x, y)) ? 1 : 0;
    return n;
}

class DialogRenderTest : public ::testing::Test {
protected:
    // Runs once before the first test's device and dialogs exist; the final 1 replaces a value
    // already in the environment.
    static void SetUpTestSuite() { setenv("SOFTSHADOW_MEDIA", SOFTSHADOW_SOURCE_DIR "/media", 1); }
    // The controls are added before any device resources exist. The hud starts at x = 470 and the
    // ui at y = 130, so a control at (35, 34) in the ui lands at (505, 164).
    void SetUp() override {
        ASSERT_TRUE(dev.ok()) << dev.error();
        hud.SetLocation(kW - 170, 0);
        hud.SetSize(170, 170);
        hud.AddButton(1, L"Toggle full screen", 35, 10, 125, 22);
        hud.AddButton(2, L"Toggle REF (F3)", 35, 34, 125, 22);
        hud.AddButton(3, L"Change device (F2)", 35, 58, 125, 22);
        ui.SetLocation(kW - 170, kH - 350);
        ui.SetSize(170, 300);
        ui.AddStatic(4, L"Radius: 5.00", 35, 34, 125, 22);
        ui.AddSlider(5, 50, 58, 100, 22, 0, 100, 50);
    }
    // Runs after every test, even if SetUp failed or no resources were created, hence the dev.ok()
    // check. The dialog resources must go first: only then can the device's last reference bring
    // the count to 0.
    void TearDown() override {
        dxut_gui::OnLostDevice();
        dxut_gui::OnDestroyDevice();
        if (dev.ok()) {
            EXPECT_EQ(dev.Release(), 0u) << "the dialogs' resources gave their references back";
        }
    }
    // Draws both dialogs over black and returns the back buffer as RGBA bytes. The scene is closed
    // before the pixels are read.
    std::vector<uint8_t> Frame() {
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        EXPECT_EQ(dev->BeginScene(), S_OK);
        EXPECT_EQ(hud.OnRender(0.016f), S_OK);
        EXPECT_EQ(ui.OnRender(0.016f), S_OK);
        dev->EndScene();
        // Our own reference, given back at once: a held back buffer would block Reset.
        IDirect3DSurface9* backBuffer = nullptr;
        dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer);
        std::vector<uint8_t> px = ReadRGBA8(dev.get(), backBuffer);
        SAFE_RELEASE(backBuffer);
        return px;
    }
    // Creation has to come before the reset step, and the first failure is returned. Only the size
    // in the surface description is filled in; the rest stays zero.
    HRESULT CreateAndReset() {
        const HRESULT hr = dxut_gui::OnCreateDevice(dev.get());
        if (FAILED(hr)) return hr;
        D3DSURFACE_DESC desc = {};
        desc.Width = kW;
        desc.Height = kH;
        return dxut_gui::OnResetDevice(dev.get(), &desc);
    }

    HeadlessDevice dev;
    CDXUTDialog hud, ui;
};

TEST_F(DialogRenderTest, RenderFailsUntilTheResourcesExist) {
    ASSERT_EQ(dev->BeginScene(), S_OK);
    EXPECT_EQ(hud.OnRender(0.016f), D3DERR_INVALIDCALL);
    dev->EndScene();
}

TEST_F(DialogRenderTest, ButtonsAndTheirTextsLandInTheirRectangles) {
    ASSERT_EQ(CreateAndReset(), S_OK);
    const std::vector<uint8_t> px = Frame();
    for (int i = 0; i < 3; ++i) {
        const RECT button = {LONG(kW - 170 + 35), LONG(10 + 24 * i), LONG(kW - 170 + 160), LONG(32 + 24 * i)};
        // Taken 4 pixels in from the left at mid-height, outside the area searched for text below,
        // which starts 8 pixels in.
        const RGBA8 frameFill = PixelAt(px, kW, button.left + 4, button.top + 11);
        EXPECT_FALSE(IsBlack(frameFill)) << "button " << i + 1 << " has its frame";
        EXPECT_GT(frameFill.b, frameFill.r) << "the frame is bluish";
        EXPECT_GT(CountIn(px, RECT{button.left + 8, button.top + 3, button.right - 8, button.bottom - 3}, IsWhitish),
                  30)
            << "button " << i + 1 << " shows its text";
        // Between the buttons (y = 32, 33) lies nothing.
        EXPECT_TRUE(IsBlack(PixelAt(px, kW, button.left + 40, button.bottom + 1))) << "gap under button " << i + 1;
    }
    // Left of the dialogs the back buffer is untouched.
    EXPECT_EQ(CountIn(px, RECT{0, 0, LONG(kW - 170), LONG(kH)}, [](RGBA8 p) { return !IsBlack(p); }), 0);
    // The label's white text, left-aligned at x = 505 in the row y = 164..186.
    const RECT label = {LONG(kW - 170 + 35), LONG(kH - 350 + 34), LONG(kW - 170 + 160), LONG(kH - 350 + 56)};
    EXPECT_GT(CountIn(px, label, IsWhitish), 30);
    // The 10 columns left of the label must have no text pixels, which would show a wrong offset
    // or alignment.
    EXPECT_EQ(CountIn(px, RECT{label.left - 10, label.top, label.left, label.bottom}, IsWhitish), 0);
}

TEST_F(DialogRenderTest, SliderThumbFollowsTheValue) {
    ASSERT_EQ(CreateAndReset(), S_OK);
    // The thumb is the brightest thing of the slider row (y = 188..209).
    auto thumbCentre = [&](const std::vector<uint8_t>& px) {
        // Averages the x of all bright pixels in the row. Without any it returns -1, far from
        // every expected position.
        long sum = 0, n = 0;
        for (UINT y = kH - 350 + 58; y < kH - 350 + 80; ++y)
            for (UINT x = kW - 170; x < kW; ++x)
                if (PixelAt(px, kW, x, y).r > 150) {
                    sum += x;
                    ++n;
                }
        return n ? int(sum / n) : -1;
    };
    // The slider's left end, x = 520. It is 100 pixels wide for values 0 to 100, so one step is
    // one pixel: 50 is expected at 570, 100 at 620.
    const int dialogX = kW - 170 + 50;
    EXPECT_NEAR(thumbCentre(Frame()), dialogX + 50, 2);
    ui.GetSlider(5)->SetValue(100);
    EXPECT_NEAR(thumbCentre(Frame()), dialogX + 100, 2);
    ui.GetSlider(5)->SetValue(0);
    EXPECT_NEAR(thumbCentre(Frame()), dialogX, 2);
}

TEST_F(DialogRenderTest, SurvivesDeviceResets) {
    ASSERT_EQ(CreateAndReset(), S_OK);
    const std::vector<uint8_t> before = Frame();
    for (int i = 0; i < 100; ++i) {
        // Must precede Reset, which fails while resources in the default pool are alive.
        dxut_gui::OnLostDevice();
        ASSERT_EQ(dev->Reset(&dev.params()), S_OK) << "reset " << i << ": nothing of ours is in the default pool";
        D3DSURFACE_DESC desc = {};
        desc.Width = kW;
        desc.Height = kH;
        ASSERT_EQ(dxut_gui::OnResetDevice(dev.get(), &desc), S_OK);
        // Draws after every tenth reset only, so resets are tried both with and without a frame in
        // between.
        if (i % 10 == 0) Frame();
    }
    EXPECT_TRUE(Frame() == before) << "the same picture after 100 resets";
}

TEST_F(DialogRenderTest, RecreatedDeviceObjectsDrawTheSame) {
    ASSERT_EQ(CreateAndReset(), S_OK);
    const std::vector<uint8_t> first = Frame();
    // Both levels of resources are dropped and rebuilt on the same device. The dialogs are not
    // filled again, so their controls must survive without them.
    dxut_gui::OnLostDevice();
    dxut_gui::OnDestroyDevice();
    ASSERT_EQ(CreateAndReset(), S_OK);
    EXPECT_TRUE(Frame() == first);
}

}  // namespace
