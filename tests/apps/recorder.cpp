// recorder: a framework application that fills every handler slot and prints each
// call on standard output, one line each, so tests can check the order of calls.
// Behaviour is steered by environment variables (its command line belongs to the
// framework):
//   REC_FAIL_CREATED=fail|media   the created handler returns E_FAIL / DXUTERR_MEDIANOTFOUND
//   REC_FAIL_RESET=fail|media     the reset handler fails like that, on call REC_FAIL_RESET_AT (1)
//   REC_LEAK=1                    the created handler makes a texture it never releases
//   REC_CREATE=a,w,W,H            DXUTCreateDevice(adapter a, windowed w, W, H) (0,1,640,480)
//   REC_WINDOW=x,y                DXUTCreateWindow position (default: the system's)
//   REC_MODIFY_FLAGS=0xNN         the modify handler sets these behaviour flags
//   REC_CLAIM=0xNNNN              the message handler claims this message
//   REC_FRAMES=1                  print every frame move and render
//   REC_FRAME_SLEEP_MS=N          every frame render takes N ms more (slow frames)
//   REC_SETTINGS_AT=N             the Nth frame render shows the settings dialog
// (Device faults are the device's own switch: SOFTSHADOW_DEVICE_FAULTS.)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/dxut/core.h"
#include "platform/dxut/settings_dialog.h"
#include "platform/win/entry.h"

namespace {

IDirect3DTexture9* g_pLeak = nullptr;
int g_resetCalls = 0;
int g_renders = 0;
bool g_printFrames = false;
bool g_statsPrinted = false;
std::wstring g_lastFrameStats;

const char* Env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

HRESULT FailureCode(const char* how) {
    return how && std::strcmp(how, "media") == 0 ? DXUTERR_MEDIANOTFOUND : E_FAIL;
}

bool CALLBACK IsDeviceAcceptable(D3DCAPS9* pCaps, D3DFORMAT adapterFormat, D3DFORMAT backBufferFormat, bool windowed) {
    std::printf("acceptable type=%d adapterfmt=%d bbfmt=%d windowed=%d\n", pCaps->DeviceType, adapterFormat,
                backBufferFormat, windowed ? 1 : 0);
    return true;
}

void CALLBACK ModifyDeviceSettings(DXUTDeviceSettings* s, const D3DCAPS9*) {
    std::printf("modify adapter=%u type=%d windowed=%d size=%ux%u flags=0x%x\n", s->AdapterOrdinal, s->DeviceType,
                s->pp.Windowed ? 1 : 0, s->pp.BackBufferWidth, s->pp.BackBufferHeight, s->BehaviorFlags);
    if (const char* flags = Env("REC_MODIFY_FLAGS")) s->BehaviorFlags = static_cast<DWORD>(std::strtoul(flags, nullptr, 0));
}

HRESULT CALLBACK OnCreated(IDirect3DDevice9* pDevice, const D3DSURFACE_DESC* pDesc) {
    std::printf("created %ux%u\n", pDesc->Width, pDesc->Height);
    if (const char* how = Env("REC_FAIL_CREATED")) return FailureCode(how);
    if (Env("REC_LEAK") && !g_pLeak)
        pDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &g_pLeak, nullptr);
    return S_OK;
}

HRESULT CALLBACK OnReset(IDirect3DDevice9*, const D3DSURFACE_DESC* pDesc) {
    ++g_resetCalls;
    g_statsPrinted = false;
    const DXUTDeviceSettings s = DXUTGetDeviceSettings();
    std::printf("reset %ux%u type=%d windowed=%d flags=0x%x\n", pDesc->Width, pDesc->Height, s.DeviceType,
                s.pp.Windowed ? 1 : 0, s.BehaviorFlags);
    const char* how = Env("REC_FAIL_RESET");
    const char* at = Env("REC_FAIL_RESET_AT");
    if (how && g_resetCalls == (at ? std::atoi(at) : 1)) return FailureCode(how);
    return S_OK;
}

void CALLBACK OnLost() { std::printf("lost%s\n", DXUTGetD3DSettingsDialog()->IsActive() ? " settings=1" : ""); }
void CALLBACK OnDestroyed() {
    std::printf("destroyed\n");
    g_pLeak = nullptr;  // left alive on purpose: the framework must notice
}

void CALLBACK OnFrameMove(IDirect3DDevice9*, double time, float elapsed) {
    if (g_printFrames) std::printf("move time=%.6f elapsed=%.6f\n", time, elapsed);
}

void CALLBACK OnFrameRender(IDirect3DDevice9* pDevice, double, float) {
    if (g_printFrames) std::printf("render\n");
    if (const char* at = Env("REC_SETTINGS_AT"); at && ++g_renders == std::atoi(at)) {
        DXUTGetD3DSettingsDialog()->SetActive(true);
        std::printf("settings shown\n");
    }
    if (const char* ms = Env("REC_FRAME_SLEEP_MS")) std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
    if (!g_statsPrinted || g_lastFrameStats != DXUTGetFrameStats()) {
        g_statsPrinted = true;
        g_lastFrameStats = DXUTGetFrameStats();
        std::printf("stats frame=\"%ls\" device=\"%ls\"\n", DXUTGetFrameStats(), DXUTGetDeviceStats());
    }
    // A colour that tells the device types apart in screenshots.
    const bool ref = DXUTGetDeviceSettings().DeviceType == D3DDEVTYPE_REF;
    pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER,
                   ref ? D3DCOLOR_XRGB(0, 0, 200) : D3DCOLOR_XRGB(0, 160, 0), 1.0f, 0);
    // A red band over the top left quarter shows which way up the frame arrives.
    const D3DSURFACE_DESC* bb = DXUTGetBackBufferSurfaceDesc();
    const RECT band{0, 0, static_cast<LONG>(bb->Width / 2), static_cast<LONG>(bb->Height / 4)};
    pDevice->Clear(1, &band, D3DCLEAR_TARGET, D3DCOLOR_XRGB(200, 0, 0), 1.0f, 0);
}

void CALLBACK OnKeyboard(UINT nChar, bool bKeyDown, bool bAltDown) {
    std::printf("key vk=0x%02x down=%d alt=%d\n", nChar, bKeyDown ? 1 : 0, bAltDown ? 1 : 0);
}

LRESULT CALLBACK OnMessage(HWND, UINT uMsg, WPARAM wParam, LPARAM lParam, bool* pbNoFurtherProcessing) {
    if (uMsg != WM_MOUSEMOVE)
        std::printf("msg 0x%04x wp=0x%llx lp=0x%llx\n", uMsg, static_cast<unsigned long long>(wParam),
                    static_cast<unsigned long long>(static_cast<uint64_t>(lParam) & 0xFFFFFFFFu));
    const char* claim = Env("REC_CLAIM");
    if (claim && std::strtoul(claim, nullptr, 0) == uMsg) *pbNoFurtherProcessing = true;
    return 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    g_printFrames = Env("REC_FRAMES") != nullptr;
    DXUTSetCallbackDeviceCreated(OnCreated);
    DXUTSetCallbackDeviceReset(OnReset);
    DXUTSetCallbackDeviceLost(OnLost);
    DXUTSetCallbackDeviceDestroyed(OnDestroyed);
    DXUTSetCallbackMsgProc(OnMessage);
    DXUTSetCallbackKeyboard(OnKeyboard);
    DXUTSetCallbackFrameRender(OnFrameRender);
    DXUTSetCallbackFrameMove(OnFrameMove);
    DXUTSetCursorSettings(true, true);
    DXUTInit(true, true, true);
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    if (const char* pos = Env("REC_WINDOW")) std::sscanf(pos, "%d,%d", &x, &y);
    DXUTCreateWindow(L"recorder", nullptr, nullptr, nullptr, x, y);
    int adapter = 0, windowed = 1, width = 640, height = 480;
    if (const char* c = Env("REC_CREATE")) std::sscanf(c, "%d,%d,%d,%d", &adapter, &windowed, &width, &height);
    DXUTCreateDevice(static_cast<UINT>(adapter), windowed != 0, width, height, IsDeviceAcceptable,
                     ModifyDeviceSettings);
    DXUTMainLoop();
    std::printf("winmain exit=%d device=%d\n", DXUTGetExitCode(), DXUTGetD3DDevice() ? 1 : 0);
    return DXUTGetExitCode();
}
