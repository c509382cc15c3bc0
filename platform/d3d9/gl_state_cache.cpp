/*
 * Turns state requests into GL calls by comparing them with shadow members. A setter hands the
 * outcome of its comparison to Skip and returns if told to; otherwise it records the new value,
 * issues the GL call and adds to the call count. The shadow is written even while calls are
 * forced, so caching can resume without Invalidate. Correct results rest on the shadow matching
 * the context: Invalidate gives up what is known, and the Forget methods do so for one object
 * name. The setters count on the cache's own context being current.
 */
#include "platform/d3d9/gl_state_cache.h"

#include <cstdio>
#include <cstring>

#include "platform/d3d9/gl_check.h"

namespace d3d9gl {

namespace {
// One flag for the process, read through Skip by the caches of all contexts; a plain bool without
// locking.
bool g_forceAll = false;

// kPolygonOffsetFill comes out through the default, so a capability added to Cap without a case
// here would switch polygon offset instead.
GLenum CapEnum(StateCache::Cap cap) {
    switch (cap) {
    case StateCache::kDepthTest: return GL_DEPTH_TEST;
    case StateCache::kBlend: return GL_BLEND;
    case StateCache::kCullFace: return GL_CULL_FACE;
    case StateCache::kScissorTest: return GL_SCISSOR_TEST;
    case StateCache::kStencilTest: return GL_STENCIL_TEST;
    case StateCache::kDither: return GL_DITHER;
    default: return GL_POLYGON_OFFSET_FILL;
    }
}
}  // namespace

#ifdef SOFTSHADOW_GL_CHECKS
// Reads until GL_NO_ERROR because GL can hold more than one error flag, and a flag left behind
// would be blamed on the next call checked.
void CheckGLError(const char* what, const char* file, int line) {
    for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError())
        std::fprintf(stderr, "%s:%d: GL error 0x%04x after %s\n", file, line, e, what);
}
#endif

void StateCache::SetForceAll(bool force) { g_forceAll = force; }
bool StateCache::ForceAll() { return g_forceAll; }

// Touches the shadow alone: no GL call is made and the call count runs on. The constructor uses it
// too, so the members' zero initial values are not taken for GL's real state.
void StateCache::Invalidate() {
    // Values no call can match: the next setter of each state issues its call.
    const float nan = __builtin_nanf("");
    // These flags have three states: 0 off, 1 on, -1 unknown. A bool cast to signed char is 0 or
    // 1, so it cannot equal -1.
    for (signed char& c : caps_) c = -1;
    depthFunc_ = ~0u;
    depthMask_ = -1;
    for (GLenum& b : blend_) b = ~0u;
    blendEq_[0] = blendEq_[1] = ~0u;
    for (float& f : blendColor_) f = nan;
    for (signed char& m : colorMask_) m = -1;
    frontFace_ = polygonMode_ = ~0u;
    for (StencilFace& s : stencil_) {
        // StencilFunc skips only if all three values match, so the impossible function ~0u is
        // enough to force its call, whatever ref and mask are asked for.
        s.func = ~0u;
        s.ref = -1;
        s.valueMask = 0;
        for (GLenum& o : s.op) o = ~0u;
    }
    stencilWriteMask_ = 0;
    // NaN is unequal to every float, so the == tests in PolygonOffset, DepthRange and ClearDepth
    // fail until a real value is recorded. Zero would not do, as it is an ordinary argument.
    polygonOffset_[0] = polygonOffset_[1] = nan;
    for (GLint& v : viewport_) v = -1;
    depthRange_[0] = depthRange_[1] = nan;
    for (GLint& v : scissor_) v = -1;
    for (float& f : clearColor_) f = nan;
    clearDepth_ = nan;
    clearStencil_ = -1;
    clipControl_[0] = clipControl_[1] = ~0u;
    for (GLint& v : pixelStore_) v = -1;
    program_ = vao_ = elementBuffer_ = ~0u;
    // Marking the name is enough: offset and size keep their old values, but the comparison needs
    // the name to match as well.
    for (UniformBinding& u : ubo_) u.buffer = ~0u;
    for (GLuint& t : textures_) t = ~0u;
    for (GLuint& s : samplers_) s = ~0u;
    drawFbo_ = readFbo_ = ~0u;
    for (signed char& a : attribEnabled_) a = -1;
    // Both fields are marked because SetAttribFormat judges them apart: size -1 forces the format
    // call, binding ~0u the binding call.
    for (AttribFormat& f : attribFormat_) f.size = -1, f.binding = ~0u;
    for (VertexBinding& b : bindings_) b.buffer = ~0u;
}

void StateCache::Enable(Cap cap, bool on) {
    if (Skip(caps_[cap] == static_cast<signed char>(on))) return;
    caps_[cap] = on;
    if (on)
        glEnable(CapEnum(cap));
    else
        glDisable(CapEnum(cap));
    Count();
}

void StateCache::DepthFunc(GLenum f) {
    if (Skip(depthFunc_ == f)) return;
    depthFunc_ = f;
    glDepthFunc(f);
    Count();
}

void StateCache::DepthMask(bool on) {
    if (Skip(depthMask_ == static_cast<signed char>(on))) return;
    depthMask_ = on;
    glDepthMask(on ? GL_TRUE : GL_FALSE);
    Count();
}

// The four factors share one GL call, so a change to one of them sends them all.
void StateCache::BlendFunc(GLenum src, GLenum dst, GLenum srcA, GLenum dstA) {
    if (Skip(blend_[0] == src && blend_[1] == dst && blend_[2] == srcA && blend_[3] == dstA)) return;
    blend_[0] = src;
    blend_[1] = dst;
    blend_[2] = srcA;
    blend_[3] = dstA;
    glBlendFuncSeparate(src, dst, srcA, dstA);
    Count();
}

void StateCache::BlendEquation(GLenum rgb, GLenum alpha) {
    if (Skip(blendEq_[0] == rgb && blendEq_[1] == alpha)) return;
    blendEq_[0] = rgb;
    blendEq_[1] = alpha;
    glBlendEquationSeparate(rgb, alpha);
    Count();
}

void StateCache::BlendColor(const float c[4]) {
    // Compared by bytes, so 0.0 and -0.0 count as different, which costs no more than a spare
    // call. c must point to four floats.
    if (Skip(std::memcmp(blendColor_, c, sizeof blendColor_) == 0)) return;
    std::memcpy(blendColor_, c, sizeof blendColor_);
    glBlendColor(c[0], c[1], c[2], c[3]);
    Count();
}

void StateCache::ColorMask(bool r, bool g, bool b, bool a) {
    if (Skip(colorMask_[0] == static_cast<signed char>(r) && colorMask_[1] == static_cast<signed char>(g) &&
             colorMask_[2] == static_cast<signed char>(b) && colorMask_[3] == static_cast<signed char>(a)))
        return;
    colorMask_[0] = r;
    colorMask_[1] = g;
    colorMask_[2] = b;
    colorMask_[3] = a;
    glColorMask(r, g, b, a);
    Count();
}

void StateCache::FrontFace(GLenum f) {
    if (Skip(frontFace_ == f)) return;
    frontFace_ = f;
    glFrontFace(f);
    Count();
}

void StateCache::PolygonMode(GLenum m) {
    if (Skip(polygonMode_ == m)) return;
    polygonMode_ = m;
    // A core profile accepts no other face value here, so a single shadow value is enough.
    glPolygonMode(GL_FRONT_AND_BACK, m);
    Count();
}

void StateCache::StencilFunc(GLenum face, GLenum f, GLint ref, GLuint mask) {
    // Anything but GL_BACK lands in the front slot. GL_FRONT_AND_BACK would change both faces in
    // GL but record one, so set the faces with two calls.
    StencilFace& s = stencil_[face == GL_BACK ? 1 : 0];
    if (Skip(s.func == f && s.ref == ref && s.valueMask == mask)) return;
    s.func = f;
    s.ref = ref;
    s.valueMask = mask;
    glStencilFuncSeparate(face, f, ref, mask);
    Count();
}

void StateCache::StencilOp(GLenum face, GLenum sfail, GLenum zfail, GLenum pass) {
    StencilFace& s = stencil_[face == GL_BACK ? 1 : 0];
    if (Skip(s.op[0] == sfail && s.op[1] == zfail && s.op[2] == pass)) return;
    s.op[0] = sfail;
    s.op[1] = zfail;
    s.op[2] = pass;
    glStencilOpSeparate(face, sfail, zfail, pass);
    Count();
}

void StateCache::StencilMask(GLuint mask) {
    if (Skip(stencilWriteMask_ == mask)) return;
    stencilWriteMask_ = mask;
    glStencilMask(mask);
    Count();
}

void StateCache::PolygonOffset(float factor, float units) {
    if (Skip(polygonOffset_[0] == factor && polygonOffset_[1] == units)) return;
    polygonOffset_[0] = factor;
    polygonOffset_[1] = units;
    glPolygonOffset(factor, units);
    Count();
}

void StateCache::Viewport(GLint x, GLint y, GLsizei w, GLsizei h) {
    if (Skip(viewport_[0] == x && viewport_[1] == y && viewport_[2] == w && viewport_[3] == h)) return;
    viewport_[0] = x;
    viewport_[1] = y;
    viewport_[2] = w;
    viewport_[3] = h;
    glViewport(x, y, w, h);
    Count();
}

void StateCache::DepthRange(float n, float f) {
    if (Skip(depthRange_[0] == n && depthRange_[1] == f)) return;
    depthRange_[0] = n;
    depthRange_[1] = f;
    glDepthRangef(n, f);
    Count();
}

void StateCache::Scissor(GLint x, GLint y, GLsizei w, GLsizei h) {
    if (Skip(scissor_[0] == x && scissor_[1] == y && scissor_[2] == w && scissor_[3] == h)) return;
    scissor_[0] = x;
    scissor_[1] = y;
    scissor_[2] = w;
    scissor_[3] = h;
    glScissor(x, y, w, h);
    Count();
}

void StateCache::ClearColor(const float c[4]) {
    if (Skip(std::memcmp(clearColor_, c, sizeof clearColor_) == 0)) return;
    std::memcpy(clearColor_, c, sizeof clearColor_);
    glClearColor(c[0], c[1], c[2], c[3]);
    Count();
}

void StateCache::ClearDepth(float d) {
    if (Skip(clearDepth_ == d)) return;
    clearDepth_ = d;
    glClearDepthf(d);
    Count();
}

void StateCache::ClearStencil(GLint s) {
    if (Skip(clearStencil_ == s)) return;
    clearStencil_ = s;
    glClearStencil(s);
    Count();
}

// The origin also affects how GL judges winding. TranslateCull picks its front face for the
// upper-left origin, so a change of origin here must be matched there.
void StateCache::ClipControl(GLenum origin, GLenum depth) {
    if (Skip(clipControl_[0] == origin && clipControl_[1] == depth)) return;
    clipControl_[0] = origin;
    clipControl_[1] = depth;
    glClipControl(origin, depth);
    Count();
}

void StateCache::PixelStore(GLenum pname, GLint value) {
    // Slot 2 takes whatever is not an alignment, so just one further parameter may pass through
    // here; two would overwrite each other's shadow.
    const int i = pname == GL_PACK_ALIGNMENT ? 0 : pname == GL_UNPACK_ALIGNMENT ? 1 : 2;
    if (Skip(pixelStore_[i] == value)) return;
    pixelStore_[i] = value;
    glPixelStorei(pname, value);
    Count();
}

void StateCache::UseProgram(GLuint p) {
    if (Skip(program_ == p)) return;
    program_ = p;
    glUseProgram(p);
    Count();
}

// Element buffer, attributes and vertex bindings belong to the vertex array in GL, but the shadow
// holds one set of them and this call leaves it alone. That set describes a single vertex array.
void StateCache::BindVertexArray(GLuint vao) {
    if (Skip(vao_ == vao)) return;
    vao_ = vao;
    glBindVertexArray(vao);
    Count();
}

void StateCache::BindElementBuffer(GLuint b) {
    if (Skip(elementBuffer_ == b)) return;
    elementBuffer_ = b;
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, b);
    Count();
}

void StateCache::BindUniformBuffer(GLuint index, GLuint buffer, GLintptr offset, GLsizeiptr size) {
    // Indices beyond the shadow array still reach GL, uncached: such a bind is issued and counted
    // each time.
    if (index >= kMaxUniformBuffers) {
        glBindBufferRange(GL_UNIFORM_BUFFER, index, buffer, offset, size);
        Count();
        return;
    }
    UniformBinding& u = ubo_[index];
    if (Skip(u.buffer == buffer && u.offset == offset && u.size == size)) return;
    u = {buffer, offset, size};
    // glBindBufferRange rejects a size of 0 for a real buffer, so 0 stands for the whole buffer
    // here and the offset then plays no part. Buffer 0 unbinds the index.
    if (buffer == 0 || size == 0)
        glBindBufferBase(GL_UNIFORM_BUFFER, index, buffer);
    else
        glBindBufferRange(GL_UNIFORM_BUFFER, index, buffer, offset, size);
    Count();
}

void StateCache::BindTexture(GLuint unit, GLuint texture) {
    // A unit past the shadow array is dropped with no call and no count, unlike an index in
    // BindUniformBuffer. The sampler, attribute and vertex buffer setters drop theirs in the same
    // way.
    if (unit >= kMaxUnits) return;
    if (Skip(textures_[unit] == texture)) return;
    textures_[unit] = texture;
    glBindTextureUnit(unit, texture);  // 0 unbinds every target of the unit
    Count();
}

void StateCache::BindSampler(GLuint unit, GLuint sampler) {
    if (unit >= kMaxUnits) return;
    if (Skip(samplers_[unit] == sampler)) return;
    samplers_[unit] = sampler;
    glBindSampler(unit, sampler);
    Count();
}

void StateCache::BindDrawFramebuffer(GLuint fbo) {
    if (Skip(drawFbo_ == fbo)) return;
    drawFbo_ = fbo;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    Count();
}

void StateCache::BindReadFramebuffer(GLuint fbo) {
    if (Skip(readFbo_ == fbo)) return;
    readFbo_ = fbo;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    Count();
}

void StateCache::EnableAttrib(GLuint location, bool on) {
    if (location >= kMaxAttribs) return;
    if (Skip(attribEnabled_[location] == static_cast<signed char>(on))) return;
    attribEnabled_[location] = on;
    if (on)
        glEnableVertexAttribArray(location);
    else
        glDisableVertexAttribArray(location);
    Count();
}

void StateCache::SetAttribFormat(GLuint location, const AttribFormat& f) {
    if (location >= kMaxAttribs) return;
    AttribFormat& cur = attribFormat_[location];
    if (Skip(cur == f)) return;
    // GL sets format and binding by separate calls, so each half is compared by itself: a new
    // offset alone costs one call, a new offset and binding two. Both results must be taken before
    // cur is overwritten, and ForceAll is asked again because Skip has only ruled on the whole.
    const bool sameFormat = !ForceAll() && cur.size == f.size && cur.type == f.type &&
                            cur.normalized == f.normalized && cur.integer == f.integer && cur.offset == f.offset;
    const bool sameBinding = !ForceAll() && cur.binding == f.binding;
    cur = f;
    if (!sameFormat) {
        if (f.integer)
            glVertexAttribIFormat(location, f.size, f.type, f.offset);
        else
            glVertexAttribFormat(location, f.size, f.type, f.normalized, f.offset);
        Count();
    }
    if (!sameBinding) {
        glVertexAttribBinding(location, f.binding);
        Count();
    }
}

// Swaps the buffer behind a binding point without touching formats; attributes that name this
// binding in SetAttribFormat read from the new buffer.
void StateCache::BindVertexBuffer(GLuint binding, GLuint buffer, GLintptr offset, GLsizei stride) {
    if (binding >= kMaxBindings) return;
    VertexBinding& b = bindings_[binding];
    if (Skip(b.buffer == buffer && b.offset == offset && b.stride == stride)) return;
    b = {buffer, offset, stride};
    glBindVertexBuffer(binding, buffer, offset, stride);
    Count();
}

// GL may give a deleted name out again. With texture 7 still in the shadow, binding a new texture
// 7 would be skipped and the unit left empty. The mark is ~0u rather than 0, so that a later bind
// of 0 is issued too.
void StateCache::ForgetTexture(GLuint texture) {
    for (GLuint& t : textures_)
        if (t == texture) t = ~0u;
}

// One buffer can be bound in several roles at once, so the element, uniform and vertex slots are
// all searched.
void StateCache::ForgetBuffer(GLuint buffer) {
    if (elementBuffer_ == buffer) elementBuffer_ = ~0u;
    for (UniformBinding& u : ubo_)
        if (u.buffer == buffer) u.buffer = ~0u;
    for (VertexBinding& b : bindings_)
        if (b.buffer == buffer) b.buffer = ~0u;
}

// After this DrawFramebuffer() may return ~0u until the next bind, which is a mark and no
// framebuffer name.
void StateCache::ForgetFramebuffer(GLuint fbo) {
    if (drawFbo_ == fbo) drawFbo_ = ~0u;
    if (readFbo_ == fbo) readFbo_ = ~0u;
}

// GL keeps a deleted program in use until another replaces it; with the mark set, the next
// UseProgram is issued whatever its name.
void StateCache::ForgetProgram(GLuint program) {
    if (program_ == program) program_ = ~0u;
}

}  // namespace d3d9gl
