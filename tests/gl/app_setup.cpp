// Device selection and the reset handlers of the application, called directly.
#include <gtest/gtest.h>

#include <string>

#include "app/app.h"
#include "tests/support/headless_device.h"

namespace {

struct AdjustCase {
    DWORD devCaps;
    DWORD vertexShaderVersion;
    DWORD flagsBefore;
    DWORD expected;
};

TEST(AppSetup, AdjustDeviceSettingsChoosesVertexProcessing) {
    const DWORD HWTL = D3DDEVCAPS_HWTRANSFORMANDLIGHT, PURE = D3DDEVCAPS_PUREDEVICE;
    const AdjustCase cases[] = {
        {0, D3DVS_VERSION(3, 0), 0, D3DCREATE_SOFTWARE_VERTEXPROCESSING},
        {PURE, D3DVS_VERSION(3, 0), 0, D3DCREATE_SOFTWARE_VERTEXPROCESSING},
        {HWTL, D3DVS_VERSION(1, 0), 0, D3DCREATE_SOFTWARE_VERTEXPROCESSING},
        {HWTL | PURE, D3DVS_VERSION(1, 0), 0, D3DCREATE_SOFTWARE_VERTEXPROCESSING},
        {HWTL, D3DVS_VERSION(1, 1), 0, D3DCREATE_HARDWARE_VERTEXPROCESSING},
        {HWTL | PURE, D3DVS_VERSION(1, 1), 0, D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE},
        // Flags forced before (from the command line) are replaced, not combined.
        {HWTL, D3DVS_VERSION(2, 0), D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED,
         D3DCREATE_HARDWARE_VERTEXPROCESSING},
        {0, 0, D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE, D3DCREATE_SOFTWARE_VERTEXPROCESSING},
    };
    for (const AdjustCase& c : cases) {
        D3DCAPS9 caps{};
        caps.DevCaps = c.devCaps;
        caps.VertexShaderVersion = c.vertexShaderVersion;
        DXUTDeviceSettings settings{};
        settings.BehaviorFlags = c.flagsBefore;
        AdjustDeviceSettings(&settings, &caps);
        EXPECT_EQ(settings.BehaviorFlags, c.expected)
            << "caps 0x" << std::hex << c.devCaps << " vs 0x" << c.vertexShaderVersion;
    }
}

// Without a framework device the settings carry no depth format, so the depth
// buffer of the shadow map cannot be made: the reset stops there, reports the call
// and keeps what it had made for the lost handler to release.
TEST(AppSetup, FailedResetStepReportsAndKeepsWhatItMade) {
    HeadlessDevice dev;
    ASSERT_TRUE(dev.ok()) << dev.error();
    g_HUD.SetLocation(7, 7);
    D3DSURFACE_DESC desc{};
    desc.Width = 640;
    desc.Height = 480;

    testing::internal::CaptureStderr();
    const HRESULT hr = OnDeviceReset(dev.get(), &desc);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(FAILED(hr));
    EXPECT_NE(err.find("main("), std::string::npos) << err;
    EXPECT_NE(err.find("pd3dDevice->CreateDepthStencilSurface( SHADOWMAP_SIZE, SHADOWMAP_SIZE, "
                       "d3dSettings.pp.AutoDepthStencilFormat, D3DMULTISAMPLE_NONE, 0, TRUE, &g_pDSShadow, NULL )"),
              std::string::npos)
        << err;
    EXPECT_NE(g_pShadowMap, nullptr);
    EXPECT_EQ(g_pDSShadow, nullptr);
    EXPECT_EQ(g_pTextSprite, nullptr);
    POINT pt{};
    g_HUD.GetLocation(pt);
    EXPECT_EQ(pt.x, 7) << "later steps do not run";

    // The lost handler releases exactly what exists, and a second call is harmless.
    OnDeviceLost();
    OnDeviceLost();
    EXPECT_EQ(g_pShadowMap, nullptr);
    EXPECT_EQ(dev.Release(), 0u) << "the shadow map was released";
}

// The destroyed handler lets go of what the created handler made, whatever of it
// exists, and a second call (or one with nothing made) is harmless.
TEST(AppSetup, DestroyedHandlerReleasesWhatExistsOnce) {
    HeadlessDevice dev;
    ASSERT_TRUE(dev.ok()) << dev.error();
    ASSERT_EQ(dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &g_pScene1MeshTexture, nullptr), D3D_OK);
    ASSERT_EQ(dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &g_pScene2MeshTexture, nullptr), D3D_OK);
    ASSERT_EQ(D3DXCreateFont(dev.get(), 15, 0, FW_BOLD, 1, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             DEFAULT_PITCH | FF_DONTCARE, L"Arial", &g_pFont),
              D3D_OK);
    OnDeviceDestroyed();
    EXPECT_EQ(g_pScene1MeshTexture, nullptr);
    EXPECT_EQ(g_pScene2MeshTexture, nullptr);
    EXPECT_EQ(g_pFont, nullptr);
    OnDeviceDestroyed();
    EXPECT_EQ(dev.Release(), 0u) << "each object was released, once";
}

// Each test starts from the program's start-up: the dialogs hold only the controls
// SetupControls adds (it runs once in the program, so it adds without clearing).
class AppControls : public ::testing::Test {
protected:
    void SetUp() override {
        g_HUD.RemoveAllControls();
        g_SampleUI.RemoveAllControls();
        SetupControls();
    }
};

TEST_F(AppControls, StartsAtRadiusFiveWithThreeButtonsAndHelpShown) {
    EXPECT_EQ(g_fFilterRadius, 5.0f);
    ASSERT_NE(g_SampleUI.GetSlider(ID_RADIUS_SLIDER), nullptr);
    EXPECT_EQ(g_SampleUI.GetSlider(ID_RADIUS_SLIDER)->GetValue(), 50);
    ASSERT_NE(g_SampleUI.GetStatic(ID_RADIUS_LABEL), nullptr);
    EXPECT_EQ(std::wstring(g_SampleUI.GetStatic(ID_RADIUS_LABEL)->GetText()), L"Radius: 5.00");
    EXPECT_NE(g_HUD.GetButton(ID_TOGGLE_FULLSCREEN), nullptr);
    EXPECT_NE(g_HUD.GetButton(ID_TOGGLE_REF), nullptr);
    EXPECT_NE(g_HUD.GetButton(ID_CHANGE_DEVICE), nullptr);
    EXPECT_TRUE(g_bHelpVisible);
}

struct SliderCase {
    int value;
    float radius;
    const wchar_t* label;
};

TEST_F(AppControls, SliderEventsSetRadiusAndLabel) {
    const SliderCase cases[] = {
        {0, 0.0f, L"Radius: 0.00"}, {100, 10.0f, L"Radius: 10.00"}, {33, 3.3f, L"Radius: 3.30"}};
    for (const SliderCase& c : cases) {
        g_SampleUI.GetSlider(ID_RADIUS_SLIDER)->SetValue(c.value);
        OnControlEvent(EVENT_SLIDER_VALUE_CHANGED, ID_RADIUS_SLIDER, g_SampleUI.GetSlider(ID_RADIUS_SLIDER));
        EXPECT_EQ(g_fFilterRadius, c.radius) << c.value;
        EXPECT_EQ(std::wstring(g_SampleUI.GetStatic(ID_RADIUS_LABEL)->GetText()), c.label);
    }
    // Events of other ids read nothing, even with the slider (now moved) in hand.
    CDXUTSlider* slider = g_SampleUI.GetSlider(ID_RADIUS_SLIDER);
    slider->SetValue(70);
    OnControlEvent(EVENT_SLIDER_VALUE_CHANGED, ID_RADIUS_LABEL, slider);
    OnControlEvent(EVENT_SLIDER_VALUE_CHANGED, 42, slider);
    OnControlEvent(EVENT_BUTTON_CLICKED, 42, slider);
    EXPECT_EQ(g_fFilterRadius, 3.3f);
    EXPECT_EQ(std::wstring(g_SampleUI.GetStatic(ID_RADIUS_LABEL)->GetText()), L"Radius: 3.30");
}

TEST(AppSetup, F1KeyDownFlipsHelpAndKeyUpDoesNot) {
    g_bHelpVisible = true;
    OnKeyEvent(VK_F1, true, false);
    EXPECT_FALSE(g_bHelpVisible);
    OnKeyEvent(VK_F1, false, false);
    EXPECT_FALSE(g_bHelpVisible);
    OnKeyEvent(VK_F1, true, true);  // with Alt
    EXPECT_TRUE(g_bHelpVisible);
    OnKeyEvent(VK_F2, true, false);
    EXPECT_TRUE(g_bHelpVisible);
}

}  // namespace
