// The dialog layer's side of device life: the shared control texture, font and
// sprite, and the settings dialog's turn at input and drawing.
#include "platform/dxut/gui_hooks.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/dxut/core.h"
#include "platform/dxut/gui_resources.h"
#include "platform/dxut/settings_dialog.h"
#include "platform/win/entry.h"

#if __has_include("platform/d3dx9/texture.h")
#include "platform/d3dx9/texture.h"
#define SOFTSHADOW_HAVE_TEXTURE_LOADER 1
#endif

namespace dxut_gui {

namespace {

#ifndef SOFTSHADOW_HAVE_TEXTURE_LOADER
// Stand-in until the D3DX texture loader is in the tree: reads exactly the
// uncompressed 32-bit DDS that tools/gen_controls writes, nothing else.
HRESULT LoadUncompressedDDS(IDirect3DDevice9* device, const WCHAR* path, IDirect3DTexture9** out) {
    *out = nullptr;
    FILE* f = std::fopen(win::Narrow(path).c_str(), "rb");
    if (!f) return DXUTERR_MEDIANOTFOUND;
    std::vector<unsigned char> bytes;
    unsigned char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof(chunk), f)) > 0 && bytes.size() < (32u << 20))
        bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(f);
    auto u32 = [&](size_t at) {
        return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
               uint32_t(bytes[at + 3]) << 24;
    };
    if (bytes.size() < 128 || std::memcmp(bytes.data(), "DDS ", 4) != 0 || u32(4) != 124) return E_FAIL;
    const uint32_t height = u32(12), width = u32(16);
    const bool rgba = (u32(80) & 0x41) == 0x41 && u32(88) == 32 && u32(92) == 0x00FF0000 && u32(96) == 0x0000FF00 &&
                      u32(100) == 0x000000FF && u32(104) == 0xFF000000;
    if (!rgba || width == 0 || height == 0 || width > 4096 || height > 4096 ||
        bytes.size() < 128 + size_t(width) * height * 4)
        return E_FAIL;
    IDirect3DTexture9* tex = nullptr;
    HRESULT hr = device->CreateTexture(width, height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr);
    if (FAILED(hr)) return hr;
    D3DLOCKED_RECT lr = {};
    if (FAILED(hr = tex->LockRect(0, &lr, nullptr, 0))) {
        tex->Release();
        return hr;
    }
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(static_cast<char*>(lr.pBits) + ptrdiff_t(y) * lr.Pitch, &bytes[128 + size_t(y) * width * 4],
                    size_t(width) * 4);
    tex->UnlockRect(0);
    *out = tex;
    return S_OK;
}
#endif

HRESULT LoadControlTexture(IDirect3DDevice9* device, const WCHAR* path, IDirect3DTexture9** out) {
#ifdef SOFTSHADOW_HAVE_TEXTURE_LOADER
    return D3DXCreateTextureFromFileW(device, path, out);
#else
    return LoadUncompressedDDS(device, path, out);
#endif
}

}  // namespace

SharedResources& Shared() {
    static SharedResources resources;
    return resources;
}

HRESULT CreateSharedResources(IDirect3DDevice9* pDevice) {
    ReleaseSharedResources();
    SharedResources& r = Shared();
    WCHAR path[MAX_PATH];
    HRESULT hr = DXUTFindDXSDKMediaFileCch(path, MAX_PATH, L"UI\\DXUTControls.dds");
    if (FAILED(hr)) return DXUTERR_MEDIANOTFOUND;
    if (FAILED(hr = LoadControlTexture(pDevice, path, &r.controlTexture))) return hr;
    if (FAILED(hr = D3DXCreateFontW(pDevice, 15, 0, FW_NORMAL, 1, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                    DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Arial", &r.font)))
        return hr;
    if (FAILED(hr = D3DXCreateSprite(pDevice, &r.sprite))) return hr;
    r.device = pDevice;
    return S_OK;
}

void ReleaseSharedResources() {
    SharedResources& r = Shared();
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
    if (FAILED(hr)) DXUTTrace("settings_dialog", __LINE__, hr, L"CD3DSettingsDlg::OnRender", false);
    pDevice->EndScene();
}

}  // namespace dxut_gui
