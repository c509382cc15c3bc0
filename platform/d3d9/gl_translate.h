// gl_translate.h: Direct3D 9 enums and values -> OpenGL, as small pure functions.
//
// Role: every translation the device needs (formats, blend, compare, stencil,
// cull with the y flip, primitives, FVF -> declaration, declaration types -> GL
// attribute formats) in one place that unit tests can check without a context.
// Use: call from the device; all functions are pure and never touch GL state.
// Does NOT: issue GL calls or know about device state.
#pragma once

#include <epoxy/gl.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/d3d9/d3d9.h"

namespace d3d9gl {

// How a D3D format is stored and moved in GL. internalFormat 0 = unsupported.
struct FormatInfo {
    GLenum internalFormat = 0;
    GLenum uploadFormat = 0;  // format/type of client memory laid out as in D3D
    GLenum uploadType = 0;
    GLint swizzle[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
    UINT bytesPerPixel = 0;
    bool depth = false;
    bool stencil = false;
    bool hasAlpha = true;     // false for X formats: alpha reads as 1
    bool renderable = false;  // usable as a colour render target
    bool blendable = false;   // post-pixel-shader blending on a render target
    int depthBits = 0;
};
FormatInfo TranslateFormat(D3DFORMAT format);
bool IsDepthFormat(D3DFORMAT format);

// Read-back pixels of an X format (tightly packed, `count` of them) get their unused
// bits set, as if the target kept alpha at 1; other formats are left as they are.
void FillOpaqueAlpha(D3DFORMAT format, void* pixels, size_t count);

// Levels of a full mip chain down to 1x1.
UINT FullMipCount(UINT width, UINT height);
UINT MipSize(UINT size, UINT level);

// D3DBLEND_* -> GL factor. Into a target without alpha (X formats), whose stored
// alpha is not kept, destination alpha reads as 1: those factors become constants.
GLenum TranslateBlend(DWORD d3dBlend, bool targetHasAlpha);
GLenum TranslateBlendOp(DWORD d3dBlendOp);   // D3DBLENDOP_* -> GL equation
GLenum TranslateCompare(DWORD d3dCmp);       // D3DCMP_* -> GL func
GLenum TranslateStencilOp(DWORD d3dOp);      // D3DSTENCILOP_* -> GL op
GLenum TranslateFillMode(DWORD d3dFill);     // D3DFILL_* -> GL polygon mode

// D3D culls by on-screen winding. cullEnabled is false for D3DCULL_NONE;
// frontFace is what GL must call front, with glCullFace(GL_BACK), given the
// device's upper-left clip origin.
struct CullState {
    bool cullEnabled = false;
    GLenum frontFace = GL_CCW;
};
CullState TranslateCull(DWORD d3dCull);

GLenum TranslatePrimitive(D3DPRIMITIVETYPE type);
// Vertices (or indices) a draw of `count` primitives consumes; 0 if invalid.
UINT VertexCountOf(D3DPRIMITIVETYPE type, UINT primitiveCount);

// Sampler filters -> GL min/mag filter (mip filter D3DTEXF_NONE: no mipmapping).
GLenum TranslateMinFilter(DWORD minFilter, DWORD mipFilter);
GLenum TranslateMagFilter(DWORD magFilter);
GLenum TranslateAddress(DWORD d3dAddress);

// D3DCOLOR 0xAARRGGBB -> RGBA floats 0..1.
void ColorToFloats(D3DCOLOR c, float out[4]);

// The declaration that an FVF code describes (with D3DDECL_END); empty if the FVF
// holds bits this layer does not know. Stride of one vertex, 0 if invalid.
std::vector<D3DVERTEXELEMENT9> FVFToDeclaration(DWORD fvf);
UINT FVFStride(DWORD fvf);

// GL attribute format of a declaration type. size 0 = unsupported.
struct AttribFormat {
    GLint size = 0;  // components, or GL_BGRA for D3DCOLOR
    GLenum type = 0;
    GLboolean normalized = GL_FALSE;
    bool integer = false;  // feed with glVertexAttribIFormat
    UINT bytes = 0;
};
AttribFormat TranslateDeclType(BYTE d3dDeclType);

// Bytes of the index format, 0 if not an index format.
UINT IndexSize(D3DFORMAT format);

}  // namespace d3d9gl
