// One frame of the program, captured off-screen (see frame_capture.h).
#include "tools/shadow_reference/frame_capture.h"

#include <cstdlib>
#include <cstring>

#include "app/app.h"
#include "platform/win/entry.h"

namespace shadow_reference {
namespace {

// Runs the program inside DXUT's main loop and replaces its render callback with CaptureOnFrame,
// whose one run does all the work and then asks for shutdown. CaptureFrame leaves its arguments in
// the two pointers below because the callback has no parameter for them. From there the request's
// view and time are applied, each picture is drawn and read back with its own effect, and the
// meshes and camera are stored. The pointers are borrowed from the caller, so code that uses them
// must run before CaptureFrame returns.
const CaptureRequest* g_pRequest = nullptr;
CapturedFrame* g_pFrame = nullptr;

// Widens float to double without transposing: both sides keep row vectors, with the translation in
// row 3.
Matrix FromD3DX(const D3DXMATRIX& m) {
    Matrix out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out.m[r][c] = m.m[r][c];
    return out;
}

// The back buffer as RGBA8, rows top-down.
std::vector<uint8_t> ReadBackBuffer(IDirect3DDevice9* pDevice) {
    // Stays empty when a Direct3D call below fails, so an empty result means there is no picture.
    std::vector<uint8_t> out;
    IDirect3DSurface9* back = nullptr;
    if (FAILED(pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back))) return out;
    D3DSURFACE_DESC d{};
    // A render target cannot be locked directly, so its pixels go through a system-memory surface,
    // which GetRenderTargetData requires to have the same size and format.
    IDirect3DSurface9* sys = nullptr;
    if (SUCCEEDED(back->GetDesc(&d)) &&
        SUCCEEDED(pDevice->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM, &sys, nullptr))) {
        D3DLOCKED_RECT lr{};
        if (SUCCEEDED(pDevice->GetRenderTargetData(back, sys)) &&
            SUCCEEDED(sys->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
            out.resize(size_t(d.Width) * d.Height * 4);
            for (UINT y = 0; y < d.Height; ++y) {
                // Rows are stepped by Pitch, which may be larger than Width * 4; the output has no
                // such padding.
                const uint8_t* row = static_cast<const uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch;
                for (UINT x = 0; x < d.Width; ++x) {
                    uint8_t* px = &out[(size_t(y) * d.Width + x) * 4];
                    px[0] = row[x * 4 + 2];  // memory is B, G, R, A
                    px[1] = row[x * 4 + 1];
                    px[2] = row[x * 4 + 0];
                    // Alpha is forced opaque, whatever the target holds.
                    px[3] = 255;
                }
            }
            sys->UnlockRect();
        }
        sys->Release();
    }
    back->Release();
    return out;
}

// `file` (found by the media search) built as its light factor alone, or null.
ID3DXEffect* LightFactorEffect(IDirect3DDevice9* pDevice, const std::string& file) {
    // Either failure leaves its message in the frame and yields null, which ends the caller's
    // picture loop. On success the caller owns the effect and must release it.
    WCHAR path[MAX_PATH];
    const std::wstring name = win::Widen(file);
    if (FAILED(DXUTFindDXSDKMediaFileCch(path, MAX_PATH, name.c_str()))) {
        g_pFrame->error = "effect file not found: " + file;
        return nullptr;
    }
    const D3DXMACRO defines[] = {{"LIGHT_FACTOR_ONLY", "1"}, {nullptr, nullptr}};
    ID3DXEffect* effect = nullptr;
    if (FAILED(D3DXCreateEffectFromFile(pDevice, path, defines, nullptr, 0, nullptr, &effect, nullptr)))
        g_pFrame->error = file + " does not build with LIGHT_FACTOR_ONLY";
    return effect;
}

// The scene from the frame's camera, with `effect` in the program's place.
std::vector<uint8_t> DrawLightFactor(IDirect3DDevice9* pDevice, ID3DXEffect* effect, float radius) {
    // The drawing code takes no effect argument, so the global is swapped for the duration. It
    // must be put back before the caller releases `effect`, or g_pEffect would point at a freed
    // object.
    ID3DXEffect* own = g_pEffect;
    g_pEffect = effect;
    g_fFilterRadius = radius;
    // The whole frame first: the shadow map, and the effect's own "ShadowTex".
    OnFrameDraw(pDevice, g_pRequest->time, 0.0f);
    D3DXMATRIX mWorldView, mViewProj;
    // Row vectors multiply from the left, so the order is world, view, then projection.
    D3DXMatrixMultiply(&mWorldView, g_ViewCamera.GetWorldMatrix(), g_ViewCamera.GetViewMatrix());
    D3DXMatrixMultiply(&mViewProj, &mWorldView, g_ViewCamera.GetProjMatrix());
    // Then the scene alone, without the text, the dialogs and the preview.
    pDevice->BeginScene();
    DrawScene(pDevice, false, mViewProj);
    pDevice->EndScene();
    g_pEffect = own;
    return ReadBackBuffer(pDevice);
}

void CALLBACK CaptureOnFrame(IDirect3DDevice9* pDevice, double, float) {
    if (g_pRequest->setView) {
        D3DXVECTOR3 eye(float(g_pRequest->eye.x), float(g_pRequest->eye.y), float(g_pRequest->eye.z));
        D3DXVECTOR3 at(float(g_pRequest->at.x), float(g_pRequest->at.y), float(g_pRequest->at.z));
        g_ViewCamera.SetViewParams(&eye, &at);
    }
    // Zero elapsed time with the requested time makes the pose depend on the request and not on
    // the clock. This comes before the draws and before g_mScene1World is read below.
    OnFrameUpdate(pDevice, g_pRequest->time, 0.0f);
    for (const Picture& picture : g_pRequest->pictures) {
        ID3DXEffect* effect = LightFactorEffect(pDevice, picture.effect);
        // Stopping here leaves fewer pictures than were asked for, with the reason in error; the
        // meshes and camera are still filled in.
        if (!effect) break;
        g_pFrame->pictures.push_back(DrawLightFactor(pDevice, effect, picture.radius));
        effect->Release();
    }
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    // This always stores two entries, even if a mesh gave no triangles, so CaptureFrame can take
    // an empty list as a sign that this callback never ran.
    g_pFrame->meshes = {WorldTriangles(g_pScene1Mesh, g_mScene1World), WorldTriangles(g_pScene2Mesh, identity)};
    D3DXMATRIX mWorldView, mViewProj;
    D3DXMatrixMultiply(&mWorldView, g_ViewCamera.GetWorldMatrix(), g_ViewCamera.GetViewMatrix());
    // The same product as in DrawLightFactor, so that reference rays meet the surfaces where the
    // pictures show them.
    D3DXMatrixMultiply(&mViewProj, &mWorldView, g_ViewCamera.GetProjMatrix());
    g_pFrame->camera.viewProjection = FromD3DX(mViewProj);
    g_pFrame->camera.width = g_pRequest->width;
    g_pFrame->camera.height = g_pRequest->height;
    // Ends the main loop after this one frame. The code is 0 even after an effect failure, which
    // callers learn from error.
    DXUTShutdown(0);
}

}  // namespace

std::vector<Triangle> WorldTriangles(ID3DXMesh* mesh, const D3DXMATRIX& world) {
    std::vector<Triangle> out;
    void* vb = nullptr;
    void* ib = nullptr;
    // A failed lock gives an empty list, and a vertex lock already held is released first.
    if (FAILED(mesh->LockVertexBuffer(D3DLOCK_READONLY, &vb))) return out;
    if (FAILED(mesh->LockIndexBuffer(D3DLOCK_READONLY, &ib))) {
        mesh->UnlockVertexBuffer();
        return out;
    }
    const DWORD stride = mesh->GetNumBytesPerVertex();
    // The index width is a property of the mesh; reading 16-bit indices as 32-bit ones would join
    // two into one.
    const bool wide = (mesh->GetOptions() & D3DXMESH_32BIT) != 0;
    const Matrix m = FromD3DX(world);
    auto vertex = [&](DWORD face, int k) {
        const size_t i = 3 * size_t(face) + k;
        const DWORD index = wide ? static_cast<const uint32_t*>(ib)[i] : static_cast<const uint16_t*>(ib)[i];
        float p[3];
        // The position must be the first three floats of a vertex; stride skips whatever follows
        // it.
        std::memcpy(p, static_cast<const uint8_t*>(vb) + size_t(index) * stride, sizeof p);
        V3 out;
        double* o[3] = {&out.x, &out.y, &out.z};
        // There is no division by w, so `world` must be affine.
        for (int c = 0; c < 3; ++c) *o[c] = p[0] * m.m[0][c] + p[1] * m.m[1][c] + p[2] * m.m[2][c] + m.m[3][c];
        return out;
    };
    for (DWORD f = 0; f < mesh->GetNumFaces(); ++f) out.push_back({vertex(f, 0), vertex(f, 1), vertex(f, 2)});
    mesh->UnlockIndexBuffer();
    mesh->UnlockVertexBuffer();
    return out;
}

int CaptureFrame(const CaptureRequest& request, CapturedFrame* pFrame) {
    *pFrame = CapturedFrame();
    g_pRequest = &request;
    g_pFrame = pFrame;
    // Off-screen: no window to show, nothing to wait for.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    static const char* argv[] = {"shadow_truth", "-noerrormsgboxes", "-noreload"};
    // Must precede DXUTInit, which parses the command line.
    win::SetCommandLineArgs(3, const_cast<char**>(argv));
    // The handlers are registered before DXUTCreateDevice because creating the device already
    // calls the created and reset ones.
    DXUTSetCallbackDeviceCreated(OnDeviceCreated);
    DXUTSetCallbackDeviceReset(OnDeviceReset);
    DXUTSetCallbackDeviceLost(OnDeviceLost);
    DXUTSetCallbackDeviceDestroyed(OnDeviceDestroyed);
    DXUTSetCallbackFrameRender(CaptureOnFrame);
    SetupControls();
    DXUTInit(true, true, true);
    DXUTCreateWindow(L"main");
    DXUTCreateDevice(D3DADAPTER_DEFAULT, true, UINT(request.width), UINT(request.height), IsDeviceUsable,
                     AdjustDeviceSettings);
    DXUTMainLoop();
    const int code = DXUTGetExitCode();
    // A loop that ends normally without reaching CaptureOnFrame would otherwise look like success.
    if (code == 0 && pFrame->meshes.empty() && pFrame->error.empty()) pFrame->error = "no frame was drawn";
    return code;
}

}  // namespace shadow_reference
