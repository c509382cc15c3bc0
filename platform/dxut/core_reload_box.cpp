// Live reload of effects in the framework: whether it is on, and the red framed box
// that shows why the last recompile was not taken (see core_internal.h).
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/d3dx9/fx/fx_reload.h"
#include "platform/dxut/core_internal.h"
#include "platform/dxut/gui.h"
#include "platform/win/entry.h"

namespace dxut_core {
namespace {

constexpr int kTextId = 1;
constexpr int kMaxLines = 16;
constexpr int kLineHeight = 18;
constexpr int kBorder = 3;
constexpr D3DCOLOR kFrameColor = 0xFFE01818;
constexpr D3DCOLOR kInsideColor = 0xE8300808;

struct Box {
    CDXUTDialog frame, inside;
    uint64_t generation = ~0ull;
    int lines = 0;
    bool shown = false;
    Box() {
        frame.SetBackgroundColors(kFrameColor);
        inside.SetBackgroundColors(kInsideColor);
        inside.AddStatic(kTextId, L"", 0, 0, 10, 10);
    }
};

Box& TheBox() {
    static Box box;
    return box;
}

// At most kMaxLines lines of the messages, the rest counted on the last.
std::string Shorten(const std::string& text, int* pLines) {
    std::string out;
    int lines = 0;
    size_t at = 0;
    while (at <= text.size() && lines < kMaxLines) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        out.append(text, at, end - at).push_back('\n');
        ++lines;
        at = end + 1;
    }
    if (at < text.size()) {
        int more = 0;
        for (size_t i = at; i < text.size(); ++i) more += text[i] == '\n';
        out += "... and " + std::to_string(more + 1) + " more lines (all on standard error)\n";
        ++lines;
    }
    if (!out.empty()) out.pop_back();
    *pLines = lines;
    return out;
}

}  // namespace

bool LiveReloadWanted(const CommandLineOptions& options) {
    if (options.noReload) return false;
    const char* env = std::getenv("SOFTSHADOW_RELOAD");
    if (env && std::strcmp(env, "0") == 0) return false;
    if (env && std::strcmp(env, "1") == 0) return true;
    return options.quitAfterFrame == 0;
}

void DrawReloadProblems(IDirect3DDevice9* device, float elapsed) {
    if (!device) return;
    Box& box = TheBox();
    uint64_t generation = 0;
    const std::string& text = fx::ReloadProblems(&generation);
    if (generation != box.generation) {
        // Only when the messages change: steady frames build no text.
        box.generation = generation;
        box.shown = !text.empty();
        if (CDXUTStatic* label = box.inside.GetStatic(kTextId))
            label->SetText(box.shown ? win::Widen(Shorten(text, &box.lines)).c_str() : L"");
    }
    if (!box.shown) return;
    const D3DSURFACE_DESC& bb = S().backBufferDesc;
    const int width = static_cast<int>(bb.Width) - 40;
    const int height = box.lines * kLineHeight + 12;
    // Over the scene, below the statistics and the buttons along the top.
    const int x = 20, y = 90;
    box.frame.SetLocation(x, y);
    box.frame.SetSize(width, height + 2 * kBorder);
    box.inside.SetLocation(x + kBorder, y + kBorder);
    box.inside.SetSize(width - 2 * kBorder, height);
    if (CDXUTStatic* label = box.inside.GetStatic(kTextId)) {
        label->SetLocation(8, 0);
        label->SetSize(width - 2 * kBorder - 16, height);
    }
    if (FAILED(device->BeginScene())) return;
    box.frame.OnRender(elapsed);
    box.inside.OnRender(elapsed);
    device->EndScene();
}

}  // namespace dxut_core
