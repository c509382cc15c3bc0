// app.h: the application state shared by every handler of the demonstration.
//
// Role: declares the globals, constants and control ids (defined once in
// state.cpp) and the handlers each source file provides, so that the framework's
// handler slots and the handlers themselves agree on one set of names.
// Use: every app/*.cpp includes this and nothing of OpenGL, SDL or the compilers.
// Does NOT: hold any state of its own beyond the globals listed here; handlers keep
// their locals inside single calls.
#pragma once

#include <string>

#include "platform/d3d9/d3d9.h"
#include "platform/d3dx9/effect.h"
#include "platform/d3dx9/font.h"
#include "platform/d3dx9/math.h"
#include "platform/d3dx9/mesh.h"
#include "platform/d3dx9/sprite.h"
#include "platform/d3dx9/texture.h"
#include "platform/dxut/camera.h"
#include "platform/dxut/core.h"
#include "platform/dxut/gui.h"
#include "platform/dxut/settings_dialog.h"
#include "platform/dxut/text_writer.h"

// ---- constants --------------------------------------------------------------------
#define SHADOWMAP_SIZE 1024

#define ID_TOGGLE_FULLSCREEN 1
#define ID_TOGGLE_REF 2
#define ID_CHANGE_DEVICE 3
#define ID_RADIUS_LABEL 4
#define ID_RADIUS_SLIDER 5

#define EFFECT_FILE_DEFAULT L"main.fx"

// Where DrawStatusText starts the statistics, its line height and its line count
// before the help; the side of the shadow-map preview in the lower-left corner.
#define STATUS_TEXT_X 5
#define STATUS_TEXT_Y 5
#define STATUS_LINE_HEIGHT 15
#define STATUS_TOP_LINES 3
#define PREVIEW_SIZE 128

// Formatted texts go into buffers of this many wide characters.
#define TEXT_BUFFER_CHARS 100

// Failures are reported with the module name "main", the line and the call's text.
#define APP_TRACE(hr, str) DXUTTrace("main", __LINE__, (hr), (str), true)

// ---- application state -----------------------------------------------------------------
extern ID3DXFont* g_pFont;
extern ID3DXSprite* g_pTextSprite;
extern ID3DXEffect* g_pEffect;
extern ID3DXMesh* g_pScene1Mesh;
extern IDirect3DTexture9* g_pScene1MeshTexture;
extern ID3DXMesh* g_pScene2Mesh;
extern IDirect3DTexture9* g_pScene2MeshTexture;
extern IDirect3DTexture9* g_pShadowMap;
extern IDirect3DSurface9* g_pDSShadow;
extern D3DVIEWPORT9 g_BackBufferViewport;
extern float g_fFilterRadius;
extern bool g_bHelpVisible;
// The effect file, by the name the media search looks for: EFFECT_FILE_DEFAULT unless
// -effect:FILE names another.
extern std::wstring g_strEffectFile;
extern CModelViewerCamera g_ViewCamera;
extern CDXUTDialog g_HUD;
extern CDXUTDialog g_SampleUI;
extern D3DXMATRIX g_mScene1World;
extern D3DXMATRIX g_mLightProj;
extern D3DXMATRIX g_mLightView;
extern D3DXVECTOR4 g_vLightDirection;

// ---- handlers and functions, by source file ------------------------------------------------
// state.cpp
// The program's whole run, as WinMain makes it: handler slots, controls, the
// application's options and keys, the framework, window, device and loop; returns the
// exit code. Tests and benchmarks pass frame handlers of their own that wrap these.
int RunDemo(LPDXUTCALLBACKFRAMEMOVE pFrameUpdate, LPDXUTCALLBACKFRAMERENDER pFrameDraw);
void SetupControls();
void ReadAppOptions();

// scene_content.cpp
HRESULT CALLBACK OnDeviceCreated(IDirect3DDevice9* pd3dDevice, const D3DSURFACE_DESC* pBackBufferSurfaceDesc);
HRESULT LoadMesh(IDirect3DDevice9* pd3dDevice, const WCHAR* strFileName, ID3DXMesh** ppMesh);
void CALLBACK OnDeviceDestroyed();

// shadow_setup.cpp
bool CALLBACK IsDeviceUsable(D3DCAPS9* pCaps, D3DFORMAT AdapterFormat, D3DFORMAT BackBufferFormat, bool bWindowed);
void CALLBACK AdjustDeviceSettings(DXUTDeviceSettings* pDeviceSettings, const D3DCAPS9* pCaps);
HRESULT CALLBACK OnDeviceReset(IDirect3DDevice9* pd3dDevice, const D3DSURFACE_DESC* pBackBufferSurfaceDesc);
void SetWindowMinimumSizeFromLayout(UINT W, UINT H);
void CALLBACK OnDeviceLost();

// scene_draw.cpp
void DrawScene(IDirect3DDevice9* pd3dDevice, bool bRenderShadow, const D3DXMATRIX& mViewProj);

// frame.cpp
void CALLBACK OnFrameUpdate(IDirect3DDevice9* pd3dDevice, double fTime, float fElapsedTime);
void CALLBACK OnFrameDraw(IDirect3DDevice9* pd3dDevice, double fTime, float fElapsedTime);

// input_text.cpp
LRESULT CALLBACK OnWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, bool* pbNoFurtherProcessing);
void CALLBACK OnKeyEvent(UINT nChar, bool bKeyDown, bool bAltDown);
void CALLBACK OnControlEvent(UINT nEvent, int nControlID, CDXUTControl* pControl);
void DrawStatusText();
