// Scene content: the font, the two meshes with their textures and the effect, made
// when a device is created and released when it is destroyed.
#include <new>
#include <string>

#include "app/app.h"

// The failed search's text names the effect file searched for, as the literal call would.
static std::wstring EffectSearchMessage() {
    // For main.fx the text ends in L"main.fx" ), quotes included.
    return L"DXUTFindDXSDKMediaFileCch( str, MAX_PATH, L\"" + g_strEffectFile + L"\" )";
}

// Stops at the first failure and returns its code. Objects made up to then stay in their globals,
// where OnDeviceDestroyed can release them.
HRESULT CALLBACK OnDeviceCreated(IDirect3DDevice9* pd3dDevice, const D3DSURFACE_DESC*) {
    HRESULT hr;
    // One path buffer serves all searches, so each result must be used before the next search
    // overwrites it.
    WCHAR str[MAX_PATH];

    if (FAILED(hr = D3DXCreateFont(pd3dDevice, 15, 0, FW_BOLD, 1, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                   DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Arial", &g_pFont)))
        return APP_TRACE(hr, L"D3DXCreateFont( pd3dDevice, 15, 0, FW_BOLD, 1, FALSE, DEFAULT_CHARSET, "
                             L"OUT_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L\"Arial\", "
                             L"&g_pFont )");

    // LoadMesh searches for its file itself, whereas the textures and the effect are looked up
    // here before they are loaded.
    if (FAILED(hr = LoadMesh(pd3dDevice, TEXT("t-pot.x"), &g_pScene1Mesh)))
        return APP_TRACE(hr, L"LoadMesh( pd3dDevice, TEXT(\"t-pot.x\"), &g_pScene1Mesh )");
    if (FAILED(hr = DXUTFindDXSDKMediaFileCch(str, MAX_PATH, L"t-pot.bmp")))
        return APP_TRACE(hr, L"DXUTFindDXSDKMediaFileCch( str, MAX_PATH, L\"t-pot.bmp\" )");
    if (FAILED(hr = D3DXCreateTextureFromFile(pd3dDevice, str, &g_pScene1MeshTexture)))
        return APP_TRACE(hr, L"D3DXCreateTextureFromFile( pd3dDevice, str, &g_pScene1MeshTexture)");

    if (FAILED(hr = LoadMesh(pd3dDevice, TEXT("map.x"), &g_pScene2Mesh)))
        return APP_TRACE(hr, L"LoadMesh( pd3dDevice, TEXT(\"map.x\"), &g_pScene2Mesh )");
    if (FAILED(hr = DXUTFindDXSDKMediaFileCch(str, MAX_PATH, L"map.bmp")))
        return APP_TRACE(hr, L"DXUTFindDXSDKMediaFileCch( str, MAX_PATH, L\"map.bmp\" )");
    if (FAILED(hr = D3DXCreateTextureFromFile(pd3dDevice, str, &g_pScene2MeshTexture)))
        return APP_TRACE(hr, L"D3DXCreateTextureFromFile( pd3dDevice, str, &g_pScene2MeshTexture)");

    // The name can come from the command line, so the message is built at run time. The temporary
    // string lives until the full expression ends, which covers the trace call.
    if (FAILED(hr = DXUTFindDXSDKMediaFileCch(str, MAX_PATH, g_strEffectFile.c_str())))
        return APP_TRACE(hr, EffectSearchMessage().c_str());
    const DWORD dwShaderFlags = 0;
    if (FAILED(hr = D3DXCreateEffectFromFile(pd3dDevice, str, nullptr, nullptr, dwShaderFlags, nullptr, &g_pEffect,
                                             nullptr)))
        return APP_TRACE(hr, L"D3DXCreateEffectFromFile( pd3dDevice, str, NULL, NULL, dwShaderFlags, NULL, "
                             L"&g_pEffect, NULL )");

    // The viewpoint is set here and not in OnDeviceReset, which changes only projection and
    // window; a reset therefore does not move the camera back to its start.
    D3DXVECTOR3 vecEye(0.0f, 5.0f, -10.0f);
    D3DXVECTOR3 vecAt(0.0f, 0.0f, 0.0f);
    g_ViewCamera.SetViewParams(&vecEye, &vecAt);
    return S_OK;
}

// Gives the mesh a normal when the file carries none: a copy with the normal added,
// its normals computed. On a failed copy the loaded mesh goes on unchanged.
static void AddNormalsIfMissing(IDirect3DDevice9* pd3dDevice, ID3DXMesh** ppMesh) {
    ID3DXMesh* pMesh = *ppMesh;
    if (pMesh->GetFVF() & D3DFVF_NORMAL) return;

    ID3DXMesh* pTempMesh = nullptr;
    // The clone keeps the options of the loaded mesh, such as managed memory, and its other vertex
    // components; only the normal is added.
    const HRESULT hr = pMesh->CloneMeshFVF(pMesh->GetOptions(), pMesh->GetFVF() | D3DFVF_NORMAL, pd3dDevice,
                                           &pTempMesh);
    if (FAILED(hr)) {
        APP_TRACE(hr, L"pMesh->CloneMeshFVF( pMesh->GetOptions(), pMesh->GetFVF() | D3DFVF_NORMAL, pd3dDevice, "
                      L"&pTempMesh )");
        return;
    }
    // Without adjacency, normals are averaged only over faces that share a vertex index, so
    // duplicated vertices at one position keep separate normals. If this fails, the clone still
    // replaces the original.
    const HRESULT hrNormals = D3DXComputeNormals(pTempMesh, nullptr);
    if (FAILED(hrNormals)) APP_TRACE(hrNormals, L"D3DXComputeNormals( pTempMesh, NULL )");
    // The original goes only once the clone exists, so the caller holds exactly one mesh, with one
    // reference, on each path.
    pMesh->Release();
    *ppMesh = pTempMesh;
}

// Writes *ppMesh only on success, and the caller then owns the reference. A missing file, a failed
// load or lack of memory is an error; failed normals, adjacency or optimization still yield a
// usable mesh.
HRESULT LoadMesh(IDirect3DDevice9* pd3dDevice, const WCHAR* strFileName, ID3DXMesh** ppMesh) {
    HRESULT hr;
    WCHAR str[MAX_PATH];
    ID3DXMesh* pMesh = nullptr;

    if (FAILED(hr = DXUTFindDXSDKMediaFileCch(str, MAX_PATH, strFileName)))
        return APP_TRACE(hr, L"DXUTFindDXSDKMediaFileCch( str, MAX_PATH, strFileName )");
    if (FAILED(hr = D3DXLoadMeshFromX(str, D3DXMESH_MANAGED, pd3dDevice, nullptr, nullptr, nullptr, nullptr, &pMesh)))
        return APP_TRACE(hr, L"D3DXLoadMeshFromX(str, D3DXMESH_MANAGED, pd3dDevice, NULL, NULL, NULL, NULL, &pMesh)");

    // Must precede the adjacency step, because it may replace the mesh that the adjacency has to
    // describe.
    AddNormalsIfMissing(pd3dDevice, &pMesh);

    // One entry per triangle edge: 12 faces need 36 entries. The widening makes the product a
    // size_t, and nothrow turns a failed allocation into a null that can be returned as an HRESULT
    // instead of an exception leaving a device callback.
    DWORD* rgdwAdjacency = new (std::nothrow) DWORD[3 * static_cast<size_t>(pMesh->GetNumFaces())];
    if (rgdwAdjacency == nullptr) {
        // The mesh is not handed out; nothing else holds it.
        pMesh->Release();
        return E_OUTOFMEMORY;
    }
    // Null point representatives mean that each vertex stands for itself, so faces are neighbours
    // only through shared indices. The optimization needs this table and only reorders the mesh
    // for speed, which is why a failure in either step is not fatal.
    if (FAILED(hr = pMesh->ConvertPointRepsToAdjacency(nullptr, rgdwAdjacency))) {
        // Without adjacency the buffer holds nothing meaningful; keep the file's order.
        APP_TRACE(hr, L"pMesh->ConvertPointRepsToAdjacency(NULL, rgdwAdjacency)");
    } else if (FAILED(hr = pMesh->OptimizeInplace(D3DXMESHOPT_VERTEXCACHE, rgdwAdjacency, nullptr, nullptr,
                                                  nullptr))) {
        APP_TRACE(hr, L"pMesh->OptimizeInplace(D3DXMESHOPT_VERTEXCACHE, rgdwAdjacency, NULL, NULL, NULL)");
    }
    // Reached after success and after either failure above, so the table is freed in each case.
    delete[] rgdwAdjacency;

    *ppMesh = pMesh;
    return S_OK;
}

// Copes with a creation that stopped halfway, since null pointers are skipped. The pointers end up
// null, which the tests in OnDeviceReset and OnDeviceLost rely on. The sprite and the shadow
// surfaces are released in OnDeviceLost instead.
void CALLBACK OnDeviceDestroyed() {
    SAFE_RELEASE(g_pEffect);
    SAFE_RELEASE(g_pFont);
    SAFE_RELEASE(g_pScene2Mesh);
    SAFE_RELEASE(g_pScene2MeshTexture);
    SAFE_RELEASE(g_pScene1Mesh);
    SAFE_RELEASE(g_pScene1MeshTexture);
}
