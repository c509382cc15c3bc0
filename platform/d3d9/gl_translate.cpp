/*
 * Maps Direct3D 9 enums, pixel formats and vertex layouts to GL, by functions that keep no state
 * and make no GL calls. Values without a case fall to a default: the enum translators still return
 * a usable GL value, while VertexCountOf, IndexSize and FVFStride return 0, which a caller must be
 * ready for. TranslateFormat is the table for pixels and TranslateDeclType the one for vertex
 * elements. FVFToDeclaration lays out a vertex, and FVFStride measures that layout through
 * TranslateDeclType. Blending depends on the target's format, since TranslateBlend asks whether it
 * has alpha.
 */
#include "platform/d3d9/gl_translate.h"

namespace d3d9gl {

// A format without a case returns FormatInfo as constructed, so callers have to recognise that
// value as unsupported.
FormatInfo TranslateFormat(D3DFORMAT format) {
    FormatInfo f;
    auto set = [&f](GLenum internal, GLenum fmt, GLenum type, UINT bpp) {
        f.internalFormat = internal;
        f.uploadFormat = fmt;
        f.uploadType = type;
        f.bytesPerPixel = bpp;
    };
    // The swizzle acts when a texture is sampled, not when it is drawn to or blended with. That is
    // why formats without alpha also clear hasAlpha.
    auto swizzle = [&f](GLint r, GLint g, GLint b, GLint a) {
        f.swizzle[0] = r;
        f.swizzle[1] = g;
        f.swizzle[2] = b;
        f.swizzle[3] = a;
    };
    switch (format) {
    case D3DFMT_A8R8G8B8:  // memory B,G,R,A bytes
        set(GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4);
        f.renderable = f.blendable = true;
        break;
    // Stored with a real alpha byte whose content means nothing; the swizzle makes shaders read 1
    // in its place.
    case D3DFMT_X8R8G8B8:
        set(GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4);
        swizzle(GL_RED, GL_GREEN, GL_BLUE, GL_ONE);
        f.hasAlpha = false;
        f.renderable = f.blendable = true;
        break;
    case D3DFMT_A8B8G8R8:
        set(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4);
        f.renderable = f.blendable = true;
        break;
    case D3DFMT_X8B8G8R8:
        set(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4);
        swizzle(GL_RED, GL_GREEN, GL_BLUE, GL_ONE);
        f.hasAlpha = false;
        f.renderable = f.blendable = true;
        break;
    // With the REV type the first component of GL_BGRA, blue, sits in the lowest ten bits and
    // alpha in the top two, which is the Direct3D layout.
    case D3DFMT_A2R10G10B10:
        set(GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV, 4);
        f.renderable = f.blendable = true;
        break;
    // GL reads a missing alpha as 1 by itself, so no swizzle is needed.
    case D3DFMT_R5G6B5:
        set(GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2);
        f.hasAlpha = false;
        f.renderable = f.blendable = true;
        break;
    case D3DFMT_X1R5G5B5:
        set(GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2);
        swizzle(GL_RED, GL_GREEN, GL_BLUE, GL_ONE);
        f.hasAlpha = false;
        f.renderable = f.blendable = true;
        break;
    case D3DFMT_A1R5G5B5:
        set(GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2);
        f.renderable = f.blendable = true;
        break;
    // Kept in the red channel and moved to alpha on sampling, with colour reading as 0. Drawing
    // into it would write red instead, and it is not marked renderable.
    case D3DFMT_A8:
        set(GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1);
        swizzle(GL_ZERO, GL_ZERO, GL_ZERO, GL_RED);
        break;
    case D3DFMT_L8:
        set(GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1);
        swizzle(GL_RED, GL_RED, GL_RED, GL_ONE);
        f.hasAlpha = false;
        break;
    // GL fills missing green and blue with 0 where Direct3D 9 gives 1, hence the ones in the
    // swizzle. The other one- and two-channel float formats do the same.
    case D3DFMT_R16F:
        set(GL_R16F, GL_RED, GL_HALF_FLOAT, 2);
        swizzle(GL_RED, GL_ONE, GL_ONE, GL_ONE);
        f.hasAlpha = false;
        f.renderable = f.blendable = true;
        break;
    case D3DFMT_G16R16F:
        set(GL_RG16F, GL_RG, GL_HALF_FLOAT, 4);
        swizzle(GL_RED, GL_GREEN, GL_ONE, GL_ONE);
        f.hasAlpha = false;
        f.renderable = f.blendable = true;
        break;
    case D3DFMT_A16B16G16R16F:
        set(GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8);
        f.renderable = f.blendable = true;
        break;
    case D3DFMT_R32F:
        set(GL_R32F, GL_RED, GL_FLOAT, 4);
        swizzle(GL_RED, GL_ONE, GL_ONE, GL_ONE);
        f.hasAlpha = false;
        f.renderable = f.blendable = true;
        break;
    case D3DFMT_G32R32F:
        set(GL_RG32F, GL_RG, GL_FLOAT, 8);
        swizzle(GL_RED, GL_GREEN, GL_ONE, GL_ONE);
        f.hasAlpha = false;
        f.renderable = f.blendable = true;
        break;
    case D3DFMT_A32B32G32R32F:
        set(GL_RGBA32F, GL_RGBA, GL_FLOAT, 16);
        f.renderable = f.blendable = true;
        break;
    case D3DFMT_D16:
        set(GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 2);
        f.depth = true;
        f.depthBits = 16;
        break;
    // Shares the storage of D24S8, but stencil is not set: the eight spare bits exist in GL and
    // are not offered.
    case D3DFMT_D24X8:
        set(GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4);
        f.depth = true;
        f.depthBits = 24;
        break;
    case D3DFMT_D24S8:
        set(GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4);
        f.depth = f.stencil = true;
        f.depthBits = 24;
        break;
    case D3DFMT_D32:
    case D3DFMT_D32F_LOCKABLE:
        set(GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, 4);
        f.depth = true;
        f.depthBits = 23;  // float mantissa: resolution for depth bias
        break;
    default:
        break;
    }
    return f;
}

// Asks the one format table, so a depth format added there is known here too.
bool IsDepthFormat(D3DFORMAT format) { return TranslateFormat(format).depth; }

// Sets the unused bits that the swizzle hides from shaders but that remain in the stored pixels.
// count is in pixels, not bytes. For example, the 32-bit pixel 0x00112233 becomes 0xFF112233, and
// the 16-bit 0x7C00 becomes 0xFC00. Pixels of other formats are left as they are.
void FillOpaqueAlpha(D3DFORMAT format, void* pixels, size_t count) {
    if (format == D3DFMT_X8R8G8B8 || format == D3DFMT_X8B8G8R8) {
        auto* p = static_cast<uint8_t*>(pixels);
        for (size_t i = 0; i < count; ++i) p[i * 4 + 3] = 0xFF;
    } else if (format == D3DFMT_X1R5G5B5) {
        auto* p = static_cast<uint16_t*>(pixels);
        for (size_t i = 0; i < count; ++i) p[i] |= 0x8000;
    }
}

// Halves the larger side until it reaches 1: 256 x 64 gives 9 levels, 5 x 3 gives 3 (5, 2, 1). A
// size of 0 x 0 still gives 1.
UINT FullMipCount(UINT width, UINT height) {
    UINT levels = 1;
    UINT size = width > height ? width : height;
    while (size > 1) {
        size >>= 1;
        ++levels;
    }
    return levels;
}

UINT MipSize(UINT size, UINT level) {
    // Shifting a 32-bit value by 32 or more is undefined in C++, hence the test on level. The
    // result is kept at 1 or more, so a 256 x 64 texture has a height of 1 at level 6 and at
    // levels 7 and 8 as well.
    const UINT s = level < 32 ? size >> level : 0;
    return s ? s : 1;
}

GLenum TranslateBlend(DWORD b, bool targetHasAlpha) {
    // Without alpha the target must act as if its alpha were 1, but GL would blend with whatever
    // the spare byte holds. Factors that read destination alpha are therefore replaced by
    // constants; others go on to the main switch.
    if (!targetHasAlpha) {
        switch (b) {
        case D3DBLEND_DESTALPHA: return GL_ONE;
        case D3DBLEND_INVDESTALPHA: return GL_ZERO;
        case D3DBLEND_SRCALPHASAT: return GL_ZERO;  // min(As, 1 - Ad) with Ad = 1
        default: break;
        }
    }
    switch (b) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_ONE: return GL_ONE;
    case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    // The constant is the colour given to StateCache::BlendColor.
    case D3DBLEND_BLENDFACTOR: return GL_CONSTANT_COLOR;
    case D3DBLEND_INVBLENDFACTOR: return GL_ONE_MINUS_CONSTANT_COLOR;
    default: return GL_ONE;
    }
}

GLenum TranslateBlendOp(DWORD op) {
    switch (op) {
    case D3DBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN: return GL_MIN;
    case D3DBLENDOP_MAX: return GL_MAX;
    // Covers D3DBLENDOP_ADD as well as unknown values.
    default: return GL_FUNC_ADD;
    }
}

GLenum TranslateCompare(DWORD c) {
    switch (c) {
    case D3DCMP_NEVER: return GL_NEVER;
    case D3DCMP_LESS: return GL_LESS;
    case D3DCMP_EQUAL: return GL_EQUAL;
    case D3DCMP_LESSEQUAL: return GL_LEQUAL;
    case D3DCMP_GREATER: return GL_GREATER;
    case D3DCMP_NOTEQUAL: return GL_NOTEQUAL;
    case D3DCMP_GREATEREQUAL: return GL_GEQUAL;
    // Covers D3DCMP_ALWAYS as well as unknown values, so an unset comparison lets everything pass.
    default: return GL_ALWAYS;
    }
}

GLenum TranslateStencilOp(DWORD op) {
    switch (op) {
    case D3DSTENCILOP_ZERO: return GL_ZERO;
    case D3DSTENCILOP_REPLACE: return GL_REPLACE;
    // The names cross over: GL_INCR stops at the maximum, as INCRSAT does, while plain INCR wraps.
    // An 8-bit 255 stays 255 with the first and becomes 0 with the second.
    case D3DSTENCILOP_INCRSAT: return GL_INCR;
    case D3DSTENCILOP_DECRSAT: return GL_DECR;
    case D3DSTENCILOP_INVERT: return GL_INVERT;
    case D3DSTENCILOP_INCR: return GL_INCR_WRAP;
    case D3DSTENCILOP_DECR: return GL_DECR_WRAP;
    default: return GL_KEEP;
    }
}

GLenum TranslateFillMode(DWORD fill) {
    switch (fill) {
    case D3DFILL_POINT: return GL_POINT;
    case D3DFILL_WIREFRAME: return GL_LINE;
    default: return GL_FILL;
    }
}

CullState TranslateCull(DWORD cull) {
    // GL's facing rule reverses its area sign under the upper-left clip origin, so
    // it judges winding as seen on screen, as Direct3D does. D3DCULL_CCW removes
    // counter-clockwise triangles: clockwise ones are the front faces (GL_CW), and
    // GL culls the back. The GL test of the cull modes pins this down.
    CullState s;
    if (cull == D3DCULL_CCW) {
        s.cullEnabled = true;
        s.frontFace = GL_CW;
    } else if (cull == D3DCULL_CW) {
        s.cullEnabled = true;
        s.frontFace = GL_CCW;
    }
    // D3DCULL_NONE and unknown values arrive here with CullState as constructed.
    return s;
}

GLenum TranslatePrimitive(D3DPRIMITIVETYPE type) {
    switch (type) {
    case D3DPT_POINTLIST: return GL_POINTS;
    case D3DPT_LINELIST: return GL_LINES;
    case D3DPT_LINESTRIP: return GL_LINE_STRIP;
    case D3DPT_TRIANGLESTRIP: return GL_TRIANGLE_STRIP;
    case D3DPT_TRIANGLEFAN: return GL_TRIANGLE_FAN;
    // Covers D3DPT_TRIANGLELIST and unknown types; for the latter VertexCountOf gives 0 vertices.
    default: return GL_TRIANGLES;
    }
}

UINT VertexCountOf(D3DPRIMITIVETYPE type, UINT n) {
    // The limit keeps the largest product within 32 bits: 3 * 0x3FFFFFFF is 0xBFFFFFFD. Zero
    // primitives must leave here too, or a strip would count 2 vertices for nothing.
    if (n == 0 || n > 0x3FFFFFFF) return 0;
    switch (type) {
    case D3DPT_POINTLIST: return n;
    case D3DPT_LINELIST: return 2 * n;
    case D3DPT_LINESTRIP: return n + 1;
    case D3DPT_TRIANGLELIST: return 3 * n;
    // The first triangle takes three vertices and each further one adds one: 2 triangles need 4
    // here, against 6 in a list.
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return n + 2;
    default: return 0;
    }
}

// GL packs both Direct3D settings into one value: linear min with point mip gives
// GL_LINEAR_MIPMAP_NEAREST. Anisotropic counts as linear in either place.
GLenum TranslateMinFilter(DWORD minFilter, DWORD mipFilter) {
    const bool linear = minFilter == D3DTEXF_LINEAR || minFilter == D3DTEXF_ANISOTROPIC;
    if (mipFilter == D3DTEXF_POINT) return linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    if (mipFilter == D3DTEXF_LINEAR || mipFilter == D3DTEXF_ANISOTROPIC)
        return linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    // With no mip filter the value has no MIPMAP part, so GL samples the base level alone.
    return linear ? GL_LINEAR : GL_NEAREST;
}

GLenum TranslateMagFilter(DWORD magFilter) {
    return (magFilter == D3DTEXF_LINEAR || magFilter == D3DTEXF_ANISOTROPIC) ? GL_LINEAR : GL_NEAREST;
}

GLenum TranslateAddress(DWORD a) {
    switch (a) {
    case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    case D3DTADDRESS_MIRRORONCE: return GL_MIRROR_CLAMP_TO_EDGE;
    // Covers D3DTADDRESS_WRAP as well as unknown values.
    default: return GL_REPEAT;
    }
}

// Reorders packed ARGB to the R, G, B, A order that StateCache::ClearColor and BlendColor take.
// 0x80FF0000 gives 1, 0, 0 and about 0.502. Dividing by 255, not 256, makes 0xFF exactly 1.
void ColorToFloats(D3DCOLOR c, float out[4]) {
    out[0] = ((c >> 16) & 0xff) / 255.0f;
    out[1] = ((c >> 8) & 0xff) / 255.0f;
    out[2] = (c & 0xff) / 255.0f;
    out[3] = ((c >> 24) & 0xff) / 255.0f;
}

namespace {

// Floats of texture coordinate set i in an FVF code.
UINT TexCoordFloats(DWORD fvf, UINT i) {
    // Each set has two bits, starting at bit 16. The code for two floats is 0, so it falls to the
    // default. Set numbers stay below 8, which keeps the shift within the 32 bits.
    switch ((fvf >> (16 + 2 * i)) & 3) {
    case D3DFVF_TEXTUREFORMAT1: return 1;
    case D3DFVF_TEXTUREFORMAT3: return 3;
    case D3DFVF_TEXTUREFORMAT4: return 4;
    default: return 2;
    }
}

// The upper 16 bits hold the texture coordinate sizes. A code with a bit outside this mask is
// refused whole, since ignoring the bit could put later elements at wrong offsets.
constexpr DWORD kKnownFVFBits = D3DFVF_POSITION_MASK | D3DFVF_NORMAL | D3DFVF_PSIZE | D3DFVF_DIFFUSE |
                                D3DFVF_SPECULAR | D3DFVF_TEXCOUNT_MASK | 0xFFFF0000u;

}  // namespace

// Elements are added in the fixed order that FVF vertices have in memory, as the offset just
// accumulates. XYZ, diffuse and one set of two floats land at 0, 12 and 16. A refused code returns
// an empty vector without even the end marker; code 0 returns the marker alone.
std::vector<D3DVERTEXELEMENT9> FVFToDeclaration(DWORD fvf) {
    std::vector<D3DVERTEXELEMENT9> decl;
    if (fvf & ~kKnownFVFBits) return decl;
    const UINT texCount = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    // The count field is four bits wide and could say 15, but there are size bits for eight sets
    // only.
    if (texCount > 8) return decl;
    WORD offset = 0;
    auto add = [&](BYTE type, BYTE usage, BYTE index, WORD bytes) {
        decl.push_back({0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index});
        offset = static_cast<WORD>(offset + bytes);
    };
    switch (fvf & D3DFVF_POSITION_MASK) {
    case 0: break;
    case D3DFVF_XYZ: add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 12); break;
    case D3DFVF_XYZRHW: add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0, 16); break;
    case D3DFVF_XYZW: add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0, 16); break;
    default: return {};  // blend weights: not supported here
    }
    if (fvf & D3DFVF_NORMAL) add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0, 12);
    if (fvf & D3DFVF_PSIZE) add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0, 4);
    if (fvf & D3DFVF_DIFFUSE) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0, 4);
    if (fvf & D3DFVF_SPECULAR) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1, 4);
    for (UINT i = 0; i < texCount; ++i) {
        const UINT n = TexCoordFloats(fvf, i);
        // The FLOAT1 to FLOAT4 type codes are consecutive, so n floats is FLOAT1 + n - 1.
        add(static_cast<BYTE>(D3DDECLTYPE_FLOAT1 + n - 1), D3DDECLUSAGE_TEXCOORD, static_cast<BYTE>(i),
            static_cast<WORD>(4 * n));
    }
    decl.push_back(D3DDECL_END());
    return decl;
}

UINT FVFStride(DWORD fvf) {
    const std::vector<D3DVERTEXELEMENT9> decl = FVFToDeclaration(fvf);
    UINT stride = 0;
    // Offsets rise along the list, so the last real element decides: offset 16 plus 8 bytes gives
    // 24. The end marker has stream 0xFF and is passed over. A refused code gives 0.
    for (const D3DVERTEXELEMENT9& e : decl)
        if (e.Stream != 0xFF) stride = e.Offset + TranslateDeclType(e.Type).bytes;
    return stride;
}

// The last number is the element's size in bytes within the vertex, which FVFStride relies on.
// Types without a case return an empty value with 0 bytes.
AttribFormat TranslateDeclType(BYTE t) {
    switch (t) {
    case D3DDECLTYPE_FLOAT1: return {1, GL_FLOAT, GL_FALSE, false, 4};
    case D3DDECLTYPE_FLOAT2: return {2, GL_FLOAT, GL_FALSE, false, 8};
    case D3DDECLTYPE_FLOAT3: return {3, GL_FLOAT, GL_FALSE, false, 12};
    case D3DDECLTYPE_FLOAT4: return {4, GL_FLOAT, GL_FALSE, false, 16};
    // GL_BGRA in place of a component count makes GL swap red and blue, as D3DCOLOR lies in memory
    // as B, G, R, A. GL allows this only for normalized data.
    case D3DDECLTYPE_D3DCOLOR: return {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, false, 4};
    // Converted to float without scaling, so 255 arrives as 255.0; the N types are normalized, and
    // there it arrives as 1.0.
    case D3DDECLTYPE_UBYTE4: return {4, GL_UNSIGNED_BYTE, GL_FALSE, false, 4};
    case D3DDECLTYPE_SHORT2: return {2, GL_SHORT, GL_FALSE, false, 4};
    case D3DDECLTYPE_SHORT4: return {4, GL_SHORT, GL_FALSE, false, 8};
    case D3DDECLTYPE_UBYTE4N: return {4, GL_UNSIGNED_BYTE, GL_TRUE, false, 4};
    case D3DDECLTYPE_SHORT2N: return {2, GL_SHORT, GL_TRUE, false, 4};
    case D3DDECLTYPE_SHORT4N: return {4, GL_SHORT, GL_TRUE, false, 8};
    case D3DDECLTYPE_USHORT2N: return {2, GL_UNSIGNED_SHORT, GL_TRUE, false, 4};
    case D3DDECLTYPE_USHORT4N: return {4, GL_UNSIGNED_SHORT, GL_TRUE, false, 8};
    case D3DDECLTYPE_FLOAT16_2: return {2, GL_HALF_FLOAT, GL_FALSE, false, 4};
    case D3DDECLTYPE_FLOAT16_4: return {4, GL_HALF_FLOAT, GL_FALSE, false, 8};
    default: return {};
    }
}

UINT IndexSize(D3DFORMAT format) {
    if (format == D3DFMT_INDEX16) return 2;
    if (format == D3DFMT_INDEX32) return 4;
    // Zero marks a format that is not an index format; test for it before dividing by the result.
    return 0;
}

}  // namespace d3d9gl
