// Placeholder until the dialog layer lands: no shared resources, no settings dialog.
#include "platform/dxut/gui_hooks.h"

namespace dxut_gui {
namespace {
bool g_settingsActive = false;
}
HRESULT OnCreateDevice(IDirect3DDevice9*) { return S_OK; }
HRESULT OnResetDevice(IDirect3DDevice9*, const D3DSURFACE_DESC*) { return S_OK; }
void OnLostDevice() {}
void OnDestroyDevice() {}
bool SettingsDialogIsActive() { return g_settingsActive; }
void SettingsDialogSetActive(bool bActive) { g_settingsActive = bActive; }
bool SettingsDialogMsgProc(HWND, UINT, WPARAM, LPARAM) { return false; }
void SettingsDialogRender(IDirect3DDevice9*, float) {}
}  // namespace dxut_gui
