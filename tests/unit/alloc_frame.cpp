// Steady frames of the whole program allocate nothing on the heap.
//
// Runs the application's handlers inside the framework, as the program's WinMain
// does, off-screen for 10 warm-up frames and 100 counted frames. While counting, every
// global operator new (any caller) and every malloc, calloc and realloc made directly
// by the program's own code (the application and the platform layer, linked into
// this executable) is counted; the driver's own C allocations are not ours to judge.
// A frame here runs from one frame-move call to the next: drawing, Present and the
// event pump.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <execinfo.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "app/app.h"
#include "platform/win/entry.h"

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);
extern "C" char __executable_start;
extern "C" char etext;

namespace {

std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};
std::atomic<long> g_news{0};  // every operator new, counted or not

// The first few allocations seen while counting, for the failure message.
constexpr int kKeptSites = 8;
constexpr int kSiteDepth = 6;
void* g_sites[kKeptSites][kSiteDepth];
int g_siteDepth[kKeptSites];

void Record() {
    const int n = g_allocations.fetch_add(1);
    if (n < kKeptSites) g_siteDepth[n] = backtrace(g_sites[n], kSiteDepth);
}

bool FromOurCode(const void* caller) {
    const char* p = static_cast<const char*>(caller);
    return p >= &__executable_start && p < &etext;
}

void* CountedNew(size_t size) {
    g_news.fetch_add(1, std::memory_order_relaxed);
    if (g_counting.load(std::memory_order_relaxed)) {
        g_counting = false;  // backtrace may allocate on its own
        Record();
        g_counting = true;
    }
    void* p = __libc_malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(size_t size) { return CountedNew(size); }
void* operator new[](size_t size) { return CountedNew(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return CountedNew(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    try {
        return CountedNew(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t) noexcept { __libc_free(p); }

#define COUNT_IF_OURS()                                                                               \
    do {                                                                                              \
        if (g_counting.load(std::memory_order_relaxed) && FromOurCode(__builtin_return_address(0))) { \
            g_counting = false;                                                                       \
            Record();                                                                                 \
            g_counting = true;                                                                        \
        }                                                                                             \
    } while (0)

extern "C" void* malloc(size_t size) {
    COUNT_IF_OURS();
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t n, size_t size) {
    COUNT_IF_OURS();
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t size) {
    COUNT_IF_OURS();
    return __libc_realloc(p, size);
}
extern "C" void free(void* p) { __libc_free(p); }

namespace {

constexpr int kWarmupFrames = 10;
constexpr int kCountedFrames = 100;
int g_frame = 0;
int g_framesCounted = 0;

// The effect's reload worker reads its files once when it starts: waits until the
// other threads have made no allocation for a while (the worker then only waits on
// the files, allocating nothing), as long as a loaded machine takes, up to 30 s.
void WaitForQuietHeap() {
    for (int i = 0; i < 100; ++i) {
        const long before = g_news.load();
        usleep(300000);
        if (g_news.load() == before) return;
    }
}

void CALLBACK CountingFrameMove(IDirect3DDevice9* pd3dDevice, double fTime, float fElapsedTime) {
    if (g_frame == kWarmupFrames) WaitForQuietHeap();
    if (g_frame == kWarmupFrames) g_counting = true;
    if (g_frame == kWarmupFrames + kCountedFrames) g_counting = false;
    if (g_counting) ++g_framesCounted;
    ++g_frame;
    OnFrameUpdate(pd3dDevice, fTime, fElapsedTime);
}

std::string Sites() {
    std::string text;
    const int kept = g_allocations < kKeptSites ? g_allocations.load() : kKeptSites;
    for (int i = 0; i < kept; ++i) {
        text += "allocation " + std::to_string(i) + ":\n";
        for (int d = 1; d < g_siteDepth[i]; ++d) {
            Dl_info info{};
            char line[512];
            if (dladdr(g_sites[i][d], &info) && info.dli_sname)
                std::snprintf(
                    line, sizeof(line), "  %s+0x%lx\n", info.dli_sname,
                    static_cast<unsigned long>(static_cast<char*>(g_sites[i][d]) - static_cast<char*>(info.dli_saddr)));
            else
                std::snprintf(line, sizeof(line), "  %p (exe+0x%lx)\n", g_sites[i][d],
                              static_cast<unsigned long>(static_cast<char*>(g_sites[i][d]) - &__executable_start));
            text += line;
        }
    }
    return text;
}

TEST(AllocFrame, SteadyFramesAllocateNothing) {
    // Off-screen, whatever the caller's environment has.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("SOFTSHADOW_MEDIA", SOFTSHADOW_SOURCE_DIR "/media", 1);
    // Live reload on as in an interactive run, though the run ends by itself.
    setenv("SOFTSHADOW_RELOAD", "1", 1);
    void* warm[1];
    backtrace(warm, 1);  // loads the unwinder before counting starts

    const std::string quit = "-quitafterframe:" + std::to_string(kWarmupFrames + kCountedFrames + 2);
    char program[] = "alloc_frame";
    char constantTime[] = "-constantframetime";
    char noBoxes[] = "-noerrormsgboxes";
    char* argv[] = {program, const_cast<char*>(quit.c_str()), constantTime, noBoxes};
    win::SetCommandLineArgs(4, argv);

    const int exitCode = RunDemo(CountingFrameMove, OnFrameDraw);
    g_counting = false;

    ASSERT_EQ(exitCode, 0);
    ASSERT_EQ(g_framesCounted, kCountedFrames);
    EXPECT_EQ(g_allocations.load(), 0) << "heap allocations in " << kCountedFrames << " steady frames\n" << Sites();
}

}  // namespace
