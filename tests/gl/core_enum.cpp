// Device enumeration and the choice of settings, on the device over headless GL
// and the platform's virtual display (no window system).
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/dxut/core_internal.h"

namespace {

// The tests enumerate the devices through dxut_core and ask MatchSettings to turn a wished set of
// settings into one the device offers. The application's acceptance handler and the enumeration
// are state shared by the whole process, so a changed handler needs InvalidateEnumeration before
// the next lookup enumerates anew. The fixture clears both around each test. This counter, raised
// by the handler below, shows that the enumeration really asked it.
int g_acceptCalls = 0;

// Turns down one back buffer format and accepts the others, so a test can tell the removed
// combinations from those that must stay.
bool CALLBACK RejectAlphaBackBuffers(D3DCAPS9*, D3DFORMAT, D3DFORMAT backBufferFormat, bool) {
    ++g_acceptCalls;
    return backBufferFormat != D3DFMT_A8R8G8B8;
}

// Both sides of a test are reset: a handler left behind would otherwise filter what the next test
// enumerates.
struct Enumeration : ::testing::Test {
    void SetUp() override {
        dxut_core::S().handlers.isDeviceAcceptable = nullptr;
        dxut_core::InvalidateEnumeration();
    }
    void TearDown() override {
        dxut_core::S().handlers.isDeviceAcceptable = nullptr;
        dxut_core::InvalidateEnumeration();
    }
};

// The result points into the combos of `d`, so it must not be used once the enumeration has been
// invalidated. Null means that no combination has this format and mode.
const DXUTEnumDeviceSettingsCombo* FindCombo(const DXUTEnumDeviceInfo& d, D3DFORMAT bb, bool windowed) {
    for (const auto& c : d.settingsCombos)
        if (c.BackBufferFormat == bb && (c.Windowed != FALSE) == windowed) return &c;
    return nullptr;
}

// The braces zero the other fields, so EnableAutoDepthStencil starts off and a match has to turn
// it on. D16 is not the format listed first, so finding it in a result shows the wish was
// followed.
DXUTDeviceSettings Want(D3DDEVTYPE type, bool windowed, UINT w, UINT h) {
    DXUTDeviceSettings s{};
    s.AdapterOrdinal = 0;
    s.DeviceType = type;
    s.AdapterFormat = D3DFMT_X8R8G8B8;
    s.BehaviorFlags = D3DCREATE_HARDWARE_VERTEXPROCESSING;
    s.pp.BackBufferWidth = w;
    s.pp.BackBufferHeight = h;
    s.pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    s.pp.Windowed = windowed;
    s.pp.AutoDepthStencilFormat = D3DFMT_D16;
    return s;
}

}  // namespace

TEST_F(Enumeration, ListsHalAndRefWithPreferredDepthFirst) {
    const auto& adapters = dxut_core::Enumerate();
    ASSERT_FALSE(adapters.empty());
    const DXUTEnumAdapterInfo& a = adapters[0];
    EXPECT_FALSE(a.displayModes.empty());
    const DXUTEnumDeviceInfo* hal = dxut_core::FindDeviceInfo(0, D3DDEVTYPE_HAL);
    const DXUTEnumDeviceInfo* ref = dxut_core::FindDeviceInfo(0, D3DDEVTYPE_REF);
    ASSERT_NE(hal, nullptr);
    ASSERT_NE(ref, nullptr);
    for (const DXUTEnumDeviceInfo* d : {hal, ref}) {
        for (const bool windowed : {true, false}) {
            const DXUTEnumDeviceSettingsCombo* c = FindCombo(*d, D3DFMT_X8R8G8B8, windowed);
            ASSERT_NE(c, nullptr) << d->DeviceType << " windowed " << windowed;
            ASSERT_FALSE(c->depthStencilFormats.empty());
            EXPECT_EQ(c->depthStencilFormats.front(), D3DFMT_D24S8);
            EXPECT_EQ(c->AdapterFormat, D3DFMT_X8R8G8B8);
        }
    }
}

TEST_F(Enumeration, TheApplicationsTestRemovesCombinations) {
    ASSERT_NE(dxut_core::FindDeviceInfo(0, D3DDEVTYPE_HAL), nullptr);
    // Shows that the format is there without a handler; its absence later would prove nothing
    // otherwise.
    EXPECT_NE(FindCombo(*dxut_core::FindDeviceInfo(0, D3DDEVTYPE_HAL), D3DFMT_A8R8G8B8, true), nullptr);
    dxut_core::S().handlers.isDeviceAcceptable = RejectAlphaBackBuffers;
    dxut_core::InvalidateEnumeration();
    // Zeroed before the lookup that enumerates again, so the count belongs to that run.
    g_acceptCalls = 0;
    const DXUTEnumDeviceInfo* hal = dxut_core::FindDeviceInfo(0, D3DDEVTYPE_HAL);
    ASSERT_NE(hal, nullptr);
    EXPECT_GT(g_acceptCalls, 0);
    EXPECT_EQ(FindCombo(*hal, D3DFMT_A8R8G8B8, true), nullptr);
    EXPECT_NE(FindCombo(*hal, D3DFMT_X8R8G8B8, true), nullptr);
    // A wish for the removed format falls back to one that is left.
    DXUTDeviceSettings want = Want(D3DDEVTYPE_HAL, true, 640, 480);
    want.pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    DXUTDeviceSettings got{};
    ASSERT_TRUE(dxut_core::MatchSettings(want, &got));
    EXPECT_EQ(got.pp.BackBufferFormat, D3DFMT_X8R8G8B8);
}

TEST_F(Enumeration, MatchKeepsWindowedSizesAndSnapsFullScreenToAMode) {
    DXUTDeviceSettings got{};
    ASSERT_TRUE(dxut_core::MatchSettings(Want(D3DDEVTYPE_HAL, true, 333, 222), &got));
    EXPECT_EQ(got.pp.BackBufferWidth, 333u);
    EXPECT_EQ(got.pp.BackBufferHeight, 222u);
    EXPECT_EQ(got.pp.AutoDepthStencilFormat, D3DFMT_D16) << "a supported wish is kept";
    EXPECT_TRUE(got.pp.EnableAutoDepthStencil);

    // `got` still holds 333 x 222 from the windowed match, so the size has to be replaced by a
    // listed mode to pass.
    ASSERT_TRUE(dxut_core::MatchSettings(Want(D3DDEVTYPE_REF, false, 333, 222), &got));
    const auto& modes = dxut_core::FindAdapter(0)->displayModes;
    const bool isMode = std::any_of(modes.begin(), modes.end(), [&](const D3DDISPLAYMODE& m) {
        return m.Width == got.pp.BackBufferWidth && m.Height == got.pp.BackBufferHeight;
    });
    EXPECT_TRUE(isMode) << got.pp.BackBufferWidth << "x" << got.pp.BackBufferHeight;
    EXPECT_EQ(got.DeviceType, D3DDEVTYPE_REF);

    DXUTDeviceSettings noAdapter = Want(D3DDEVTYPE_HAL, true, 640, 480);
    // An ordinal with no adapter behind it makes the match fail; it does not fall back to adapter
    // 0.
    noAdapter.AdapterOrdinal = 99;
    EXPECT_FALSE(dxut_core::MatchSettings(noAdapter, &got));
}
