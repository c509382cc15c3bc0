// The effect interface on a real (headless) device: matrices as the shaders see them,
// name failures, state save and restore, texture references, compile errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/d3dx9/effect.h"
#include "tests/support/headless_device.h"

namespace {

// Writes mul(g_vPoint, M) into a float target, M in either packing.
const char kMatrixEffect[] = R"(
float4x4 g_mCol;
row_major float4x4 g_mRow;
float4 g_vPoint;

struct V { float4 Position : POSITION; float4 Value : TEXCOORD5; };

V VS(float4 p : POSITION, uniform bool rowMajor)
{
    V o;
    o.Position = p;
    o.Value = rowMajor ? mul(g_vPoint, g_mRow) : mul(g_vPoint, g_mCol);
    return o;
}

float4 PS(float4 value : TEXCOORD5) : COLOR { return value; }

technique ColumnMajor
{
    pass P { VertexShader = compile vs_2_0 VS(false); PixelShader = compile ps_2_0 PS(); ZEnable = FALSE; CullMode = None; }
}
technique RowMajor
{
    pass P { VertexShader = compile vs_2_0 VS(true); PixelShader = compile ps_2_0 PS(); ZEnable = FALSE; CullMode = None; }
}
)";

// A pass that sets render and sampler states and reads a texture.
const char kStateEffect[] = R"(
float4 g_vColor = {0.25, 0.5, 0.75, 1};
float g_fScale;
texture Tex;
sampler2D S = sampler_state { Texture = <Tex>; MinFilter = Point; MagFilter = Point; AddressU = Clamp; };

float4 VS(float4 p : POSITION) : POSITION { return p * g_fScale; }
float4 PS() : COLOR { return g_vColor * tex2D(S, float2(0.5, 0.5)); }

technique T
{
    pass P0
    {
        VertexShader = compile vs_2_0 VS();
        PixelShader = compile ps_2_0 PS();
        CullMode = None;
        ZFunc = LessEqual;
        ZWriteEnable = FALSE;
        ColorWriteEnable = RED | GREEN | BLUE;
    }
}
)";

// Matches D3DFVF_XYZ, three floats with nothing before them; DrawFullScreenQuad passes the
// struct's size as the stride.
struct Vertex {
    float x, y, z;
};

// Inputs, varyings and the colour output declared in orders that differ between the
// stages and from the vertex layout: only the semantics tie them together.
const char kSemanticEffect[] = R"(
struct V
{
    float4 Second   : TEXCOORD2;
    float4 First    : COLOR0;
    float4 Position : POSITION;
};

V VS(float2 uv : TEXCOORD0, float4 p : POSITION)
{
    V o;
    o.Position = p;
    o.First = float4(uv, 0.25, 1);
    o.Second = float4(0.75, 0.5, uv.x, 1);
    return o;
}

float4 PS(float4 second : TEXCOORD2, float4 first : COLOR0) : COLOR
{
    return float4(first.x, second.y, first.z, 1);
}

technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); ZEnable = FALSE; CullMode = None; } }
)";

// The pixel shader reads COLOR0 narrower than written, and TEXCOORD5, which the vertex
// shader does not write at all (Direct3D 9 allows both).
const char kLooseVaryingEffect[] = R"(
float4 VS(float4 p : POSITION, out float4 c : COLOR0) : POSITION { c = float4(0.25, 0.5, 0.75, 1); return p; }
float4 PS(float2 c : COLOR0, float4 t : TEXCOORD5) : COLOR { return float4(c, t.x, 1); }
technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); ZEnable = FALSE; CullMode = None; } }
)";

// Two triangles covering the whole target.
void DrawFullScreenQuad(IDirect3DDevice9* dev) {
    // Strip order: top left, top right, bottom left, bottom right. The corners are already in clip
    // space, so a vertex shader that passes the position through covers the whole target.
    const Vertex quad[4] = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, -1, 0.5f}, {1, -1, 0.5f}};
    dev->SetFVF(D3DFVF_XYZ);
    dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
}

// The length counts the terminator, as callers of D3DXCreateEffect often do.
ID3DXEffect* CreateEffect(IDirect3DDevice9* dev, const char* source, std::string* errors = nullptr) {
    // The caller owns the effect that comes back. On failure the result is null and the messages,
    // if there are any, are copied into errors.
    ID3DXEffect* effect = nullptr;
    ID3DXBuffer* buffer = nullptr;
    const HRESULT hr = D3DXCreateEffect(dev, source, static_cast<UINT>(std::strlen(source) + 1), nullptr, nullptr,
                                        0, nullptr, &effect, &buffer);
    // A buffer can also come with success, carrying warnings, so it is released whatever hr says.
    // Without a buffer, errors keeps its earlier content.
    if (buffer) {
        if (errors) *errors = static_cast<const char*>(buffer->GetBufferPointer());
        buffer->Release();
    }
    return SUCCEEDED(hr) ? effect : nullptr;
}

// COM has no call that reads the count, so this adds a reference and takes it back; Release
// returns what remains. The object must be alive on entry, and its count is unchanged afterwards.
ULONG RefCount(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

class EffectTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can use dev_ without
    // checking it again.
    void SetUp() override { ASSERT_TRUE(dev_.ok()) << dev_.error(); }
    HeadlessDevice dev_;
};

TEST_F(EffectTest, MatrixTransformsPointAsRowVectorInBothPackings) {
    // A float target is needed because the products leave the range 0 to 1: for the matrix and
    // point below they are 0.5, 10.25, -29 and 14.
    IDirect3DTexture9* target = nullptr;
    ASSERT_EQ(dev_->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A32B32G32R32F, D3DPOOL_DEFAULT, &target,
                                  nullptr),
              D3D_OK);
    IDirect3DSurface9* surface = nullptr;
    target->GetSurfaceLevel(0, &surface);

    // Every entry different, with a translation row: any transposition shows.
    D3DXMATRIX m;
    // The diagonal keeps 1, 6, 11 and 16, and the other entries are an eighth of their running
    // number, so row 0 is 1, 0.25, 0.375, 0.5. These values are exact in a float.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m.m[r][c] = static_cast<float>(1 + r * 4 + c) * (c == r ? 1.0f : 0.125f);
    const D3DXVECTOR4 p(1.0f, 2.0f, -3.0f, 1.0f);
    float expected[4];
    // Row vector times matrix: component c takes column c. For c = 0 that is 1 * 1 + 2 * 0.625 - 3
    // * 1.125 + 1 * 1.625 = 0.5.
    for (int c = 0; c < 4; ++c) expected[c] = p.x * m.m[0][c] + p.y * m.m[1][c] + p.z * m.m[2][c] + p.w * m.m[3][c];

    struct Case {
        const char* technique;
        const char* parameter;
    };
    // Twice, with a new effect: GL names of the first are reused by the second.
    for (int round = 0; round < 2; ++round) {
        std::string errors;
        ID3DXEffect* effect = CreateEffect(dev_.get(), kMatrixEffect, &errors);
        ASSERT_NE(effect, nullptr) << errors;
        // Each technique reads its own matrix parameter. Both are set from the same m and must
        // give the same result, so the packing declared in the effect makes no difference to the
        // caller.
        for (const Case& k : {Case{"ColumnMajor", "g_mCol"}, Case{"RowMajor", "g_mRow"}}) {
            SCOPED_TRACE(testing::Message() << k.technique << ", effect " << round);
            ASSERT_EQ(effect->SetMatrix(k.parameter, &m), D3D_OK);
            ASSERT_EQ(effect->SetVector("g_vPoint", &p), D3D_OK);
            ASSERT_EQ(effect->SetTechnique(k.technique), D3D_OK);
            dev_->SetRenderTarget(0, surface);
            dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
            dev_->BeginScene();
            UINT passes = 0;
            ASSERT_EQ(effect->Begin(&passes, 0), D3D_OK);
            ASSERT_EQ(passes, 1u);
            // The draw has to sit between BeginPass and EndPass, which is where the pass's shaders
            // and states are in force, and that pair between Begin and End.
            effect->BeginPass(0);
            DrawFullScreenQuad(dev_.get());
            effect->EndPass();
            effect->End();
            dev_->EndScene();
            // 4 x 4 texels of four floats make 64 values. The quad writes the same value
            // everywhere, so the first texel is enough to check.
            const std::vector<float> texels = ReadFloats(dev_.get(), surface);
            ASSERT_EQ(texels.size(), 4u * 4u * 4u);
            // A32B32G32R32F reads back as R, G, B, A.
            for (int c = 0; c < 4; ++c) EXPECT_NEAR(texels[c], expected[c], 1e-4f) << "component " << c;
        }
        // Reading the row_major parameter back must give the bytes that went in, whatever layout
        // the shader side uses.
        D3DXMATRIX back;
        ASSERT_EQ(effect->GetMatrix("g_mRow", &back), D3D_OK);
        EXPECT_EQ(std::memcmp(&back, &m, sizeof m), 0);
        effect->Release();
    }

    // The back buffer is bound again before the references go, so the device no longer has this
    // test's surface as its target. GetSurfaceLevel added a reference of its own, so surface and
    // texture are released separately.
    IDirect3DSurface9* backBuffer = dev_.BackBuffer();
    dev_->SetRenderTarget(0, backBuffer);
    surface->Release();
    target->Release();
}

TEST_F(EffectTest, StagesMeetBySemanticNotByOrder) {
    std::string errors;
    ID3DXEffect* effect = CreateEffect(dev_.get(), kSemanticEffect, &errors);
    ASSERT_NE(effect, nullptr) << errors;
    // Position comes first and then the texture coordinate, as D3DFVF_XYZ | D3DFVF_TEX1 lays them
    // out, while the vertex shader declares uv before the position.
    struct TexturedVertex {
        float x, y, z, u, v;
    };
    // u is 0.8 at all four corners, so interpolation leaves it constant and the pixel that is
    // sampled does not matter.
    const TexturedVertex quad[4] = {
        {-1, 1, 0.5f, 0.8f, 0}, {1, 1, 0.5f, 0.8f, 0}, {-1, -1, 0.5f, 0.8f, 0}, {1, -1, 0.5f, 0.8f, 0}};
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    dev_->BeginScene();
    UINT passes = 0;
    effect->Begin(&passes, 0);
    effect->BeginPass(0);
    dev_->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
    dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TexturedVertex));
    effect->EndPass();
    effect->End();
    dev_->EndScene();
    const std::vector<uint8_t> rgba = ReadRGBA8(dev_.get(), dev_.BackBuffer());
    ASSERT_FALSE(rgba.empty());
    // The three expected values differ, so a mix-up shows. If COLOR0 and TEXCOORD2 changed places,
    // this pixel would have red 0.75, green 0 and blue 0.8.
    const RGBA8 px = PixelAt(rgba, 640, 320, 240);
    EXPECT_NEAR(px.r, 0.8 * 255, 2);   // TEXCOORD0 through COLOR0
    EXPECT_NEAR(px.g, 0.5 * 255, 2);   // TEXCOORD2
    EXPECT_NEAR(px.b, 0.25 * 255, 2);  // COLOR0 again
    effect->Release();

    effect = CreateEffect(dev_.get(), kLooseVaryingEffect, &errors);
    ASSERT_NE(effect, nullptr) << errors;
    // Cleared to white this time, so a blue of zero has to come from the shader and cannot be left
    // over from the clear.
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0);
    dev_->BeginScene();
    effect->Begin(&passes, 0);
    effect->BeginPass(0);
    dev_->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
    dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TexturedVertex));
    effect->EndPass();
    effect->End();
    dev_->EndScene();
    const RGBA8 loose = PixelAt(ReadRGBA8(dev_.get(), dev_.BackBuffer()), 640, 320, 240);
    EXPECT_NEAR(loose.r, 0.25 * 255, 2);
    EXPECT_NEAR(loose.g, 0.5 * 255, 2);
    EXPECT_EQ(loose.b, 0);  // never written: zero
    effect->Release();
}

TEST_F(EffectTest, UnknownNamesFailAndChangeNothing) {
    std::string errors;
    ID3DXEffect* effect = CreateEffect(dev_.get(), kStateEffect, &errors);
    ASSERT_NE(effect, nullptr) << errors;
    // Differs from the initial g_vColor in every component, so a write that went through in spite
    // of the error would show in the GetVector check below.
    const D3DXVECTOR4 v(9, 9, 9, 9);
    D3DXMATRIX m;

    // The spelling differs from the effect's g_vColor by one letter; a near match must not count.
    EXPECT_EQ(effect->SetVector("g_vColour", &v), D3DERR_INVALIDCALL);
    EXPECT_EQ(effect->SetMatrix("g_vColor", &m), D3DERR_INVALIDCALL);  // a vector, not a matrix
    EXPECT_EQ(effect->SetFloat("Tex", 1.0f), D3DERR_INVALIDCALL);     // a texture
    EXPECT_EQ(effect->SetTexture("g_vColor", nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(effect->SetTechnique("Missing"), D3DERR_INVALIDCALL);
    // Lookups report a missing name with a null handle, where the setters return
    // D3DERR_INVALIDCALL.
    EXPECT_EQ(effect->GetParameterByName(nullptr, "missing"), nullptr);
    EXPECT_EQ(effect->GetTechniqueByName("Missing"), nullptr);

    D3DXVECTOR4 color;
    ASSERT_EQ(effect->GetVector("g_vColor", &color), D3D_OK);
    EXPECT_FLOAT_EQ(color.x, 0.25f);  // the initial value, untouched
    EXPECT_FLOAT_EQ(color.w, 1.0f);
    // No SetTechnique call has succeeded here, so T is the technique the effect chose when it was
    // created, and the failed call for "Missing" did not clear it.
    EXPECT_STREQ(effect->GetCurrentTechnique(), "T");

    // Handles and names are interchangeable.
    const D3DXHANDLE h = effect->GetParameterByName(nullptr, "g_fScale");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(effect->SetFloat(h, 2.5f), D3D_OK);
    float f = 0;
    EXPECT_EQ(effect->GetFloat("g_fScale", &f), D3D_OK);
    EXPECT_EQ(f, 2.5f);
    effect->Release();
}

TEST_F(EffectTest, BeginSavesAndEndRestoresTheStatesThePassSets) {
    std::string errors;
    ID3DXEffect* effect = CreateEffect(dev_.get(), kStateEffect, &errors);
    ASSERT_NE(effect, nullptr) << errors;
    IDirect3DTexture9* before = nullptr;
    IDirect3DTexture9* passTexture = nullptr;
    ASSERT_EQ(dev_->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &before, nullptr), D3D_OK);
    ASSERT_EQ(dev_->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &passTexture, nullptr), D3D_OK);
    // The effect takes a reference to passTexture here and keeps it until the effect itself is
    // released, which is why the count is checked after that point.
    ASSERT_EQ(effect->SetTexture("Tex", passTexture), D3D_OK);

    struct State {
        D3DRENDERSTATETYPE state;
        DWORD outside;
        DWORD inPass;
    };
    // The outside value differs from the pass's value in every row, so both applying and restoring
    // are visible. For the colour mask, RED | GREEN | BLUE is 1 + 2 + 4 = 7, against 0xF with
    // alpha.
    const State states[] = {{D3DRS_CULLMODE, D3DCULL_CW, D3DCULL_NONE},
                            {D3DRS_ZFUNC, D3DCMP_GREATER, D3DCMP_LESSEQUAL},
                            {D3DRS_ZWRITEENABLE, TRUE, FALSE},
                            {D3DRS_COLORWRITEENABLE, 0xF, 0x7}};
    // With flags 0, End must put the outside states back; with D3DXFX_DONOTSAVESTATE the pass's
    // values must stay. The outside values are set anew in each round, so both start from the same
    // state.
    for (DWORD flags : {DWORD(0), DWORD(D3DXFX_DONOTSAVESTATE)}) {
        SCOPED_TRACE(flags);
        for (const State& s : states) dev_->SetRenderState(s.state, s.outside);
        dev_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        dev_->SetTexture(0, before);

        UINT passes = 0;
        // Begin saves and BeginPass applies, so the pass's values are checked after the second
        // call.
        ASSERT_EQ(effect->Begin(&passes, flags), D3D_OK);
        ASSERT_EQ(effect->BeginPass(0), D3D_OK);
        DWORD value = 0;
        for (const State& s : states) {
            dev_->GetRenderState(s.state, &value);
            EXPECT_EQ(value, s.inPass) << "state " << s.state;
        }
        dev_->GetSamplerState(0, D3DSAMP_MINFILTER, &value);
        EXPECT_EQ(value, DWORD(D3DTEXF_POINT));
        IDirect3DBaseTexture9* bound = nullptr;
        // GetTexture adds a reference for the caller. Each one is given back at once, or the
        // counts at the end of the test would be too high.
        dev_->GetTexture(0, &bound);
        EXPECT_EQ(bound, passTexture);
        if (bound) bound->Release();
        effect->EndPass();
        ASSERT_EQ(effect->End(), D3D_OK);

        // This one flag picks the expected value for render states, sampler state and texture, so
        // the checks below serve both rounds.
        const bool restored = flags == 0;
        for (const State& s : states) {
            dev_->GetRenderState(s.state, &value);
            EXPECT_EQ(value, restored ? s.outside : s.inPass) << "state " << s.state;
        }
        dev_->GetSamplerState(0, D3DSAMP_MINFILTER, &value);
        EXPECT_EQ(value, DWORD(restored ? D3DTEXF_LINEAR : D3DTEXF_POINT));
        dev_->GetTexture(0, &bound);
        EXPECT_EQ(bound, restored ? before : passTexture);
        if (bound) bound->Release();
    }
    // After the second round the device still has passTexture bound. Clearing the stage drops
    // that, so the counts below show just the test's own references.
    dev_->SetTexture(0, nullptr);
    // End gave back the references it took while saving.
    EXPECT_EQ(RefCount(before), 1u);
    effect->Release();
    EXPECT_EQ(RefCount(passTexture), 1u);
    before->Release();
    passTexture->Release();
}

TEST_F(EffectTest, OnLostDeviceReleasesDefaultPoolTexturesOnly) {
    std::string errors;
    ID3DXEffect* effect = CreateEffect(dev_.get(), kStateEffect, &errors);
    ASSERT_NE(effect, nullptr) << errors;
    // Taken while the effect exists, so it includes the reference the effect holds on the device.
    // A live texture adds one more, which lets the test tell from this number whether a texture
    // has been destroyed.
    const ULONG deviceRefs = RefCount(dev_.get());

    struct Case {
        D3DPOOL pool;
        DWORD usage;
        bool released;
    };
    // The default pool has to be emptied before a Direct3D 9 device can be reset, while managed
    // textures survive a reset. The effect must therefore drop the first and keep the second.
    for (const Case& k : {Case{D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, true}, Case{D3DPOOL_MANAGED, 0, false}}) {
        SCOPED_TRACE(k.pool);
        IDirect3DTexture9* tex = nullptr;
        ASSERT_EQ(dev_->CreateTexture(8, 8, 1, k.usage, D3DFMT_A8R8G8B8, k.pool, &tex, nullptr), D3D_OK);
        ASSERT_EQ(effect->SetTexture("Tex", tex), D3D_OK);
        // One reference belongs to the test and one to the effect.
        EXPECT_EQ(RefCount(tex), 2u);
        tex->Release();  // the effect's reference is the last one
        EXPECT_EQ(RefCount(dev_.get()), deviceRefs + 1);
        effect->OnLostDevice();
        // In the default pool case the effect's last reference is gone, the texture with it, and
        // the device count falls back. In the managed case the texture lives on and the count
        // stays one higher.
        EXPECT_EQ(RefCount(dev_.get()), k.released ? deviceRefs : deviceRefs + 1);
        IDirect3DBaseTexture9* held = nullptr;
        effect->GetTexture("Tex", &held);
        EXPECT_EQ(held != nullptr, !k.released);
        if (held) held->Release();
        effect->OnResetDevice();
        // Lets go of the managed texture, which the effect still holds, so each round ends at the
        // starting count. After the default pool round the parameter is empty already.
        effect->SetTexture("Tex", nullptr);
        EXPECT_EQ(RefCount(dev_.get()), deviceRefs);
    }
    effect->Release();
    EXPECT_EQ(RefCount(dev_.get()), deviceRefs - 1);  // the effect held the device
}

TEST_F(EffectTest, CompileErrorsGiveACodeAndFileLine) {
    struct Case {
        const char* name;
        const char* source;
        const char* where;
    };
    const Case cases[] = {
        {"effect syntax", "float4 a;\n\ntechnique T { pass P { CullMode = CCW } }\n", "memory:3: error:"},
        {"shader code", "float4 a;\nfloat4 PS() : COLOR\n{\n  return b;\n}\nfloat4 VS(float4 p : POSITION) : POSITION { return p; }\n"
                        "technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }\n",
         "memory:4: error:"},
        {"state value", "technique T\n{\n pass P\n {\n  ZFunc = Sometimes;\n }\n}\n", "memory:5: error:"},
        {"missing entry", "technique T {\n pass P {\n  VertexShader = compile vs_2_0 Nowhere();\n } }\n", "memory:3: error:"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ID3DXEffect* effect = nullptr;
        ID3DXBuffer* buffer = nullptr;
        // Messages go to standard error as well as to the buffer, and both are checked. The
        // capture is ended before the assertions, since an ASSERT that left the test early would
        // leave it open and Google Test allows one at a time.
        testing::internal::CaptureStderr();
        // The length leaves out the terminator here, unlike in CreateEffect above, so both ways of
        // calling are exercised.
        const HRESULT hr = D3DXCreateEffect(dev_.get(), k.source, static_cast<UINT>(std::strlen(k.source)), nullptr,
                                            nullptr, 0, nullptr, &effect, &buffer);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(FAILED(hr));
        EXPECT_EQ(effect, nullptr);
        ASSERT_NE(buffer, nullptr);
        // Copied into a string because the buffer's memory goes away with the Release that
        // follows.
        const std::string text = static_cast<const char*>(buffer->GetBufferPointer());
        buffer->Release();
        EXPECT_NE(text.find(k.where), std::string::npos) << text;
        EXPECT_NE(err.find(k.where), std::string::npos) << err;
    }

    // From a file, with no error buffer asked for: standard error still names file:line.
    const std::string path = std::string(SOFTSHADOW_BUILD_DIR) + "/fx_effect_bad.fx";
    std::ofstream(path) << "float4 a;\nfloat4 b\n";
    const std::wstring wpath(path.begin(), path.end());
    ID3DXEffect* effect = nullptr;
    testing::internal::CaptureStderr();
    const HRESULT hr =
        D3DXCreateEffectFromFile(dev_.get(), wpath.c_str(), nullptr, nullptr, 0, nullptr, &effect, nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(hr, D3DXERR_INVALIDDATA);
    EXPECT_NE(err.find(path + ":2: error:"), std::string::npos) << err;
    std::remove(path.c_str());
}

// An include handler over a table of texts, recording what it was asked.
class TableInclude : public ID3DXInclude {
public:
    // The parent is the data pointer of the including text, so a test can tell which file asked
    // for which.
    struct Call {
        D3DXINCLUDE_TYPE type;
        std::string name;
        LPCVOID parent;
    };
    explicit TableInclude(std::map<std::string, std::string> files) : files_(std::move(files)) {}
    // Hands out a pointer into the stored string without copying it. files_ does not change after
    // construction, so the pointer stays valid as long as the handler lives. The call is recorded
    // before the lookup, so a failed request appears in calls too, but it does not raise open.
    HRESULT Open(D3DXINCLUDE_TYPE type, LPCSTR name, LPCVOID parent, LPCVOID* data, UINT* bytes) override {
        calls.push_back({type, name, parent});
        const auto it = files_.find(name);
        if (it == files_.end()) return E_FAIL;
        *data = it->second.data();
        *bytes = static_cast<UINT>(it->second.size());
        ++open;
        return S_OK;
    }
    // Nothing to free, as the map owns the texts. It only counts down, so open is zero when each
    // successful Open has been matched.
    HRESULT Close(LPCVOID) override {
        --open;
        return S_OK;
    }
    // Returns the very string that Open lends out, so its data() can be compared with a recorded
    // parent pointer. An unknown name throws, as at() does.
    const std::string& Text(const std::string& name) const { return files_.at(name); }
    std::vector<Call> calls;
    int open = 0;

private:
    std::map<std::string, std::string> files_;
};

// The receiver owns effect and has to release it when it is not null. messages can hold warnings
// even when hr is a success.
struct Created {
    HRESULT hr = E_FAIL;
    ID3DXEffect* effect = nullptr;
    std::string messages;  // the error buffer
};

Created FromMemory(IDirect3DDevice9* dev, const std::string& source, const D3DXMACRO* defines,
                   ID3DXInclude* include) {
    Created c;
    ID3DXBuffer* buffer = nullptr;
    // Captured and thrown away to keep expected messages out of the test output; the tests read
    // the same text from the buffer.
    testing::internal::CaptureStderr();
    c.hr = D3DXCreateEffect(dev, source.data(), static_cast<UINT>(source.size()), defines, include, 0, nullptr,
                            &c.effect, &buffer);
    testing::internal::GetCapturedStderr();
    if (buffer) {
        c.messages = static_cast<const char*>(buffer->GetBufferPointer());
        buffer->Release();
    }
    return c;
}

TEST_F(EffectTest, MacrosAndIncludesShapeWhatTheEffectHas) {
    // The source includes a.fxh, which includes b.fxh, and SCALE is used in b.fxh alone, so the
    // macros have to reach nested includes for this to compile.
    TableInclude include({
        {"a.fxh", "#include <b.fxh>\nfloat4 VS(float4 p : POSITION) : POSITION { return p; }\n"},
        {"b.fxh", "texture g_Tex;\nsampler S = sampler_state { Texture = <g_Tex>; };\n"
                  "float4 PS(float2 t : TEXCOORD0) : COLOR { return tex2D(S, t) * SCALE; }\n"},
    });
    const std::string source =
        "#include \"a.fxh\"\n"
        "technique TECHNAME { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }\n";
    // The list has no length; the pair of null pointers ends it.
    const D3DXMACRO defines[] = {{"TECHNAME", "ShadowMap"}, {"SCALE", "0.5"}, {nullptr, nullptr}};
    Created c = FromMemory(dev_.get(), source, defines, &include);
    ASSERT_EQ(c.hr, D3D_OK) << c.messages;
    EXPECT_NE(c.effect->GetTechniqueByName("ShadowMap"), nullptr);
    // The macro was replaced before the technique was named, so its own name must not turn up as a
    // technique.
    EXPECT_EQ(c.effect->GetTechniqueByName("TECHNAME"), nullptr);
    EXPECT_NE(c.effect->GetParameterByName(nullptr, "g_Tex"), nullptr);
    c.effect->Release();
    // Checked before the cases below, which use the same handler and add to its calls.
    ASSERT_EQ(include.calls.size(), 2u);
    EXPECT_EQ(include.calls[0].type, D3DXINC_LOCAL);
    // The top-level text came from memory and not from the handler, so it has no parent to pass.
    // Quotes give the local type, angle brackets the system type.
    EXPECT_EQ(include.calls[0].parent, nullptr);
    EXPECT_EQ(include.calls[1].type, D3DXINC_SYSTEM);
    EXPECT_EQ(include.calls[1].name, "b.fxh");
    // Compares pointers, not text: the parent must be the very data that Open returned for a.fxh.
    EXPECT_EQ(include.calls[1].parent, include.Text("a.fxh").data());
    EXPECT_EQ(include.open, 0);  // every Open closed

    // A handler that fails, no handler at all (from memory), a Direct3D 10 technique
    // beside a Direct3D 9 one.
    struct Case {
        const char* what;
        std::string source;
        ID3DXInclude* include;
        HRESULT hr;
        const char* message;
    };
    const Case cases[] = {
        {"the handler fails", "\n#include \"none.fxh\"\n", &include, D3DXERR_INVALIDDATA,
         "memory:2: error: cannot include 'none.fxh': the include handler failed"},
        {"no handler", "#include \"a.fxh\"\n", nullptr, D3DXERR_INVALIDDATA, "memory:1: error: cannot include"},
        {"dual API",
         source + "technique10 T10 { pass P { SetVertexShader(CompileShader(vs_4_0, VS())); "
                  "SetPixelShader(CompileShader(ps_4_0, PS10())); } }\n"
                  "Texture2D g_t;\nSamplerState s { Filter = MIN_MAG_MIP_LINEAR; };\n"
                  "float4 PS10(float2 uv : TEXCOORD0) : SV_Target { return g_t.Sample(s, uv); }\n",
         &include, D3D_OK, "memory:3: warning: technique10 'T10' skipped"},
        {"a Direct3D 10 profile", "#include \"a.fxh\"\ntechnique T { pass P { VertexShader = compile vs_4_0 VS(); "
                                  "PixelShader = compile ps_2_0 PS(); } }\n",
         &include, D3DXERR_INVALIDDATA, "memory:2: error: profile 'vs_4_0' is a Direct3D 10 or later profile"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Created r = FromMemory(dev_.get(), k.source, defines, k.include);
        EXPECT_EQ(r.hr, k.hr);
        EXPECT_NE(r.messages.find(k.message), std::string::npos) << r.messages;
        // The dual API case is the one expected to give an effect; the others fail and leave it
        // null.
        if (r.effect) r.effect->Release();
    }
}

// From a file with no handler, includes are read beside the including file, and
// errors in them name that file and line.
TEST_F(EffectTest, FileIncludesNameTheirOwnLines) {
    // shaders.fxh asks for colour.fxh without a folder, so it is found just when the search starts
    // in lib, beside the including file, and not beside e.fx.
    const std::filesystem::path dir = std::filesystem::path(SOFTSHADOW_BUILD_DIR) / "fx_effect_includes";
    std::filesystem::create_directories(dir / "lib");
    std::ofstream(dir / "e.fx") << "#include \"lib/shaders.fxh\"\n"
                                   "technique T { pass P { VertexShader = compile vs_2_0 VS(); "
                                   "PixelShader = compile ps_2_0 PS(); } }\n";
    std::ofstream(dir / "lib" / "shaders.fxh") << "#include \"colour.fxh\"\n"
                                                  "float4 VS(float4 p : POSITION) : POSITION { return p; }\n";
    const std::wstring wpath = (dir / "e.fx").wstring();
    const std::string colour = (dir / "lib" / "colour.fxh").string();
    // The good version goes first and proves that the nested include is found. The same file is
    // then rewritten with the undeclared g_Color, so the second load must read it from disk again.
    for (const bool broken : {false, true}) {
        SCOPED_TRACE(broken ? "broken" : "good");
        std::ofstream(colour, std::ios::trunc) << "float4 g_Colour;\n\nfloat4 PS() : COLOR { return "
                                               << (broken ? "g_Color" : "g_Colour") << "; }\n";
        ID3DXEffect* effect = nullptr;
        testing::internal::CaptureStderr();
        const HRESULT hr =
            D3DXCreateEffectFromFile(dev_.get(), wpath.c_str(), nullptr, nullptr, 0, nullptr, &effect, nullptr);
        const std::string err = testing::internal::GetCapturedStderr();
        if (!broken) {
            ASSERT_EQ(hr, D3D_OK) << err;
            EXPECT_NE(effect->GetParameterByName(nullptr, "g_Colour"), nullptr);
            effect->Release();
        } else {
            EXPECT_EQ(hr, D3DXERR_INVALIDDATA);
            EXPECT_NE(err.find(colour + ":3: error:"), std::string::npos) << err;
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
