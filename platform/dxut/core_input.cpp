// SDL key codes and mouse state as message parameters (see core_input.h).
#include "platform/dxut/core_input.h"

namespace dxut_core {

// Letters, digits, F1 to F12 and keypad 1 to 9 are mapped by their offset in a run of consecutive
// codes: SDLK_c is two past SDLK_a, so it gives 'A' + 2, which is 'C'.
UINT VirtualKeyFromSdl(SDL_Keycode key) {
    if (key >= SDLK_a && key <= SDLK_z) return static_cast<UINT>('A' + (key - SDLK_a));
    if (key >= SDLK_0 && key <= SDLK_9) return static_cast<UINT>('0' + (key - SDLK_0));
    if (key >= SDLK_F1 && key <= SDLK_F12) return static_cast<UINT>(VK_F1 + (key - SDLK_F1));
    // The run starts at 1 because SDL numbers keypad 0 after keypad 9; the switch below maps that
    // key by itself.
    if (key >= SDLK_KP_1 && key <= SDLK_KP_9) return static_cast<UINT>(VK_NUMPAD1 + (key - SDLK_KP_1));
    switch (key) {
        case SDLK_ESCAPE: return VK_ESCAPE;
        case SDLK_RETURN: return VK_RETURN;
        case SDLK_KP_ENTER: return VK_RETURN;
        case SDLK_SPACE: return VK_SPACE;
        case SDLK_TAB: return VK_TAB;
        case SDLK_BACKSPACE: return VK_BACK;
        case SDLK_INSERT: return VK_INSERT;
        case SDLK_DELETE: return VK_DELETE;
        case SDLK_HOME: return VK_HOME;
        case SDLK_END: return VK_END;
        case SDLK_PAGEUP: return VK_PRIOR;
        case SDLK_PAGEDOWN: return VK_NEXT;
        case SDLK_LEFT: return VK_LEFT;
        case SDLK_RIGHT: return VK_RIGHT;
        case SDLK_UP: return VK_UP;
        case SDLK_DOWN: return VK_DOWN;
        case SDLK_LSHIFT:
        case SDLK_RSHIFT: return VK_SHIFT;
        case SDLK_LCTRL:
        case SDLK_RCTRL: return VK_CONTROL;
        case SDLK_LALT:
        case SDLK_RALT: return VK_MENU;
        case SDLK_LGUI: return VK_LWIN;
        case SDLK_RGUI: return VK_RWIN;
        case SDLK_PAUSE: return VK_PAUSE;
        case SDLK_CAPSLOCK: return VK_CAPITAL;
        case SDLK_PRINTSCREEN: return VK_SNAPSHOT;
        case SDLK_KP_0: return VK_NUMPAD0;
        case SDLK_KP_MULTIPLY: return VK_MULTIPLY;
        case SDLK_KP_PLUS: return VK_ADD;
        case SDLK_KP_MINUS: return VK_SUBTRACT;
        case SDLK_KP_PERIOD: return VK_DECIMAL;
        case SDLK_KP_DIVIDE: return VK_DIVIDE;
        default: return 0;
    }
}

// A first press of scan code 4 gives 0x00040001, and its release with wasDown set gives
// 0xC0040001. Only the low 8 bits of the scan code are kept, so a larger one cannot spill into the
// flag bits.
LPARAM KeyLParam(unsigned scanCode, bool wasDown, bool altDown, bool released) {
    uint32_t lp = 1u | ((scanCode & 0xFFu) << 16);
    if (altDown) lp |= KF_ALTDOWN_BIT;
    if (wasDown) lp |= KF_REPEAT_BIT;
    if (released) lp |= KF_UP_BIT;
    return static_cast<LPARAM>(lp);
}

// The extra X buttons are left out here; TranslateButton puts the number of the one that changed
// in the high word.
WPARAM MouseKeyFlags(Uint32 mask, SDL_Keymod mods) {
    WPARAM wp = 0;
    if (mask & SDL_BUTTON_LMASK) wp |= MK_LBUTTON;
    if (mask & SDL_BUTTON_RMASK) wp |= MK_RBUTTON;
    if (mask & SDL_BUTTON_MMASK) wp |= MK_MBUTTON;
    if (mods & KMOD_SHIFT) wp |= MK_SHIFT;
    if (mods & KMOD_CTRL) wp |= MK_CONTROL;
    return wp;
}

// The cast to WORD keeps the low 16 bits, so x = -5 travels as 0xFFFB and GET_X_LPARAM reads it
// back as -5.
LPARAM MousePosLParam(int x, int y) { return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)); }

WPARAM WheelWParam(WPARAM keyFlags, int notches) {
    // One notch towards the user is -120, stored as 0xFF88; GET_WHEEL_DELTA_WPARAM restores the
    // sign.
    const WORD delta = static_cast<WORD>(static_cast<int16_t>(notches * WHEEL_DELTA));
    return (keyFlags & 0xFFFF) | (static_cast<WPARAM>(delta) << 16);
}

}  // namespace dxut_core
