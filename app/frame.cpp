// Per-frame animation and drawing: the shadow pass, the scene pass, text, dialogs
// and the shadow-map preview.
#include "app/app.h"

namespace {

// One corner of the preview quad: pre-transformed position and texture coordinate.
struct PreviewVertex {
    // With D3DFVF_XYZRHW the device skips the transforms, so x and y are back-buffer pixels; rhw
    // is 1 at each corner, which keeps the texture mapping free of perspective.
    float x, y, z, rhw;
    float u, v;
};
// The stride given to DrawPrimitiveUP must match the FVF of SetPreviewStates: four position floats
// and two texture floats, 6 * 4 = 24 bytes. Padding or a new field would shift what the device
// reads.
static_assert(sizeof(PreviewVertex) == 24, "preview vertices are 24 bytes");

const UINT PREVIEW_COUNT = 1;

// The caller must have fetched the old targets first, since this replaces both. Colour and depth
// go together: both are SHADOWMAP_SIZE square, and a depth surface may not be smaller than its
// render target.
void BindShadowTargets(IDirect3DDevice9* pd3dDevice) {
    IDirect3DSurface9* pShadowSurf = nullptr;
    g_pShadowMap->GetSurfaceLevel(0, &pShadowSurf);
    pd3dDevice->SetRenderTarget(0, pShadowSurf);
    pd3dDevice->SetDepthStencilSurface(g_pDSShadow);
    // The device keeps its own reference while the surface is bound.
    SAFE_RELEASE(pShadowSurf);
}

// Gives back the references OnFrameDraw got from the device and leaves the caller's pointers null.
// Setting render target 0 also resets the viewport to the whole surface, so the scene pass needs
// no SetViewport of its own.
void RestoreTargets(IDirect3DDevice9* pd3dDevice, IDirect3DSurface9*& pOldRT, IDirect3DSurface9*& pOldDS) {
    pd3dDevice->SetDepthStencilSurface(pOldDS);
    pd3dDevice->SetRenderTarget(0, pOldRT);
    SAFE_RELEASE(pOldDS);
    SAFE_RELEASE(pOldRT);
}

// Has to run between BeginScene and EndScene. A dialog that fails to render is traced and the
// frame goes on without it.
void DrawOverlay(float fElapsedTime) {
    HRESULT hr;
    CDXUTPerfEventGenerator perfEvent(D3DCOLOR_ARGB(255, 200, 100, 100), L"HUD / Stats");
    DrawStatusText();
    if (FAILED(hr = g_HUD.OnRender(fElapsedTime))) APP_TRACE(hr, L"g_HUD.OnRender( fElapsedTime )");
    if (FAILED(hr = g_SampleUI.OnRender(fElapsedTime))) APP_TRACE(hr, L"g_SampleUI.OnRender( fElapsedTime )");
}

// Stage 0 passes the texture's colour through unmodified and stage 1 ends the cascade. The preview
// shrinks 1024 texels to 128 pixels, so the minification filter is the one that applies.
void SetPreviewStates(IDirect3DDevice9* pd3dDevice) {
    pd3dDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    pd3dDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    pd3dDevice->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    pd3dDevice->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    pd3dDevice->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    pd3dDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
}

void DrawPreview(IDirect3DDevice9* pd3dDevice) {
    SetPreviewStates(pd3dDevice);
    // The viewport is the one OnDeviceReset stored. With a height of 480 the quad spans x 0 to 128
    // and y 352 to 480.
    const float fBottom = static_cast<float>(g_BackBufferViewport.Height);
    for (UINT i = 0; i < PREVIEW_COUNT; ++i) {
        const float fSize = static_cast<float>(PREVIEW_SIZE);
        const float fLeft = fSize * static_cast<float>(i);
        const float fRight = fSize * static_cast<float>(i + 1);
        // Top left, top right, bottom left, bottom right: in this order a strip of four vertices
        // makes the two triangles of the quad.
        const PreviewVertex aVertices[4] = {
            {fLeft, fBottom - fSize, 0.0f, 1.0f, 0.0f, 0.0f},
            {fRight, fBottom - fSize, 0.0f, 1.0f, 1.0f, 0.0f},
            {fLeft, fBottom, 0.0f, 1.0f, 0.0f, 1.0f},
            {fRight, fBottom, 0.0f, 1.0f, 1.0f, 1.0f},
        };
        if (i == 0) pd3dDevice->SetTexture(0, g_pShadowMap);
        // The device has taken the vertices by the time the call returns, so an array local to the
        // loop is enough.
        pd3dDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, aVertices, sizeof(PreviewVertex));
    }
}

}  // namespace

void CALLBACK OnFrameUpdate(IDirect3DDevice9*, double fTime, float fElapsedTime) {
    g_ViewCamera.FrameMove(fElapsedTime);

    D3DXMATRIX mTranslation, mRotation;
    D3DXMatrixTranslation(&mTranslation, 2.0f, 2.0f, 0.0f);
    // The time in seconds serves as the angle in radians, so one turn takes about 6.28 seconds.
    D3DXMatrixRotationY(&mRotation, static_cast<float>(fTime));
    // Row vectors apply the left matrix first: the mesh is moved out, then swung round the Y axis.
    // Its origin starts at (2, 2, 0) and a quarter turn later is at (0, 2, -2). Swapped factors
    // would spin it in place instead.
    D3DXMatrixMultiply(&g_mScene1World, &mTranslation, &mRotation);
}

void CALLBACK OnFrameDraw(IDirect3DDevice9* pd3dDevice, double, float fElapsedTime) {
    HRESULT hr;
    // Leaving here needs no cleanup, because no reference has been taken yet.
    if (FAILED(pd3dDevice->BeginScene())) return;

    IDirect3DSurface9* pOldRT = nullptr;
    IDirect3DSurface9* pOldDS = nullptr;
    // Both getters add a reference, which RestoreTargets releases after the shadow pass.
    if (FAILED(hr = pd3dDevice->GetRenderTarget(0, &pOldRT)))
        APP_TRACE(hr, L"pd3dDevice->GetRenderTarget( 0, &pOldRT )");
    if (FAILED(hr = pd3dDevice->GetDepthStencilSurface(&pOldDS)))
        APP_TRACE(hr, L"pd3dDevice->GetDepthStencilSurface( &pOldDS )");

    BindShadowTargets(pd3dDevice);
    D3DXMATRIX mLightViewProj;
    D3DXMatrixMultiply(&mLightViewProj, &g_mLightView, &g_mLightProj);
    DrawScene(pd3dDevice, true, mLightViewProj);
    // The shadow map must stop being the render target before the scene pass samples it; one
    // texture cannot be both at once.
    RestoreTargets(pd3dDevice, pOldRT, pOldDS);

    const D3DXMATRIX mWorld = *g_ViewCamera.GetWorldMatrix();
    const D3DXMATRIX mView = *g_ViewCamera.GetViewMatrix();
    const D3DXMATRIX mProj = *g_ViewCamera.GetProjMatrix();
    D3DXMATRIX mWorldView, mViewProj;
    // The camera's world matrix joins the view side rather than the meshes' own matrices. Turning
    // the model thus turns the whole scene, while light and shadow lookups keep working in
    // unturned coordinates.
    D3DXMatrixMultiply(&mWorldView, &mWorld, &mView);
    D3DXMatrixMultiply(&mViewProj, &mWorldView, &mProj);

    if (FAILED(hr = g_pEffect->SetTexture("ShadowTex", g_pShadowMap)))
        APP_TRACE(hr, L"g_pEffect->SetTexture( \"ShadowTex\", g_pShadowMap)");
    DrawScene(pd3dDevice, false, mViewProj);

    // Drawn after the scene so that text and dialogs lie on top; the preview follows and covers
    // whatever is in its corner.
    DrawOverlay(fElapsedTime);
    DrawPreview(pd3dDevice);

    if (FAILED(hr = pd3dDevice->EndScene())) APP_TRACE(hr, L"pd3dDevice->EndScene()");
}
