// The trace, failure reports and the exit code.
#include <SDL2/SDL.h>

#include <cstdio>

#include "platform/dxut/core_internal.h"
#include "platform/dxut/window_sdl.h"
#include "platform/win/entry.h"

namespace dxut_core {

void SetExitCode(int exitCode) {
    // The first failure is the one the user needs to see; later ones follow from it.
    if (S().exitCodeSet && S().exitCode != kExitOk) return;
    S().exitCode = exitCode;
    S().exitCodeSet = true;
    NoteStandingExitCode(exitCode);
}

void ShowErrorBox(const std::string& message) {
    State& s = S();
    if (!s.showMsgBoxes || s.options.noErrorMsgBoxes || s.stopSignalled) return;
    const std::string caption = win::Narrow(s.title);
    const MessageBoxOutcome outcome = ShowMessageBoxOrStop(caption, message);
    if (outcome == MessageBoxOutcome::Signalled) {
        // The user asked the program to end: as if the window had been closed, with
        // the exit code that stands, and no further boxes.
        s.stopSignalled = true;
        s.quitRequested = true;
    } else if (outcome == MessageBoxOutcome::NotShown) {
        SDL_Window* parent = s.window ? s.window->Sdl() : nullptr;
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption.c_str(), message.c_str(), parent);
    }
}

void ReportFailure(const char* message, int exitCode) {
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    // The code stands before the box is up: a signal that ends the program while it
    // shows exits with it.
    SetExitCode(exitCode);
    ShowErrorBox(message);
    S().quitRequested = true;
}

}  // namespace dxut_core

HRESULT DXUTTrace(const char* strFile, DWORD dwLine, HRESULT hr, const WCHAR* strMsg, bool bPopMsgBox) {
    const std::string message = strMsg ? win::Narrow(strMsg) : std::string();
    std::fprintf(stderr, "%s(%u): %s hr=0x%08x\n", strFile ? strFile : "", static_cast<unsigned>(dwLine),
                 message.c_str(), static_cast<unsigned>(hr));
    std::fflush(stderr);
    if (bPopMsgBox) {
        char text[1200];
        std::snprintf(text, sizeof(text), "%s(%u): %s\nhr=0x%08x", strFile ? strFile : "",
                      static_cast<unsigned>(dwLine), message.substr(0, 1000).c_str(), static_cast<unsigned>(hr));
        dxut_core::ShowErrorBox(text);
    }
    return hr;
}
