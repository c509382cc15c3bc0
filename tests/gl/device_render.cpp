// Pixels drawn by the device on headless GL: clears, float targets, fixed-function
// quads, texture formats, culling, programs through the bridge, state caching.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/d3d9/gl_bridge.h"
#include "tests/support/headless_device.h"

namespace {

// Draws small scenes through a Direct3D 9 device that runs on OpenGL, reads the target back and
// compares pixels with the values Direct3D 9 rules give. The fixture owns the device, and since
// gtest builds a new fixture object for each test, render states set in one test do not reach the
// next. The usual path is clear, set state, draw from user memory, read back, probe pixels. Tests
// with their own GLSL make the context current, compile, hand the program to the bridge and later
// take it away again. The final test draws one frame twice and compares images and GL call counts.
struct TLVertex {  // D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1
    float x, y, z, rhw;
    D3DCOLOR color;
    float u, v;
};
// An FVF fixes the order of the vertex parts as position, diffuse, texture coordinates, so these
// flags and the member order of TLVertex have to change together.
constexpr DWORD kTLFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// Has no colour member, so it is 24 bytes instead of 28. Draws pass sizeof of the element as the
// stride, which keeps the stride right for either layout.
struct TVertex {  // D3DFVF_XYZRHW | D3DFVF_TEX1
    float x, y, z, rhw, u, v;
};

// Writes corners in strip order: top left, top right, bottom left, bottom right. The first
// triangle is clockwise on screen, so the quad survives D3DCULL_CCW. Direct3D 9 puts pixel centres
// on whole coordinates, so with the top-left rule l = 10, r = 50 lights columns 10 to 49. The
// index list in the state cache test relies on this same corner order.
void Quad(TLVertex v[4], float l, float t, float r, float b, D3DCOLOR c = 0xFFFFFFFF, float z = 0.5f) {
    v[0] = {l, t, z, 1, c, 0, 0};
    v[1] = {r, t, z, 1, c, 1, 0};
    v[2] = {l, b, z, 1, c, 0, 1};
    v[3] = {r, b, z, 1, c, 1, 1};
}

// Alpha is not compared; tests that care check it themselves. The default tolerance of 1 leaves
// room for rounding, as in 64 * 128 / 255 = 32.1.
void ExpectNear(RGBA8 p, int r, int g, int b, const std::string& where, int tol = 1) {
    EXPECT_NEAR(p.r, r, tol) << where;
    EXPECT_NEAR(p.g, g, tol) << where;
    EXPECT_NEAR(p.b, b, tol) << where;
}

// Needs a current GL context, so callers run MakeCurrent first. Compile and link errors are
// recorded as non-fatal failures and the program name is returned regardless, so the caller still
// owns it and has to delete it.
GLuint CompileProgram(const char* vs, const char* fs) {
    auto compile = [](GLenum type, const char* src) {
        GLuint s = glCreateShader(type);
        glShaderSource(s, 1, &src, nullptr);
        glCompileShader(s);
        GLint ok = 0;
        glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            char log[1024] = {};
            glGetShaderInfoLog(s, sizeof log, nullptr, log);
            ADD_FAILURE() << log;
        }
        return s;
    };
    const GLuint p = glCreateProgram();
    const GLuint v = compile(GL_VERTEX_SHADER, vs), f = compile(GL_FRAGMENT_SHADER, fs);
    glAttachShader(p, v);
    glAttachShader(p, f);
    glLinkProgram(p);
    // Deleting an attached shader only marks it; GL frees it once the program that holds it is
    // deleted, so callers have just the program to clean up.
    glDeleteShader(v);
    glDeleteShader(f);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    EXPECT_TRUE(ok);
    return p;
}

class DeviceRender : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, which is why the tests use dev
    // without checking it again.
    void SetUp() override { ASSERT_TRUE(dev.ok()) << dev.error(); }
    std::vector<uint8_t> Back() { return ReadRGBA8(dev.get(), dev.BackBuffer()); }
    HeadlessDevice dev;
};

TEST_F(DeviceRender, ClearColourReadsBackAsRGB) {
    // The colour is ARGB: 0x2D, 0x32, 0xAA are 45, 50, 170. Three different channel values expose
    // a red and blue swap, and the alpha byte of 0 shows that the 255 expected below does not come
    // from the clear colour.
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x002D32AA, 1.0f, 0), D3D_OK);
    const std::vector<uint8_t> img = Back();
    ASSERT_EQ(img.size(), 640u * 480 * 4);
    // The four corners and the centre, so a clear that stops short on one side is noticed.
    for (const auto& xy : {std::pair<UINT, UINT>{0, 0}, {639, 0}, {0, 479}, {639, 479}, {320, 240}}) {
        const RGBA8 p = PixelAt(img, 640, xy.first, xy.second);
        EXPECT_EQ(p.r, 45);
        EXPECT_EQ(p.g, 50);
        EXPECT_EQ(p.b, 170);
        EXPECT_EQ(p.a, 255) << "X8R8G8B8 reads alpha 1";
    }
}

TEST_F(DeviceRender, ClearHonoursViewportAndRects) {
    // Has to run before SetViewport: Clear is confined to the viewport, and the pixels probed
    // outside it must be known to be black.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    // Covers x 100 to 299 and y 50 to 149, so the rectangle below sticks out of it to the left,
    // above and below, but ends inside it on the right.
    D3DVIEWPORT9 vp = {100, 50, 200, 100, 0, 1};
    ASSERT_EQ(dev->SetViewport(&vp), D3D_OK);
    const RECT r = {0, 0, 150, 480};  // clipped to the viewport: x 100..149, y 50..149
    dev->Clear(1, &r, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
    const std::vector<uint8_t> img = Back();
    ExpectNear(PixelAt(img, 640, 100, 50), 255, 0, 0, "inside");
    ExpectNear(PixelAt(img, 640, 149, 149), 255, 0, 0, "inside corner");
    // The three black probes separate the two limits: (150, 60) is in the viewport but not the
    // rectangle, while (99, 60) and (120, 150) are in the rectangle but not the viewport. Ignoring
    // either limit turns at least one of them red.
    ExpectNear(PixelAt(img, 640, 150, 60), 0, 0, 0, "right of rect");
    ExpectNear(PixelAt(img, 640, 99, 60), 0, 0, 0, "left of viewport");
    ExpectNear(PixelAt(img, 640, 120, 150), 0, 0, 0, "below viewport");
}

TEST_F(DeviceRender, FloatTargetClearAndProgramDepthInUpperHalf) {
    IDirect3DTexture9* map = nullptr;
    ASSERT_EQ(dev->CreateTexture(1024, 1024, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R32F, D3DPOOL_DEFAULT, &map, nullptr),
              D3D_OK);
    IDirect3DSurface9* level = nullptr;
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(map->GetSurfaceLevel(0, &level), D3D_OK);
    // Made as large as the colour target, because Direct3D 9 does not allow a depth surface
    // smaller than the render target it is used with.
    ASSERT_EQ(dev->CreateDepthStencilSurface(1024, 1024, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, TRUE, &depth, nullptr),
              D3D_OK);
    ASSERT_EQ(dev->SetRenderTarget(0, level), D3D_OK);
    ASSERT_EQ(dev->SetDepthStencilSurface(depth), D3D_OK);
    D3DVIEWPORT9 vp{};
    dev->GetViewport(&vp);
    EXPECT_EQ(vp.Width, 1024u) << "setting render target 0 resets the viewport";
    EXPECT_EQ(vp.Height, 1024u);
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0), D3D_OK);
    const std::vector<float> cleared = ReadFloats(dev.get(), level);
    ASSERT_EQ(cleared.size(), 1024u * 1024u);
    size_t notOne = 0;
    // Each comparison adds 0 or 1, so a bad clear gives one failure with a count instead of up to
    // a million messages.
    for (float v : cleared) notOne += v != 1.0f;
    EXPECT_EQ(notOne, 0u) << "the shadow-map clear value reads 1.0 everywhere";

    // Pre-transformed positions in, depth out as colour, as a shadow-map pass does.
    ASSERT_TRUE(d3d9gl::MakeCurrent(dev.get()));
    // Maps pixel positions to clip space: x 0 becomes -1 and 1024 becomes 1, with y flipped so
    // that 0 is the top. The offset is multiplied by w so that it keeps its size after the
    // perspective divide. The test never sets dx9_PixelOffset itself. Depth goes through
    // unchanged, so reading back 0.25 needs a clip range of 0 to 1; with GL's default of -1 to 1,
    // gl_FragCoord.z would be 0.625.
    const GLuint program = CompileProgram(
        "#version 450 core\n"
        "layout(location = 0) in vec4 pos;\n"
        "uniform vec4 dx9_PixelOffset;\n"
        "void main() {\n"
        "  gl_Position = vec4(pos.x / 512.0 - 1.0, 1.0 - pos.y / 512.0, pos.z, 1.0);\n"
        "  gl_Position.xy += dx9_PixelOffset.xy * gl_Position.w;\n"
        "}\n",
        "#version 450 core\nout vec4 o;\nvoid main() { o = vec4(gl_FragCoord.z); }\n");
    d3d9gl::SetProgram(dev.get(), program);
    dev->SetFVF(D3DFVF_XYZRHW);
    // One triangle twice as wide as the target, so that its slanted edge leaves the upper rows
    // full. The part right of x = 1023 is clipped away.
    const float tri[3][4] = {{-0.5f, -0.5f, 0.25f, 1}, {2047.5f, -0.5f, 0.25f, 1}, {-0.5f, 511.5f, 0.25f, 1}};
    // Takes winding out of the question, so a failure here points to position or depth and not to
    // culling.
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    ASSERT_EQ(dev->BeginScene(), D3D_OK);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof tri[0]), D3D_OK);
    ASSERT_EQ(dev->EndScene(), D3D_OK);
    d3d9gl::SetProgram(dev.get(), 0);

    const std::vector<float> f = ReadFloats(dev.get(), level);
    ASSERT_EQ(f.size(), 1024u * 1024u);
    // Rows 0..255 are wholly inside the triangle (its slanted edge crosses row r at
    // x = 2048 - 4r); the lower half is untouched.
    size_t wrongTop = 0, wrongBottom = 0;
    // Exact comparison is fine because 0.25 and 1.0 have exact float values. Row 255 is the last
    // full one, as 2048 - 4 * 255 = 1028 is still past the right edge.
    for (UINT y = 0; y < 256; ++y)
        for (UINT x = 0; x < 1024; ++x) wrongTop += f[y * 1024 + x] != 0.25f;
    // Rows 256 to 511 are crossed by the slanted edge and only partly covered, so neither loop
    // looks at them.
    for (UINT y = 512; y < 1024; ++y)
        for (UINT x = 0; x < 1024; ++x) wrongBottom += f[y * 1024 + x] != 1.0f;
    EXPECT_EQ(wrongTop, 0u);
    EXPECT_EQ(wrongBottom, 0u);

    glDeleteProgram(program);
    // GL may give the number of a deleted program to a later one, so the bridge is told that this
    // number no longer means this program.
    d3d9gl::ForgetProgram(dev.get(), program);
    IDirect3DSurface9* back = dev.BackBuffer();
    // Puts the back buffer in place before the references to the float target are dropped.
    dev->SetRenderTarget(0, back);
    depth->Release();
    level->Release();
    map->Release();
}

// The 128 by 128 texture lands on a quad of the same size in the bottom left corner, one texel to
// a pixel. The single red row shows both a vertical flip and a shift by one row, while the pixel
// counts check the edges.
TEST_F(DeviceRender, PretransformedQuadCoversExactPixelsTopRowOnTop) {
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    // Row 0 red, the rest blue.
    IDirect3DTexture9* tex = MakeTexture(dev.get(), 128, 128, [](UINT, UINT y) -> DWORD {
        return y == 0 ? 0xFFFF0000 : 0xFF0000FF;
    });
    ASSERT_NE(tex, nullptr);
    dev->SetTexture(0, tex);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    // Screen row 352 samples at v = 0, right on the texture's edge. With wrapping, a tiny negative
    // rounding error would fetch blue row 127 instead of red row 0.
    dev->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    ASSERT_EQ(dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1), D3D_OK);
    const TVertex v[4] = {{0, 352, 0.5f, 1, 0, 0}, {128, 352, 0.5f, 1, 1, 0}, {0, 480, 0.5f, 1, 0, 1},
                          {128, 480, 0.5f, 1, 1, 1}};
    dev->BeginScene();
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]), D3D_OK);
    dev->EndScene();
    const std::vector<uint8_t> img = Back();
    int covered = 0, outside = 0;
    // The window reaches 12 columns past the right edge and 12 rows above the top, so a quad that
    // is too large or shifted adds to the outside count.
    for (UINT y = 340; y < 480; ++y)
        for (UINT x = 0; x < 140; ++x) {
            const RGBA8 p = PixelAt(img, 640, x, y);
            // The texture holds only pure red and pure blue and the background is black, so either
            // channel above 0 means the quad was drawn here.
            const bool lit = p.r > 0 || p.b > 0;
            if (x < 128 && y >= 352) covered += lit;
            else outside += lit;
        }
    EXPECT_EQ(covered, 128 * 128);
    EXPECT_EQ(outside, 0);
    for (UINT x : {0u, 64u, 127u}) {
        ExpectNear(PixelAt(img, 640, x, 352), 255, 0, 0, "top row of the texture at the top");
        ExpectNear(PixelAt(img, 640, x, 479), 0, 0, 255, "bottom");
    }
    // Unbound before the release, so the stage no longer refers to the texture when the test gives
    // up its reference.
    dev->SetTexture(0, nullptr);
    tex->Release();
}

TEST_F(DeviceRender, ProgramWithPixelOffsetCoversWholeViewportLikeDirect3D) {
    // A quad at clip -1..1: in Direct3D 9 its edges sit on pixel centres and the
    // top-left rule gives it every pixel of the viewport, the first row and column too.
    ASSERT_TRUE(d3d9gl::MakeCurrent(dev.get()));
    const GLuint program = CompileProgram(
        "#version 450 core\n"
        "layout(location = 0) in vec4 pos;\n"
        "uniform vec4 dx9_PixelOffset;\n"
        "void main() { gl_Position = vec4(pos.xy, 0.5, 1.0); gl_Position.xy += dx9_PixelOffset.xy * gl_Position.w; }\n",
        "#version 450 core\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n");
    // Only two floats are supplied for a vec4 input. GL fills the rest with 0 and 1, and the
    // shader reads just xy.
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    IDirect3DVertexDeclaration9* decl = nullptr;
    ASSERT_EQ(dev->CreateVertexDeclaration(elements, &decl), D3D_OK);
    dev->SetVertexDeclaration(decl);
    d3d9gl::SetProgram(dev.get(), program);
    const float quad[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // Clears the whole back buffer, since the small viewport is set only afterwards; the border
    // checked below would otherwise hold unknown pixels.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    D3DVIEWPORT9 vp = {40, 30, 100, 50, 0, 1};
    dev->SetViewport(&vp);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]), D3D_OK);
    d3d9gl::SetProgram(dev.get(), 0);
    d3d9gl::ForgetProgram(dev.get(), program);
    glDeleteProgram(program);
    const std::vector<uint8_t> img = Back();
    int inside = 0, outside = 0;
    // Scans the viewport, x 40 to 139 and y 30 to 79, with a border of 10 pixels on each side.
    // Losing just the first row would give 4900 instead of 5000.
    for (UINT y = 20; y < 90; ++y)
        for (UINT x = 30; x < 150; ++x) {
            const bool lit = PixelAt(img, 640, x, y).r == 255;
            if (x >= 40 && x < 140 && y >= 30 && y < 80) inside += lit;
            else outside += lit;
        }
    EXPECT_EQ(inside, 100 * 50);
    EXPECT_EQ(outside, 0);
    dev->SetVertexDeclaration(nullptr);
    decl->Release();
}

// The texel is (128, 255, 64) and the vertex colour (255, 0, 128). MODULATE gives 128 * 255 / 255
// = 128, 255 * 0 = 0 and 64 * 128 / 255 = 32. With no texture bound the expected result is the
// plain vertex colour, as if the texel were white.
TEST_F(DeviceRender, StageOpsCombineTextureAndDiffuse) {
    IDirect3DTexture9* tex = MakeTexture(dev.get(), 4, 4, [](UINT, UINT) -> DWORD { return 0xFF80FF40; });
    ASSERT_NE(tex, nullptr);
    struct Case {
        const char* name;
        DWORD op, arg1, arg2;
        bool texture;
        int r, g, b;
    } cases[] = {
        {"SELECTARG1 TEXTURE passes the texel", D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, true, 128, 255, 64},
        {"SELECTARG2 DIFFUSE passes the vertex colour", D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE, true, 255, 0,
         128},
        {"MODULATE multiplies", D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, true, 128, 0, 32},
        {"MODULATE with no texture is the diffuse colour", D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, false, 255,
         0, 128},
    };
    dev->SetFVF(kTLFVF);
    for (const Case& c : cases) {
        // Clearing for each case keeps a draw that does nothing from passing on the pixels of the
        // case before.
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        dev->SetTexture(0, c.texture ? tex : nullptr);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, c.op);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, c.arg1);
        dev->SetTextureStageState(0, D3DTSS_COLORARG2, c.arg2);
        TLVertex v[4];
        Quad(v, 10, 10, 50, 50, 0xFFFF0080);
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]), D3D_OK);
        ExpectNear(PixelAt(Back(), 640, 30, 30), c.r, c.g, c.b, c.name);
    }
    dev->SetTexture(0, nullptr);
    tex->Release();
}

TEST_F(DeviceRender, FormatsSampleAsDirect3DDoes) {
    // Into an A8R8G8B8 target so that sampled alpha is visible.
    IDirect3DTexture9* target = nullptr;
    ASSERT_EQ(dev->CreateTexture(64, 64, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr),
              D3D_OK);
    IDirect3DSurface9* rt = nullptr;
    target->GetSurfaceLevel(0, &rt);
    dev->SetRenderTarget(0, rt);
    // Texel bytes are in memory order, lowest first. The 32-bit colour formats store B, G, R, A,
    // so 0x40, 0x80, 0xC0 reads as r 192, g 128, b 64, and 0, 0, 0, 0x3F is 0x3F000000, the float
    // 0.5. L8 spreads its value over r, g and b with alpha 1; A8 gives black with its value as
    // alpha.
    struct Case {
        D3DFORMAT format;
        UINT bytes;
        uint8_t texel[16];
        int r, g, b, a;
    } cases[] = {
        {D3DFMT_R32F, 4, {0, 0, 0, 0x3F}, 128, 255, 255, 255},          // 0.5f -> (r,1,1,1)
        {D3DFMT_X8R8G8B8, 4, {0x40, 0x80, 0xC0, 0x00}, 192, 128, 64, 255},  // alpha reads 1
        {D3DFMT_A8R8G8B8, 4, {0x40, 0x80, 0xC0, 0x80}, 192, 128, 64, 128},
        {D3DFMT_L8, 1, {0x80}, 128, 128, 128, 255},
        {D3DFMT_A8, 1, {0x80}, 0, 0, 0, 128},
    };
    dev->SetFVF(kTLFVF);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    // Colour and alpha have separate operations in a stage. Both pass the texel on, so the alpha
    // found in the target is the one that was sampled.
    dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    for (const Case& c : cases) {
        IDirect3DTexture9* tex = nullptr;
        ASSERT_EQ(dev->CreateTexture(2, 2, 1, 0, c.format, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK) << c.format;
        D3DLOCKED_RECT lr{};
        ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
        // Rows are stepped by Pitch and not by 2 * bytes, because a locked row may be padded.
        for (UINT y = 0; y < 2; ++y)
            for (UINT x = 0; x < 2; ++x)
                std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * c.bytes, c.texel, c.bytes);
        tex->UnlockRect(0);
        // Alpha is cleared to 0 too, so a missing draw fails even for A8, whose expected colour is
        // black and differs from the clear only in alpha.
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00000000, 1.0f, 0);
        dev->SetTexture(0, tex);
        TLVertex v[4];
        Quad(v, 0, 0, 64, 64);
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]), D3D_OK);
        const std::vector<uint8_t> img = ReadRGBA8(dev.get(), rt);
        const RGBA8 p = PixelAt(img, 64, 32, 32);
        const std::string name = "format " + std::to_string(c.format);
        ExpectNear(p, c.r, c.g, c.b, name);
        EXPECT_NEAR(p.a, c.a, 1) << name;
        dev->SetTexture(0, nullptr);
        tex->Release();
    }
    dev->SetRenderTarget(0, dev.BackBuffer());
    rt->Release();
    target->Release();
}

// A locked level holds what the texture holds: the memory copy lives only for the
// lock, so later locks (a part, read-only) read the texels back.
TEST_F(DeviceRender, LocksSeeWhatEarlierLocksWrote) {
    // One format with four bytes per texel and one with a single byte, so offsets that only suit
    // 32-bit texels show up.
    for (const D3DFORMAT format : {D3DFMT_A8R8G8B8, D3DFMT_L8}) {
        const UINT bytes = format == D3DFMT_L8 ? 1 : 4;
        IDirect3DTexture9* tex = nullptr;
        ASSERT_EQ(dev->CreateTexture(4, 4, 1, 0, format, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
        // Coordinates count from the corner of the locked rectangle, because pBits points at its
        // first texel. lr is passed in since the pointer and pitch may change from lock to lock.
        auto texel = [&](const D3DLOCKED_RECT& lr, UINT x, UINT y) {
            return static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * bytes;
        };
        D3DLOCKED_RECT lr{};
        ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
        // Gives each texel its own value, row in the high half and column in the low half: (2, 1)
        // holds 0x12. The largest is 51, so it fits the single byte of L8.
        for (UINT y = 0; y < 4; ++y)
            for (UINT x = 0; x < 4; ++x) std::memset(texel(lr, x, y), int(16 * y + x), bytes);
        ASSERT_EQ(tex->UnlockRect(0), D3D_OK);
        // Right and bottom are exclusive, so this locks the 2 by 2 block of texels 1 and 2 in both
        // directions.
        const RECT part = {1, 1, 3, 3};
        ASSERT_EQ(tex->LockRect(0, &lr, &part, 0), D3D_OK);
        EXPECT_EQ(*texel(lr, 0, 0), 16 + 1) << format;  // texel (1, 1)
        EXPECT_EQ(*texel(lr, 1, 1), 32 + 2) << format;  // texel (2, 2)
        std::memset(texel(lr, 1, 0), 0xEE, bytes);     // texel (2, 1)
        ASSERT_EQ(tex->UnlockRect(0), D3D_OK);
        // Checks both earlier writes at once: 0xEE from the partial lock, and (3, 3) and (0, 0),
        // which lie outside that rectangle and must keep their values from the first lock.
        ASSERT_EQ(tex->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        EXPECT_EQ(*texel(lr, 2, 1), 0xEE) << format;
        EXPECT_EQ(*texel(lr, 3, 3), 48 + 3) << format;
        EXPECT_EQ(*texel(lr, 0, 0), 0) << format;
        ASSERT_EQ(tex->UnlockRect(0), D3D_OK);
        tex->Release();
    }
}

TEST_F(DeviceRender, CullModesFollowOnScreenWinding) {
    // Left triangle clockwise on screen, right one counter-clockwise.
    const TLVertex cw[3] = {{10, 10, 0.5f, 1, 0xFFFFFFFF, 0, 0}, {60, 10, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                            {10, 60, 0.5f, 1, 0xFFFFFFFF, 0, 0}};
    const TLVertex ccw[3] = {{110, 10, 0.5f, 1, 0xFFFFFFFF, 0, 0}, {110, 60, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                             {160, 10, 0.5f, 1, 0xFFFFFFFF, 0, 0}};
    // The cull mode names the winding that is removed, so D3DCULL_CCW leaves the clockwise
    // triangle visible. Winding is judged as seen on screen, with y pointing down.
    struct Case {
        DWORD cull;
        bool cwVisible, ccwVisible;
    } cases[] = {{D3DCULL_CCW, true, false}, {D3DCULL_CW, false, true}, {D3DCULL_NONE, true, true}};
    dev->SetFVF(kTLFVF);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    for (const Case& c : cases) {
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        dev->SetRenderState(D3DRS_CULLMODE, c.cull);
        dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, cw, sizeof cw[0]);
        dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, ccw, sizeof ccw[0]);
        const std::vector<uint8_t> img = Back();
        // Both probes lie 10 pixels in from the right-angled corner, well inside the slanted edge:
        // 10 + 10 is less than the side length of 50.
        EXPECT_EQ(PixelAt(img, 640, 20, 20).r == 255, c.cwVisible) << "cull " << c.cull;
        EXPECT_EQ(PixelAt(img, 640, 120, 20).r == 255, c.ccwVisible) << "cull " << c.cull;
    }
}

TEST_F(DeviceRender, AlphaBlendAndAlphaTest) {
    dev->SetFVF(kTLFVF);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    TLVertex v[4];
    // Alpha 0x80 is 128 / 255, about 0.502, so red over blue becomes about 128 red and 127 blue.
    Quad(v, 0, 0, 40, 40, 0x80FF0000);
    dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]);
    // Blending must be off for the next two quads; otherwise the one that passes would come out
    // about half red instead of 255.
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    dev->SetRenderState(D3DRS_ALPHAREF, 0x80);
    dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    Quad(v, 100, 0, 140, 40, 0x80FF0000);  // alpha 0x80 is not greater: rejected
    dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]);
    // 0x81 is the smallest alpha that passes GREATER with a reference of 0x80, so together with
    // the rejected quad it pins down the exact limit.
    Quad(v, 200, 0, 240, 40, 0x81FF0000);
    dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]);
    const std::vector<uint8_t> img = Back();
    ExpectNear(PixelAt(img, 640, 20, 20), 128, 0, 127, "blended half and half", 2);
    ExpectNear(PixelAt(img, 640, 120, 20), 0, 0, 255, "alpha test rejects");
    ExpectNear(PixelAt(img, 640, 220, 20), 255, 0, 0, "alpha test passes");
}

// An X8R8G8B8 target stores whatever alpha a draw writes; every read of it must still
// see 1: blending with destination alpha and read-back alike.
TEST_F(DeviceRender, TargetWithoutAlphaReadsDestinationAlphaAsOne) {
    dev->SetFVF(kTLFVF);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    // Each pair of factors gives another colour if the stored 0 were used as destination alpha
    // instead of 1: the first would turn green, the second black, and the third yellow, since
    // SRCALPHASAT is min(source alpha, 1 - destination alpha).
    struct Case {
        const char* name;
        DWORD src, dest;
        int r, g, b;
    } cases[] = {
        {"INVDESTALPHA, DESTALPHA keeps the destination", D3DBLEND_INVDESTALPHA, D3DBLEND_DESTALPHA, 255, 0, 0},
        {"DESTALPHA, ZERO takes the source", D3DBLEND_DESTALPHA, D3DBLEND_ZERO, 0, 255, 0},
        {"SRCALPHASAT, ONE adds nothing", D3DBLEND_SRCALPHASAT, D3DBLEND_ONE, 255, 0, 0},
    };
    for (const Case& c : cases) {
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
        // The case before leaves blending on. The red quad has alpha 0 and must be written as it
        // is, not blended.
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        TLVertex v[4];
        Quad(v, 0, 0, 40, 40, 0x00FF0000);  // red with alpha 0 written into the target
        dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]);
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        dev->SetRenderState(D3DRS_SRCBLEND, c.src);
        dev->SetRenderState(D3DRS_DESTBLEND, c.dest);
        Quad(v, 0, 0, 40, 40, 0xFF00FF00);
        dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]);
        ExpectNear(PixelAt(Back(), 640, 20, 20), c.r, c.g, c.b, c.name);
    }
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);

    // The raw bytes of a read-back: the unused byte is 0xFF, not the 0 drawn.
    IDirect3DSurface9* sys = nullptr;
    // GetRenderTargetData copies without scaling or converting, so the system memory surface has
    // the size and format of the back buffer.
    ASSERT_EQ(dev->CreateOffscreenPlainSurface(640, 480, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
    ASSERT_EQ(dev->GetRenderTargetData(dev.BackBuffer(), sys), D3D_OK);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(sys->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Start of row 20. In this format a pixel is stored as B, G, R and then the unused byte, hence
    // offset 3 within pixel 20.
    const auto* row = static_cast<const uint8_t*>(lr.pBits) + 20 * lr.Pitch;
    EXPECT_EQ(row[20 * 4 + 3], 0xFF);
    sys->UnlockRect();
    sys->Release();
}

// One frame touching most state groups; drawn with and without state caching.
std::vector<uint8_t> DrawMixedFrame(HeadlessDevice& dev, IDirect3DTexture9* tex, IDirect3DVertexBuffer9* vb,
                                    IDirect3DIndexBuffer9* ib) {
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF202020, 1.0f, 0);
    dev->BeginScene();
    dev->SetFVF(kTLFVF);
    dev->SetTexture(0, tex);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    // The quads are 10 wide and 12 apart, and the blue channel rises by 12 with each one. No state
    // changes between the draws, which is where a cache has the most calls to save.
    for (int i = 0; i < 20; ++i) {  // text-like run of small quads, same state
        TLVertex v[4];
        Quad(v, 10.0f + i * 12, 10, 20.0f + i * 12, 24, 0xFFFFFF00 | (i * 12), 0.3f);
        dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]);
    }
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // With depth writes on, the first of the ten identical draws below stores depth 0.4 and the
    // other nine fail, as 0.4 is not less than 0.4. The quad is then blended once and not ten
    // times.
    dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    dev->SetStreamSource(0, vb, 0, sizeof(TLVertex));
    dev->SetIndices(ib);
    for (int i = 0; i < 10; ++i) dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
    // Blending, depth function and bindings are put back so that the next call of this function
    // starts from the same state and draws the same image.
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    dev->SetTexture(0, nullptr);
    dev->SetStreamSource(0, nullptr, 0, 0);
    dev->SetIndices(nullptr);
    dev->EndScene();
    // Reading back is part of the frame, so it falls inside both spans that the caller measures.
    return ReadRGBA8(dev.get(), dev.BackBuffer());
}

TEST_F(DeviceRender, StateCacheGivesSameImageWithFewerCalls) {
    IDirect3DTexture9* tex = MakeTexture(dev.get(), 8, 8, [](UINT x, UINT y) -> DWORD {
        return ((x ^ y) & 1) ? 0xC0FFFFFF : 0x80404040;
    });
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(dev->CreateVertexBuffer(4 * sizeof(TLVertex), D3DUSAGE_WRITEONLY, kTLFVF, D3DPOOL_MANAGED, &vb, nullptr),
              D3D_OK);
    ASSERT_EQ(dev->CreateIndexBuffer(6 * 2, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
    void* p = nullptr;
    // Offset and size 0 lock the whole buffer.
    ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
    Quad(static_cast<TLVertex*>(p), 50, 50, 300, 300, 0x80FF8000, 0.4f);
    vb->Unlock();
    ASSERT_EQ(ib->Lock(0, 0, &p, 0), D3D_OK);
    // The same two triangles that a strip makes of the corners written by Quad: 0, 1, 2 and 2, 1,
    // 3.
    const WORD idx[6] = {0, 1, 2, 2, 1, 3};
    std::memcpy(p, idx, sizeof idx);
    ib->Unlock();

    DrawMixedFrame(dev, tex, vb, ib);  // warm up: programs, samplers, framebuffers
    // The counter is read as a running total, so each frame's cost is the difference between the
    // readings around it.
    const uint64_t c0 = d3d9gl::GLCallCount(dev.get());
    const std::vector<uint8_t> cached = DrawMixedFrame(dev, tex, vb, ib);
    const uint64_t c1 = d3d9gl::GLCallCount(dev.get());
    d3d9gl::SetForceAllStates(true);
    const std::vector<uint8_t> forced = DrawMixedFrame(dev, tex, vb, ib);
    const uint64_t c2 = d3d9gl::GLCallCount(dev.get());
    // The switch is set without naming a device, so it is turned off before the assertions below,
    // where a fatal one would leave the test early.
    d3d9gl::SetForceAllStates(false);

    std::printf("GL calls for one frame: cached %llu, every state forced %llu\n",
                static_cast<unsigned long long>(c1 - c0), static_cast<unsigned long long>(c2 - c1));
    // Two failed read-backs would both be empty and compare equal, so this has to come before the
    // image comparison.
    ASSERT_FALSE(cached.empty());
    EXPECT_TRUE(cached == forced) << "state caching changed the image";
    // An equal image alone would also pass if the cache skipped nothing; the strictly lower count
    // shows that it does save calls.
    EXPECT_LT(c1 - c0, c2 - c1);
    // Works out to (80, 48, 16). Red must be at least 40, which the background value of 32 misses,
    // so a missing quad still fails despite the wide tolerance.
    ExpectNear(PixelAt(cached, 640, 200, 200), 0x80 * 255 / 255 / 2 + 0x20 / 2, 0x40 / 2 + 0x10, 0x10, "blended",
               40);  // loose: only that the blended quad is there
    ib->Release();
    vb->Release();
    tex->Release();
}

}  // namespace
