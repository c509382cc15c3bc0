// Effect passes set every Direct3D 9 state by the effect language's names and forms,
// and End puts back what was there: each state read back from the device.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/d3d9/state_table.h"
#include "platform/d3dx9/effect.h"
#include "tests/support/headless_device.h"

namespace {

using d3d9state::Space;

// Compiles the effect source on dev and hands the caller the one reference to it, or null when
// D3DXCreateEffect fails. The text in errors changes only when the compiler returned a buffer, so
// a caller that reuses one string can still find the earlier text in it.
ID3DXEffect* CreateEffect(IDirect3DDevice9* dev, const std::string& source, std::string* errors = nullptr) {
    ID3DXEffect* effect = nullptr;
    ID3DXBuffer* buffer = nullptr;
    const HRESULT hr = D3DXCreateEffect(dev, source.c_str(), static_cast<UINT>(source.size()), nullptr, nullptr, 0,
                                        nullptr, &effect, &buffer);
    // The buffer is handled apart from hr, because D3DX may return messages with a success as
    // well. The text has to be copied before Release, since the pointer belongs to the buffer.
    if (buffer) {
        if (errors) *errors = static_cast<const char*>(buffer->GetBufferPointer());
        buffer->Release();
    }
    return SUCCEEDED(hr) ? effect : nullptr;
}

// Reads one state back as the raw DWORD the device holds. The index is the stage or sampler number
// and is ignored for render states. A space without a getter here, such as Space::kLight, or a
// getter that writes nothing leaves 0xDEADBEEF, which no expected value in this file equals.
DWORD Read(IDirect3DDevice9* dev, Space space, DWORD index, DWORD code) {
    DWORD v = 0xDEADBEEF;
    if (space == Space::kRender) dev->GetRenderState(static_cast<D3DRENDERSTATETYPE>(code), &v);
    if (space == Space::kStage) dev->GetTextureStageState(index, static_cast<D3DTEXTURESTAGESTATETYPE>(code), &v);
    if (space == Space::kSampler) dev->GetSamplerState(index, static_cast<D3DSAMPLERSTATETYPE>(code), &v);
    return v;
}

// One strip of two triangles through the effect's first pass.
void DrawQuad(IDirect3DDevice9* dev, ID3DXEffect* effect, DWORD fvf, const void* vertices, UINT stride) {
    // Two triangles of a strip share an edge, so vertices must point to four vertices of stride
    // bytes each, laid out as fvf says. ASSERT_EQ returns from the function on failure, which is
    // why this helper has to be void.
    dev->BeginScene();
    UINT passes = 0;
    // With flags 0, Begin saves the device state and the matching End restores it, so a draw
    // leaves no pass states behind for the caller.
    ASSERT_EQ(effect->Begin(&passes, 0), D3D_OK);
    ASSERT_EQ(effect->BeginPass(0), D3D_OK);
    dev->SetFVF(fvf);
    dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, vertices, stride);
    effect->EndPass();
    effect->End();
    dev->EndScene();
}

// One row of the round trip: the text put into the pass, the place to read on the device, and the
// DWORD that must be there while the pass is active.
struct Case {
    const char* assignment;  // as an effect writes it
    Space space;
    // Texture stage or sampler number, the same as in the brackets of the assignment; 0 for render
    // states, which take no index.
    DWORD index;
    // The codes are unique only within one space: D3DTSS_COLOROP and D3DSAMP_ADDRESSU are both 1.
    // A state is therefore identified by space and code together.
    DWORD code;
    // Raw bits, as the device stores them. Float states hold the IEEE pattern, so 0.5 is
    // 0x3F000000 and -0.5 is 0xBF000000. Flags are combined, so RED | BLUE is 1 | 4 = 5. A float4
    // colour is packed as ARGB, so float4(1, 0, 0, 1) gives 0xFFFF0000.
    DWORD expected;
};

// One-letter names keep each table row on one line; R and S also serve the direct Read calls of
// the parameter test.
constexpr Space R = Space::kRender;
constexpr Space T = Space::kStage;
constexpr Space S = Space::kSampler;

// One assignment per row of the state table, written from the effect language's
// description: values other than the defaults wherever the device takes them, in
// every form a value may take (enum names with and without prefix, numbers, hex,
// expressions, float constructors, negative floats).
const Case kCases[] = {
    {"ZEnable = FALSE;", R, 0, D3DRS_ZENABLE, 0},
    {"FillMode = Wireframe;", R, 0, D3DRS_FILLMODE, 2},
    {"ShadeMode = Gouraud;", R, 0, D3DRS_SHADEMODE, 2},
    {"ZWriteEnable = false;", R, 0, D3DRS_ZWRITEENABLE, 0},
    {"AlphaTestEnable = TRUE;", R, 0, D3DRS_ALPHATESTENABLE, 1},
    {"LastPixel = FALSE;", R, 0, D3DRS_LASTPIXEL, 0},
    {"SrcBlend = InvDestColor;", R, 0, D3DRS_SRCBLEND, 10},
    {"DestBlend = D3DBLEND_SRCALPHA;", R, 0, D3DRS_DESTBLEND, 5},
    {"CullMode = CW;", R, 0, D3DRS_CULLMODE, 2},
    {"ZFunc = Greater;", R, 0, D3DRS_ZFUNC, 5},
    {"AlphaRef = 0x80;", R, 0, D3DRS_ALPHAREF, 128},
    {"AlphaFunc = GreaterEqual;", R, 0, D3DRS_ALPHAFUNC, 7},
    {"DitherEnable = TRUE;", R, 0, D3DRS_DITHERENABLE, 1},
    {"AlphaBlendEnable = 1;", R, 0, D3DRS_ALPHABLENDENABLE, 1},
    {"FogEnable = FALSE;", R, 0, D3DRS_FOGENABLE, 0},
    {"SpecularEnable = FALSE;", R, 0, D3DRS_SPECULARENABLE, 0},
    {"FogColor = 0xFF102030;", R, 0, D3DRS_FOGCOLOR, 0xFF102030},
    {"FogTableMode = None;", R, 0, D3DRS_FOGTABLEMODE, 0},
    {"FogStart = 0.5;", R, 0, D3DRS_FOGSTART, 0x3F000000},
    {"FogEnd = 2.0f;", R, 0, D3DRS_FOGEND, 0x40000000},
    {"FogDensity = 0.25;", R, 0, D3DRS_FOGDENSITY, 0x3E800000},
    {"RangeFogEnable = TRUE;", R, 0, D3DRS_RANGEFOGENABLE, 1},
    {"StencilEnable = TRUE;", R, 0, D3DRS_STENCILENABLE, 1},
    {"StencilFail = Replace;", R, 0, D3DRS_STENCILFAIL, 3},
    {"StencilZFail = Incr;", R, 0, D3DRS_STENCILZFAIL, 7},
    {"StencilPass = DecrSat;", R, 0, D3DRS_STENCILPASS, 5},
    {"StencilFunc = NotEqual;", R, 0, D3DRS_STENCILFUNC, 6},
    {"StencilRef = 1 + 2 * 3;", R, 0, D3DRS_STENCILREF, 7},
    {"StencilMask = 0xF0;", R, 0, D3DRS_STENCILMASK, 0xF0},
    {"StencilWriteMask = (1 << 4) - 1;", R, 0, D3DRS_STENCILWRITEMASK, 0x0F},
    {"TextureFactor = 0x80402010;", R, 0, D3DRS_TEXTUREFACTOR, 0x80402010},
    {"Wrap0 = 0;", R, 0, D3DRS_WRAP0, 0},
    {"Wrap1 = 0;", R, 0, D3DRS_WRAP1, 0},
    {"Wrap2 = 0;", R, 0, D3DRS_WRAP2, 0},
    {"Wrap3 = 0;", R, 0, D3DRS_WRAP3, 0},
    {"Wrap4 = 0;", R, 0, D3DRS_WRAP4, 0},
    {"Wrap5 = 0;", R, 0, D3DRS_WRAP5, 0},
    {"Wrap6 = 0;", R, 0, D3DRS_WRAP6, 0},
    {"Wrap7 = 0;", R, 0, D3DRS_WRAP7, 0},
    {"Wrap8 = 0;", R, 0, D3DRS_WRAP8, 0},
    {"Wrap9 = 0;", R, 0, D3DRS_WRAP9, 0},
    {"Wrap10 = 0;", R, 0, D3DRS_WRAP10, 0},
    {"Wrap11 = 0;", R, 0, D3DRS_WRAP11, 0},
    {"Wrap12 = 0;", R, 0, D3DRS_WRAP12, 0},
    {"Wrap13 = 0;", R, 0, D3DRS_WRAP13, 0},
    {"Wrap14 = 0;", R, 0, D3DRS_WRAP14, 0},
    {"Wrap15 = 0;", R, 0, D3DRS_WRAP15, 0},
    {"Clipping = FALSE;", R, 0, D3DRS_CLIPPING, 0},
    {"Lighting = FALSE;", R, 0, D3DRS_LIGHTING, 0},
    {"Ambient = 0x00112233;", R, 0, D3DRS_AMBIENT, 0x00112233},
    {"FogVertexMode = None;", R, 0, D3DRS_FOGVERTEXMODE, 0},
    {"ColorVertex = FALSE;", R, 0, D3DRS_COLORVERTEX, 0},
    {"LocalViewer = FALSE;", R, 0, D3DRS_LOCALVIEWER, 0},
    {"NormalizeNormals = TRUE;", R, 0, D3DRS_NORMALIZENORMALS, 1},
    {"DiffuseMaterialSource = Material;", R, 0, D3DRS_DIFFUSEMATERIALSOURCE, 0},
    {"SpecularMaterialSource = Color1;", R, 0, D3DRS_SPECULARMATERIALSOURCE, 1},
    {"AmbientMaterialSource = Color2;", R, 0, D3DRS_AMBIENTMATERIALSOURCE, 2},
    {"EmissiveMaterialSource = Color1;", R, 0, D3DRS_EMISSIVEMATERIALSOURCE, 1},
    {"VertexBlend = Disable;", R, 0, D3DRS_VERTEXBLEND, 0},
    {"ClipPlaneEnable = 0;", R, 0, D3DRS_CLIPPLANEENABLE, 0},
    {"PointSize = 1.0;", R, 0, D3DRS_POINTSIZE, 0x3F800000},
    {"PointSize_Min = 2.0;", R, 0, D3DRS_POINTSIZE_MIN, 0x40000000},
    {"PointSpriteEnable = FALSE;", R, 0, D3DRS_POINTSPRITEENABLE, 0},
    {"PointScaleEnable = FALSE;", R, 0, D3DRS_POINTSCALEENABLE, 0},
    {"PointScale_A = 0.5;", R, 0, D3DRS_POINTSCALE_A, 0x3F000000},
    {"PointScale_B = 1.0;", R, 0, D3DRS_POINTSCALE_B, 0x3F800000},
    {"PointScale_C = 2.0;", R, 0, D3DRS_POINTSCALE_C, 0x40000000},
    {"MultiSampleAntialias = FALSE;", R, 0, D3DRS_MULTISAMPLEANTIALIAS, 0},
    {"MultiSampleMask = 0x1;", R, 0, D3DRS_MULTISAMPLEMASK, 1},
    {"PatchEdgeStyle = Continuous;", R, 0, D3DRS_PATCHEDGESTYLE, 1},
    {"DebugMonitorToken = Disable;", R, 0, D3DRS_DEBUGMONITORTOKEN, 1},
    {"PointSize_Max = 32.0;", R, 0, D3DRS_POINTSIZE_MAX, 0x42000000},
    {"IndexedVertexBlendEnable = FALSE;", R, 0, D3DRS_INDEXEDVERTEXBLENDENABLE, 0},
    {"ColorWriteEnable = RED | BLUE;", R, 0, D3DRS_COLORWRITEENABLE, 5},
    {"TweenFactor = 0.5;", R, 0, D3DRS_TWEENFACTOR, 0x3F000000},
    {"BlendOp = RevSubtract;", R, 0, D3DRS_BLENDOP, 3},
    {"PositionDegree = Linear;", R, 0, D3DRS_POSITIONDEGREE, 1},
    {"NormalDegree = Quadratic;", R, 0, D3DRS_NORMALDEGREE, 2},
    {"ScissorTestEnable = TRUE;", R, 0, D3DRS_SCISSORTESTENABLE, 1},
    {"SlopeScaleDepthBias = 1.5;", R, 0, D3DRS_SLOPESCALEDEPTHBIAS, 0x3FC00000},
    {"AntialiasedLineEnable = FALSE;", R, 0, D3DRS_ANTIALIASEDLINEENABLE, 0},
    {"MinTessellationLevel = 2.0;", R, 0, D3DRS_MINTESSELLATIONLEVEL, 0x40000000},
    {"MaxTessellationLevel = 4.0;", R, 0, D3DRS_MAXTESSELLATIONLEVEL, 0x40800000},
    {"AdaptiveTess_X = 1.0;", R, 0, D3DRS_ADAPTIVETESS_X, 0x3F800000},
    {"AdaptiveTess_Y = 2.0;", R, 0, D3DRS_ADAPTIVETESS_Y, 0x40000000},
    {"AdaptiveTess_Z = 0.5;", R, 0, D3DRS_ADAPTIVETESS_Z, 0x3F000000},
    {"AdaptiveTess_W = 0.25;", R, 0, D3DRS_ADAPTIVETESS_W, 0x3E800000},
    {"EnableAdaptiveTessellation = FALSE;", R, 0, D3DRS_ENABLEADAPTIVETESSELLATION, 0},
    {"TwoSidedStencilMode = TRUE;", R, 0, D3DRS_TWOSIDEDSTENCILMODE, 1},
    {"CCW_StencilFail = Zero;", R, 0, D3DRS_CCW_STENCILFAIL, 2},
    {"CCW_StencilZFail = Invert;", R, 0, D3DRS_CCW_STENCILZFAIL, 6},
    {"CCW_StencilPass = IncrSat;", R, 0, D3DRS_CCW_STENCILPASS, 4},
    {"CCW_StencilFunc = Less;", R, 0, D3DRS_CCW_STENCILFUNC, 2},
    {"ColorWriteEnable1 = Red;", R, 0, D3DRS_COLORWRITEENABLE1, 1},
    {"ColorWriteEnable2 = Green;", R, 0, D3DRS_COLORWRITEENABLE2, 2},
    {"ColorWriteEnable3 = Blue;", R, 0, D3DRS_COLORWRITEENABLE3, 4},
    {"BlendFactor = 0x11223344;", R, 0, D3DRS_BLENDFACTOR, 0x11223344},
    {"SRGBWriteEnable = FALSE;", R, 0, D3DRS_SRGBWRITEENABLE, 0},
    {"DepthBias = -0.5;", R, 0, D3DRS_DEPTHBIAS, 0xBF000000},
    {"SeparateAlphaBlendEnable = TRUE;", R, 0, D3DRS_SEPARATEALPHABLENDENABLE, 1},
    {"SrcBlendAlpha = DestAlpha;", R, 0, D3DRS_SRCBLENDALPHA, 7},
    {"DestBlendAlpha = InvSrcAlpha;", R, 0, D3DRS_DESTBLENDALPHA, 6},
    {"BlendOpAlpha = Max;", R, 0, D3DRS_BLENDOPALPHA, 5},

    {"ColorOp[1] = Modulate2X;", T, 1, D3DTSS_COLOROP, 5},
    {"ColorArg1[1] = Diffuse;", T, 1, D3DTSS_COLORARG1, 0},
    {"ColorArg2[1] = TFactor;", T, 1, D3DTSS_COLORARG2, 3},
    {"AlphaOp[1] = Add;", T, 1, D3DTSS_ALPHAOP, 7},
    {"AlphaArg1[1] = Current;", T, 1, D3DTSS_ALPHAARG1, 1},
    {"AlphaArg2[1] = Texture;", T, 1, D3DTSS_ALPHAARG2, 2},
    {"BumpEnvMat00[1] = 0.5;", T, 1, D3DTSS_BUMPENVMAT00, 0x3F000000},
    {"BumpEnvMat01[1] = 1.0;", T, 1, D3DTSS_BUMPENVMAT01, 0x3F800000},
    {"BumpEnvMat10[1] = 2.0;", T, 1, D3DTSS_BUMPENVMAT10, 0x40000000},
    {"BumpEnvMat11[1] = 0.25;", T, 1, D3DTSS_BUMPENVMAT11, 0x3E800000},
    {"TexCoordIndex[1] = 3;", T, 1, D3DTSS_TEXCOORDINDEX, 3},
    {"BumpEnvLScale[1] = 2.0;", T, 1, D3DTSS_BUMPENVLSCALE, 0x40000000},
    {"BumpEnvLOffset[1] = 0.5;", T, 1, D3DTSS_BUMPENVLOFFSET, 0x3F000000},
    {"TextureTransformFlags[1] = Disable;", T, 1, D3DTSS_TEXTURETRANSFORMFLAGS, 0},
    {"ColorArg0[1] = Texture;", T, 1, D3DTSS_COLORARG0, 2},
    {"AlphaArg0[1] = Diffuse;", T, 1, D3DTSS_ALPHAARG0, 0},
    {"ResultArg[1] = Current;", T, 1, D3DTSS_RESULTARG, 1},
    {"Constant[1] = 0x01020304;", T, 1, D3DTSS_CONSTANT, 0x01020304},

    {"AddressU[2] = Clamp;", S, 2, D3DSAMP_ADDRESSU, 3},
    {"AddressV[2] = Mirror;", S, 2, D3DSAMP_ADDRESSV, 2},
    {"AddressW[2] = Border;", S, 2, D3DSAMP_ADDRESSW, 4},
    {"BorderColor[2] = float4(1, 0, 0, 1);", S, 2, D3DSAMP_BORDERCOLOR, 0xFFFF0000},
    {"MagFilter[2] = Linear;", S, 2, D3DSAMP_MAGFILTER, 2},
    {"MinFilter[2] = Anisotropic;", S, 2, D3DSAMP_MINFILTER, 3},
    {"MipFilter[2] = Point;", S, 2, D3DSAMP_MIPFILTER, 1},
    {"MipMapLodBias[2] = 0.5;", S, 2, D3DSAMP_MIPMAPLODBIAS, 0x3F000000},
    {"MaxMipLevel[2] = 2;", S, 2, D3DSAMP_MAXMIPLEVEL, 2},
    {"MaxAnisotropy[2] = 4;", S, 2, D3DSAMP_MAXANISOTROPY, 4},
    {"SRGBTexture[2] = FALSE;", S, 2, D3DSAMP_SRGBTEXTURE, 0},
    {"ElementIndex[2] = 1;", S, 2, D3DSAMP_ELEMENTINDEX, 1},
    {"DMapOffset[2] = 4;", S, 2, D3DSAMP_DMAPOFFSET, 4},

    {"LightEnable[0] = FALSE;", Space::kLight, 0, 0, 0},
};

// GoogleTest builds a new fixture for each test, so each one starts with its own device in its
// default state. The checks against defaults after End rely on that. A failed ASSERT in SetUp
// skips the test body.
class FxStatesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dev_.ok()) << dev_.error(); }
    HeadlessDevice dev_;
};

// All rows go into one pass, so no two rows may set the same state at the same index: the later
// assignment would win and the earlier row would fail. Each state is read three times, before
// Begin, inside the pass and after End.
TEST_F(FxStatesTest, EveryStateOfTheTableSetsThroughAPassAndEndRestoresIt) {
    // The fixture covers the table: a row added without a case here shows.
    std::set<std::pair<int, DWORD>> covered;
    // The index is left out of the key, so one case at one stage or sampler covers the state for
    // all of them.
    for (const Case& c : kCases) covered.emplace(static_cast<int>(c.space), c.code);
    size_t count = 0;
    // Rows returns the table and reports its length through count. The check runs from the table
    // to the cases, so a new table row without a case fails here under its own name.
    const d3d9state::StateRow* rows = d3d9state::Rows(count);
    for (size_t i = 0; i < count; ++i)
        EXPECT_TRUE(covered.count({static_cast<int>(rows[i].space), rows[i].code})) << rows[i].name;

    // NULL shaders let the pass stand without any compiled function. Each assignment gets its own
    // line after this first one, so kCases[i] is on source line i + 2 and the line number in a
    // compile error leads straight to the row.
    std::string source = "technique T { pass P { VertexShader = NULL; PixelShader = NULL;\n";
    for (const Case& c : kCases) source += std::string(c.assignment) + "\n";
    source += "} }\n";
    std::string errors;
    ID3DXEffect* effect = CreateEffect(dev_.get(), source, &errors);
    ASSERT_NE(effect, nullptr) << errors;

    // Filled for each case, the light row included, although that one only yields Read's marker.
    // Skipping it would shift the positions, and before[i] must belong to kCases[i].
    std::vector<DWORD> before;
    for (const Case& c : kCases) before.push_back(Read(dev_.get(), c.space, c.index, c.code));
    UINT passes = 0;
    ASSERT_EQ(effect->Begin(&passes, 0), D3D_OK);
    ASSERT_EQ(effect->BeginPass(0), D3D_OK);
    for (const Case& c : kCases) {
        // Read has no getter for this space and would return 0xDEADBEEF where the row expects 0.
        // The light row is thus checked only by the effect compiling and the pass beginning
        // without an error.
        if (c.space == Space::kLight) continue;  // no lights to read back
        EXPECT_EQ(Read(dev_.get(), c.space, c.index, c.code), c.expected) << c.assignment;
    }
    // EndPass leaves the pass's states on the device; it is End that restores what Begin saved.
    // The second comparison must therefore come after End.
    effect->EndPass();
    ASSERT_EQ(effect->End(), D3D_OK);
    // Goes by position because the saved values are matched to the cases by index. A state whose
    // value in the pass equals its default cannot show a missing restore, which is why the table
    // prefers other values.
    for (size_t i = 0; i < std::size(kCases); ++i) {
        if (kCases[i].space == Space::kLight) continue;
        EXPECT_EQ(Read(dev_.get(), kCases[i].space, kCases[i].index, kCases[i].code), before[i])
            << kCases[i].assignment;
    }
    effect->Release();
}

// Values taken from parameters when the pass begins and again at CommitChanges;
// textures and samplers given to stages by index.
TEST_F(FxStatesTest, ParameterValuesAreReadAtBeginPassAndCommitChanges) {
    // The parameters are used in three forms: in angle brackets, in parentheses and as a bare
    // name. The integers are raw enum values, 5 for D3DBLEND_SRCALPHA and 3 for
    // D3DSTENCILOP_REPLACE. Sampler[3] brings the sampler's filter, address mode and texture to
    // unit 3, while Texture[1] brings just the texture to unit 1.
    const char* source = R"(
int AlphaSrcBlend = 5;
int StencilFrontZFailOp = 3;
float Bias = 0.25;
bool Blending = true;
texture Tex;
sampler DiffSampler = sampler_state { Texture = <Tex>; MinFilter = Linear; AddressU = Clamp; };
technique T { pass P {
    VertexShader = NULL; PixelShader = NULL;
    SrcBlend = <AlphaSrcBlend>;
    StencilZFail = <StencilFrontZFailOp>;
    DepthBias = (Bias);
    AlphaBlendEnable = Blending;
    Sampler[3] = <DiffSampler>;
    Texture[1] = <Tex>;
} }
)";
    std::string errors;
    ID3DXEffect* effect = CreateEffect(dev_.get(), source, &errors);
    ASSERT_NE(effect, nullptr) << errors;
    IDirect3DTexture9* tex = nullptr;
    // The texels are never written, since the test compares only the pointer that ends up bound to
    // the units.
    ASSERT_EQ(dev_->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    // Set before BeginPass, because that is when the pass reads its parameters and binds the
    // texture.
    ASSERT_EQ(effect->SetTexture("Tex", tex), D3D_OK);

    UINT passes = 0;
    ASSERT_EQ(effect->Begin(&passes, 0), D3D_OK);
    ASSERT_EQ(effect->BeginPass(0), D3D_OK);
    EXPECT_EQ(Read(dev_.get(), R, 0, D3DRS_SRCBLEND), DWORD(D3DBLEND_SRCALPHA));
    EXPECT_EQ(Read(dev_.get(), R, 0, D3DRS_STENCILZFAIL), DWORD(D3DSTENCILOP_REPLACE));
    // The bits of 0.25, Bias's initial value: a float state receives the pattern of the float and
    // not a converted integer.
    EXPECT_EQ(Read(dev_.get(), R, 0, D3DRS_DEPTHBIAS), DWORD(0x3E800000));
    EXPECT_EQ(Read(dev_.get(), R, 0, D3DRS_ALPHABLENDENABLE), DWORD(1));
    EXPECT_EQ(Read(dev_.get(), S, 3, D3DSAMP_MINFILTER), DWORD(D3DTEXF_LINEAR));
    EXPECT_EQ(Read(dev_.get(), S, 3, D3DSAMP_ADDRESSU), DWORD(D3DTADDRESS_CLAMP));
    // Unit 1 gets the texture from the pass's Texture[1], unit 3 through the Texture entry of
    // DiffSampler. Both must lead to the same object.
    for (DWORD unit : {1u, 3u}) {
        IDirect3DBaseTexture9* bound = nullptr;
        // GetTexture adds a reference to what it returns, so each successful call needs its own
        // Release, or the texture would outlive the test.
        dev_->GetTexture(unit, &bound);
        EXPECT_EQ(bound, tex) << "unit " << unit;
        if (bound) bound->Release();
    }

    // The setters change only the effect's parameters while the pass is active. The device still
    // has 5 (SRCALPHA) for the source blend until CommitChanges, which then brings 10
    // (INVDESTCOLOR).
    ASSERT_EQ(effect->SetInt("AlphaSrcBlend", D3DBLEND_INVDESTCOLOR), D3D_OK);
    ASSERT_EQ(effect->SetFloat("Bias", -1.0f), D3D_OK);
    ASSERT_EQ(effect->SetBool("Blending", FALSE), D3D_OK);
    EXPECT_EQ(Read(dev_.get(), R, 0, D3DRS_SRCBLEND), DWORD(D3DBLEND_SRCALPHA)) << "read before CommitChanges";
    // CommitChanges belongs between BeginPass and EndPass; it evaluates the pass's parameter
    // expressions again and sends the new values to the device.
    ASSERT_EQ(effect->CommitChanges(), D3D_OK);
    EXPECT_EQ(Read(dev_.get(), R, 0, D3DRS_SRCBLEND), DWORD(D3DBLEND_INVDESTCOLOR));
    // The bits of -1.0f, so the parenthesised expression was evaluated anew and kept its sign.
    EXPECT_EQ(Read(dev_.get(), R, 0, D3DRS_DEPTHBIAS), DWORD(0xBF800000));
    EXPECT_EQ(Read(dev_.get(), R, 0, D3DRS_ALPHABLENDENABLE), DWORD(0));

    // A value the device refuses fails the commit, and the state keeps what it had.
    ASSERT_EQ(effect->SetInt("AlphaSrcBlend", 99), D3D_OK);
    // SetInt accepts 99 because the parameter is a plain int; only the commit hands it to the
    // device as a blend factor, and no D3DBLEND value is 99. The source blend stays at 10 from the
    // last good commit.
    EXPECT_NE(effect->CommitChanges(), D3D_OK);
    EXPECT_EQ(Read(dev_.get(), R, 0, D3DRS_SRCBLEND), DWORD(D3DBLEND_INVDESTCOLOR));
    effect->EndPass();
    ASSERT_EQ(effect->End(), D3D_OK);
    // ONE and POINT are Direct3D 9's defaults, which the new device had when Begin saved its
    // state. End must return to them and not to a value from one of the commits, even though the
    // last commit failed.
    EXPECT_EQ(Read(dev_.get(), R, 0, D3DRS_SRCBLEND), DWORD(D3DBLEND_ONE));
    EXPECT_EQ(Read(dev_.get(), S, 3, D3DSAMP_MINFILTER), DWORD(D3DTEXF_POINT));
    // End restores texture bindings too: nothing was bound to unit 3 before Begin. The conditional
    // Release matters only when the expectation fails and a texture does come back.
    IDirect3DBaseTexture9* bound = nullptr;
    dev_->GetTexture(3, &bound);
    EXPECT_EQ(bound, nullptr);
    if (bound) bound->Release();
    effect->Release();
    tex->Release();
}

// What an effect may not say is refused at creation with the line and a message
// that names the thing.
TEST_F(FxStatesTest, RefusedStatesNameWhatIsNotSupported) {
    // One statement to put into a pass, and a piece of the error text it must produce. The message
    // is searched for as a substring, so the position and any other text around it do not matter.
    struct Bad {
        const char* pass;
        const char* message;
    };
    // The rows cover known states with unsupported values, indexes out of range or where none is
    // allowed, a missing sampler, bad values, and names outside the table. Index 8 for a stage and
    // 16 for a sampler are the first ones past the end, so an off-by-one in the range check would
    // show.
    const Bad cases[] = {
        {"FogEnable = TRUE;", "render state 'FogEnable' = TRUE is not supported: fog is not drawn"},
        {"ColorOp[0] = Lerp;", "'ColorOp' = LERP is not supported"},
        {"ColorOp[8] = Modulate;", "the index runs from 0 to 7"},
        {"MinFilter[16] = Linear;", "the index runs from 0 to 15"},
        {"ZEnable[1] = TRUE;", "takes no index"},
        {"Sampler[0] = <Missing>;", "Sampler[0] takes a sampler of the effect"},
        {"SrcBlend = Sometimes;", "'Sometimes' is not a value of SrcBlend"},
        {"StencilRef = 1 / 0;", "division by zero"},
        {"WorldTransform[0] = 1;", "fixed-function lights, materials, transforms"},
        {"ZEnabled = TRUE;", "unknown state 'ZEnabled'"},
    };
    for (const Bad& b : cases) {
        SCOPED_TRACE(b.pass);
        const std::string source =
            std::string("technique T\n{\n pass P\n {\n  VertexShader = NULL; PixelShader = NULL;\n  ") + b.pass +
            "\n }\n}\n";
        // A new string for each case, so a message left from an earlier case cannot satisfy the
        // searches below. If creation succeeds without any message, it stays empty and both
        // searches fail.
        std::string errors;
        ID3DXEffect* effect = CreateEffect(dev_.get(), source, &errors);
        EXPECT_EQ(effect, nullptr);
        if (effect) effect->Release();
        EXPECT_NE(errors.find(":6:"), std::string::npos) << errors;
        EXPECT_NE(errors.find(b.message), std::string::npos) << errors;
    }
}

// Sampler registers count per shader: an effect may declare more samplers than a
// pixel shader reads, and each read one finds its own texture.
TEST_F(FxStatesTest, SamplerLimitsHoldPerShader) {
    // Builds an effect that declares 20 textures and 20 samplers, s0 on t0 up to s19 on t19, with
    // a pixel shader that reads s[first] to s19. It therefore reads 20 - first samplers, while the
    // number declared stays the same.
    const auto effectReading = [](int first) {
        std::string text;
        for (int i = 0; i < 20; ++i)
            text += "texture t" + std::to_string(i) + ";\nsampler s" + std::to_string(i) +
                    " = sampler_state { Texture = <t" + std::to_string(i) + ">; };\n";
        // The vertex shader passes the position through unchanged, so the quad's vertices have to
        // be given in clip space.
        text += "float4 VS(float4 p : POSITION) : POSITION { return p; }\n"
                "float4 PS() : COLOR {\n    float4 c = 0;\n";
        // Weights tell the samplers apart: only the last one reads at full weight.
        for (int i = first; i < 20; ++i)
            text += "    c += tex2D(s" + std::to_string(i) + ", float2(0.5, 0.5)) * " + (i == 19 ? "1.0" : "0.25") +
                    ";\n";
        // Depth test and culling are off so that neither the depth buffer nor the winding of the
        // strip can keep the quad from being drawn.
        text += "    return c;\n}\ntechnique T { pass P { VertexShader = compile vs_2_0 VS(); "
                "PixelShader = compile ps_3_0 PS(); ZEnable = FALSE; CullMode = None; } }\n";
        return text;
    };
    std::string errors;
    // Reading from s3 on makes 20 - 3 = 17 samplers, one above the limit of 16.
    ID3DXEffect* refused = CreateEffect(dev_.get(), effectReading(3), &errors);
    EXPECT_EQ(refused, nullptr);
    if (refused) refused->Release();
    EXPECT_NE(errors.find("reads 17 samplers; a Direct3D 9 pixel shader reads at most 16"), std::string::npos)
        << errors;

    // Reading from s4 on makes exactly 16. The last one read, s19, is the twentieth declared, so
    // registers counted by declaration would run past 15; it works only if they are given out
    // among the samplers the shader reads.
    ID3DXEffect* effect = CreateEffect(dev_.get(), effectReading(4), &errors);
    ASSERT_NE(effect, nullptr) << errors;
    // Black everywhere but the last sampler's texture.
    std::vector<IDirect3DTexture9*> textures;
    // All 20 get a texture, also t0 to t3, which the shader does not read. Each is a single texel,
    // so the sample at (0.5, 0.5) returns exactly the colour written here.
    for (int i = 0; i < 20; ++i) {
        IDirect3DTexture9* t = nullptr;
        ASSERT_EQ(dev_->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
        D3DLOCKED_RECT r{};
        ASSERT_EQ(t->LockRect(0, &r, nullptr, 0), D3D_OK);
        *static_cast<DWORD*>(r.pBits) = i == 19 ? 0xFFFF0000u : 0xFF000000u;
        t->UnlockRect(0);
        // The effect finds the parameter by name, t0 to t19, as effectReading spelled them.
        effect->SetTexture(("t" + std::to_string(i)).c_str(), t);
        textures.push_back(t);
    }
    IDirect3DTexture9* target = nullptr;
    ASSERT_EQ(dev_->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr),
              D3D_OK);
    IDirect3DSurface9* surface = nullptr;
    target->GetSurfaceLevel(0, &surface);
    // Setting render target 0 also resets the viewport to the whole surface, here 4x4, so the
    // clip-space quad fills it.
    dev_->SetRenderTarget(0, surface);
    // Cleared to blue, a colour the shader cannot produce from red and black textures. If nothing
    // is drawn, the red and blue checks both fail.
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
    // Clip-space corners in strip order: top left, top right, bottom left, bottom right. The depth
    // 0.5 lies inside the 0 to 1 range, so nothing is clipped.
    const float quad[4][3] = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, -1, 0.5f}, {1, -1, 0.5f}};
    DrawQuad(dev_.get(), effect, D3DFVF_XYZ, quad, sizeof quad[0]);
    const std::vector<uint8_t> rgba = ReadRGBA8(dev_.get(), surface);
    ASSERT_GE(rgba.size(), 4u);
    // Only s19 has red, at weight 1.0, so the sum is 1.0 and the byte 255. If the red texture
    // reached another sampler, its weight of 0.25 would give about 64; if it reached none, 0.
    EXPECT_EQ(rgba[0], 255);
    EXPECT_EQ(rgba[1], 0);
    EXPECT_EQ(rgba[2], 0);

    // The back buffer is bound again before the releases, because the device keeps its own
    // reference to the current render target and would hold the texture alive.
    IDirect3DSurface9* backBuffer = dev_.BackBuffer();
    dev_->SetRenderTarget(0, backBuffer);
    surface->Release();
    target->Release();
    effect->Release();
    for (IDirect3DTexture9* t : textures) t->Release();
}

// Passes without shaders: both NULL draws with the device's fixed-function program
// and the pass's texture-stage states; a pixel shader alone gets fixed-function
// vertices (pre-transformed here), its TEXCOORD and COLOR inputs from the vertex.
TEST_F(FxStatesTest, NullShadersDrawThroughTheFixedFunctionPath) {
    // Hides the Case of the state table inside this test: here a row is a whole pass body and the
    // colour each pixel must have.
    struct Case {
        const char* pass;
        uint8_t rgb[3];
    };
    // The first row shows the vertex colour 0xFF0000FF, blue. The second shows the texture factor,
    // green, with stage 1 disabled to end the cascade. The third returns (u, v, color.b) = (0.5,
    // 0.25, 1), so 127.5, 63.75 and 255 become 128, 64 and 255.
    const Case cases[] = {
        {"VertexShader = NULL; PixelShader = NULL; ColorOp[0] = SelectArg1; ColorArg1[0] = Diffuse;"
         " AlphaOp[0] = SelectArg1; AlphaArg1[0] = Diffuse;",
         {0, 0, 255}},
        {"VertexShader = NULL; PixelShader = NULL; TextureFactor = 0xFF00FF00; ColorOp[0] = SelectArg1;"
         " ColorArg1[0] = TFactor; ColorOp[1] = Disable;",
         {0, 255, 0}},
        {"VertexShader = NULL; PixelShader = compile ps_2_0 PS();", {128, 64, 255}},
    };
    IDirect3DTexture9* target = nullptr;
    ASSERT_EQ(dev_->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr),
              D3D_OK);
    IDirect3DSurface9* surface = nullptr;
    target->GetSurfaceLevel(0, &surface);
    // The member order must follow the FVF used in the draw: position with rhw, then diffuse
    // colour, then one texture coordinate pair. That is 16 + 4 + 8 = 28 bytes, passed as the
    // stride.
    struct Vertex {
        // With rhw the vertex is already in screen space and x and y are pixels. Direct3D 9 puts
        // pixel centres on whole numbers, so an edge from -0.5 to 3.5 covers pixels 0 to 3
        // exactly.
        float x, y, z, rhw;
        DWORD color;
        float u, v;
    };
    // Pixel corners of the 4x4 target, one colour and one coordinate everywhere.
    const Vertex quad[4] = {{-0.5f, -0.5f, 0.5f, 1, 0xFF0000FF, 0.5f, 0.25f},
                            {3.5f, -0.5f, 0.5f, 1, 0xFF0000FF, 0.5f, 0.25f},
                            {-0.5f, 3.5f, 0.5f, 1, 0xFF0000FF, 0.5f, 0.25f},
                            {3.5f, 3.5f, 0.5f, 1, 0xFF0000FF, 0.5f, 0.25f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pass);
        // PS stands in every source, but only the last case compiles it into its pass. The common
        // depth and cull states come first so that the case can add the rest.
        const std::string source =
            std::string("float4 PS(float2 uv : TEXCOORD0, float4 color : COLOR0) : COLOR\n"
                        "{ return float4(uv, color.b, 1); }\n"
                        "technique T { pass P { ZEnable = FALSE; CullMode = None; ") +
            c.pass + " } }\n";
        std::string errors;
        ID3DXEffect* effect = CreateEffect(dev_.get(), source, &errors);
        ASSERT_NE(effect, nullptr) << errors;
        dev_->SetRenderTarget(0, surface);
        // Black is the expected result of no case, so a draw that does nothing fails in each of
        // them.
        dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        DrawQuad(dev_.get(), effect, D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1, quad, sizeof quad[0]);
        const std::vector<uint8_t> rgba = ReadRGBA8(dev_.get(), surface);
        // 16 pixels of 4 bytes; the loops below index up to 63 and need the full size, hence an
        // ASSERT.
        ASSERT_EQ(rgba.size(), 4u * 4u * 4u);
        // Each pixel is checked because the quad has the same colour and coordinate at all corners
        // and must fill the target. The tolerance of 1 allows for rounding, as 0.5 * 255 = 127.5
        // may become 127 or 128.
        for (size_t px = 0; px < 16; ++px)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(rgba[px * 4 + k], c.rgb[k], 1) << "pixel " << px << " channel " << k;
        effect->Release();
    }
    // Unbinds the test's surface from the device first, so that the two releases can really free
    // the texture.
    IDirect3DSurface9* backBuffer = dev_.BackBuffer();
    dev_->SetRenderTarget(0, backBuffer);
    surface->Release();
    target->Release();
}

// Two-sided stencil as shadow volumes use it: clockwise triangles take the STENCIL*
// operations, counter-clockwise ones the CCW_STENCIL* ones, in one draw.
TEST_F(FxStatesTest, TwoSidedStencilCountsEachWindingItsOwnWay) {
    // Count writes only the stencil: from 1, clockwise goes to 2 and counter-clockwise to 0.
    // States last from pass to pass until End, so ShowTwo has to turn colour writes on and
    // two-sided mode off again, and ShowZero relies on both. Keep leaves the counts intact for the
    // second look. CullMode None is needed, or one winding would never reach the stencil.
    const char* source = R"(
technique T
{
    pass Count
    {
        VertexShader = NULL; PixelShader = NULL;
        ZEnable = FALSE; CullMode = None; ColorWriteEnable = 0;
        StencilEnable = TRUE; TwoSidedStencilMode = TRUE;
        StencilFunc = Always; StencilPass = Incr;
        CCW_StencilFunc = Always; CCW_StencilPass = Decr;
    }
    pass ShowTwo
    {
        VertexShader = NULL; PixelShader = NULL;
        ZEnable = FALSE; CullMode = None; ColorWriteEnable = RED | GREEN | BLUE | ALPHA;
        StencilEnable = TRUE; TwoSidedStencilMode = FALSE; StencilFunc = Equal; StencilRef = 2; StencilPass = Keep;
        TextureFactor = 0xFFFF0000; ColorOp[0] = SelectArg1; ColorArg1[0] = TFactor; ColorOp[1] = Disable;
    }
    pass ShowZero
    {
        VertexShader = NULL; PixelShader = NULL;
        ZEnable = FALSE; CullMode = None;
        StencilEnable = TRUE; StencilFunc = Equal; StencilRef = 0; StencilPass = Keep;
        TextureFactor = 0xFF00FF00; ColorOp[0] = SelectArg1; ColorArg1[0] = TFactor; ColorOp[1] = Disable;
    }
}
)";
    std::string errors;
    ID3DXEffect* effect = CreateEffect(dev_.get(), source, &errors);
    ASSERT_NE(effect, nullptr) << errors;
    struct Vertex {
        float x, y, z, rhw;
    };
    // Screen rows grow downwards: the upper-left triangle runs clockwise, the
    // lower-right one counter-clockwise.
    const Vertex triangles[6] = {{0, 0, 0.5f, 1}, {8, 0, 0.5f, 1}, {0, 8, 0.5f, 1},
                                 {8, 0, 0.5f, 1}, {0, 8, 0.5f, 1}, {8, 8, 0.5f, 1}};
    // The same 8x8 pixels as the two triangles together, so each display pass tests every counted
    // pixel.
    const Vertex square[4] = {{0, 0, 0.5f, 1}, {8, 0, 0.5f, 1}, {0, 8, 0.5f, 1}, {8, 8, 0.5f, 1}};
    IDirect3DSurface9* backBuffer = dev_.BackBuffer();
    dev_->SetRenderTarget(0, backBuffer);
    // The stencil starts at 1 so that one step either way, to 2 or to 0, stays inside the range;
    // from 0 the decrement would wrap around. Depth is not cleared because the passes have ZEnable
    // off.
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, 0xFF000000, 1.0f, 1);
    dev_->BeginScene();
    UINT passes = 0;
    ASSERT_EQ(effect->Begin(&passes, 0), D3D_OK);
    ASSERT_EQ(passes, 3u);
    // Set once for all three draws: both vertex arrays have only a pre-transformed position, and
    // the passes have no vertex shader.
    dev_->SetFVF(D3DFVF_XYZRHW);
    ASSERT_EQ(effect->BeginPass(0), D3D_OK);
    // A triangle list keeps each triangle's winding as written. A strip would count every second
    // triangle with its order reversed, and both halves would then turn the same way.
    dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, triangles, sizeof triangles[0]);
    effect->EndPass();
    // ShowTwo paints red where the stencil is 2, then ShowZero green where it is 0. The order
    // matters, since ShowZero takes over the colour-write mask that ShowTwo sets.
    for (UINT pass : {1u, 2u}) {
        ASSERT_EQ(effect->BeginPass(pass), D3D_OK);
        dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, square, sizeof square[0]);
        effect->EndPass();
    }
    effect->End();
    dev_->EndScene();
    const std::vector<uint8_t> rgba = ReadRGBA8(dev_.get(), backBuffer);
    // Address of a pixel's red byte in tightly packed rows of 640 pixels, so the back buffer must
    // be 640 wide. Pixel (6, 6) starts at byte (6 * 640 + 6) * 4 = 15384.
    const auto at = [&](int x, int y) { return &rgba[(static_cast<size_t>(y) * 640 + x) * 4]; };
    // The shared edge runs along x + y = 8. Pixel (1, 1) lies well above it and (6, 6) well below,
    // so neither depends on how the edge itself is rasterised. A pixel with any other count would
    // stay black.
    EXPECT_EQ(at(1, 1)[0], 255) << "clockwise: incremented to 2";
    EXPECT_EQ(at(1, 1)[1], 0);
    EXPECT_EQ(at(6, 6)[0], 0) << "counter-clockwise: decremented to 0";
    EXPECT_EQ(at(6, 6)[1], 255);
    effect->Release();
}

}  // namespace
