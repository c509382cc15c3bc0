// SDL input as window-message parameters.
#include <gtest/gtest.h>

#include "platform/dxut/core_input.h"

using namespace dxut_core;

// Passes SDL key codes, button masks, modifiers and wheel steps to the conversion functions and
// checks the Win32 values that come back. The tests need no window or event loop, as each
// conversion is called directly with plain values.
TEST(CoreInput, VirtualKeys) {
    const struct {
        SDL_Keycode key;
        UINT vk;
    } cases[] = {
        {SDLK_a, 'A'},          {SDLK_z, 'Z'},         {SDLK_0, '0'},         {SDLK_9, '9'},
        {SDLK_F1, VK_F1},       {SDLK_F12, VK_F12},    {SDLK_ESCAPE, VK_ESCAPE}, {SDLK_RETURN, VK_RETURN},
        {SDLK_SPACE, VK_SPACE}, {SDLK_TAB, VK_TAB},    {SDLK_LEFT, VK_LEFT},  {SDLK_DOWN, VK_DOWN},
        {SDLK_HOME, VK_HOME},   {SDLK_END, VK_END},    {SDLK_PAGEUP, VK_PRIOR}, {SDLK_PAGEDOWN, VK_NEXT},
        {SDLK_LSHIFT, VK_SHIFT}, {SDLK_RCTRL, VK_CONTROL}, {SDLK_LALT, VK_MENU}, {SDLK_KP_9, VK_NUMPAD9},
        {SDLK_UNKNOWN, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(VirtualKeyFromSdl(c.key), c.vk) << SDL_GetKeyName(c.key);
}

TEST(CoreInput, KeyBits) {
    EXPECT_EQ(static_cast<uint32_t>(KeyLParam(0x3B, false, false, false)), 0x003B0001u);
    EXPECT_EQ(static_cast<uint32_t>(KeyLParam(0x3B, true, false, false)), 0x403B0001u);
    EXPECT_EQ(static_cast<uint32_t>(KeyLParam(0x3B, false, true, false)), 0x203B0001u);
    // 0x13B loses its ninth bit, which would otherwise land in bit 24. The flags are 0x20000000,
    // 0x40000000 and 0x80000000, together 0xE0 in the top byte.
    EXPECT_EQ(static_cast<uint32_t>(KeyLParam(0x13B, true, true, true)), 0xE03B0001u) << "scan code is 8 bits";
}

TEST(CoreInput, MouseParameters) {
    EXPECT_EQ(MouseKeyFlags(SDL_BUTTON_LMASK | SDL_BUTTON_MMASK, KMOD_LSHIFT),
              static_cast<WPARAM>(MK_LBUTTON | MK_MBUTTON | MK_SHIFT));
    EXPECT_EQ(MouseKeyFlags(SDL_BUTTON_RMASK, KMOD_RCTRL), static_cast<WPARAM>(MK_RBUTTON | MK_CONTROL));
    // Each coordinate takes 16 bits, so -3 is stored as 0xFFFD and must come back with its sign.
    const LPARAM lp = MousePosLParam(-3, 470);
    EXPECT_EQ(GET_X_LPARAM(lp), -3);
    EXPECT_EQ(GET_Y_LPARAM(lp), 470);
    // One wheel step is 120, so -2 gives -240.
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(WheelWParam(MK_LBUTTON, -2)), -240);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(WheelWParam(0, 1)), 120);
    EXPECT_EQ(WheelWParam(MK_LBUTTON, 1) & 0xFFFF, static_cast<WPARAM>(MK_LBUTTON));
}
