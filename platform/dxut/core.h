// core.h: the sample framework's core: window, device life, main loop and services.
//
// Role: owns the window (through SDL2), enumerates adapters and device settings,
// creates, resets and destroys the device, runs the message loop and the clock, and
// calls the application through its handler slots, in this order for each device:
// created -> reset; a reset of the live device: lost -> (device reset) -> reset;
// a new device, a failure or exit: lost -> destroyed. Also: command-line options,
// default hot keys (Esc, F2, F3, Alt+Enter), full-screen and REF toggles, error
// reporting with exit codes, media search, statistics texts, the trace.
// Use: register handlers with DXUTSetCallback*, then DXUTInit, DXUTCreateWindow,
// DXUTCreateDevice, DXUTMainLoop, and return DXUTGetExitCode(). After a normal
// close the device still exists when WinMain returns; it is torn down at program
// exit (lost -> destroyed -> released), before the application's globals go.
// Exit codes (core_exit_codes.h): 0 closed, 1 bad command line or no such adapter,
// 2 no compatible device, 3 device creation failed, 4 media not found, 5 objects
// left unreleased, 6 no window, 7 device reset failed, 8 created handler failed,
// 9 reset handler failed, 10 screenshot not written, 11 a mode change and its undo
// both failed. Every failure message goes to standard error, and to a message box
// unless DXUTInit or -noerrormsgboxes turns them off.
// Does NOT: draw dialogs or text itself (gui.h, text_writer.h), own the
// application's objects, start threads or timers. Everything runs on the thread
// that called DXUTMainLoop.
#pragma once

#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/win/win_types.h"

// ---- handler slots ----------------------------------------------------------------
struct DXUTDeviceSettings {
    UINT AdapterOrdinal;
    D3DDEVTYPE DeviceType;
    D3DFORMAT AdapterFormat;
    DWORD BehaviorFlags;
    D3DPRESENT_PARAMETERS pp;
};

typedef bool(CALLBACK* LPDXUTCALLBACKISDEVICEACCEPTABLE)(D3DCAPS9* pCaps, D3DFORMAT AdapterFormat,
                                                          D3DFORMAT BackBufferFormat, bool bWindowed);
typedef void(CALLBACK* LPDXUTCALLBACKMODIFYDEVICESETTINGS)(DXUTDeviceSettings* pDeviceSettings,
                                                            const D3DCAPS9* pCaps);
typedef HRESULT(CALLBACK* LPDXUTCALLBACKDEVICECREATED)(IDirect3DDevice9* pd3dDevice,
                                                       const D3DSURFACE_DESC* pBackBufferSurfaceDesc);
typedef HRESULT(CALLBACK* LPDXUTCALLBACKDEVICERESET)(IDirect3DDevice9* pd3dDevice,
                                                     const D3DSURFACE_DESC* pBackBufferSurfaceDesc);
typedef void(CALLBACK* LPDXUTCALLBACKDEVICELOST)();
typedef void(CALLBACK* LPDXUTCALLBACKDEVICEDESTROYED)();
typedef void(CALLBACK* LPDXUTCALLBACKFRAMEMOVE)(IDirect3DDevice9* pd3dDevice, double fTime, float fElapsedTime);
typedef void(CALLBACK* LPDXUTCALLBACKFRAMERENDER)(IDirect3DDevice9* pd3dDevice, double fTime, float fElapsedTime);
typedef void(CALLBACK* LPDXUTCALLBACKKEYBOARD)(UINT nChar, bool bKeyDown, bool bAltDown);
typedef void(CALLBACK* LPDXUTCALLBACKMOUSE)(bool bLeftButtonDown, bool bRightButtonDown, bool bMiddleButtonDown,
                                            bool bSideButton1Down, bool bSideButton2Down, int nMouseWheelDelta,
                                            int xPos, int yPos);
typedef LRESULT(CALLBACK* LPDXUTCALLBACKMSGPROC)(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                                 bool* pbNoFurtherProcessing);

void DXUTSetCallbackDeviceCreated(LPDXUTCALLBACKDEVICECREATED pCallback);
void DXUTSetCallbackDeviceReset(LPDXUTCALLBACKDEVICERESET pCallback);
void DXUTSetCallbackDeviceLost(LPDXUTCALLBACKDEVICELOST pCallback);
void DXUTSetCallbackDeviceDestroyed(LPDXUTCALLBACKDEVICEDESTROYED pCallback);
void DXUTSetCallbackFrameMove(LPDXUTCALLBACKFRAMEMOVE pCallback);
void DXUTSetCallbackFrameRender(LPDXUTCALLBACKFRAMERENDER pCallback);
void DXUTSetCallbackKeyboard(LPDXUTCALLBACKKEYBOARD pCallback);
void DXUTSetCallbackMouse(LPDXUTCALLBACKMOUSE pCallback, bool bIncludeMouseMove = false);
void DXUTSetCallbackMsgProc(LPDXUTCALLBACKMSGPROC pCallback);

// ---- start-up and the loop -----------------------------------------------------------
void DXUTSetCursorSettings(bool bShowCursorWhenFullScreen, bool bClipCursorWhenFullScreen);
// An option of the application's own, "-name:VALUE", registered before DXUTInit: the
// command line then accepts it and -help lists it with its usage ("-effect:FILE") and
// one line of help. DXUTGetAppOption gives its value after DXUTInit (the last one
// given), or null when the command line does not hold it. Names ignore case.
void DXUTAddAppOption(LPCWSTR strName, const char* strUsage, const char* strHelp);
LPCWSTR DXUTGetAppOption(LPCWSTR strName);
// A key of the application's own, for -help: registered before DXUTInit, listed under
// "Keys:" before the framework's hot keys, in the order given ("F1", "show or hide the
// help lines"). The application handles the key itself (its keyboard handler).
void DXUTAddAppKeyHelp(const char* strKeys, const char* strHelp);
HRESULT DXUTInit(bool bParseCommandLine = true, bool bHandleDefaultHotkeys = true,
                 bool bShowMsgBoxOnError = true);
HRESULT DXUTCreateWindow(const WCHAR* strWindowTitle = L"Direct3D Window", HINSTANCE hInstance = nullptr,
                         HICON hIcon = nullptr, HMENU hMenu = nullptr, int x = CW_USEDEFAULT,
                         int y = CW_USEDEFAULT);
HRESULT DXUTCreateDevice(UINT AdapterOrdinal = D3DADAPTER_DEFAULT, bool bWindowed = true,
                         int nSuggestedWidth = 0, int nSuggestedHeight = 0,
                         LPDXUTCALLBACKISDEVICEACCEPTABLE pCallbackIsDeviceAcceptable = nullptr,
                         LPDXUTCALLBACKMODIFYDEVICESETTINGS pCallbackModifyDeviceSettings = nullptr);
// Applies new settings: a reset of the live device when adapter, device type and
// behaviour flags are unchanged, else a new device.
HRESULT DXUTCreateDeviceFromSettings(DXUTDeviceSettings* pDeviceSettings, bool bPreserveInput = false);
HRESULT DXUTMainLoop(HACCEL hAccel = nullptr);
// Ends the main loop at its next turn with this exit code (the first non-zero code
// recorded is the one kept).
void DXUTShutdown(int nExitCode = 0);
int DXUTGetExitCode();

// ---- state and services --------------------------------------------------------------
IDirect3D9* DXUTGetD3DObject();
IDirect3DDevice9* DXUTGetD3DDevice();
DXUTDeviceSettings DXUTGetDeviceSettings();
const D3DSURFACE_DESC* DXUTGetBackBufferSurfaceDesc();
const D3DCAPS9* DXUTGetDeviceCaps();
HWND DXUTGetHWND();
bool DXUTIsWindowed();
// The largest client area a framed window fits in on this adapter's display: the
// work area (without panels) less the window manager's frame. False when unknown.
bool DXUTGetLargestWindowedSize(UINT adapterOrdinal, UINT* pWidth, UINT* pHeight);
// The smallest client area the user can give the window (0 by 0, the default: no
// limit). A smaller window grows to it, and the settings dialog offers no smaller
// windowed size. Applications set it from their layout at each reset.
void DXUTSetWindowMinimumSize(UINT width, UINT height);
void DXUTGetWindowMinimumSize(UINT* pWidth, UINT* pHeight);
double DXUTGetTime();
float DXUTGetElapsedTime();
float DXUTGetFPS();
LPCWSTR DXUTGetWindowTitle();
// "27.85 fps (640x480), X8R8G8B8 (D24S8)": rate over about a second, back-buffer
// size, back-buffer and depth-stencil formats. Renewed at most once a second.
LPCWSTR DXUTGetFrameStats();
// "HAL (hw vp): llvmpipe (...)": device type, vertex processing, renderer name.
LPCWSTR DXUTGetDeviceStats();
// "X8R8G8B8", or "D3DFMT_X8R8G8B8" with the prefix; "UNKNOWN" for formats it does not name.
LPCWSTR DXUTD3DFormatToString(D3DFORMAT format, bool bWithPrefix);

HRESULT DXUTToggleFullScreen();
HRESULT DXUTToggleREF();

// Media search: the working folder, the program's folder, media/ beside the program
// and its parents, the installed data folder, and $SOFTSHADOW_MEDIA. Backslashes in
// strFilename are read as folder separators. Returns 0 with the full path in
// strDestPath; DXUTERR_MEDIANOTFOUND when no folder has it or the found path does not
// fit in cchDest characters (the buffer then holds the bare name, cut to fit and
// terminated); E_INVALIDARG for null pointers or cchDest < 1.
HRESULT DXUTFindDXSDKMediaFileCch(WCHAR* strDestPath, int cchDest, LPCWSTR strFilename);

// The trace: writes "file(line): message hr=0x........" to standard error, shows a
// message box when bPopMsgBox (unless message boxes are off), returns hr.
HRESULT DXUTTrace(const char* strFile, DWORD dwLine, HRESULT hr, const WCHAR* strMsg, bool bPopMsgBox);
#define DXUT_ERR_MSGBOX(file, str, hr) DXUTTrace(file, __LINE__, hr, str, true)

// Performance-event bracket around a group of draws (GL debug groups where available).
struct CDXUTPerfEventGenerator {
    CDXUTPerfEventGenerator(D3DCOLOR color, LPCWSTR pstrMessage) { D3DPERF_BeginEvent(color, pstrMessage); }
    ~CDXUTPerfEventGenerator() { D3DPERF_EndEvent(); }
    CDXUTPerfEventGenerator(const CDXUTPerfEventGenerator&) = delete;
    CDXUTPerfEventGenerator& operator=(const CDXUTPerfEventGenerator&) = delete;
};

// ---- enumeration (read by the settings dialog) --------------------------------------------
struct DXUTEnumDeviceSettingsCombo {
    UINT AdapterOrdinal;
    D3DDEVTYPE DeviceType;
    D3DFORMAT AdapterFormat;
    D3DFORMAT BackBufferFormat;
    BOOL Windowed;
    std::vector<D3DFORMAT> depthStencilFormats;
    std::vector<UINT> presentIntervals;
};
struct DXUTEnumDeviceInfo {
    UINT AdapterOrdinal;
    D3DDEVTYPE DeviceType;
    D3DCAPS9 Caps;
    std::vector<DXUTEnumDeviceSettingsCombo> settingsCombos;
};
struct DXUTEnumAdapterInfo {
    UINT AdapterOrdinal;
    D3DADAPTER_IDENTIFIER9 AdapterIdentifier;
    std::wstring szUniqueDescription;
    std::vector<D3DDISPLAYMODE> displayModes;
    std::vector<DXUTEnumDeviceInfo> deviceInfos;
};
// Adapters with the device types and format combinations that passed the framework's
// own tests and the application's acceptable-device handler.
const std::vector<DXUTEnumAdapterInfo>& DXUTGetEnumeration();
