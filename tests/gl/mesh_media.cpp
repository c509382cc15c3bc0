// The scene's meshes, loaded and prepared as the program does, drawn on the headless
// device: they cover the frame, face outwards (lit from the eye they are bright) and
// the ground gets upward normals. Set MESH_TEST_SNAPSHOT=1 to keep PNGs of the frames
// in the build folder.
#include "app/app.h"
#include "platform/d3dx9/effect.h"
#include "platform/d3dx9/mesh.h"
#include "platform/d3dx9/mesh_ops.h"
#include "tests/support/headless_device.h"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

const char kShadeFx[] = R"(
float4x4 g_mWorldViewProjection;
float4 g_vLightDir;
struct VSOut { float4 pos : POSITION; float3 n : TEXCOORD0; };
VSOut VS(float4 pos : POSITION, float3 n : NORMAL) {
    VSOut o;
    o.pos = mul(pos, g_mWorldViewProjection);
    o.n = n;
    return o;
}
float4 PS(float3 n : TEXCOORD0) : COLOR {
    float d = saturate(dot(normalize(n), g_vLightDir.xyz));
    return float4(d, d, d, 1);
}
technique Shade { pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

// The program's own loader (found through the media search, normals added where the
// file has none, faces in vertex-cache order), reading the source tree's media.
ID3DXMesh* loadPrepared(IDirect3DDevice9* dev, const char* name) {
    setenv("SOFTSHADOW_MEDIA", (std::string(SOFTSHADOW_SOURCE_DIR) + "/media").c_str(), 1);
    const std::string n(name);
    ID3DXMesh* mesh = nullptr;
    EXPECT_EQ(S_OK, LoadMesh(dev, std::wstring(n.begin(), n.end()).c_str(), &mesh)) << name;
    return mesh;
}

struct Stats {
    double covered = 0;     // share of the frame drawn
    double brightness = 0;  // mean grey of the drawn pixels, 0..1
};

Stats drawAndRead(HeadlessDevice& dev, ID3DXMesh* mesh, const D3DXVECTOR3& eye, const D3DXVECTOR3& light,
                  const char* snapshot) {
    ID3DXEffect* fx = nullptr;
    EXPECT_EQ(S_OK, D3DXCreateEffect(dev.get(), kShadeFx, sizeof(kShadeFx) - 1, nullptr, nullptr, 0, nullptr,
                                     &fx, nullptr));
    if (!fx) return {};
    const D3DXVECTOR3 at(0, 0, 0), up(0, 1, 0);
    D3DXMATRIX view, proj;
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&proj, D3DX_PI / 4, 640.0f / 480.0f, 0.1f, 100.0f);
    const D3DXMATRIX wvp = view * proj;
    D3DXVECTOR4 toLight(light.x, light.y, light.z, 0);
    D3DXVec4Normalize(&toLight, &toLight);
    fx->SetMatrix("g_mWorldViewProjection", &wvp);
    fx->SetVector("g_vLightDir", &toLight);
    fx->SetTechnique("Shade");

    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x00000000, 1.0f, 0);
    dev->BeginScene();
    UINT passes = 0;
    fx->Begin(&passes, 0);
    fx->BeginPass(0);
    EXPECT_EQ(S_OK, mesh->DrawSubset(0));
    fx->EndPass();
    fx->End();
    dev->EndScene();
    fx->Release();

    const std::vector<uint8_t> rgba = ReadRGBA8(dev.get(), dev.BackBuffer());
    Stats s;
    if (rgba.empty()) return s;
    size_t drawn = 0;
    double sum = 0;
    for (size_t i = 0; i < rgba.size(); i += 4) {
        if (rgba[i] == 0) continue;
        ++drawn;
        sum += rgba[i] / 255.0;
    }
    s.covered = double(drawn) / (rgba.size() / 4);
    s.brightness = drawn ? sum / drawn : 0;
    if (std::getenv("MESH_TEST_SNAPSHOT"))
        stbi_write_png((std::string(SOFTSHADOW_BUILD_DIR) + "/" + snapshot).c_str(), 640, 480, 4, rgba.data(),
                       640 * 4);
    return s;
}

struct Bounds {
    D3DXVECTOR3 lo, hi;
};

Bounds boundsOf(ID3DXMesh* mesh) {
    void* p = nullptr;
    mesh->LockVertexBuffer(D3DLOCK_READONLY, &p);
    const UINT stride = mesh->GetNumBytesPerVertex();
    Bounds b{D3DXVECTOR3(1e9f, 1e9f, 1e9f), D3DXVECTOR3(-1e9f, -1e9f, -1e9f)};
    for (DWORD v = 0; v < mesh->GetNumVertices(); ++v) {
        const D3DXVECTOR3 pos(reinterpret_cast<const float*>(static_cast<uint8_t*>(p) + v * stride));
        D3DXVec3Minimize(&b.lo, &b.lo, &pos);
        D3DXVec3Maximize(&b.hi, &b.hi, &pos);
    }
    mesh->UnlockVertexBuffer();
    return b;
}

TEST(MeshMedia, TeapotIsSizedAndFacesOutward) {
    HeadlessDevice dev;
    ASSERT_TRUE(dev.ok()) << dev.error();
    ID3DXMesh* pot = loadPrepared(dev.get(), "t-pot.x");
    ASSERT_NE(nullptr, pot);
    EXPECT_EQ(DWORD(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1), pot->GetFVF());
    EXPECT_GT(pot->GetNumFaces(), 2000u);
    EXPECT_LT(pot->GetNumFaces(), 10000u);
    const Bounds b = boundsOf(pot);
    EXPECT_NEAR(1.5f, b.hi.x - b.lo.x, 0.01f);
    EXPECT_GT(b.hi.y - b.lo.y, 0.5f);  // taller than flat
    EXPECT_NEAR(0.0f, b.hi.y + b.lo.y, 0.01f);

    // Seen and lit from the front, from above and from behind the handle.
    const D3DXVECTOR3 eyes[] = {D3DXVECTOR3(0, 0.5f, -3), D3DXVECTOR3(0.5f, 3, -0.5f), D3DXVECTOR3(-3, 0.8f, 0.4f)};
    const char* names[] = {"mesh_teapot_front.png", "mesh_teapot_top.png", "mesh_teapot_handle.png"};
    for (int i = 0; i < 3; ++i) {
        const Stats s = drawAndRead(dev, pot, eyes[i], eyes[i], names[i]);
        EXPECT_GT(s.covered, 0.05) << names[i];
        // Outward normals and clockwise fronts: what the eye sees faces it.
        EXPECT_GT(s.brightness, 0.6) << names[i];
    }
    pot->Release();
    EXPECT_EQ(0u, dev.Release());
}

TEST(MeshMedia, GroundGetsUpwardNormals) {
    HeadlessDevice dev;
    ASSERT_TRUE(dev.ok()) << dev.error();
    ID3DXMesh* ground = loadPrepared(dev.get(), "map.x");
    ASSERT_NE(nullptr, ground);
    EXPECT_EQ(DWORD(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1), ground->GetFVF());
    EXPECT_EQ(DWORD(D3DXMESH_MANAGED), ground->GetOptions());
    const Bounds b = boundsOf(ground);
    EXPECT_NEAR(14.0f, b.hi.x - b.lo.x, 0.01f);
    EXPECT_NEAR(14.0f, b.hi.z - b.lo.z, 0.01f);
    EXPECT_GT(b.hi.y, 0.3f);  // the wall and the step stand above the ground

    // Most normals point up (the ground); the wall's sides point sideways.
    void* p = nullptr;
    ASSERT_EQ(S_OK, ground->LockVertexBuffer(D3DLOCK_READONLY, &p));
    const meshops::FvfLayout l = meshops::LayoutOf(ground->GetFVF());
    size_t up = 0;
    for (DWORD v = 0; v < ground->GetNumVertices(); ++v) {
        const D3DXVECTOR3 n(reinterpret_cast<const float*>(static_cast<uint8_t*>(p) + v * l.stride + l.normal));
        EXPECT_NEAR(1.0f, D3DXVec3Length(&n), 1e-3f);
        if (n.y > 0.9f) ++up;
    }
    ground->UnlockVertexBuffer();
    EXPECT_GT(up, ground->GetNumVertices() * 8 / 10);

    // Lit from straight above, upward normals are bright.
    const Stats s = drawAndRead(dev, ground, D3DXVECTOR3(0, 5, -10), D3DXVECTOR3(0, 1, 0), "mesh_ground.png");
    EXPECT_GT(s.covered, 0.3);
    EXPECT_GT(s.brightness, 0.8);
    ground->Release();
    EXPECT_EQ(0u, dev.Release());
}

}  // namespace
