// core_input.h: SDL input as Windows-style message parameters.
//
// Role: the pure part of turning SDL events into window messages: key codes to
// virtual keys, and the bits of key and mouse message parameters.
// Use: core_loop.cpp builds each message from these.
// Does NOT: read SDL state or send anything.
#pragma once

#include <SDL2/SDL.h>

#include "platform/win/win_types.h"

namespace dxut_core {

// Virtual-key code of an SDL key (0 when it has none): letters 'A'..'Z', digits,
// F1..F12, arrows, Home/End/PgUp/PgDn, Esc, Enter, Space, Tab, Backspace, Insert,
// Delete, the keypad, and Shift/Ctrl/Alt as VK_SHIFT/VK_CONTROL/VK_MENU.
UINT VirtualKeyFromSdl(SDL_Keycode key);

// Key message lparam: repeat count 1, scan code in bits 16-23, Alt in bit 29, the
// key was already down in bit 30, released in bit 31.
LPARAM KeyLParam(unsigned scanCode, bool wasDown, bool altDown, bool released);

// Mouse message wparam: MK_ flags of the buttons held (SDL_BUTTON masks) and Shift/Ctrl.
WPARAM MouseKeyFlags(Uint32 sdlButtonMask, SDL_Keymod mods);

// Client coordinates as a mouse message lparam (each a signed 16-bit word).
LPARAM MousePosLParam(int x, int y);

// WM_MOUSEWHEEL wparam: key flags low, delta (multiples of WHEEL_DELTA) high.
WPARAM WheelWParam(WPARAM keyFlags, int notches);

}  // namespace dxut_core
