// The device's draws: Direct3D state -> GL state at each draw (only what changed,
// unless every state is forced), vertex input, programs and the fixed-function
// emulation's program choice.
#include <cstring>

#include "platform/d3d9/device_impl.h"
#include "platform/d3d9/ffp_program.h"
#include "platform/d3d9/gl_check.h"
#include "platform/d3d9/gl_errors.h"

namespace d3d9impl {

using d3d9gl::StateCache;

namespace {

float AsFloat(DWORD d) {
    float f;
    std::memcpy(&f, &d, sizeof f);
    return f;
}

constexpr GLsizeiptr kRingStart = 512 << 10;
constexpr GLsizeiptr kMaxUserBytes = GLsizeiptr(64) << 20;  // one user-pointer draw

}  // namespace

bool Device::SamplerKey::operator==(const SamplerKey& o) const { return std::memcmp(s, o.s, sizeof s) == 0; }

size_t Device::SamplerKeyHash::operator()(const SamplerKey& k) const {
    size_t h = 1469598103934665603ull;
    for (DWORD v : k.s) h = (h ^ v) * 1099511628211ull;
    return h;
}

HRESULT Device::CheckDrawable() const {
    if (!renderTarget_ || !decl_) return D3DERR_INVALIDCALL;
    return D3D_OK;
}

bool Device::StreamsCover(INT first, UINT count) const {
    if (first < 0) return false;
    const DWORD streams = decl_->streamMask();
    for (WORD s = 0; s < StateCache::kMaxBindings; ++s) {
        if (!((streams >> s) & 1)) continue;
        const Stream& st = streams_[s];
        if (!st.buffer) return false;
        const uint64_t end = uint64_t(st.offset) + uint64_t(first + count - 1) * st.stride + decl_->StreamExtent(s);
        if (end > st.buffer->size()) return false;
    }
    return true;
}

HRESULT Device::PrepareDraw() {
    if (!MakeCurrent()) return D3DERR_DEVICELOST;
    if (lost()) return S_FALSE;
    if (StateCache::ForceAll()) {
        dirty_ = kDirtyAll;
        dirtySamplers_ = 0xFFFF;
    }
    if ((dirty_ & kDirtyFramebuffer) && !ApplyFramebuffer()) return D3DERR_INVALIDCALL;
    if (dirty_ & (kDirtyViewport | kDirtyScissor)) ApplyViewportAndScissor();
    if (dirty_ & kDirtyDepth) ApplyDepth();
    if (dirty_ & kDirtyBlend) ApplyBlend();
    if (dirty_ & kDirtyRaster) ApplyRaster();
    if (dirty_ & kDirtyStencil) ApplyStencil();
    if (dirty_ & kDirtyColorMask) ApplyColorMask();
    if (dirty_ & kDirtyTextures) ApplyTextures();
    if (dirty_ & kDirtyProgram) ApplyProgram();
    gl_.BindVertexArray(vao_);
    if (depthStencil_ && renderStates_[D3DRS_STENCILENABLE]) depthStencil_->SetKnownStencil(-1);
    dirty_ &= kDirtyVertex;  // vertex input is applied by each draw
    return D3D_OK;
}

bool Device::ApplyFramebuffer() {
    if (!BindDrawTarget(renderTarget_, depthStencil_)) return false;
    // Render targets hold the top row first, the window's framebuffer the bottom
    // row: drawing there, the clip-control origin moves to the lower left, which
    // turns the picture upright and keeps the front faces; viewport and scissor
    // rectangles count rows from the bottom then.
    const bool window = windowBacked_ && renderTarget_ == backBuffer_;
    gl_.ClipControl(window ? GL_LOWER_LEFT : GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    if (window != windowOrigin_) dirty_ |= kDirtyViewport | kDirtyScissor | kDirtyProgram;  // and VPOS rows
    windowOrigin_ = window;
    dirty_ &= ~kDirtyFramebuffer;
    return true;
}

void Device::ApplyViewportAndScissor() {
    const LONG th = static_cast<LONG>(renderTarget_ ? renderTarget_->desc().Height : 0);
    const LONG vy = static_cast<LONG>(viewport_.Y), vh = static_cast<LONG>(viewport_.Height);
    gl_.Viewport(static_cast<GLint>(viewport_.X), static_cast<GLint>(windowOrigin_ ? th - vy - vh : vy),
                 static_cast<GLsizei>(viewport_.Width), static_cast<GLsizei>(vh));
    gl_.DepthRange(viewport_.MinZ, viewport_.MaxZ);
    const bool scissor = renderStates_[D3DRS_SCISSORTESTENABLE] != 0;
    gl_.Enable(StateCache::kScissorTest, scissor);
    if (scissor) {
        const LONG l = scissor_.left > 0 ? scissor_.left : 0, t = scissor_.top > 0 ? scissor_.top : 0;
        const LONG w = scissor_.right > l ? scissor_.right - l : 0, h = scissor_.bottom > t ? scissor_.bottom - t : 0;
        gl_.Scissor(l, windowOrigin_ ? th - t - h : t, w, h);
    }
}

void Device::ApplyDepth() {
    // With no depth-stencil surface nothing is tested (the window's framebuffer
    // has depth and stencil buffers all the same).
    gl_.Enable(StateCache::kDepthTest, renderStates_[D3DRS_ZENABLE] != D3DZB_FALSE && depthStencil_);
    gl_.DepthMask(renderStates_[D3DRS_ZWRITEENABLE] != 0);
    gl_.DepthFunc(d3d9gl::TranslateCompare(renderStates_[D3DRS_ZFUNC]));
}

void Device::ApplyBlend() {
    const DWORD* rs = renderStates_;
    const bool on = rs[D3DRS_ALPHABLENDENABLE] != 0;
    gl_.Enable(StateCache::kBlend, on);
    if (!on && !StateCache::ForceAll()) return;
    const bool separate = rs[D3DRS_SEPARATEALPHABLENDENABLE] != 0;
    const bool hasAlpha = !renderTarget_ || renderTarget_->format().hasAlpha;
    const GLenum src = d3d9gl::TranslateBlend(rs[D3DRS_SRCBLEND], hasAlpha);
    const GLenum dst = d3d9gl::TranslateBlend(rs[D3DRS_DESTBLEND], hasAlpha);
    gl_.BlendFunc(src, dst, separate ? d3d9gl::TranslateBlend(rs[D3DRS_SRCBLENDALPHA], hasAlpha) : src,
                  separate ? d3d9gl::TranslateBlend(rs[D3DRS_DESTBLENDALPHA], hasAlpha) : dst);
    const GLenum op = d3d9gl::TranslateBlendOp(rs[D3DRS_BLENDOP]);
    gl_.BlendEquation(op, separate ? d3d9gl::TranslateBlendOp(rs[D3DRS_BLENDOPALPHA]) : op);
    float c[4];
    d3d9gl::ColorToFloats(rs[D3DRS_BLENDFACTOR], c);
    gl_.BlendColor(c);
}

void Device::ApplyRaster() {
    const d3d9gl::CullState cull = d3d9gl::TranslateCull(renderStates_[D3DRS_CULLMODE]);
    gl_.Enable(StateCache::kCullFace, cull.cullEnabled);
    // Set when nothing is culled as well: two-sided stencil tells the faces apart by it.
    gl_.FrontFace(cull.cullEnabled ? cull.frontFace : GL_CW);
    gl_.PolygonMode(d3d9gl::TranslateFillMode(renderStates_[D3DRS_FILLMODE]));
    gl_.Enable(StateCache::kDither, renderStates_[D3DRS_DITHERENABLE] != 0);
    const float bias = AsFloat(renderStates_[D3DRS_DEPTHBIAS]);
    const float slope = AsFloat(renderStates_[D3DRS_SLOPESCALEDEPTHBIAS]);
    const bool offset = bias != 0 || slope != 0;
    gl_.Enable(StateCache::kPolygonOffsetFill, offset);
    if (offset) {
        // D3D adds the bias in depth units; GL counts in steps of the depth format.
        const int bits = depthStencil_ ? depthStencil_->format().depthBits : 24;
        gl_.PolygonOffset(slope, bias * static_cast<float>(1u << bits));
    }
}

void Device::ApplyStencil() {
    const DWORD* rs = renderStates_;
    const bool on = rs[D3DRS_STENCILENABLE] != 0 && depthStencil_;
    gl_.Enable(StateCache::kStencilTest, on);
    if (!on && !StateCache::ForceAll()) return;
    // Clockwise triangles (as seen on screen) take the STENCIL* states; with
    // two-sided stencil, counter-clockwise ones take the CCW_STENCIL* states.
    // ApplyRaster leaves GL's front face at the winding D3D does not cull, CW
    // when nothing is culled.
    const bool clockwiseIsFront = d3d9gl::TranslateCull(rs[D3DRS_CULLMODE]).frontFace == GL_CW ||
                                  rs[D3DRS_CULLMODE] == D3DCULL_NONE;
    const bool twoSided = rs[D3DRS_TWOSIDEDSTENCILMODE] != 0;
    const GLint ref = static_cast<GLint>(rs[D3DRS_STENCILREF] & 0xFF);
    const auto apply = [&](GLenum face, bool clockwise) {
        const bool ccw = twoSided && !clockwise;
        gl_.StencilFunc(face, d3d9gl::TranslateCompare(rs[ccw ? D3DRS_CCW_STENCILFUNC : D3DRS_STENCILFUNC]), ref,
                        rs[D3DRS_STENCILMASK]);
        gl_.StencilOp(face, d3d9gl::TranslateStencilOp(rs[ccw ? D3DRS_CCW_STENCILFAIL : D3DRS_STENCILFAIL]),
                      d3d9gl::TranslateStencilOp(rs[ccw ? D3DRS_CCW_STENCILZFAIL : D3DRS_STENCILZFAIL]),
                      d3d9gl::TranslateStencilOp(rs[ccw ? D3DRS_CCW_STENCILPASS : D3DRS_STENCILPASS]));
    };
    apply(GL_FRONT, clockwiseIsFront);
    apply(GL_BACK, !clockwiseIsFront);
    gl_.StencilMask(rs[D3DRS_STENCILWRITEMASK]);
}

void Device::ApplyColorMask() {
    const DWORD m = renderStates_[D3DRS_COLORWRITEENABLE];
    // Targets without alpha take alpha writes all the same: masking one channel of
    // an RGBA target makes the rasteriser read back every pixel it writes. What
    // they store there is never seen: sampling swizzles alpha to 1, blending reads
    // destination alpha as 1 (TranslateBlend), clears and read-backs write 1.
    gl_.ColorMask((m & D3DCOLORWRITEENABLE_RED) != 0, (m & D3DCOLORWRITEENABLE_GREEN) != 0,
                  (m & D3DCOLORWRITEENABLE_BLUE) != 0, (m & D3DCOLORWRITEENABLE_ALPHA) != 0);
    gl_.DepthMask(renderStates_[D3DRS_ZWRITEENABLE] != 0);
    gl_.StencilMask(renderStates_[D3DRS_STENCILWRITEMASK]);
}

GLuint Device::SamplerFor(DWORD stage) {
    const DWORD* p = samplerStates_[stage];
    SamplerKey key{{p[D3DSAMP_MINFILTER], p[D3DSAMP_MAGFILTER], p[D3DSAMP_MIPFILTER], p[D3DSAMP_ADDRESSU],
                    p[D3DSAMP_ADDRESSV], p[D3DSAMP_ADDRESSW], p[D3DSAMP_BORDERCOLOR], p[D3DSAMP_MAXANISOTROPY],
                    p[D3DSAMP_MIPMAPLODBIAS]}};
    auto it = samplers_.find(key);
    if (it != samplers_.end()) return it->second;
    GLuint s = 0;
    glCreateSamplers(1, &s);
    glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER,
                        d3d9gl::TranslateMinFilter(p[D3DSAMP_MINFILTER], p[D3DSAMP_MIPFILTER]));
    glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, d3d9gl::TranslateMagFilter(p[D3DSAMP_MAGFILTER]));
    glSamplerParameteri(s, GL_TEXTURE_WRAP_S, d3d9gl::TranslateAddress(p[D3DSAMP_ADDRESSU]));
    glSamplerParameteri(s, GL_TEXTURE_WRAP_T, d3d9gl::TranslateAddress(p[D3DSAMP_ADDRESSV]));
    glSamplerParameteri(s, GL_TEXTURE_WRAP_R, d3d9gl::TranslateAddress(p[D3DSAMP_ADDRESSW]));
    float border[4];
    d3d9gl::ColorToFloats(p[D3DSAMP_BORDERCOLOR], border);
    glSamplerParameterfv(s, GL_TEXTURE_BORDER_COLOR, border);
    glSamplerParameterf(s, GL_TEXTURE_LOD_BIAS, AsFloat(p[D3DSAMP_MIPMAPLODBIAS]));
    gl_.Count(8);
    const bool aniso = p[D3DSAMP_MINFILTER] == D3DTEXF_ANISOTROPIC || p[D3DSAMP_MAGFILTER] == D3DTEXF_ANISOTROPIC;
    if (anisotropic_ && aniso) {
        float a = static_cast<float>(p[D3DSAMP_MAXANISOTROPY]);
        a = a < 1 ? 1 : (a > maxAnisotropy_ ? maxAnisotropy_ : a);
        glSamplerParameterf(s, GL_TEXTURE_MAX_ANISOTROPY, a);
        gl_.Count();
    }
    GL_CHECK("sampler set-up");
    samplers_.emplace(key, s);
    return s;
}

void Device::ApplyTextures() {
    for (DWORD i = 0; i < D3D_MAX_SAMPLERS; ++i) {
        Texture* t = textures_[i];
        gl_.BindTexture(i, t ? t->name() : 0);
        // MAXMIPLEVEL names the largest level used: the texture's base level in GL
        // (a sampler's minimum LOD would not hold for magnification or unmipmapped
        // filters). A texture on two stages with different values takes the later.
        if (t) t->UseBaseLevel(samplerStates_[i][D3DSAMP_MAXMIPLEVEL]);
        if (t && (dirtySamplers_ & (1u << i))) {
            gl_.BindSampler(i, SamplerFor(i));
            dirtySamplers_ &= ~(1u << i);
        }
    }
}

Device::ProgramInfo Device::LookUp(GLuint program, bool ffp) {
    ProgramInfo info;
    info.pixelOffset = glGetUniformLocation(program, "dx9_PixelOffset");
    gl_.Count();
    if (!ffp && externalFixedVertices_) {
        // Fixed-function vertex processing in a program of the effect's (a pass with
        // a pixel shader and no vertex shader) asks for the viewport and the layout;
        // other programs pay no lookups for it.
        info.ffpViewport = glGetUniformLocation(program, "dx9_Viewport");
        info.positionT = glGetUniformLocation(program, "dx9_PositionT");
        gl_.Count(2);
    }
    if (ffp) {
        info.ffpViewport = glGetUniformLocation(program, "u_viewport");
        info.ffpAlphaRef = glGetUniformLocation(program, "u_alphaRef");
        info.ffpTFactor = glGetUniformLocation(program, "u_tfactor");
        gl_.Count(3);
    }
    return info;
}

GLuint Device::FfpProgram() {
    d3d9gl::FfpKey key;
    key.positionT = decl_->hasPositionT();
    key.diffuse = decl_->hasColor0();
    for (int s = 0; s < d3d9gl::FfpKey::kStages; ++s) {
        const DWORD* t = stageStates_[s];
        d3d9gl::FfpKey::Stage& k = key.stages[s];
        k.colorOp = t[D3DTSS_COLOROP];
        k.colorArg1 = t[D3DTSS_COLORARG1];
        k.colorArg2 = t[D3DTSS_COLORARG2];
        k.alphaOp = t[D3DTSS_ALPHAOP];
        k.alphaArg1 = t[D3DTSS_ALPHAARG1];
        k.alphaArg2 = t[D3DTSS_ALPHAARG2];
        const DWORD set = t[D3DTSS_TEXCOORDINDEX] & 7;
        k.texCoord = (decl_->texCoordMask() & (1u << set)) ? static_cast<int>(set) : -1;
        k.texture = textures_[s] != nullptr;
    }
    key.alphaFunc = renderStates_[D3DRS_ALPHATESTENABLE] ? renderStates_[D3DRS_ALPHAFUNC] : DWORD(D3DCMP_ALWAYS);
    const uint64_t packed = key.Pack();
    auto it = ffpPrograms_.find(packed);
    if (it != ffpPrograms_.end()) return it->second;
    std::string log;
    const GLuint program = d3d9gl::BuildFfpProgram(key, &log);
    gl_.Count(12);
    if (!program) std::fprintf(stderr, "d3d9: fixed-function program failed: %s\n", log.c_str());
    ffpPrograms_.emplace(packed, program);
    return program;
}

void Device::ApplyProgram() {
    const bool ffp = program_ == 0;
    const GLuint program = ffp ? FfpProgram() : program_;
    gl_.UseProgram(program);
    if (!program) return;
    ProgramInfo* found = nullptr;
    if (ffp) {
        auto it = ffpInfo_.find(program);
        if (it == ffpInfo_.end()) it = ffpInfo_.emplace(program, LookUp(program, true)).first;
        found = &it->second;
    } else {
        if (externalInfoFor_ != program) {
            externalInfo_ = LookUp(program, false);
            externalInfoFor_ = program;
        }
        found = &externalInfo_;
    }
    ProgramInfo& info = *found;
    const bool force = StateCache::ForceAll();
    const float vw = static_cast<float>(viewport_.Width), vh = static_cast<float>(viewport_.Height);
    if (info.pixelOffset >= 0) {
        // See kPixelShiftX/Y: right and down on screen; GL's clip y points up. zw:
        // rows count from the top of the render target, and the window's
        // framebuffer, drawn with the lower-left origin, counts them from the bottom.
        const float th = static_cast<float>(renderTarget_ ? renderTarget_->desc().Height : 0);
        const float o[4] = {2.0f * d3d9gl::kPixelShiftX / vw, -2.0f * d3d9gl::kPixelShiftY / vh,
                            windowOrigin_ ? -1.0f : 1.0f, windowOrigin_ ? th - 0.5f : -0.5f};
        if (force || std::memcmp(o, info.lastOffset, sizeof o) != 0) {
            glProgramUniform4fv(program, info.pixelOffset, 1, o);
            gl_.Count();
            std::memcpy(info.lastOffset, o, sizeof o);
        }
    }
    if (info.ffpViewport >= 0) {
        const float v[4] = {static_cast<float>(viewport_.X), static_cast<float>(viewport_.Y), 2.0f / vw, 2.0f / vh};
        if (force || std::memcmp(v, info.lastViewport, sizeof v) != 0) {
            glProgramUniform4fv(program, info.ffpViewport, 1, v);
            gl_.Count();
            std::memcpy(info.lastViewport, v, sizeof v);
        }
    }
    if (info.positionT >= 0) {
        const float t = decl_ && decl_->hasPositionT() ? 1.0f : 0.0f;
        if (force || info.lastPositionT != t) {
            glProgramUniform1f(program, info.positionT, t);
            gl_.Count();
            info.lastPositionT = t;
        }
    }
    if (info.ffpAlphaRef >= 0) {
        const float ref = static_cast<float>(renderStates_[D3DRS_ALPHAREF] & 0xFF) / 255.0f;
        if (force || info.lastAlphaRef != ref) {
            glProgramUniform1f(program, info.ffpAlphaRef, ref);
            gl_.Count();
            info.lastAlphaRef = ref;
        }
    }
    if (info.ffpTFactor >= 0) {
        const DWORD tf = renderStates_[D3DRS_TEXTUREFACTOR];
        if (force || info.lastTFactor != tf) {
            float c[4];
            d3d9gl::ColorToFloats(tf, c);
            glProgramUniform4fv(program, info.ffpTFactor, 1, c);
            gl_.Count();
            info.lastTFactor = tf;
        }
    }
}

void Device::ApplyVertexInput(GLuint upBuffer, GLintptr upOffset, UINT upStride) {
    // Runs of draws with the same input (mesh subsets, sprite batches) skip it all.
    if (!(dirty_ & kDirtyVertex) && appliedUpBuffer_ == upBuffer && appliedUpStride_ == upStride &&
        !StateCache::ForceAll())
        return;
    appliedUpBuffer_ = upBuffer;
    appliedUpStride_ = upStride;
    const DWORD mask = decl_->locationMask();
    for (GLuint loc = 0; loc < StateCache::kMaxAttribs; ++loc) gl_.EnableAttrib(loc, (mask >> loc) & 1);
    for (const VertexDeclaration::Attrib& a : decl_->attribs()) gl_.SetAttribFormat(a.location, a.format);
    const DWORD streams = decl_->streamMask();
    for (GLuint s = 0; s < StateCache::kMaxBindings; ++s) {
        if (!((streams >> s) & 1)) continue;
        if (s == 0 && upBuffer) {  // user-pointer draws read stream 0 from the ring
            gl_.BindVertexBuffer(0, upBuffer, upOffset, static_cast<GLsizei>(upStride));
        } else {
            const Stream& st = streams_[s];
            gl_.BindVertexBuffer(s, st.buffer ? st.buffer->name() : 0, st.offset, static_cast<GLsizei>(st.stride));
        }
    }
    dirty_ &= ~kDirtyVertex;
}

bool Device::UploadRing(Ring& ring, const void* data, GLsizeiptr bytes, GLsizeiptr align, GLintptr* offset) {
    if (bytes <= 0 || bytes > kMaxUserBytes || align <= 0) return false;
    GLsizeiptr head = (ring.head + align - 1) / align * align;
    if (!ring.buffer || bytes > ring.size) {
        // (Re)create, large enough for this draw; steady state never comes here.
        if (ring.buffer) {
            gl_.ForgetBuffer(ring.buffer);
            glDeleteBuffers(1, &ring.buffer);
            gl_.Count();
        }
        GLsizeiptr size = ring.size ? ring.size : kRingStart;
        while (size < bytes) size *= 2;
        d3d9gl::StorageCheck check;
        glCreateBuffers(1, &ring.buffer);
        glNamedBufferData(ring.buffer, size, nullptr, GL_STREAM_DRAW);
        gl_.Count(2);
        if (check.Finish() != GL_NO_ERROR) {
            glDeleteBuffers(1, &ring.buffer);
            gl_.Count();
            ring = Ring();
            return false;
        }
        ring.size = size;
        head = 0;
        // Deleting the old buffer took it off the vertex array, and GL may hand out
        // the same name again: the vertex input must be bound afresh.
        dirty_ |= kDirtyVertex;
    } else if (head + bytes > ring.size) {
        // Wrap: orphan the storage the GPU may still read. Writes always go to
        // ranges not written since, which drivers take without waiting.
        glInvalidateBufferData(ring.buffer);
        gl_.Count();
        head = 0;
    }
    glNamedBufferSubData(ring.buffer, head, bytes, data);
    gl_.Count();
    *offset = head;
    ring.head = head + bytes;
    return true;
}

// ---- draws -------------------------------------------------------------------------------

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) {
    const UINT n = d3d9gl::VertexCountOf(type, count);
    if (!n || FAILED(CheckDrawable()) || !StreamsCover(static_cast<INT>(start), n)) return D3DERR_INVALIDCALL;
    if (const HRESULT hr = PrepareDraw(); hr != D3D_OK) return SUCCEEDED(hr) ? D3D_OK : hr;
    ApplyVertexInput(0, 0, 0);
    const bool first = BeginFirstDraw();
    glDrawArrays(d3d9gl::TranslatePrimitive(type), static_cast<GLint>(start), static_cast<GLsizei>(n));
    if (first) EndFirstDraw();
    gl_.Count();
    GL_CHECK("DrawPrimitive");
    return D3D_OK;
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base, UINT minIndex, UINT numVertices,
                                     UINT startIndex, UINT count) {
    const UINT n = d3d9gl::VertexCountOf(type, count);
    if (!n || !indices_ || numVertices == 0 || FAILED(CheckDrawable())) return D3DERR_INVALIDCALL;
    // The same ranges the Direct3D runtime checks: indices inside the index buffer,
    // the vertex range the caller names inside every stream.
    if ((uint64_t(startIndex) + n) * indices_->indexSize() > indices_->size()) return D3DERR_INVALIDCALL;
    if (!StreamsCover(base + static_cast<INT>(minIndex), numVertices)) return D3DERR_INVALIDCALL;
    if (const HRESULT hr = PrepareDraw(); hr != D3D_OK) return SUCCEEDED(hr) ? D3D_OK : hr;
    ApplyVertexInput(0, 0, 0);
    gl_.BindElementBuffer(indices_->name());
    const UINT size = indices_->indexSize();
    const bool first = BeginFirstDraw();
    glDrawElementsBaseVertex(d3d9gl::TranslatePrimitive(type), static_cast<GLsizei>(n),
                             size == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                             reinterpret_cast<const void*>(static_cast<uintptr_t>(startIndex) * size), base);
    if (first) EndFirstDraw();
    gl_.Count();
    GL_CHECK("DrawIndexedPrimitive");
    return D3D_OK;
}

HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* data, UINT stride) {
    const UINT n = d3d9gl::VertexCountOf(type, count);
    if (!n || !data || stride == 0 || FAILED(CheckDrawable())) return D3DERR_INVALIDCALL;
    if (const HRESULT hr = PrepareDraw(); hr != D3D_OK) return SUCCEEDED(hr) ? D3D_OK : hr;
    // Offsets in the ring are whole vertices: the binding stays put and the draw
    // starts at the vertex that was written.
    GLintptr offset = 0;
    if (!UploadRing(vertexRing_, data, static_cast<GLsizeiptr>(n) * stride, stride, &offset))
        return D3DERR_OUTOFVIDEOMEMORY;
    ApplyVertexInput(vertexRing_.buffer, 0, stride);
    const bool first = BeginFirstDraw();
    glDrawArrays(d3d9gl::TranslatePrimitive(type), static_cast<GLint>(offset / stride), static_cast<GLsizei>(n));
    if (first) EndFirstDraw();
    gl_.Count();
    // As in D3D9, a user-pointer draw leaves stream 0 unset. (No need to mark the
    // vertex input dirty: a later buffer draw differs in appliedUpBuffer_.)
    Bind(streams_[0].buffer, static_cast<VertexBuffer*>(nullptr));
    streams_[0].offset = streams_[0].stride = 0;
    GL_CHECK("DrawPrimitiveUP");
    return D3D_OK;
}

HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices, UINT count,
                                       const void* indexData, D3DFORMAT indexFormat, const void* data, UINT stride) {
    const UINT n = d3d9gl::VertexCountOf(type, count);
    const UINT isize = d3d9gl::IndexSize(indexFormat);
    if (!n || !isize || !indexData || !data || stride == 0 || numVertices == 0 || FAILED(CheckDrawable()))
        return D3DERR_INVALIDCALL;
    if (const HRESULT hr = PrepareDraw(); hr != D3D_OK) return SUCCEEDED(hr) ? D3D_OK : hr;
    GLintptr vOffset = 0, iOffset = 0;
    const GLsizeiptr vbytes = (static_cast<GLsizeiptr>(minIndex) + numVertices) * stride;
    if (!UploadRing(vertexRing_, data, vbytes, stride, &vOffset) ||
        !UploadRing(indexRing_, indexData, static_cast<GLsizeiptr>(n) * isize, isize, &iOffset))
        return D3DERR_OUTOFVIDEOMEMORY;
    ApplyVertexInput(vertexRing_.buffer, 0, stride);
    gl_.BindElementBuffer(indexRing_.buffer);
    const bool first = BeginFirstDraw();
    glDrawElementsBaseVertex(d3d9gl::TranslatePrimitive(type), static_cast<GLsizei>(n),
                             isize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT, reinterpret_cast<const void*>(iOffset),
                             static_cast<GLint>(vOffset / stride));
    if (first) EndFirstDraw();
    gl_.Count();
    Bind(streams_[0].buffer, static_cast<VertexBuffer*>(nullptr));
    streams_[0].offset = streams_[0].stride = 0;
    Bind(indices_, static_cast<IndexBuffer*>(nullptr));
    GL_CHECK("DrawIndexedPrimitiveUP");
    return D3D_OK;
}

}  // namespace d3d9impl
