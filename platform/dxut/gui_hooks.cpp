// The dialog layer's side of device life: the shared control texture, font and
// sprite, and the settings dialog's turn at input and drawing.
#include "platform/dxut/gui_hooks.h"

#include "platform/dxut/core.h"
#include "platform/dxut/gui_resources.h"
#include "platform/dxut/settings_dialog.h"

#include "platform/d3dx9/texture.h"

namespace dxut_gui {

// One instance serves the whole process, built on the first call, so dialogs draw with the same
// texture, font and sprite. CreateSharedResources fills its pointers and ReleaseSharedResources
// gives them back; other code only borrows them.
SharedResources& Shared() {
    static SharedResources resources;
    return resources;
}

HRESULT CreateSharedResources(IDirect3DDevice9* pDevice) {
    // Drops whatever an earlier call made, so creating twice without a destroy in between does not
    // overwrite live pointers and leak them.
    ReleaseSharedResources();
    SharedResources& r = Shared();
    WCHAR path[MAX_PATH];
    // Reported on standard error so a user sees which file the framework missed; the
    // framework shows its own message for the code.
    HRESULT hr = DXUTFindDXSDKMediaFileCch(path, MAX_PATH, L"UI\\DXUTControls.dds");
    if (FAILED(hr))
        return DXUTTrace("dialogs", __LINE__, DXUTERR_MEDIANOTFOUND,
                         L"DXUTFindDXSDKMediaFileCch( path, MAX_PATH, L\"UI\\\\DXUTControls.dds\" )", false);
    // A failure from here on leaves the objects already made in place until the next create or
    // destroy. Until then CDXUTDialog::OnRender refuses to draw, since it wants all three.
    if (FAILED(hr = D3DXCreateTextureFromFileW(pDevice, path, &r.controlTexture)))
        return DXUTTrace("dialogs", __LINE__, hr, L"D3DXCreateTextureFromFile( pDevice, path, &controlTexture ) "
                                                  L"for UI\\DXUTControls.dds", false);
    if (FAILED(hr = D3DXCreateFontW(pDevice, 15, 0, FW_NORMAL, 1, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                    DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Arial", &r.font)))
        return hr;
    if (FAILED(hr = D3DXCreateSprite(pDevice, &r.sprite))) return hr;
    r.device = pDevice;
    return S_OK;
}

void ReleaseSharedResources() {
    SharedResources& r = Shared();
    // Runs before each create as well as on destroy, so pointers may already be null here;
    // SAFE_RELEASE skips those and nulls the others after releasing them.
    SAFE_RELEASE(r.sprite);
    SAFE_RELEASE(r.font);
    SAFE_RELEASE(r.controlTexture);
    r.device = nullptr;
}

HRESULT OnCreateDevice(IDirect3DDevice9* pDevice) {
    if (!pDevice) return E_INVALIDARG;
    return CreateSharedResources(pDevice);
}

HRESULT OnResetDevice(IDirect3DDevice9*, const D3DSURFACE_DESC* pBackBufferDesc) {
    SharedResources& r = Shared();
    HRESULT hr = S_OK;
    // Font and sprite must get this call after a device reset before they draw again. The first
    // failure ends the method, and the back buffer size then stays as it was.
    if (r.font && FAILED(hr = r.font->OnResetDevice())) return hr;
    if (r.sprite && FAILED(hr = r.sprite->OnResetDevice())) return hr;
    if (pBackBufferDesc) {
        r.backBufferWidth = pBackBufferDesc->Width;
        r.backBufferHeight = pBackBufferDesc->Height;
        DXUTGetD3DSettingsDialog()->OnResetDevice(pBackBufferDesc->Width, pBackBufferDesc->Height);
    }
    return S_OK;
}

void OnLostDevice() {
    SharedResources& r = Shared();
    // These calls must come before the device is reset: Direct3D refuses a reset while video
    // memory objects of the default pool are still held.
    if (r.font) r.font->OnLostDevice();
    if (r.sprite) r.sprite->OnLostDevice();
}

void OnDestroyDevice() { ReleaseSharedResources(); }

bool SettingsDialogIsActive() { return DXUTGetD3DSettingsDialog()->IsActive(); }

void SettingsDialogSetActive(bool bActive) { DXUTGetD3DSettingsDialog()->SetActive(bActive); }

bool SettingsDialogMsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return DXUTGetD3DSettingsDialog()->MsgProc(hWnd, uMsg, wParam, lParam) != 0;
}

void SettingsDialogRender(IDirect3DDevice9* pDevice, float fElapsedTime) {
    if (!pDevice) return;
    pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_ARGB(255, 40, 52, 72), 1.0f, 0);
    if (FAILED(pDevice->BeginScene())) return;
    const HRESULT hr = DXUTGetD3DSettingsDialog()->OnRender(fElapsedTime);
    // A failed draw is only traced, because the scene has already begun and EndScene must still
    // run to match it.
    if (FAILED(hr)) DXUTTrace("settings_dialog", __LINE__, hr, L"CD3DSettingsDlg::OnRender", false);
    pDevice->EndScene();
}

bool MeasureDialogText(LPCWSTR text, int* pWidth, int* pHeight) {
    ID3DXFont* font = Shared().font;
    if (!font || !text) return false;
    RECT rc = {0, 0, 0, 0};
    // DT_CALCRECT only measures and widens rc, so no scene or sprite is needed. Without
    // DT_WORDBREAK the zero width of rc does not wrap the text.
    font->DrawTextW(nullptr, text, -1, &rc, DT_LEFT | DT_CALCRECT, 0xFFFFFFFF);
    if (pWidth) *pWidth = rc.right - rc.left;
    if (pHeight) *pHeight = rc.bottom - rc.top;
    return true;
}

}  // namespace dxut_gui
