// Once warm, a frame of status text and a dialog takes nothing from the heap: the
// sprite and font reuse their buffers, the glyphs are cached, the dialog keeps its
// controls. (Global operator new is counted, so this test lives alone in its binary.)
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/d3dx9/font.h"
#include "platform/dxut/gui.h"
#include "platform/dxut/gui_hooks.h"
#include "platform/dxut/text_writer.h"
#include "tests/support/headless_device.h"

namespace {
std::atomic<long> g_allocations{0};
}

void* operator new(size_t n) {
    ++g_allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

TEST(SteadyFrames, TextAndDialogsAllocateNothingOnceWarm) {
    setenv("SOFTSHADOW_MEDIA", SOFTSHADOW_SOURCE_DIR "/media", 1);
    HeadlessDevice dev;
    ASSERT_TRUE(dev.ok()) << dev.error();
    ID3DXFont* font = nullptr;
    ID3DXSprite* sprite = nullptr;
    ASSERT_EQ(D3DXCreateFont(dev.get(), 15, 0, FW_BOLD, 1, FALSE, 0, 0, 0, 0, L"Arial", &font), S_OK);
    ASSERT_EQ(D3DXCreateSprite(dev.get(), &sprite), S_OK);
    CDXUTDialog hud;
    hud.AddButton(1, L"Toggle full screen", 35, 10, 125, 22);
    hud.AddStatic(4, L"Radius: 5.00", 35, 34, 125, 22);
    hud.AddSlider(5, 50, 58, 100, 22, 0, 100, 50);
    ASSERT_EQ(dxut_gui::OnCreateDevice(dev.get()), S_OK);
    long perFrame[3] = {};
    for (long& count : perFrame) {
        const long before = g_allocations;
        dev->BeginScene();
        CDXUTTextHelper txt(font, sprite, 15);
        txt.Begin();
        txt.SetInsertionPos(5, 5);
        txt.DrawTextLine(L"41.40 fps (640x480), X8R8G8B8 (D24S8)");
        txt.DrawTextLine(L"Blah: X\nQuit: ESC");
        txt.End();
        hud.OnRender(0.016f);
        dev->EndScene();
        count = g_allocations - before;
    }
    EXPECT_GT(perFrame[0], 0) << "the first frame fills the caches (the counter works)";
    EXPECT_EQ(perFrame[1], 0);
    EXPECT_EQ(perFrame[2], 0);
    dxut_gui::OnDestroyDevice();
    sprite->Release();
    font->Release();
}

}  // namespace
