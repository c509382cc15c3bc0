// The viewer's keys the framework adds: Pause or P freezes the scene's time, F12 saves
// the frame as PNG, Home puts the camera back (see core_internal.h).
#include <SDL2/SDL.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/dxut/camera.h"
#include "platform/dxut/core_internal.h"
#include "platform/dxut/core_notice.h"
#include "platform/dxut/core_pictures.h"
#include "platform/dxut/gui.h"
#include "platform/dxut/gui_hooks.h"
#include "platform/win/entry.h"

namespace dxut_core {
namespace {

// How long the F12 notice stays up. SOFTSHADOW_NOTICE_SECONDS (1 to 3600) sets it for
// tests, whose look at the window may take longer than 3 s on a loaded machine.
Uint64 NoticeMilliseconds() {
    static const Uint64 ms = [] {
        const char* env = std::getenv("SOFTSHADOW_NOTICE_SECONDS");
        const long seconds = env ? std::strtol(env, nullptr, 10) : 0;
        return seconds > 0 && seconds <= 3600 ? static_cast<Uint64>(seconds) * 1000 : Uint64{3000};
    }();
    return ms;
}
constexpr int kNoticeId = 1;
constexpr int kNoticeMargin = 20;   // from the window's sides
constexpr int kNoticePadding = 6;   // text from the box's sides
constexpr int kNoticeLineHeight = 24;
const wchar_t kPausedText[] = L"Paused";

bool g_snapshotRequested = false;
Uint64 g_noticeUntil = 0;  // 0: no notice up
bool g_noticeWaiting = false;  // a notice no frame has shown yet
std::wstring g_noticeText, g_noticePath;  // what the notice says, and the path in it

// A dark box with one text, drawn over the scene.
CDXUTDialog& MakeNoticeDialog(CDXUTDialog& dialog) {
    dialog.SetBackgroundColors(0xC0202020);
    dialog.AddStatic(kNoticeId, L"", 0, 0, 10, 10);
    return dialog;
}

CDXUTDialog& NoticeDialog() {
    static CDXUTDialog dialog;
    static CDXUTDialog& made = MakeNoticeDialog(dialog);
    return made;
}

CDXUTDialog& PausedDialog() {
    static CDXUTDialog dialog;
    static CDXUTDialog& made = MakeNoticeDialog(dialog);
    return made;
}

void ShowNotice(const std::string& text, const std::string& path) {
    g_noticeText = win::Widen(text);
    g_noticePath = win::Widen(path);
    g_noticeWaiting = true;
}

int TextWidth(const std::wstring& text) {
    int width = 0;
    return dxut_gui::MeasureDialogText(text.c_str(), &width, nullptr) ? width : 0;
}

// Places the box and its text at (x, y) and draws it.
void DrawBox(IDirect3DDevice9* device, CDXUTDialog& dialog, const std::wstring& text, int x, int y, int width,
             int height, int padding, float elapsed) {
    CDXUTStatic* note = dialog.GetStatic(kNoticeId);
    if (!note) return;
    note->SetText(text.c_str());
    note->SetLocation(padding, 0);
    note->SetSize(width - 2 * padding, height);
    dialog.SetLocation(x, y);
    dialog.SetSize(width, height);
    if (FAILED(device->BeginScene())) return;
    dialog.OnRender(elapsed);
    device->EndScene();
}

// The F12 notice: as wide as the window allows, its text fitted to that width (a
// long path shortened in the middle, then wrapped), kept inside the window.
void DrawSnapshotNotice(IDirect3DDevice9* device, int windowWidth, int windowHeight, float elapsed) {
    const int width = std::max(2 * kNoticePadding + 1, windowWidth - 2 * kNoticeMargin);
    const std::vector<std::wstring> lines =
        FitNotice(g_noticeText, g_noticePath, width - 2 * kNoticePadding, TextWidth);
    std::wstring text;
    for (const std::wstring& line : lines) text += (text.empty() ? L"" : L"\n") + line;
    int textHeight = 0;
    dxut_gui::MeasureDialogText(text.c_str(), nullptr, &textHeight);
    const int height = std::max(kNoticeLineHeight, textHeight + kNoticeLineHeight - 15);
    // Over the scene, clear of the text and controls along the window's edges.
    const int y = std::max(0, std::min(windowHeight * 2 / 3, windowHeight - height - kNoticeMargin));
    DrawBox(device, NoticeDialog(), text, kNoticeMargin, y, width, height, kNoticePadding, elapsed);
}

// "Paused" at the top, centred, below the statistics lines.
void DrawPausedNotice(IDirect3DDevice9* device, int windowWidth, float elapsed) {
    const int padding = 2 * kNoticePadding;
    const int width = TextWidth(kPausedText) + 2 * padding;
    DrawBox(device, PausedDialog(), kPausedText, (windowWidth - width) / 2, 56, width, kNoticeLineHeight, padding,
            elapsed);
}

// Where the desktop keeps pictures (core_pictures.h); a named folder that is missing
// is said on standard error, with the one used instead.
std::string SnapshotFolder() {
    const PicturesChoice choice = ChoosePicturesFolder(CurrentPicturesPlaces());
    if (!choice.note.empty()) std::fprintf(stderr, "%s\n", choice.note.c_str());
    return choice.folder;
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
    ShowNotice(message, path);
}

void DrawViewerNotice(IDirect3DDevice9* device, float elapsed) {
    if (!device) return;
    const D3DSURFACE_DESC& bb = S().backBufferDesc;
    const int width = static_cast<int>(bb.Width), height = static_cast<int>(bb.Height);
    if (S().paused && !dxut_gui::SettingsDialogIsActive()) DrawPausedNotice(device, width, elapsed);
    // Its time starts with the first frame that shows it: frames slower than the
    // notice lasts would otherwise let it go unseen.
    if (g_noticeWaiting) {
        g_noticeWaiting = false;
        g_noticeUntil = SDL_GetTicks64() + NoticeMilliseconds();
    }
    if (g_noticeUntil == 0) return;
    if (SDL_GetTicks64() >= g_noticeUntil) {
        g_noticeUntil = 0;
        return;
    }
    DrawSnapshotNotice(device, width, height, elapsed);
}

}  // namespace dxut_core
