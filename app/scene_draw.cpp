// Drawing the scene with the effect: into the shadow map from the light, or into the
// back buffer from the camera with the shadow lookups.
#include "app/app.h"

namespace {

// Twelve-point Poisson disk; scaled by the filter radius in shadow-map texels.
const double POISSON_DISK[12][2] = {
    {-0.326212, -0.40581}, {-0.840144, -0.07358}, {-0.695914, 0.457137}, {-0.203345, 0.620716},
    {0.96234, -0.194983},  {0.473434, -0.480026}, {0.519456, 0.767022},  {0.185461, -0.893124},
    {0.507431, 0.064425},  {0.89642, 0.412458},   {-0.32194, -0.932645}, {-0.79155, -0.59771},
};

// Clip space to shadow-map texture space, shifted by half a texel; the third column
// is zero so the looked-up coordinate carries no depth.
D3DXMATRIX TextureSpaceMatrix() {
    // With 1024 texels this is 0.5 + 0.00048828125. The extra half texel makes coordinates hit
    // texel centres under Direct3D 9's addressing.
    const float fOffset = 0.5f + 0.5f / static_cast<float>(SHADOWMAP_SIZE);
    // For a row vector u = 0.5x + fOffset * w and v = -0.5y + fOffset * w, to be divided by w
    // later. The minus sign is there because clip y points up and v down. The corner (-1, 1) with
    // w = 1 lands on (0.00049, 0.00049), the centre of the first texel.
    return D3DXMATRIX(0.5f, 0.0f, 0.0f, 0.0f,
                      0.0f, -0.5f, 0.0f, 0.0f,
                      0.0f, 0.0f, 0.0f, 0.0f,
                      fOffset, fOffset, 0.0f, 1.0f);
}

// Dividing by the map size turns texels into texture coordinates. At radius 5 the first point
// becomes about (-0.00159, -0.00198); at radius 0 all twelve samples fall on the same spot.
void SetFilterOffsets() {
    D3DXVECTOR4 avOffset[12];
    for (int k = 0; k < 12; ++k) {
        avOffset[k] = D3DXVECTOR4(static_cast<float>(g_fFilterRadius * POISSON_DISK[k][0] / SHADOWMAP_SIZE),
                                  static_cast<float>(g_fFilterRadius * POISSON_DISK[k][1] / SHADOWMAP_SIZE), 0.0f,
                                  0.0f);
    }
    g_pEffect->SetVectorArray("g_Offset", avOffset, 12);
}

void SetSceneParameters(const D3DXMATRIX& mWorld, const D3DXMATRIX& mViewProj, const D3DXMATRIX& mLightViewProj,
                        const D3DXMATRIX& mShadowTex, IDirect3DTexture9* pTexture) {
    D3DXMATRIX mInvWorld;
    // The light direction is kept in world space; the inverse world matrix brings it into the
    // mesh's own space. Its w is 0, so the mesh's translation has no effect, and normalizing
    // afterwards removes any scale.
    D3DXMatrixInverse(&mInvWorld, nullptr, &mWorld);
    D3DXVECTOR4 vLightDir;
    D3DXVec4Transform(&vLightDir, &g_vLightDirection, &mInvWorld);
    D3DXVec4Normalize(&vLightDir, &vLightDir);
    g_pEffect->SetVector("g_vLightDir", &vLightDir);

    D3DXMATRIX m;
    // D3DXMatrixMultiply returns its output pointer, and the effect copies the value during the
    // call, so m can be reused for each product.
    g_pEffect->SetMatrix("g_mWorldViewProjection", D3DXMatrixMultiply(&m, &mWorld, &mViewProj));
    g_pEffect->SetMatrix("g_mShadowViewProjection", D3DXMatrixMultiply(&m, &mWorld, &mLightViewProj));
    g_pEffect->SetMatrix("g_mShadowMatrix", D3DXMatrixMultiply(&m, &mWorld, &mShadowTex));
    g_pEffect->SetTexture("Texture", pTexture);
}

// The selected technique decides the number of passes. Parameters must be set before this call: a
// change inside a pass would need CommitChanges. Only faces of subset 0 are drawn.
void DrawMeshPasses(ID3DXMesh* pMesh) {
    UINT cPasses = 0;
    g_pEffect->Begin(&cPasses, 0);
    for (UINT p = 0; p < cPasses; ++p) {
        g_pEffect->BeginPass(p);
        pMesh->DrawSubset(0);
        g_pEffect->EndPass();
    }
    g_pEffect->End();
}

void DrawMesh(bool bRenderShadow, ID3DXMesh* pMesh, IDirect3DTexture9* pTexture, const D3DXMATRIX& mWorld,
              const D3DXMATRIX& mViewProj, const D3DXMATRIX& mLightViewProj, const D3DXMATRIX& mShadowTex) {
    // In the shadow pass mViewProj is already the light's matrix, and the combined transform is
    // the only parameter set per mesh.
    if (bRenderShadow) {
        D3DXMATRIX m;
        g_pEffect->SetMatrix("g_mWorldViewProjection", D3DXMatrixMultiply(&m, &mWorld, &mViewProj));
    } else {
        SetSceneParameters(mWorld, mViewProj, mLightViewProj, mShadowTex, pTexture);
    }
    DrawMeshPasses(pMesh);
}

}  // namespace

// Draws into whatever targets are bound, so OnFrameDraw must bind the right pair first: it calls
// this once for the shadow map and once for the back buffer.
void DrawScene(IDirect3DDevice9* pd3dDevice, bool bRenderShadow, const D3DXMATRIX& mViewProj) {
    const D3DXMATRIX mTexScale = TextureSpaceMatrix();
    D3DXMATRIX mLightViewProj, mShadowTex;
    D3DXMatrixMultiply(&mLightViewProj, &g_mLightView, &g_mLightProj);
    D3DXMatrixMultiply(&mShadowTex, &mLightViewProj, &mTexScale);

    // White sets the shadow map to 1.0, the same value as the cleared depth buffer. Both buffers
    // need clearing in each pass, as the passes use different surfaces.
    pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, bRenderShadow ? 0xFFFFFFFF : 0x002D32AA, 1.0f,
                      0);

    // Has to come before DrawMeshPasses begins the effect, since Begin runs the technique current
    // at that moment.
    g_pEffect->SetTechnique(bRenderShadow ? "CreateShadowMap" : "ShadowMap");
    if (!bRenderShadow) SetFilterOffsets();

    D3DXMATRIX mWorld = g_mScene1World;
    DrawMesh(bRenderShadow, g_pScene1Mesh, g_pScene1MeshTexture, mWorld, mViewProj, mLightViewProj, mShadowTex);

    // The second mesh stays unmoved at the world origin, so only the first one is animated by
    // OnFrameUpdate.
    D3DXMatrixIdentity(&mWorld);
    DrawMesh(bRenderShadow, g_pScene2Mesh, g_pScene2MeshTexture, mWorld, mViewProj, mLightViewProj, mShadowTex);
}
