// Vertex input on headless GL: declarations over several streams bound to the
// bridge's attribute locations, base vertices, dynamic buffers, and draws the
// device must refuse instead of reading past a buffer.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <cstring>

#include "platform/d3d9/gl_bridge.h"
#include "tests/support/headless_device.h"

namespace {

// The tests feed vertex and index data to a headless device and judge each draw by back-buffer
// pixels or by the returned HRESULT. The fixture makes the device's GL context current first,
// because ColourProgram calls GL directly, and then hands the linked program to the device through
// the bridge. Vertex data reaches that program by attribute location, so its locations 0, 2 and 4
// must agree with where the position, colour and texture-coordinate elements are bound. The last
// test works without the fixture and streams user-pointer vertices through the fixed-function
// path.
GLuint ColourProgram() {
    // The offset is multiplied by w so that it remains a constant shift after the perspective
    // divide. Scale x acts on red and scale y on green, which lets a pixel show whether the second
    // stream's floats arrived.
    const char* vs =
        "#version 450 core\n"
        "layout(location = 0) in vec3 pos;\n"
        "layout(location = 2) in vec4 colour;\n"
        "layout(location = 4) in vec2 scale;\n"
        "uniform vec4 dx9_PixelOffset;\n"
        "out vec4 c;\n"
        "void main() {\n"
        "  c = colour * vec4(scale.x, scale.y, 1.0, 1.0);\n"
        "  gl_Position = vec4(pos, 1.0);\n"
        "  gl_Position.xy += dx9_PixelOffset.xy * gl_Position.w;\n"
        "}\n";
    const char* fs = "#version 450 core\nin vec4 c;\nout vec4 o;\nvoid main() { o = c; }\n";
    GLuint p = glCreateProgram();
    for (const auto& src : {std::make_pair(GL_VERTEX_SHADER, vs), std::make_pair(GL_FRAGMENT_SHADER, fs)}) {
        GLuint s = glCreateShader(src.first);
        glShaderSource(s, 1, &src.second, nullptr);
        glCompileShader(s);
        glAttachShader(p, s);
        glDeleteShader(s);
    }
    glLinkProgram(p);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value. A failed compile also surfaces here, as a failed link.
    EXPECT_TRUE(ok);
    return p;
}

template <class T>
IDirect3DVertexBuffer9* MakeVB(IDirect3DDevice9* dev, const T* data, UINT bytes, DWORD usage, D3DPOOL pool) {
    IDirect3DVertexBuffer9* vb = nullptr;
    if (FAILED(dev->CreateVertexBuffer(bytes, usage, 0, pool, &vb, nullptr))) return nullptr;
    void* p = nullptr;
    vb->Lock(0, 0, &p, (usage & D3DUSAGE_DYNAMIC) ? D3DLOCK_DISCARD : 0);
    std::memcpy(p, data, bytes);
    vb->Unlock();
    return vb;
}

class DeviceVertexInput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dev.ok()) << dev.error();
        ASSERT_TRUE(d3d9gl::MakeCurrent(dev.get()));
        program = ColourProgram();
        d3d9gl::SetProgram(dev.get(), program);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    }
    void TearDown() override {
        // TearDown runs even when SetUp failed, and without a device there is no context to clean
        // up in. Otherwise the bridge drops the program before GL deletes it, since GL may give
        // the same name to a later program.
        if (!dev.ok()) return;
        d3d9gl::SetProgram(dev.get(), 0);
        d3d9gl::ForgetProgram(dev.get(), program);
        glDeleteProgram(program);
    }
    HeadlessDevice dev;
    GLuint program = 0;
};

TEST_F(DeviceVertexInput, StreamsBaseVertexAndColourOrder) {
    // Stream 0: positions, two quads (left half, right half of clip space).
    const float pos[8][3] = {{-1, 1, 0.5f}, {0, 1, 0.5f}, {-1, -1, 0.5f}, {0, -1, 0.5f},
                             {0, 1, 0.5f},  {1, 1, 0.5f}, {0, -1, 0.5f},  {1, -1, 0.5f}};
    // Stream 1: D3DCOLOR then a 2-float scale, interleaved.
    struct Attr {
        // 0xAARRGGBB is stored as bytes B, G, R, A, so the colour has to be reordered on its way
        // to the shader; otherwise red and blue would swap.
        D3DCOLOR colour;
        float scale[2];
    } attr[8];
    for (int i = 0; i < 8; ++i) attr[i] = {i < 4 ? 0xFF204080u : 0xFFFF8000u, {1.0f, i < 4 ? 1.0f : 0.5f}};
    IDirect3DVertexBuffer9* vb0 = MakeVB(dev.get(), pos, sizeof pos, D3DUSAGE_WRITEONLY, D3DPOOL_MANAGED);
    IDirect3DVertexBuffer9* vb1 = MakeVB(dev.get(), attr, sizeof attr, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                         D3DPOOL_DEFAULT);
    ASSERT_TRUE(vb0 && vb1);
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(dev->CreateIndexBuffer(6 * 4, 0, D3DFMT_INDEX32, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
    void* p = nullptr;
    ib->Lock(0, 0, &p, 0);
    const DWORD idx[6] = {0, 1, 2, 2, 1, 3};
    std::memcpy(p, idx, sizeof idx);
    ib->Unlock();
    // Fog starts at offset 12, where the 12-byte Attr already ends, so the last vertex's value
    // would lie past the buffer. The draws must succeed anyway, because the program has no input
    // for it.
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                          {1, 0, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                          {1, 4, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                          {1, 12, D3DDECLTYPE_FLOAT1, 0, D3DDECLUSAGE_FOG, 0},  // not read
                                          D3DDECL_END()};
    IDirect3DVertexDeclaration9* decl = nullptr;
    ASSERT_EQ(dev->CreateVertexDeclaration(elements, &decl), D3D_OK);
    dev->SetVertexDeclaration(decl);
    dev->SetStreamSource(0, vb0, 0, 12);
    dev->SetStreamSource(1, vb1, 0, sizeof(Attr));
    dev->SetIndices(ib);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    ASSERT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
    ASSERT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 4, 0, 4, 0, 2), D3D_OK) << "base vertex 4";
    const std::vector<uint8_t> img = ReadRGBA8(dev.get(), dev.BackBuffer());
    const RGBA8 left = PixelAt(img, 640, 100, 240), right = PixelAt(img, 640, 500, 240);
    EXPECT_EQ(left.r, 0x20);
    EXPECT_EQ(left.g, 0x40);
    EXPECT_EQ(left.b, 0x80);
    EXPECT_EQ(right.r, 0xFF);
    EXPECT_NEAR(right.g, 0x40, 1) << "0x80 scaled by the second stream's 0.5";

    // A discarding lock replaces the dynamic buffer's contents for the next draw.
    ASSERT_EQ(vb1->Lock(0, 0, &p, D3DLOCK_DISCARD), D3D_OK);
    // DISCARD leaves the old contents undefined, so the whole array is written again, scales
    // included. The left quad's green then goes from 0x40 to 0xFF.
    for (int i = 0; i < 8; ++i) attr[i].colour = 0xFF00FF00;
    std::memcpy(p, attr, sizeof attr);
    vb1->Unlock();
    ASSERT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
    EXPECT_EQ(PixelAt(ReadRGBA8(dev.get(), dev.BackBuffer()), 640, 100, 240).g, 0xFF);

    dev->SetStreamSource(0, nullptr, 0, 0);
    dev->SetStreamSource(1, nullptr, 0, 0);
    dev->SetIndices(nullptr);
    dev->SetVertexDeclaration(nullptr);
    decl->Release();
    ib->Release();
    vb1->Release();
    vb0->Release();
}

TEST_F(DeviceVertexInput, DrawsBeyondTheirBuffersAreRefused) {
    const float pos[4][3] = {{-1, 1, 0}, {1, 1, 0}, {-1, -1, 0}, {1, -1, 0}};
    IDirect3DVertexBuffer9* vb = MakeVB(dev.get(), pos, sizeof pos, 0, D3DPOOL_MANAGED);
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(dev->CreateIndexBuffer(6 * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
    ASSERT_EQ(dev->SetFVF(D3DFVF_XYZ), D3D_OK);
    // first is the start vertex, or the start index when indexed; count matters only to indexed
    // draws. A strip of 2 triangles takes 4 entries, so first 1 needs vertices 1..4 of 0..3, first
    // 3 needs indices 3..6 of 0..5, and base 1 with count 4 reaches vertex 4.
    struct Case {
        const char* name;
        bool indexed;
        INT base;
        UINT first, count, prims;
        HRESULT expected;
    } cases[] = {
        {"fits", false, 0, 0, 0, 2, D3D_OK},
        {"past the vertices", false, 0, 1, 0, 2, D3DERR_INVALIDCALL},
        {"no primitives", false, 0, 0, 0, 0, D3DERR_INVALIDCALL},
        {"indexed fits", true, 0, 0, 4, 2, D3D_OK},
        {"past the indices", true, 0, 3, 4, 2, D3DERR_INVALIDCALL},
        {"vertex range past the buffer", true, 1, 0, 4, 2, D3DERR_INVALIDCALL},
        {"negative base vertex", true, -1, 0, 4, 2, D3DERR_INVALIDCALL},
    };
    dev->SetStreamSource(0, vb, 0, 12);
    dev->SetIndices(ib);
    for (const Case& c : cases) {
        const HRESULT hr = c.indexed
                               ? dev->DrawIndexedPrimitive(D3DPT_TRIANGLESTRIP, c.base, 0, c.count, c.first, c.prims)
                               : dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, c.first, c.prims);
        EXPECT_EQ(hr, c.expected) << c.name;
    }
    dev->SetStreamSource(0, nullptr, 0, 0);
    EXPECT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3DERR_INVALIDCALL) << "no stream";
    void* p = nullptr;
    EXPECT_EQ(vb->Lock(40, 16, &p, 0), D3DERR_INVALIDCALL) << "lock past the end";
    EXPECT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
    EXPECT_EQ(vb->Lock(0, 0, &p, 0), D3DERR_INVALIDCALL) << "locked twice";
    vb->Unlock();
    dev->SetIndices(nullptr);
    ib->Release();
    vb->Release();
}

TEST(DeviceUserPointerDraws, SurviveRingWrapAndGrowth) {
    HeadlessDevice dev;
    ASSERT_TRUE(dev.ok()) << dev.error();
    struct TL {
        float x, y, z, rhw;
        D3DCOLOR c;
    };
    dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    // Many degenerate triangles and, last, one quad of the draw's own colour: each
    // draw is large, so the stream ring wraps (and once must grow) along the way.
    auto batch = [](size_t vertices, D3DCOLOR c) {
        // Triangles with all corners at one point have no area and draw no pixels. The count must
        // be a multiple of 3 and at least 6, or the closing quad's six vertices would straddle
        // triangles or not fit.
        std::vector<TL> v(vertices, TL{5, 5, 0.5f, 1, c});
        const TL quad[6] = {{10, 10, 0.5f, 1, c}, {60, 10, 0.5f, 1, c}, {10, 60, 0.5f, 1, c},
                            {10, 60, 0.5f, 1, c}, {60, 10, 0.5f, 1, c}, {60, 60, 0.5f, 1, c}};
        std::copy(quad, quad + 6, v.end() - 6);
        return v;
    };
    for (int i = 0; i < 50; ++i) {
        // A vertex is 20 bytes, so a usual draw streams 240,000 bytes and this one 6,000,000.
        const bool huge = i == 30;  // larger than the whole ring
        // The factor reaches 50, giving at most 50, 100 and 150 per channel, so no channel carries
        // into the next and each draw has its own colour.
        const std::vector<TL> v = batch(huge ? 300000 : 12000, 0xFF000000u | (0x010203u * (i + 1)));
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(v.size() / 3), v.data(), sizeof(TL)), D3D_OK) << i;
        // Read after each draw, so that vertices left from another draw show up as the wrong
        // colour. (30, 30) lies within the quad's first triangle.
        const RGBA8 p = PixelAt(ReadRGBA8(dev.get(), dev.BackBuffer()), 640, 30, 30);
        ASSERT_EQ(p.r, (i + 1) & 0xFF) << "draw " << i;
        ASSERT_EQ(p.b, (3 * (i + 1)) & 0xFF) << "draw " << i;
    }
}

}  // namespace
