// Device selection, and what every reset makes: the shadow map, its depth buffer,
// the text sprite, the light, the camera's projection and the dialogs' places.
#include "app/app.h"

#include <algorithm>
#include <climits>

namespace {

// Space kept between things that must not touch.
const int LAYOUT_GAP = 5;

struct Extent {
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
};

// The controls of a dialog in window coordinates; a slider's thumb overhangs the ends
// of its track by up to half the slider's height.
Extent ControlsExtent(const CDXUTDialog& dialog) {
    POINT at;
    dialog.GetLocation(at);
    Extent e;
    for (const CDXUTControl* c : dialog.GetControls()) {
        const int overhang = c->GetType() == DXUT_CONTROL_SLIDER ? c->GetHeight() / 2 : 0;
        e.left = std::min(e.left, static_cast<int>(at.x) + c->GetX() - overhang);
        e.right = std::max(e.right, static_cast<int>(at.x) + c->GetX() + c->GetWidth() + overhang);
        e.top = std::min(e.top, static_cast<int>(at.y) + c->GetY());
        e.bottom = std::max(e.bottom, static_cast<int>(at.y) + c->GetY() + c->GetHeight());
    }
    return e;
}

int TextWidth(LPCWSTR text) {
    RECT rc = {0, 0, 0, 0};
    if (g_pFont && text) g_pFont->DrawTextW(nullptr, text, -1, &rc, DT_LEFT | DT_CALCRECT, 0xFFFFFFFF);
    return static_cast<int>(rc.right - rc.left);
}

// Right edge of the statistics lines. The frame statistics are measured with the
// widest numbers they show ("0000.00 fps (0000x0000), ..."), so that the limit does
// not change with the rate or the window's size.
int StatusTextRight() {
    const std::wstring frameStats = DXUTGetFrameStats();
    const size_t formats = frameStats.find(L"), ");
    const std::wstring widest =
        L"0000.00 fps (0000x0000" + (formats == std::wstring::npos ? std::wstring(L")") : frameStats.substr(formats));
    const int width = std::max({TextWidth(widest.c_str()), TextWidth(DXUTGetDeviceStats()),
                                TextWidth(L"Put whatever misc status here")});
    return STATUS_TEXT_X + width;
}

}  // namespace

// The smallest window in which the statistics (top left), the buttons (top right),
// the radius label and slider (right) and the shadow-map preview (bottom left) do not
// overlap, measured from where this reset placed them in a W by H back buffer.
void SetWindowMinimumSizeFromLayout(UINT W, UINT H) {
    const int w = static_cast<int>(W), h = static_cast<int>(H);
    const Extent hud = ControlsExtent(g_HUD), sample = ControlsExtent(g_SampleUI);
    if (hud.left > hud.right || sample.left > sample.right) return;
    const int statusBottom = STATUS_TEXT_Y + STATUS_TOP_LINES * STATUS_LINE_HEIGHT;
    // The dialogs keep their distance from the right edge, the slider from the bottom.
    const int minW = std::max(StatusTextRight() + LAYOUT_GAP + (w - hud.left),
                              PREVIEW_SIZE + LAYOUT_GAP + (w - sample.left));
    const int minH = std::max(hud.bottom + LAYOUT_GAP + (h - sample.top), statusBottom + LAYOUT_GAP + PREVIEW_SIZE);
    // The limit only grows in a run: a device whose statistics are shorter (HAL after
    // REF) keeps it, so that toggling devices does not make the window resize itself.
    UINT oldW = 0, oldH = 0;
    DXUTGetWindowMinimumSize(&oldW, &oldH);
    DXUTSetWindowMinimumSize(std::max(oldW, static_cast<UINT>(std::max(1, minW))),
                             std::max(oldH, static_cast<UINT>(std::max(1, minH))));
}

bool CALLBACK IsDeviceUsable(D3DCAPS9* pCaps, D3DFORMAT AdapterFormat, D3DFORMAT BackBufferFormat, bool) {
    IDirect3D9* pD3D = DXUTGetD3DObject();
    // The scene relies on blending into the back buffer's format after the pixel shader.
    return SUCCEEDED(pD3D->CheckDeviceFormat(pCaps->AdapterOrdinal, pCaps->DeviceType, AdapterFormat,
                                             D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING, D3DRTYPE_TEXTURE,
                                             BackBufferFormat));
}

void CALLBACK AdjustDeviceSettings(DXUTDeviceSettings* pDeviceSettings, const D3DCAPS9* pCaps) {
    const bool bHardwareTnL = (pCaps->DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) != 0;
    const bool bVertexShaders = static_cast<DWORD>(pCaps->VertexShaderVersion) >= D3DVS_VERSION(1, 1);
    pDeviceSettings->BehaviorFlags = (bHardwareTnL && bVertexShaders) ? D3DCREATE_HARDWARE_VERTEXPROCESSING
                                                                      : D3DCREATE_SOFTWARE_VERTEXPROCESSING;

    if ((pCaps->DevCaps & D3DDEVCAPS_PUREDEVICE) &&
        (pDeviceSettings->BehaviorFlags & D3DCREATE_HARDWARE_VERTEXPROCESSING))
        pDeviceSettings->BehaviorFlags |= D3DCREATE_PUREDEVICE;
}

HRESULT CALLBACK OnDeviceReset(IDirect3DDevice9* pd3dDevice, const D3DSURFACE_DESC* pBackBufferSurfaceDesc) {
    HRESULT hr;
    const UINT W = pBackBufferSurfaceDesc->Width;
    const UINT H = pBackBufferSurfaceDesc->Height;

    if (FAILED(hr = pd3dDevice->CreateTexture(SHADOWMAP_SIZE, SHADOWMAP_SIZE, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R32F,
                                              D3DPOOL_DEFAULT, &g_pShadowMap, nullptr)))
        return APP_TRACE(hr, L"pd3dDevice->CreateTexture( SHADOWMAP_SIZE, SHADOWMAP_SIZE, 1, D3DUSAGE_RENDERTARGET, "
                             L"D3DFMT_R32F, D3DPOOL_DEFAULT, &g_pShadowMap, NULL )");

    const DXUTDeviceSettings d3dSettings = DXUTGetDeviceSettings();
    if (FAILED(hr = pd3dDevice->CreateDepthStencilSurface(SHADOWMAP_SIZE, SHADOWMAP_SIZE,
                                                          d3dSettings.pp.AutoDepthStencilFormat, D3DMULTISAMPLE_NONE,
                                                          0, TRUE, &g_pDSShadow, nullptr)))
        return APP_TRACE(hr, L"pd3dDevice->CreateDepthStencilSurface( SHADOWMAP_SIZE, SHADOWMAP_SIZE, "
                             L"d3dSettings.pp.AutoDepthStencilFormat, D3DMULTISAMPLE_NONE, 0, TRUE, &g_pDSShadow, "
                             L"NULL )");

    D3DXMatrixPerspectiveFovLH(&g_mLightProj, D3DX_PI / 2.0f, 1.0f, 1.0f, 20.0f);

    D3DXVECTOR3 vecLightEye(6.0f, 6.0f, 0.0f);
    const D3DXVECTOR3 vecLightAt(0.0f, 0.0f, 0.0f);
    const D3DXVECTOR3 vecUp(0.0f, 1.0f, 0.0f);
    D3DXMatrixLookAtLH(&g_mLightView, &vecLightEye, &vecLightAt, &vecUp);

    D3DXVec3Normalize(&vecLightEye, &vecLightEye);
    g_vLightDirection = D3DXVECTOR4(vecLightEye.x, vecLightEye.y, vecLightEye.z, 0.0f);

    const float fAspectRatio = static_cast<float>(static_cast<double>(W) / static_cast<double>(H));
    g_ViewCamera.SetProjParams(D3DX_PI / 4.0f, fAspectRatio, 0.1f, 1000.0f);
    g_ViewCamera.SetWindow(static_cast<int>(W), static_cast<int>(H), 0.9f);

    if (FAILED(hr = D3DXCreateSprite(pd3dDevice, &g_pTextSprite)))
        return APP_TRACE(hr, L"D3DXCreateSprite( pd3dDevice, &g_pTextSprite )");

    g_HUD.SetLocation(static_cast<int>(W - 170), 0);
    g_HUD.SetSize(170, 170);
    g_SampleUI.SetLocation(static_cast<int>(W - 170), static_cast<int>(H - 350));
    g_SampleUI.SetSize(170, 300);
    SetWindowMinimumSizeFromLayout(W, H);

    if (g_pFont && FAILED(hr = g_pFont->OnResetDevice())) return APP_TRACE(hr, L"g_pFont->OnResetDevice()");
    if (g_pEffect && FAILED(hr = g_pEffect->OnResetDevice())) return APP_TRACE(hr, L"g_pEffect->OnResetDevice()");

    pd3dDevice->GetViewport(&g_BackBufferViewport);
    return S_OK;
}

void CALLBACK OnDeviceLost() {
    if (g_pFont) g_pFont->OnLostDevice();
    if (g_pEffect) g_pEffect->OnLostDevice();
    SAFE_RELEASE(g_pTextSprite);
    SAFE_RELEASE(g_pDSShadow);
    SAFE_RELEASE(g_pShadowMap);
}
