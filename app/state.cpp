// The application state, the entry point and the controls of the two dialogs.
#include <cwchar>

#include "app/app.h"
#include "platform/win/entry.h"

ID3DXFont* g_pFont = nullptr;
ID3DXSprite* g_pTextSprite = nullptr;
ID3DXEffect* g_pEffect = nullptr;
ID3DXMesh* g_pScene1Mesh = nullptr;
IDirect3DTexture9* g_pScene1MeshTexture = nullptr;
ID3DXMesh* g_pScene2Mesh = nullptr;
IDirect3DTexture9* g_pScene2MeshTexture = nullptr;
IDirect3DTexture9* g_pShadowMap = nullptr;
IDirect3DSurface9* g_pDSShadow = nullptr;
D3DVIEWPORT9 g_BackBufferViewport;
float g_fFilterRadius;
bool g_bHelpVisible = true;
std::wstring g_strEffectFile = EFFECT_FILE_DEFAULT;

// Constructed in this order before WinMain runs, destroyed in the reverse order at
// exit, after the framework has torn the device down.
CModelViewerCamera g_ViewCamera;
CDXUTDialog g_HUD;
CDXUTDialog g_SampleUI;

D3DXMATRIX g_mScene1World;
D3DXMATRIX g_mLightProj;
D3DXMATRIX g_mLightView;
D3DXVECTOR4 g_vLightDirection;

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPWSTR, int) { return RunDemo(OnFrameUpdate, OnFrameDraw); }

int RunDemo(LPDXUTCALLBACKFRAMEMOVE pFrameUpdate, LPDXUTCALLBACKFRAMERENDER pFrameDraw) {
    DXUTSetCallbackDeviceCreated(OnDeviceCreated);
    DXUTSetCallbackDeviceReset(OnDeviceReset);
    DXUTSetCallbackDeviceLost(OnDeviceLost);
    DXUTSetCallbackDeviceDestroyed(OnDeviceDestroyed);
    DXUTSetCallbackMsgProc(OnWindowMessage);
    DXUTSetCallbackKeyboard(OnKeyEvent);
    DXUTSetCallbackFrameRender(pFrameDraw);
    DXUTSetCallbackFrameMove(pFrameUpdate);

    DXUTSetCursorSettings(true, true);
    SetupControls();

    // Each of these reports its own failure; the exit code carries the outcome.
    DXUTAddAppOption(L"effect", "-effect:FILE", "draw with the effect FILE (found as the media are) instead of main.fx");
    DXUTAddAppKeyHelp("F1", "show or hide the help lines");
    DXUTInit(true, true, true);
    ReadAppOptions();
    DXUTCreateWindow(L"main", nullptr, nullptr, nullptr, CW_USEDEFAULT, CW_USEDEFAULT);
    DXUTCreateDevice(D3DADAPTER_DEFAULT, true, 640, 480, IsDeviceUsable, AdjustDeviceSettings);
    DXUTMainLoop(nullptr);

    return DXUTGetExitCode();
}

// Takes what the command line says of the application's own options.
void ReadAppOptions() {
    const LPCWSTR strEffect = DXUTGetAppOption(L"effect");
    g_strEffectFile = strEffect ? strEffect : EFFECT_FILE_DEFAULT;
}

void SetupControls() {
    g_fFilterRadius = 5.0f;
    g_pEffect = nullptr;
    g_pScene1Mesh = nullptr;
    g_pScene1MeshTexture = nullptr;
    g_pScene2Mesh = nullptr;
    g_pScene2MeshTexture = nullptr;

    g_HUD.SetCallback(OnControlEvent);
    int iY = 10;
    g_HUD.AddButton(ID_TOGGLE_FULLSCREEN, L"Toggle full screen", 35, iY, 125, 22);
    g_HUD.AddButton(ID_TOGGLE_REF, L"Toggle REF (F3)", 35, iY += 24, 125, 22);
    g_HUD.AddButton(ID_CHANGE_DEVICE, L"Change device (F2)", 35, iY += 24, 125, 22);

    g_SampleUI.SetCallback(OnControlEvent);
    iY = 10;
    WCHAR sz[TEXT_BUFFER_CHARS];
    swprintf(sz, TEXT_BUFFER_CHARS, L"Radius: %0.2f", static_cast<double>(g_fFilterRadius));
    sz[TEXT_BUFFER_CHARS - 1] = L'\0';
    g_SampleUI.AddStatic(ID_RADIUS_LABEL, sz, 35, iY += 24, 125, 22);
    // Truncation toward zero, as the slider always shows whole steps of 0.1.
    g_SampleUI.AddSlider(ID_RADIUS_SLIDER, 50, iY += 24, 100, 22, 0, 100,
                         static_cast<int>(static_cast<double>(g_fFilterRadius) * 10.0));
}
