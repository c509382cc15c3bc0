// Direct3D 9 -> GL translations that need no context: vertex formats, primitive
// counts, formats, mip chains, filters, colours, attribute locations.
#include <gtest/gtest.h>

#include <vector>

#include "platform/d3d9/gl_bridge.h"
#include "platform/d3d9/gl_translate.h"

namespace {

using namespace d3d9gl;

TEST(TranslateFVF, DeclarationsAndStrides) {
    struct Element {
        WORD offset;
        BYTE type, usage, index;
    };
    struct Case {
        DWORD fvf;
        UINT stride;
        // The expected elements leave out the end marker, which the loop checks separately.
        std::vector<Element> elements;
    } cases[] = {
        {D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1,
         28,
         {{0, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0},
          {16, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0},
          {20, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0}}},
        {D3DFVF_XYZRHW | D3DFVF_TEX1, 24, {{0, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0}, {16, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0}}},
        {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1,
         32,
         {{0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0},
          {12, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0},
          {24, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0}}},
        {D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE3(1),
         40,
         {{0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0},
          {12, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0},
          {16, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1},
          {20, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0},
          {28, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_TEXCOORD, 1}}},
    };
    for (const Case& c : cases) {
        const std::vector<D3DVERTEXELEMENT9> decl = FVFToDeclaration(c.fvf);
        // One more than the listed elements, for the end marker. This is an ASSERT because the
        // loop below indexes decl by the expected count.
        ASSERT_EQ(decl.size(), c.elements.size() + 1) << std::hex << c.fvf;
        for (size_t i = 0; i < c.elements.size(); ++i) {
            // An FVF describes a single vertex buffer, so each element comes from stream 0.
            EXPECT_EQ(decl[i].Stream, 0);
            EXPECT_EQ(decl[i].Offset, c.elements[i].offset) << std::hex << c.fvf << " element " << i;
            EXPECT_EQ(decl[i].Type, c.elements[i].type) << std::hex << c.fvf << " element " << i;
            EXPECT_EQ(decl[i].Usage, c.elements[i].usage);
            EXPECT_EQ(decl[i].UsageIndex, c.elements[i].index);
        }
        EXPECT_EQ(decl.back().Stream, 0xFF) << "ends with D3DDECL_END";
        // The stride is the last element's offset plus its size: in the first case 20 + 8 = 28,
        // and in the last 28 + 12 = 40.
        EXPECT_EQ(FVFStride(c.fvf), c.stride) << std::hex << c.fvf;
    }
    // An unsupported layout gives an empty declaration, without even the end marker, rather than a
    // partial one with wrong offsets. Callers can tell the two apart by size.
    EXPECT_TRUE(FVFToDeclaration(D3DFVF_XYZB1).empty()) << "blend weights are not supported";
    EXPECT_TRUE(FVFToDeclaration(D3DFVF_XYZ | 0x1000).empty()) << "unknown bits";
    EXPECT_EQ(FVFStride(0x1000), 0u);
}

// A list needs its full number of vertices for each primitive, while strips and fans share them: 5
// strip lines take 5 + 1 vertices, and a fan of 3 triangles takes 3 + 2. An empty triangle list
// takes none.
TEST(TranslatePrimitives, VertexCounts) {
    struct Case {
        D3DPRIMITIVETYPE type;
        UINT primitives, vertices;
        GLenum mode;
    } cases[] = {
        {D3DPT_POINTLIST, 5, 5, GL_POINTS},        {D3DPT_LINELIST, 5, 10, GL_LINES},
        {D3DPT_LINESTRIP, 5, 6, GL_LINE_STRIP},    {D3DPT_TRIANGLELIST, 5, 15, GL_TRIANGLES},
        {D3DPT_TRIANGLESTRIP, 2, 4, GL_TRIANGLE_STRIP}, {D3DPT_TRIANGLEFAN, 3, 5, GL_TRIANGLE_FAN},
        {D3DPT_TRIANGLELIST, 0, 0, GL_TRIANGLES},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VertexCountOf(c.type, c.primitives), c.vertices) << c.type;
        EXPECT_EQ(TranslatePrimitive(c.type), c.mode);
    }
    EXPECT_EQ(VertexCountOf(static_cast<D3DPRIMITIVETYPE>(99), 3), 0u);
    // Three times 0x7FFFFFFF is 0x17FFFFFFD, which in 32 bits would wrap to the plausible count
    // 0x7FFFFFFD. Zero, the same answer as for an unknown type, keeps such a draw from going ahead
    // with a wrong count.
    EXPECT_EQ(VertexCountOf(D3DPT_TRIANGLELIST, 0x7FFFFFFF), 0u) << "counts that overflow are refused";
}

TEST(TranslateFormats, StorageSwizzleAndFlags) {
    struct Case {
        D3DFORMAT format;
        GLenum internal;
        UINT bytes;
        // What a shader reads as red, green, blue and alpha. GL_R8 serves both A8 and L8: A8
        // returns the stored byte as alpha with black colour, L8 repeats it over the colour with
        // alpha one. R32F fills its missing channels with one, and X8R8G8B8 hides its unused byte
        // the same way.
        GLint swizzle[4];
        bool renderable, blendable, depth;
    } cases[] = {
        {D3DFMT_A8R8G8B8, GL_RGBA8, 4, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}, true, true, false},
        {D3DFMT_X8R8G8B8, GL_RGBA8, 4, {GL_RED, GL_GREEN, GL_BLUE, GL_ONE}, true, true, false},
        {D3DFMT_R32F, GL_R32F, 4, {GL_RED, GL_ONE, GL_ONE, GL_ONE}, true, true, false},
        {D3DFMT_A16B16G16R16F, GL_RGBA16F, 8, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}, true, true, false},
        {D3DFMT_A32B32G32R32F, GL_RGBA32F, 16, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}, true, true, false},
        {D3DFMT_A8, GL_R8, 1, {GL_ZERO, GL_ZERO, GL_ZERO, GL_RED}, false, false, false},
        {D3DFMT_L8, GL_R8, 1, {GL_RED, GL_RED, GL_RED, GL_ONE}, false, false, false},
        {D3DFMT_D24S8, GL_DEPTH24_STENCIL8, 4, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}, false, false, true},
        {D3DFMT_D16, GL_DEPTH_COMPONENT16, 2, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}, false, false, true},
    };
    for (const Case& c : cases) {
        const FormatInfo f = TranslateFormat(c.format);
        EXPECT_EQ(f.internalFormat, c.internal) << c.format;
        EXPECT_EQ(f.bytesPerPixel, c.bytes) << c.format;
        // Channel by channel, since formats sharing one internal format, such as A8R8G8B8 and
        // X8R8G8B8, differ only here.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(f.swizzle[i], c.swizzle[i]) << c.format << " channel " << i;
        EXPECT_EQ(f.renderable, c.renderable) << c.format;
        EXPECT_EQ(f.blendable, c.blendable) << c.format;
        EXPECT_EQ(f.depth, c.depth) << c.format;
    }
    // D3DCOLOR memory is B, G, R, A bytes: uploaded as GL_BGRA.
    EXPECT_EQ(TranslateFormat(D3DFMT_A8R8G8B8).uploadFormat, static_cast<GLenum>(GL_BGRA));
    // Zero is not a GL internal format, so it can mark an untranslatable one.
    EXPECT_EQ(TranslateFormat(D3DFMT_UNKNOWN).internalFormat, 0u);
    EXPECT_TRUE(TranslateFormat(D3DFMT_D24S8).stencil);
    // D24X8 has the same depth bits as D24S8 but its other 8 bits are unused, so it must not be
    // reported as having stencil.
    EXPECT_FALSE(TranslateFormat(D3DFMT_D24X8).stencil);
}

TEST(TranslateTextures, MipChainsFiltersAddresses) {
    EXPECT_EQ(FullMipCount(1, 1), 1u);
    EXPECT_EQ(FullMipCount(256, 256), 9u);
    // The longer side sets the length: 640 halves nine times before it reaches 1, which makes ten
    // levels with the first.
    EXPECT_EQ(FullMipCount(640, 16), 10u);
    EXPECT_EQ(MipSize(640, 9), 1u);
    EXPECT_EQ(MipSize(16, 7), 1u) << "never 0";
    // Shifting a 32-bit value by 40 is undefined in C++, so a level this high needs handling of
    // its own and cannot rely on the shift giving zero.
    EXPECT_EQ(MipSize(16, 40), 1u);
    // The first argument filters within a level, the second between levels. With no mip filter the
    // GL filter must be one without MIPMAP in its name, since the others need a complete mip chain
    // to sample from.
    EXPECT_EQ(TranslateMinFilter(D3DTEXF_LINEAR, D3DTEXF_NONE), static_cast<GLenum>(GL_LINEAR));
    EXPECT_EQ(TranslateMinFilter(D3DTEXF_POINT, D3DTEXF_NONE), static_cast<GLenum>(GL_NEAREST));
    EXPECT_EQ(TranslateMinFilter(D3DTEXF_LINEAR, D3DTEXF_LINEAR), static_cast<GLenum>(GL_LINEAR_MIPMAP_LINEAR));
    EXPECT_EQ(TranslateMinFilter(D3DTEXF_POINT, D3DTEXF_LINEAR), static_cast<GLenum>(GL_NEAREST_MIPMAP_LINEAR));
    // GL has no anisotropic minification filter, so within a level it counts as linear.
    EXPECT_EQ(TranslateMinFilter(D3DTEXF_ANISOTROPIC, D3DTEXF_POINT), static_cast<GLenum>(GL_LINEAR_MIPMAP_NEAREST));
    EXPECT_EQ(TranslateMagFilter(D3DTEXF_POINT), static_cast<GLenum>(GL_NEAREST));
    EXPECT_EQ(TranslateAddress(D3DTADDRESS_CLAMP), static_cast<GLenum>(GL_CLAMP_TO_EDGE));
    EXPECT_EQ(TranslateAddress(D3DTADDRESS_BORDER), static_cast<GLenum>(GL_CLAMP_TO_BORDER));
    EXPECT_EQ(TranslateAddress(D3DTADDRESS_MIRROR), static_cast<GLenum>(GL_MIRRORED_REPEAT));
}

// X8R8G8B8 is stored as GL_RGBA8, so GL would blend with whatever the stored alpha holds. For such
// targets the factors are replaced by their values at alpha 1: destination alpha is 1, its inverse
// 0, and the saturated source alpha, min(As, 1 - Ad), is 0. Factors that do not use destination
// alpha stay as they are.
TEST(TranslateStates, DestinationAlphaOfTargetsWithoutAlphaIsOne) {
    const struct {
        DWORD blend;
        GLenum withAlpha, withoutAlpha;
    } cases[] = {
        {D3DBLEND_DESTALPHA, GL_DST_ALPHA, GL_ONE},
        {D3DBLEND_INVDESTALPHA, GL_ONE_MINUS_DST_ALPHA, GL_ZERO},
        {D3DBLEND_SRCALPHASAT, GL_SRC_ALPHA_SATURATE, GL_ZERO},
        {D3DBLEND_SRCALPHA, GL_SRC_ALPHA, GL_SRC_ALPHA},
        {D3DBLEND_DESTCOLOR, GL_DST_COLOR, GL_DST_COLOR},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TranslateBlend(c.blend, true), c.withAlpha) << c.blend;
        EXPECT_EQ(TranslateBlend(c.blend, false), c.withoutAlpha) << c.blend;
    }
}

TEST(TranslateFormats, FillOpaqueAlphaSetsOnlyTheUnusedBits) {
    uint8_t x8[8] = {1, 2, 3, 0, 4, 5, 6, 7};
    // The last argument counts pixels, not bytes: two pixels cover all eight bytes. The unused
    // byte is the fourth of each, and it is overwritten whether it held 0 or 7.
    FillOpaqueAlpha(D3DFMT_X8R8G8B8, x8, 2);
    EXPECT_EQ(std::vector<uint8_t>(x8, x8 + 8), (std::vector<uint8_t>{1, 2, 3, 0xFF, 4, 5, 6, 0xFF}));
    uint16_t x1[2] = {0x1234, 0x7FFF};
    FillOpaqueAlpha(D3DFMT_X1R5G5B5, x1, 2);
    // Only the top bit is unused in this format: 0x1234 | 0x8000 = 0x9234, with the fifteen colour
    // bits unchanged.
    EXPECT_EQ(x1[0], 0x9234);
    EXPECT_EQ(x1[1], 0xFFFF);
    uint8_t a8[4] = {1, 2, 3, 0};
    FillOpaqueAlpha(D3DFMT_A8R8G8B8, a8, 1);
    EXPECT_EQ(a8[3], 0) << "formats with alpha keep it";
}

TEST(TranslateStates, BlendCompareStencilCull) {
    EXPECT_EQ(TranslateBlend(D3DBLEND_INVSRCALPHA, true), static_cast<GLenum>(GL_ONE_MINUS_SRC_ALPHA));
    EXPECT_EQ(TranslateBlend(D3DBLEND_DESTCOLOR, true), static_cast<GLenum>(GL_DST_COLOR));
    EXPECT_EQ(TranslateBlend(D3DBLEND_BLENDFACTOR, true), static_cast<GLenum>(GL_CONSTANT_COLOR));
    EXPECT_EQ(TranslateBlendOp(D3DBLENDOP_REVSUBTRACT), static_cast<GLenum>(GL_FUNC_REVERSE_SUBTRACT));
    EXPECT_EQ(TranslateCompare(D3DCMP_LESSEQUAL), static_cast<GLenum>(GL_LEQUAL));
    EXPECT_EQ(TranslateCompare(D3DCMP_GREATEREQUAL), static_cast<GLenum>(GL_GEQUAL));
    // The names cross over between the two APIs: plain INCR wraps in Direct3D but clamps in GL, so
    // INCRSAT maps to GL_INCR and INCR to GL_INCR_WRAP.
    EXPECT_EQ(TranslateStencilOp(D3DSTENCILOP_INCRSAT), static_cast<GLenum>(GL_INCR));
    EXPECT_EQ(TranslateStencilOp(D3DSTENCILOP_INCR), static_cast<GLenum>(GL_INCR_WRAP));
    EXPECT_EQ(TranslateFillMode(D3DFILL_WIREFRAME), static_cast<GLenum>(GL_LINE));
    EXPECT_FALSE(TranslateCull(D3DCULL_NONE).cullEnabled);
    // The two cull modes give opposite GL front faces (which one is pinned by the GL test).
    EXPECT_TRUE(TranslateCull(D3DCULL_CW).cullEnabled);
    // Direct3D names the winding to cull, while GL is told which winding is the front; the two
    // modes must therefore differ in frontFace, or one of them would cull the wrong side.
    EXPECT_NE(TranslateCull(D3DCULL_CW).frontFace, TranslateCull(D3DCULL_CCW).frontFace);
}

TEST(TranslateValues, ColoursIndicesAndAttribLocations) {
    float c[4];
    // The input is 0xAARRGGBB and the output runs red, green, blue, alpha, so the top byte 0x80
    // ends up last as 128 / 255.
    ColorToFloats(0x80FF4000, c);
    EXPECT_FLOAT_EQ(c[0], 1.0f);
    EXPECT_FLOAT_EQ(c[1], 64 / 255.0f);
    EXPECT_FLOAT_EQ(c[2], 0.0f);
    EXPECT_FLOAT_EQ(c[3], 128 / 255.0f);
    EXPECT_EQ(IndexSize(D3DFMT_INDEX16), 2u);
    EXPECT_EQ(IndexSize(D3DFMT_INDEX32), 4u);
    // Zero marks a format that cannot hold indices.
    EXPECT_EQ(IndexSize(D3DFMT_A8R8G8B8), 0u);
    // GL accepts GL_BGRA in place of a component count, but only for normalised attributes, so
    // size and normalized have to go together.
    EXPECT_EQ(TranslateDeclType(D3DDECLTYPE_D3DCOLOR).size, GL_BGRA) << "D3DCOLOR feeds as BGRA, normalised";
    EXPECT_TRUE(TranslateDeclType(D3DDECLTYPE_D3DCOLOR).normalized);
    // A size of zero means there is no attribute to set up.
    EXPECT_EQ(TranslateDeclType(D3DDECLTYPE_UNUSED).size, 0);
    // The two position usages share location 0, so a declaration can use only one of them. Texture
    // coordinate set 7 gets 11 and the tangent 12, so set 8 has to be refused: counting on would
    // put it on the tangent's location. The highest location here, 15, is the last of the 16 that
    // GL guarantees, and -1 means no location.
    struct Case {
        BYTE usage, index;
        int location;
    } cases[] = {{D3DDECLUSAGE_POSITION, 0, 0},  {D3DDECLUSAGE_POSITIONT, 0, 0}, {D3DDECLUSAGE_NORMAL, 0, 1},
                 {D3DDECLUSAGE_COLOR, 1, 3},     {D3DDECLUSAGE_TEXCOORD, 7, 11}, {D3DDECLUSAGE_TANGENT, 0, 12},
                 {D3DDECLUSAGE_BLENDINDICES, 0, 15}, {D3DDECLUSAGE_TEXCOORD, 8, -1}, {D3DDECLUSAGE_FOG, 0, -1}};
    for (const Case& k : cases) EXPECT_EQ(AttribLocation(k.usage, k.index), k.location) << int(k.usage);
}

}  // namespace
