// The viewer's keys the framework adds: Pause or P freezes the scene's time, F12 saves
// the frame as PNG, Home puts the camera back (see core_internal.h).
#include <SDL2/SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/dxut/camera.h"
#include "platform/dxut/core_internal.h"
#include "platform/dxut/gui.h"
#include "platform/win/entry.h"

namespace dxut_core {
namespace {

constexpr Uint64 kNoticeMilliseconds = 3000;
constexpr int kNoticeId = 1;

bool g_snapshotRequested = false;
Uint64 g_noticeUntil = 0;

CDXUTDialog& NoticeDialog() {
    static CDXUTDialog dialog;
    static const bool made = [] {
        dialog.SetBackgroundColors(0xC0202020);
        return SUCCEEDED(dialog.AddStatic(kNoticeId, L"", 0, 0, 10, 10));
    }();
    (void)made;
    return dialog;
}

void ShowNotice(const std::string& text) {
    CDXUTStatic* note = NoticeDialog().GetStatic(kNoticeId);
    if (!note) return;
    note->SetText(win::Widen(text).c_str());
    g_noticeUntil = SDL_GetTicks64() + kNoticeMilliseconds;
}

// $XDG_PICTURES_DIR when set, else the working folder.
std::string SnapshotFolder() {
    const char* pictures = std::getenv("XDG_PICTURES_DIR");
    if (pictures && *pictures) return pictures;
    char cwd[PATH_MAX];
    return ::getcwd(cwd, sizeof(cwd)) ? std::string(cwd) : std::string(".");
}

// softshadow-2026-12-21-153012.png, with -2, -3, ... when that is taken.
std::string SnapshotName(const std::tm& when, int attempt) {
    char stamp[64];
    std::strftime(stamp, sizeof(stamp), "softshadow-%Y-%m-%d-%H%M%S", &when);
    return std::string(stamp) + (attempt > 1 ? "-" + std::to_string(attempt) : std::string()) + ".png";
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

bool HandleViewerKey(UINT virtualKey) {
    State& s = S();
    switch (virtualKey) {
        case VK_PAUSE:
        case 'P': s.paused = !s.paused; return true;
        case VK_F12: g_snapshotRequested = true; return true;
        case VK_HOME: CModelViewerCamera::ResetAll(); return true;
        default: return false;
    }
}

void TakeRequestedSnapshot() {
    if (!g_snapshotRequested) return;
    g_snapshotRequested = false;
    const std::string folder = SnapshotFolder();
    const std::time_t now = std::time(nullptr);
    std::tm when{};
    localtime_r(&now, &when);
    std::string path, reason;
    bool saved = false;
    for (int attempt = 1; attempt <= 100 && !saved; ++attempt) {
        path = folder + (folder.back() == '/' ? "" : "/") + SnapshotName(when, attempt);
        if (Exists(path)) continue;
        // Never over another file, should one appear meanwhile.
        saved = WriteScreenshotFile(path, false, &reason);
        if (!saved) break;
    }
    const std::string message = saved ? "Screenshot saved to " + path
                                      : "Could not save the screenshot \"" + path + "\": " +
                                            (reason.empty() ? std::string("every name is taken") : reason);
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    ShowNotice(message);
}

void DrawViewerNotice(IDirect3DDevice9* device, float elapsed) {
    if (!device || g_noticeUntil == 0) return;
    if (SDL_GetTicks64() >= g_noticeUntil) {
        g_noticeUntil = 0;
        return;
    }
    const D3DSURFACE_DESC& bb = S().backBufferDesc;
    const int width = static_cast<int>(bb.Width) - 40, height = 24;
    CDXUTDialog& dialog = NoticeDialog();
    // Over the scene, clear of the text and controls along the window's edges.
    dialog.SetLocation(20, static_cast<int>(bb.Height) * 2 / 3);
    dialog.SetSize(width, height);
    if (CDXUTStatic* note = dialog.GetStatic(kNoticeId)) {
        note->SetLocation(6, 0);
        note->SetSize(width - 12, height);
    }
    if (FAILED(device->BeginScene())) return;
    dialog.OnRender(elapsed);
    device->EndScene();
}

}  // namespace dxut_core
