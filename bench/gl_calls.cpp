// gl_calls: GL calls per frame of the program, with the device's state cache on and
// with every state forced out at every draw.
//
// Runs the application's handlers inside the framework exactly as the program does
// (RunDemo, the run its WinMain makes), reading d3d9gl::GLCallCount at the start
// of every frame's drawing: the difference between two frames is one whole frame,
// Present included. After `warm-up` frames it counts `frames` frames with the cache
// on, then turns d3d9gl::SetForceAllStates on, lets one frame pass, and counts
// `frames` more.
// Use: gl_calls [--frames N] [--warmup W] [framework options, e.g. -width:1920]
// Prints: "gl-calls cached=<mean> forced=<mean> (min..max)" per frame.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "platform/d3d9/gl_bridge.h"
#include "platform/win/entry.h"

namespace {

int g_warmup = 10;
int g_frames = 50;
int g_frame = 0;
uint64_t g_last = 0;
std::vector<uint64_t> g_cached, g_forced;

// Frame k's count covers the previous frame's drawing and Present.
void CALLBACK CountingFrameDraw(IDirect3DDevice9* pd3dDevice, double fTime, float fElapsedTime) {
    const uint64_t now = d3d9gl::GLCallCount(pd3dDevice);
    const int cachedStart = g_warmup + 1, forcedStart = cachedStart + g_frames + 1;
    if (g_frame >= cachedStart && g_frame < cachedStart + g_frames) g_cached.push_back(now - g_last);
    if (g_frame == cachedStart + g_frames) d3d9gl::SetForceAllStates(true);
    if (g_frame >= forcedStart && g_frame < forcedStart + g_frames) g_forced.push_back(now - g_last);
    g_last = now;
    ++g_frame;
    OnFrameDraw(pd3dDevice, fTime, fElapsedTime);
}

void Summarise(const char* name, const std::vector<uint64_t>& v) {
    if (v.empty()) {
        std::printf(" %s=n/a", name);
        return;
    }
    uint64_t sum = 0, lo = v[0], hi = v[0];
    for (uint64_t x : v) {
        sum += x;
        lo = x < lo ? x : lo;
        hi = x > hi ? x : hi;
    }
    std::printf(" %s=%.1f (%llu..%llu)", name, double(sum) / double(v.size()), static_cast<unsigned long long>(lo),
                static_cast<unsigned long long>(hi));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            g_frames = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--warmup") == 0 && i + 1 < argc) {
            g_warmup = std::atoi(argv[++i]);
        } else {
            rest.push_back(argv[i]);
        }
    }
    const std::string quit = "-quitafterframe:" + std::to_string(g_warmup + 2 * g_frames + 4);
    rest.push_back(const_cast<char*>(quit.c_str()));
    win::SetCommandLineArgs(static_cast<int>(rest.size()), rest.data());

    // The program's whole run, with the counting frame handler.
    const int exitCode = RunDemo(OnFrameUpdate, CountingFrameDraw);

    std::printf("gl-calls per frame:");
    Summarise("cached", g_cached);
    Summarise("forced", g_forced);
    std::printf("\n");
    return exitCode;
}
