// The main loop: SDL events as window messages, the default hot keys, the clock and frames.
#include <SDL2/SDL.h>

#include "platform/dxut/core_input.h"
#include "platform/d3dx9/fx/fx_reload.h"
#include "platform/dxut/core_internal.h"
#include "platform/dxut/gui_hooks.h"
#include "platform/dxut/window_sdl.h"

namespace dxut_core {
namespace {

// TranslateButton changes this and LoseKeys clears it. It follows the order of the events, not the
// live mouse, so a move queued before a press does not show that button as held.
Uint32 g_buttons = 0;  // SDL button mask as the messages so far have left it

bool IsKeyMessage(UINT msg) {
    return msg == WM_KEYDOWN || msg == WM_KEYUP || msg == WM_SYSKEYDOWN || msg == WM_SYSKEYUP;
}

void CallMouseHandler(UINT msg, WPARAM wp, LPARAM lp) {
    const Handlers& h = S().handlers;
    // The mouse messages are numbered in one run from WM_MOUSEMOVE to WM_XBUTTONUP, wheel
    // included, so two comparisons pick them out.
    if (!h.mouse || msg < WM_MOUSEMOVE || msg > WM_XBUTTONUP) return;
    if (msg == WM_MOUSEMOVE && !h.mouseIncludesMove) return;
    const int wheel = msg == WM_MOUSEWHEEL ? GET_WHEEL_DELTA_WPARAM(wp) : 0;
    // The high word holds the wheel delta or the X button number, so it is masked off before the
    // flags are tested.
    const WPARAM keys = wp & 0xFFFF;
    h.mouse((keys & MK_LBUTTON) != 0, (keys & MK_RBUTTON) != 0, (keys & MK_MBUTTON) != 0,
            (g_buttons & SDL_BUTTON_X1MASK) != 0, (g_buttons & SDL_BUTTON_X2MASK) != 0, wheel, GET_X_LPARAM(lp),
            GET_Y_LPARAM(lp));
}

// What the framework itself does with a message nobody claimed.
void FrameworkHandling(UINT msg, WPARAM wp, LPARAM lp, bool hotKeys) {
    State& s = S();
    // Hot keys act on the first press only; otherwise a held F3 or Alt+Enter would toggle again
    // with each auto-repeat.
    const bool firstPress = (static_cast<uint32_t>(lp) & KF_REPEAT_BIT) == 0;
    if (hotKeys && s.handleHotkeys && firstPress) {
        if (msg == WM_KEYDOWN && wp == VK_ESCAPE) {
            CloseWindow();
            return;
        }
        if (msg == WM_KEYDOWN && wp == VK_F2) {
            dxut_gui::SettingsDialogSetActive(true);
            return;
        }
        if (msg == WM_KEYDOWN && wp == VK_F3) {
            DXUTToggleREF();
            return;
        }
        // TranslateKey sends keys pressed with Alt as WM_SYSKEYDOWN, so a plain Enter never gets
        // here.
        if (msg == WM_SYSKEYDOWN && wp == VK_RETURN && (static_cast<uint32_t>(lp) & KF_ALTDOWN_BIT)) {
            DXUTToggleFullScreen();
            return;
        }
    }
    if (msg == WM_SIZE) {
        s.minimized = wp == SIZE_MINIMIZED;
        // A minimized window has no size to reset to; the main loop idles until a later WM_SIZE
        // clears the flag.
        if (!s.minimized) ResetForWindowSize();
    } else if (msg == WM_CLOSE) {
        CloseWindow();
    }
}

// Each message goes through the keyboard handler, the mouse handler, the viewer's keys, the
// application's msgProc and then the framework's defaults. The first two cannot stop it. A msgProc
// that sets noFurtherProcessing also claims WM_SIZE and WM_CLOSE, so the device reset or the
// closing does not follow.
void Dispatch(UINT msg, WPARAM wp, LPARAM lp) {
    State& s = S();
    HWND hwnd = s.window;
    if (dxut_gui::SettingsDialogIsActive()) {
        // The settings dialog takes every message; the window still resizes and closes.
        dxut_gui::SettingsDialogMsgProc(hwnd, msg, wp, lp);
        // Hot keys are off here, so Escape or F2 reaches the dialog without also closing the
        // window or opening the dialog again.
        FrameworkHandling(msg, wp, lp, false);
        return;
    }
    if (IsKeyMessage(msg) && s.handlers.keyboard) {
        const bool down = msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN;
        s.handlers.keyboard(static_cast<UINT>(wp), down, (static_cast<uint32_t>(lp) & KF_ALTDOWN_BIT) != 0);
    }
    CallMouseHandler(msg, wp, lp);
    // The viewer's keys mean the same whichever control has the keyboard focus: a
    // focused slider would otherwise take Home for its minimum.
    if (msg == WM_KEYDOWN && s.handleHotkeys && (static_cast<uint32_t>(lp) & KF_REPEAT_BIT) == 0 &&
        HandleViewerKey(static_cast<UINT>(wp)))
        return;
    if (s.handlers.msgProc) {
        bool noFurtherProcessing = false;
        s.handlers.msgProc(hwnd, msg, wp, lp, &noFurtherProcessing);
        if (noFurtherProcessing) return;
    }
    FrameworkHandling(msg, wp, lp, true);
}

SDL_Keymod Mods() { return SDL_GetModState(); }

void TranslateKey(const SDL_KeyboardEvent& e) {
    State& s = S();
    const UINT vk = VirtualKeyFromSdl(e.keysym.sym);
    // Drops keys without a virtual key and keeps vk inside the 256 entries of keyDown.
    if (vk == 0 || vk > 255) return;
    const bool down = e.type == SDL_KEYDOWN;
    // Pressing Alt counts as an Alt key itself; on its release only the modifier state decides.
    const bool alt = (e.keysym.mod & KMOD_ALT) != 0 || (vk == VK_MENU && down);
    // Must be read before the next line overwrites the entry. SDL's repeat flag still marks a held
    // key after LoseKeys has cleared the table.
    const bool wasDown = s.keyDown[vk] || e.repeat != 0;
    s.keyDown[vk] = down;
    const bool sys = alt || vk == VK_F10;
    const UINT msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
    const LPARAM lp = KeyLParam(static_cast<unsigned>(e.keysym.scancode), down ? wasDown : true, alt, !down);
    // A handler may ask to quit during this call, so quitRequested is tested before the character
    // message below is sent.
    Dispatch(msg, vk, lp);
    // Control characters that text input leaves out.
    if (down && !alt && (vk == VK_RETURN || vk == VK_BACK || vk == VK_TAB || vk == VK_ESCAPE) && !s.quitRequested)
        Dispatch(WM_CHAR, vk == VK_RETURN ? 13 : vk == VK_BACK ? 8 : vk == VK_TAB ? 9 : 27, lp);
}

void TranslateText(const char* utf8) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
    while (*p) {
        uint32_t cp = *p++;
        // The lead byte tells how many continuation bytes follow. For C3 A9 it is one: the mask
        // 0x1F leaves 3, and (3 << 6) | 0x29 gives 0xE9, an e with an acute accent.
        int more = cp >= 0xF0 ? 3 : cp >= 0xE0 ? 2 : cp >= 0xC0 ? 1 : 0;
        if (more) cp &= (0x3Fu >> more);
        // The test for a continuation byte also fails on the terminating zero, so a sequence cut
        // short does not run past the end of the text.
        for (; more > 0 && (*p & 0xC0) == 0x80; --more) cp = (cp << 6) | (*p++ & 0x3Fu);
        // Each code point goes out as one message, not split into surrogates; the lparam of 1 is
        // the repeat count.
        Dispatch(WM_CHAR, cp, 1);
    }
}

UINT ButtonMessage(Uint8 button, bool down, bool doubleClick) {
    switch (button) {
        case SDL_BUTTON_LEFT: return down ? (doubleClick ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN) : WM_LBUTTONUP;
        case SDL_BUTTON_RIGHT: return down ? (doubleClick ? WM_RBUTTONDBLCLK : WM_RBUTTONDOWN) : WM_RBUTTONUP;
        case SDL_BUTTON_MIDDLE: return down ? (doubleClick ? WM_MBUTTONDBLCLK : WM_MBUTTONDOWN) : WM_MBUTTONUP;
        default: return down ? WM_XBUTTONDOWN : WM_XBUTTONUP;
    }
}

void TranslateButton(const SDL_MouseButtonEvent& e) {
    const bool down = e.type == SDL_MOUSEBUTTONDOWN;
    const Uint32 mask = SDL_BUTTON(e.button);
    // The mask changes before the flags are built, so a press includes its own button and a
    // release no longer does.
    g_buttons = down ? (g_buttons | mask) : (g_buttons & ~mask);
    WPARAM wp = MouseKeyFlags(g_buttons, Mods());
    if (e.button == SDL_BUTTON_X1 || e.button == SDL_BUTTON_X2)
        wp |= static_cast<WPARAM>(e.button == SDL_BUTTON_X1 ? 1 : 2) << 16;
    // Only the second click of a series is a double click, and it replaces the button-down
    // message; a third is a plain press again.
    Dispatch(ButtonMessage(e.button, down, down && e.clicks == 2), wp, MousePosLParam(e.x, e.y));
}

void TranslateWheel(const SDL_MouseWheelEvent& e) {
    int notches = e.y;
    // SDL reports a flipped wheel with the opposite sign; negating it gives both settings the same
    // direction.
    if (e.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
    // A purely horizontal scroll has y = 0 and sends nothing.
    if (notches == 0) return;
    int x = 0, y = 0;
    SDL_GetMouseState(&x, &y);
    Dispatch(WM_MOUSEWHEEL, WheelWParam(MouseKeyFlags(g_buttons, Mods()), notches), MousePosLParam(x, y));
}

void LoseKeys() {
    // Keys released while the window had no focus send no key-up.
    State& s = S();
    // A key left marked as down would make its next press look like an auto-repeat, and the hot
    // keys would ignore it.
    for (bool& k : s.keyDown) k = false;
    g_buttons = 0;
}

void TranslateWindowEvent(const SDL_WindowEvent& e) {
    State& s = S();
    int w = 0, h = 0;
    switch (e.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
            if (s.window) s.window->GetClientSize(&w, &h);
            // Without a window or a usable client size there is nothing to resize to, so no
            // WM_SIZE is sent.
            if (w <= 0 || h <= 0) return;
            Dispatch(WM_SIZE, e.event == SDL_WINDOWEVENT_MAXIMIZED ? SIZE_MAXIMIZED : SIZE_RESTORED,
                     MAKELPARAM(w, h));
            break;
        case SDL_WINDOWEVENT_MINIMIZED: Dispatch(WM_SIZE, SIZE_MINIMIZED, 0); break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: Dispatch(WM_ACTIVATEAPP, TRUE, 0); break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            // Runs before the messages, so handlers that hear of the lost focus already find no
            // keys or buttons held.
            LoseKeys();
            Dispatch(WM_ACTIVATEAPP, FALSE, 0);
            Dispatch(WM_KILLFOCUS, 0, 0);
            break;
        case SDL_WINDOWEVENT_CLOSE: Dispatch(WM_CLOSE, 0, 0); break;
        default: break;
    }
}

void Translate(const SDL_Event& e) {
    switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: TranslateKey(e.key); break;
        case SDL_TEXTINPUT: TranslateText(e.text.text); break;
        case SDL_MOUSEMOTION:
            Dispatch(WM_MOUSEMOVE, MouseKeyFlags(g_buttons, Mods()), MousePosLParam(e.motion.x, e.motion.y));
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: TranslateButton(e.button); break;
        case SDL_MOUSEWHEEL: TranslateWheel(e.wheel); break;
        case SDL_WINDOWEVENT: TranslateWindowEvent(e.window); break;
        // SDL may send this as well as the window's close event; the second is harmless because
        // CloseWindow returns once quitRequested is set.
        case SDL_QUIT: Dispatch(WM_CLOSE, 0, 0); break;
        default: break;
    }
}

void AdvanceClock() {
    State& s = S();
    const uint64_t now = SDL_GetPerformanceCounter();
    const double frequency = static_cast<double>(SDL_GetPerformanceFrequency());
    const double before = s.clockTime;
    // With a constant frame time each frame advances the clock by the same step, however long it
    // really took.
    if (s.options.constantFrameTime) {
        s.clockTime += s.options.frameTime;
        s.elapsed = s.options.frameTime;
    } else {
        // Taken from the start counter instead of summed frame by frame, so rounding errors do not
        // build up.
        s.clockTime = static_cast<double>(now - s.counterStart) / frequency;
        s.elapsed = static_cast<float>(static_cast<double>(now - s.counterLast) / frequency);
    }
    s.counterLast = now;
    // A pause stops the scene's time only; the elapsed time still moves the camera
    // and the dialogs.
    if (s.paused) s.pausedFor += s.clockTime - before;
    // With the clock going from 2.0 to 2.5 while paused and 1.0 already paused, pausedFor becomes
    // 1.5 and the scene's time stays at 1.0.
    s.time = s.clockTime - s.pausedFor;
}

// After a loss: wait until the device can be reset, then reset it.
void TryRecoverLostDevice() {
    State& s = S();
    const HRESULT hr = s.device->TestCooperativeLevel();
    // Still lost: the main loop asks again on a later turn, after its idle wait.
    if (hr == D3DERR_DEVICELOST) return;
    // A device that answers without error still goes through ChangeDevice if the reset handler has
    // not run since the loss; otherwise clearing the flag is enough.
    if (hr == D3DERR_DEVICENOTRESET || FAILED(hr) || !s.deviceObjectsReset) {
        ChangeDevice(s.settings, true);
        return;
    }
    s.deviceLost = false;
}

}  // namespace

// Only asks for the end: the main loop stops at its next test of quitRequested, and the window
// itself stays.
void CloseWindow() {
    State& s = S();
    if (s.quitRequested) return;
    // With a frame limit set, RenderFrame writes the picture of the last frame, so this covers
    // only runs closed in another way, once a frame has been drawn.
    if (!s.options.screenshotPath.empty() && s.options.quitAfterFrame == 0 && s.device && s.frameCount > 0)
        WriteScreenshot(s.options.screenshotPath);
    s.quitRequested = true;
}

void RenderFrame() {
    State& s = S();
    IDirect3DDevice9* device = s.device;
    AdvanceClock();
    // A finished recompile of an effect takes over before anything of this frame is drawn.
    fx::ApplyPendingReloads();
    // The dialog's frames cost another time than the scene's: the rate starts anew.
    const bool dialogShown = dxut_gui::SettingsDialogIsActive();
    if (dialogShown != s.statsDialogShown) {
        s.statsDialogShown = dialogShown;
        ResetStats();
    }
    // While the dialog is up neither frame handler runs, though the clock above has still
    // advanced.
    if (dialogShown) {
        dxut_gui::SettingsDialogRender(device, s.elapsed);
    } else {
        if (s.handlers.frameMove) s.handlers.frameMove(device, s.time, s.elapsed);
        // Reads s.device again because frameMove may have replaced or lost the device, or asked to
        // quit.
        if (s.handlers.frameRender && !s.quitRequested && s.device) s.handlers.frameRender(s.device, s.time, s.elapsed);
    }
    if (s.quitRequested || !s.device) return;  // a handler closed the window or a toggle failed
    ++s.frameCount;
    // A limit of 1 makes the very first frame the last, since frameCount has just become 1; 0
    // means no limit.
    const bool lastFrame = s.options.quitAfterFrame > 0 && s.frameCount >= static_cast<uint64_t>(s.options.quitAfterFrame);
    DrawReloadProblems(s.device, s.elapsed);
    DrawViewerNotice(s.device, s.elapsed);
    // The frame about to be shown, with what is drawn over it, is what a screenshot keeps.
    TakeRequestedSnapshot();
    if (lastFrame && !s.options.screenshotPath.empty() && !WriteScreenshot(s.options.screenshotPath)) return;
    const HRESULT hr = s.device->Present(nullptr, nullptr, nullptr, nullptr);
    // The loss is only noted here; the main loop then stops drawing and tries to recover.
    if (hr == D3DERR_DEVICELOST) s.deviceLost = true;
    ReportFirstPresent();
    if (!dialogShown) UpdateFrameStats();  // the dialog's frames are not the scene's rate
    // Comes after Present, so the last frame is shown before the run ends.
    if (lastFrame) CloseWindow();
}

}  // namespace dxut_core

using dxut_core::S;

HRESULT DXUTMainLoop(HACCEL) {
    dxut_core::State& s = S();
    // A stop signal that came before the loop ends the run without making a device first.
    if (dxut_core::StopSignalled()) dxut_core::CloseWindow();
    if (!s.quitRequested && !s.device) DXUTCreateDevice();
    s.insideMainLoop = true;
    // Lets a stop signal send WM_CLOSE once only, however long StopSignalled() stays true; if
    // msgProc claims that message, the loop carries on.
    bool stopSeen = false;
    while (!s.quitRequested) {
        // A stop signal closes the window, as the user would.
        if (!stopSeen && dxut_core::StopSignalled()) {
            stopSeen = true;
            dxut_core::Dispatch(WM_CLOSE, 0, 0);
            continue;
        }
        const bool idle = s.minimized || s.deviceLost || !s.device;
        // A window just cleared for a new size shows a whole new frame next.
        if (!idle && s.window && s.window->TakeRepaintRequest()) {
            dxut_core::RenderFrame();
            continue;
        }
        SDL_Event e;
        // When idle, waits up to 50 ms to spare the processor, yet wakes often enough to notice a
        // stop signal or a recoverable device. Otherwise it only polls, and since each event
        // restarts the loop, the queue is normally emptied before a frame is drawn.
        if (idle ? SDL_WaitEventTimeout(&e, 50) : SDL_PollEvent(&e)) {
            dxut_core::Translate(e);
            continue;
        }
        if (s.deviceLost && s.device) {
            dxut_core::TryRecoverLostDevice();
            continue;
        }
        if (!idle) dxut_core::RenderFrame();
    }
    s.insideMainLoop = false;
    s.runEnded = true;
    // The device is not torn down here but at program exit, so it can still exist after this
    // function returns.
    dxut_core::RegisterExitTeardown();
    // The result tells only success from failure; the particular code stays in s.exitCode.
    return s.exitCode == dxut_core::kExitOk ? S_OK : E_FAIL;
}
