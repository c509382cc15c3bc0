// gui_hooks.h: what the framework core calls in the dialog layer.
//
// Role: the dialogs' shared resources (control texture, fonts) live and die with the
// device, and the device settings dialog takes over input and drawing while shown;
// the core drives both through these calls so the application need not.
// Use: core only. Create/reset are called before the application's created/reset
// handlers; lost/destroy after the application's lost/destroyed handlers.
// Does NOT: decide device changes; the settings dialog applies them through
// DXUTCreateDeviceFromSettings.
#pragma once

#include "platform/d3d9/d3d9.h"

namespace dxut_gui {

// DXUTERR_MEDIANOTFOUND when the control texture "UI\\DXUTControls.dds" is missing.
HRESULT OnCreateDevice(IDirect3DDevice9* pDevice);
HRESULT OnResetDevice(IDirect3DDevice9* pDevice, const D3DSURFACE_DESC* pBackBufferDesc);
void OnLostDevice();
void OnDestroyDevice();

bool SettingsDialogIsActive();
void SettingsDialogSetActive(bool bActive);
// Gives the message to the settings dialog (while it is shown it gets every message).
bool SettingsDialogMsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
// Draws a whole frame showing only the settings dialog (BeginScene ... EndScene inside).
void SettingsDialogRender(IDirect3DDevice9* pDevice, float fElapsedTime);

// The size in pixels of `text` (lines split at '\n') in the dialogs' font; false
// while there is no font (no device).
bool MeasureDialogText(LPCWSTR text, int* pWidth, int* pHeight);

}  // namespace dxut_gui
