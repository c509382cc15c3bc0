// gl_state_cache.h: the one place the device's GL state changes go through.
//
// Role: keeps a shadow of the GL state of one context and issues a GL call only
// when a value really changes; counts every GL call the device makes.
// Use: one StateCache per device context. Call Invalidate() when the context's
// state is unknown (new context, or someone else drew in it). Everything that
// changes state calls a setter here; other GL calls (draws, uploads) call Count().
// SetForceAll(true) (process-wide) makes every setter issue its call, for
// comparing images and call counts with and without caching.
// Does NOT: translate D3D values (gl_translate.h) or decide what to draw.
#pragma once

#include <epoxy/gl.h>

#include <cstdint>

namespace d3d9gl {

class StateCache {
public:
    enum Cap { kDepthTest, kBlend, kCullFace, kScissorTest, kStencilTest, kPolygonOffsetFill, kDither, kCapCount };
    static constexpr int kMaxUnits = 16;
    static constexpr int kMaxAttribs = 16;
    static constexpr int kMaxBindings = 16;
    static constexpr int kMaxUniformBuffers = 16;

    StateCache() { Invalidate(); }

    static void SetForceAll(bool force);
    static bool ForceAll();

    void Invalidate();
    void Count(uint64_t n = 1) { calls_ += n; }
    uint64_t Calls() const { return calls_; }

    void Enable(Cap cap, bool on);
    void DepthFunc(GLenum f);
    void DepthMask(bool on);
    void BlendFunc(GLenum src, GLenum dst, GLenum srcA, GLenum dstA);
    void BlendEquation(GLenum rgb, GLenum alpha);
    void BlendColor(const float c[4]);
    void ColorMask(bool r, bool g, bool b, bool a);
    void FrontFace(GLenum f);
    void PolygonMode(GLenum m);
    // face: GL_FRONT or GL_BACK (two-sided stencil sets them apart).
    void StencilFunc(GLenum face, GLenum f, GLint ref, GLuint mask);
    void StencilOp(GLenum face, GLenum sfail, GLenum zfail, GLenum pass);
    void StencilMask(GLuint mask);
    void PolygonOffset(float factor, float units);
    void Viewport(GLint x, GLint y, GLsizei w, GLsizei h);
    void DepthRange(float n, float f);
    void Scissor(GLint x, GLint y, GLsizei w, GLsizei h);
    void ClearColor(const float c[4]);
    void ClearDepth(float d);
    void ClearStencil(GLint s);
    void ClipControl(GLenum origin, GLenum depth);
    // GL_PACK_ALIGNMENT, GL_UNPACK_ALIGNMENT or GL_UNPACK_ROW_LENGTH.
    void PixelStore(GLenum pname, GLint value);

    void UseProgram(GLuint p);
    GLuint Program() const { return program_; }
    void BindVertexArray(GLuint vao);
    void BindElementBuffer(GLuint b);  // of the bound vertex array
    void BindUniformBuffer(GLuint index, GLuint buffer, GLintptr offset, GLsizeiptr size);
    void BindTexture(GLuint unit, GLuint texture);  // GL_TEXTURE_2D textures only
    void BindSampler(GLuint unit, GLuint sampler);
    void BindDrawFramebuffer(GLuint fbo);
    void BindReadFramebuffer(GLuint fbo);
    GLuint DrawFramebuffer() const { return drawFbo_; }

    // Vertex input of the bound vertex array (separate format and binding).
    struct AttribFormat {
        GLint size = 4;
        GLenum type = GL_FLOAT;
        GLboolean normalized = GL_FALSE;
        bool integer = false;
        GLuint offset = 0;
        GLuint binding = 0;
        bool operator==(const AttribFormat& o) const {
            return size == o.size && type == o.type && normalized == o.normalized && integer == o.integer &&
                   offset == o.offset && binding == o.binding;
        }
    };
    void EnableAttrib(GLuint location, bool on);
    void SetAttribFormat(GLuint location, const AttribFormat& f);
    void BindVertexBuffer(GLuint binding, GLuint buffer, GLintptr offset, GLsizei stride);

    // Forget what is known about objects that are being deleted, so a new object
    // given the same name is bound again.
    void ForgetTexture(GLuint texture);
    void ForgetBuffer(GLuint buffer);
    void ForgetFramebuffer(GLuint fbo);
    void ForgetProgram(GLuint program);

private:
    static bool Skip(bool same) { return same && !ForceAll(); }

    uint64_t calls_ = 0;

    signed char caps_[kCapCount] = {};
    GLenum depthFunc_ = 0;
    signed char depthMask_ = -1;
    GLenum blend_[4] = {};
    GLenum blendEq_[2] = {};
    float blendColor_[4] = {};
    signed char colorMask_[4] = {};
    GLenum frontFace_ = 0;
    GLenum polygonMode_ = 0;
    struct StencilFace {
        GLenum func = 0;
        GLint ref = 0;
        GLuint valueMask = 0;
        GLenum op[3] = {};
    } stencil_[2];
    GLuint stencilWriteMask_ = 0;
    float polygonOffset_[2] = {};
    GLint viewport_[4] = {};
    float depthRange_[2] = {};
    GLint scissor_[4] = {};
    float clearColor_[4] = {};
    float clearDepth_ = 0;
    GLint clearStencil_ = 0;
    GLenum clipControl_[2] = {};
    GLint pixelStore_[3] = {};

    GLuint program_ = 0;
    GLuint vao_ = 0;
    GLuint elementBuffer_ = 0;
    struct UniformBinding {
        GLuint buffer = 0;
        GLintptr offset = 0;
        GLsizeiptr size = 0;
    } ubo_[kMaxUniformBuffers];
    GLuint textures_[kMaxUnits] = {};
    GLuint samplers_[kMaxUnits] = {};
    GLuint drawFbo_ = 0;
    GLuint readFbo_ = 0;

    signed char attribEnabled_[kMaxAttribs] = {};
    AttribFormat attribFormat_[kMaxAttribs];
    struct VertexBinding {
        GLuint buffer = 0;
        GLintptr offset = 0;
        GLsizei stride = 0;
    } bindings_[kMaxBindings];
};

}  // namespace d3d9gl
