// The device: creation, reset, presentation, resources, states and clears.
// Drawing (lazy state application, vertex input, programs) is in device_draw.cpp.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d9/device_impl.h"
#include "platform/d3d9/fault_injection.h"
#include "platform/d3d9/gl_bridge.h"
#include "platform/d3d9/gl_check.h"
#include "platform/d3d9/gl_errors.h"
#include "platform/win/window_host.h"

namespace d3d9impl {

namespace {

// The device whose context is current on this (the only drawing) thread.
Device* g_current = nullptr;


// A null pointer and an object of another class both come back as null. Callers that accept null
// as a legal argument therefore have to test the original pointer too, as SetTexture and
// SetDepthStencilSurface do.
template <class T>
T* As(IUnknown* p) {
    return p ? dynamic_cast<T*>(p) : nullptr;
}

// Faults staged through SOFTSHADOW_DEVICE_FAULTS (fault_injection.h): KIND@N, N the
// process's Present count at which the device reports KIND.
struct PlannedFault {
    unsigned long present;
    bool contextReset;
};

// Splits the variable at commas and turns each well-formed item into one entry. For example,
// "lost@3,reset@10" gives {3, false} and {10, true}. A malformed item is reported on stderr and
// skipped, and the rest of the list still counts.
std::vector<PlannedFault> ReadPlannedFaults() {
    std::vector<PlannedFault> faults;
    const char* env = std::getenv("SOFTSHADOW_DEVICE_FAULTS");
    if (!env) return faults;
    std::string list(env);
    size_t start = 0;
    // The test is <= so that an empty last item is still visited; it is then skipped without a
    // message. After the final item start becomes size + 1, which ends the loop.
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        const std::string item = list.substr(start, end - start);
        const size_t at = item.find('@');
        const std::string kind = item.substr(0, at);
        char* stop = nullptr;
        // Without an '@' the number is 0 and stop stays null, so the item fails the test below.
        // With one, stop marks where the digits ended, and "lost@3x" is turned down because *stop
        // is 'x'. N must be above 0, since counting starts at 1.
        const unsigned long n = at == std::string::npos ? 0 : std::strtoul(item.c_str() + at + 1, &stop, 10);
        if ((kind == "lost" || kind == "reset") && n > 0 && stop && *stop == '\0')
            faults.push_back({n, kind == "reset"});
        else if (!item.empty())
            std::fprintf(stderr, "d3d9: SOFTSHADOW_DEVICE_FAULTS: ignoring \"%s\" (want lost@N or reset@N)\n",
                         item.c_str());
        start = end + 1;
    }
    return faults;
}

// Shared by the devices of the process, so N in a planned fault counts their Present calls
// together and not per device.
unsigned long g_presents = 0;  // Present calls in this process

// The fault planned for the Present just counted, if any.
bool PlannedFaultNow(bool* contextReset) {
    // The environment is read once, at the first check; changing the variable later has no effect.
    // If two entries name the same Present, the earlier one in the list wins.
    static const std::vector<PlannedFault> planned = ReadPlannedFaults();
    for (const PlannedFault& f : planned)
        if (f.present == g_presents) {
            *contextReset = f.contextReset;
            return true;
        }
    return false;
}

}  // namespace

// Drops only the record, not the GL context itself. The next MakeCurrent then takes the long way:
// it switches contexts for real and, for a window's context, distrusts the cached GL state.
void ForgetCurrentDevice() { g_current = nullptr; }
Device* CurrentDevice() { return g_current; }

// The reference taken on the Direct3D object is given back on both paths of the destructor. GL
// work waits for Init, which can report failure where a constructor could not.
Device::Device(Direct3D* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags)
    : d3d_(d3d), adapter_(adapter), type_(type), focus_(focus), flags_(flags) {
    d3d_->AddRef();
}

// Must succeed before GL calls are made for this device. The usual case costs one comparison.
// Otherwise our own EGL context or the window's is made current, and g_current changes only when
// that worked, so a failed switch is tried again next time.
bool Device::MakeCurrent() {
    if (g_current == this) return true;
    if (!egl_ && !window_) return false;
    const bool ok = egl_ ? egl_->MakeCurrent() : window_->MakeGLCurrent();
    if (!ok) return false;
    // Our EGL context is ours alone; the window's context may have been drawn in by
    // its owner or by another device since we last used it.
    if (!egl_ && glReady_) InvalidateState();
    g_current = this;
    return true;
}

// Gets a context, checks its version, sets the state that stays fixed, then builds the back buffer
// and the default Direct3D state. It may stop half-way with false and a message in error; the
// destructor uses glReady_ to tell how much there is to undo.
bool Device::Init(D3DPRESENT_PARAMETERS* pp, std::string* error) {
    window_ = pp->hDeviceWindow ? pp->hDeviceWindow : focus_;
    // HAL draws in the window's own context; REF and windowless devices in ours.
    if (type_ == D3DDEVTYPE_HAL && window_ && window_->MakeGLCurrent()) {
        g_current = this;
    } else {
        // Also reached by a HAL device whose window could not make its GL context current, so a
        // non-null egl_ does not imply REF. Code that needs to know where drawing goes tests egl_,
        // not type_.
        egl_ = d3d9gl::EglContext::Create(type_ == D3DDEVTYPE_REF, error);
        if (!egl_) return false;
        g_current = this;
    }
    // Version 4.5 is where the direct state access calls used here, such as glCreateFramebuffers,
    // and glClipControl became part of core OpenGL.
    if (!epoxy_is_desktop_gl() || epoxy_gl_version() < 45) {
        *error = "OpenGL 4.5 is not available";
        return false;
    }
    // From here on the destructor does the full GL clean-up, even if a later step of Init fails.
    // Setting this before the version check would have it call functions the context may lack.
    glReady_ = true;
    // The context may be the window's and already drawn in, so the cache must not assume GL's
    // initial values. The settings below would otherwise risk being skipped as already in place.
    gl_.Invalidate();
    if (const GLubyte* r = glGetString(GL_RENDERER)) renderer_ = reinterpret_cast<const char*>(r);
    d3d_->NoteRenderer(type_, renderer_);
    anisotropic_ = epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic") ||
                   epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic");
    if (anisotropic_) glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &maxAnisotropy_);
    debugGroups_ = epoxy_gl_version() >= 43 || epoxy_has_gl_extension("GL_KHR_debug");
    // Render targets keep the Direct3D orientation: row 0 is the top.
    gl_.ClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    gl_.PixelStore(GL_PACK_ALIGNMENT, 1);
    gl_.PixelStore(GL_UNPACK_ALIGNMENT, 1);
    // Zero means that rows follow one another at the width of the image being uploaded. Together
    // with alignments of 1 there is no padding between rows.
    gl_.PixelStore(GL_UNPACK_ROW_LENGTH, 0);
    glCreateVertexArrays(1, &vao_);
    gl_.Count();
    gl_.BindVertexArray(vao_);
    d3d9gl::WatchGLErrors();
    // Starts as "no notification", so a query that writes nothing leaves robust_ false. Only under
    // the lose-context strategy does GL report resets, and NoticeLoss skips its status query
    // without it.
    GLint strategy = GL_NO_RESET_NOTIFICATION;
    glGetIntegerv(GL_RESET_NOTIFICATION_STRATEGY, &strategy);
    robust_ = strategy == GL_LOSE_CONTEXT_ON_RESET;
    gl_.Count(4);
    GL_CHECK("device context set-up");

    // CreateBackBuffer works on pp_ and replaces zero sizes, an unknown format and a zero count
    // with real values. The result is copied back so that the caller sees what was chosen.
    pp_ = *pp;
    if (!CreateBackBuffer(error)) return false;
    *pp = pp_;
    // Has to follow CreateBackBuffer: it binds the new surfaces and takes the viewport and scissor
    // rectangle from the size settled there.
    SetDefaultState();
    return true;
}

Device::~Device() {
    if (!glReady_ || !MakeCurrent()) {
        // Nothing of GL was made (failed creation): only the bookkeeping goes.
        if (g_current == this) g_current = nullptr;
        egl_.reset();
        d3d_->Release();
        return;
    }
    // Bindings go first, then the device's own hold on the back buffer, then the GL objects it
    // made itself. The context has to stay current until the deletions are issued, which is why
    // egl_ is reset near the end.
    UnbindAll();
    ReleaseBackBuffer();
    // Declarations made by SetFVF belong to the device, not to the application, and are given up
    // with Disown where application objects use Release.
    for (auto& d : fvfDecls_) d.second->Disown();
    fvfDecls_.clear();
    // Records of incomplete combinations hold the name 0, which glDeleteFramebuffers ignores.
    for (const Framebuffer& f : framebuffers_) glDeleteFramebuffers(1, &f.fbo);
    for (auto& s : samplers_) glDeleteSamplers(1, &s.second);
    for (auto& p : ffpPrograms_) glDeleteProgram(p.second);
    if (vertexRing_.buffer) glDeleteBuffers(1, &vertexRing_.buffer);
    if (indexRing_.buffer) glDeleteBuffers(1, &indexRing_.buffer);
    glDeleteVertexArrays(1, &vao_);
    gl_.BindDrawFramebuffer(0);
    gl_.BindReadFramebuffer(0);
    gl_.UseProgram(0);
    if (!egl_) {
        // The window's context outlives us: leave it in GL's default orientation.
        gl_.ClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
        gl_.PixelStore(GL_UNPACK_ROW_LENGTH, 0);
        gl_.BindVertexArray(0);
    }
    glFlush();
    if (g_current == this) g_current = nullptr;
    egl_.reset();
    if (!resources_.empty())
        std::fprintf(stderr, "d3d9: device destroyed with %zu objects still alive\n", resources_.size());
    d3d_->Release();
}

ULONG Device::Release() {
    // Keeps the unsigned count from wrapping below zero. It also covers a Release that arrives
    // while the destructor runs: the count is 0 by then, so there is no second delete.
    if (refs_ == 0) return 0;
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

// The last entry moves into the gap, so removal shifts nothing, but the order of resources_ is not
// kept. An object that is not listed is ignored.
void Device::Unregister(Bindable* r) {
    auto it = std::find(resources_.begin(), resources_.end(), r);
    if (it != resources_.end()) {
        *it = resources_.back();
        resources_.pop_back();
    }
}

// ---- back buffer, default state, reset ---------------------------------------------

bool Device::CreateBackBuffer(std::string* error) {
    // Width and height are filled in separately: with a width of 0, a height of 600 and a client
    // area of 800x500 the back buffer becomes 800x600. Without a window the fallback is 640x480,
    // and an empty client area gives 1, never 0.
    if (pp_.BackBufferWidth == 0 || pp_.BackBufferHeight == 0) {
        int w = 640, h = 480;
        if (window_) window_->GetClientSize(&w, &h);
        if (pp_.BackBufferWidth == 0) pp_.BackBufferWidth = w > 0 ? w : 1;
        if (pp_.BackBufferHeight == 0) pp_.BackBufferHeight = h > 0 ? h : 1;
    }
    if (pp_.BackBufferFormat == D3DFMT_UNKNOWN) pp_.BackBufferFormat = D3DFMT_X8R8G8B8;
    if (pp_.BackBufferCount == 0) pp_.BackBufferCount = 1;
    if (pp_.BackBufferFormat != D3DFMT_X8R8G8B8 && pp_.BackBufferFormat != D3DFMT_A8R8G8B8) {
        *error = "unsupported back-buffer format";
        return false;
    }
    // The same description serves both surfaces. Further down only format and usage change for the
    // depth-stencil surface, so it has the size of the back buffer.
    D3DSURFACE_DESC d{};
    d.Format = pp_.BackBufferFormat;
    d.Type = D3DRTYPE_SURFACE;
    d.Usage = D3DUSAGE_RENDERTARGET;
    d.Pool = D3DPOOL_DEFAULT;
    d.Width = pp_.BackBufferWidth;
    d.Height = pp_.BackBufferHeight;
    MakeCurrent();
    // Decided after the zero sizes and the unknown format were replaced, because the answer
    // depends on comparing them with the window. The surfaces are told of it before Create runs.
    windowBacked_ = WindowCanHoldBackBuffer();
    backBuffer_ = new Surface(this, Surface::kRenderTarget, d, true);
    if (windowBacked_) backBuffer_->PlaceInWindow();
    // On failure backBuffer_ stays set, and autoDepth_ may be too. Reset then calls
    // ReleaseBackBuffer itself; after a failed Init the destructor does it.
    if (FAILED(backBuffer_->Create(error))) return false;
    if (pp_.EnableAutoDepthStencil) {
        d.Format = pp_.AutoDepthStencilFormat;
        d.Usage = D3DUSAGE_DEPTHSTENCIL;
        autoDepth_ = new Surface(this, Surface::kDepthStencil, d, true);
        if (windowBacked_) autoDepth_->PlaceInWindow();
        if (const HRESULT hr = autoDepth_->Create(error); FAILED(hr)) {
            if (hr == D3DERR_NOTAVAILABLE) *error = "unsupported depth-stencil format";
            return false;
        }
        // Records the value the clear below writes. Clear can then include stencil in a depth-only
        // clear of this surface from the first frame on.
        autoDepth_->SetKnownStencil(0);
    }
    // A new back buffer starts black, opaque; its depth cleared.
    if (!BindDrawTarget(backBuffer_, autoDepth_)) {
        *error = "the back buffer and its depth buffer make no complete framebuffer";
        return false;
    }
    // glClear obeys the scissor test and the write masks, so these are opened first; leftovers
    // from earlier drawing would leave parts of the new buffers undefined.
    gl_.Enable(d3d9gl::StateCache::kScissorTest, false);
    gl_.ColorMask(true, true, true, true);
    gl_.DepthMask(true);
    gl_.StencilMask(0xFF);
    const float black[4] = {0, 0, 0, 1};
    gl_.ClearColor(black);
    gl_.ClearDepth(1);
    gl_.ClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | (autoDepth_ ? GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT : 0));
    gl_.Count();
    // The clear changed GL state without regard to the Direct3D states, so the lot is marked for
    // applying again.
    dirty_ |= kDirtyAll;
    return true;
}

// Callers run UnbindAll first, so that the surfaces are no longer bound as targets. Either pointer
// may be null after a CreateBackBuffer that stopped half-way, and nulling both makes a repeated
// call harmless.
void Device::ReleaseBackBuffer() {
    if (backBuffer_) backBuffer_->Disown();
    if (autoDepth_) autoDepth_->Disown();
    backBuffer_ = autoDepth_ = nullptr;
    windowBacked_ = false;
}

namespace {
// Bits of one buffer of the window's framebuffer (0 when it has none).
GLint DefaultFramebufferBits(GLenum attachment, GLenum size) {
    // The type is asked for first because GL raises an error when the size of an absent attachment
    // is queried. The preset values make a failed query count as no buffer.
    GLint type = GL_NONE, bits = 0;
    glGetNamedFramebufferAttachmentParameteriv(0, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    if (type == GL_NONE) return 0;
    glGetNamedFramebufferAttachmentParameteriv(0, attachment, size, &bits);
    return bits;
}
}  // namespace

// Says whether drawing can go straight to the window's framebuffer, which saves Present a copy.
// Size, colour bits and depth format must match exactly: an 800x600 back buffer in a 1024x768
// window gets storage of its own. Needs pp_ with its zero sizes already filled in.
bool Device::WindowCanHoldBackBuffer() const {
    if (egl_ || !window_ || pp_.MultiSampleType != D3DMULTISAMPLE_NONE) return false;
    int w = 0, h = 0;
    window_->GetClientSize(&w, &h);
    if (UINT(w) != pp_.BackBufferWidth || UINT(h) != pp_.BackBufferHeight) return false;
    const GLint red = DefaultFramebufferBits(GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE);
    const GLint alpha = DefaultFramebufferBits(GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE);
    // Missing alpha bits matter only when the application asked for A8R8G8B8; an X8R8G8B8 back
    // buffer accepts a window with or without them.
    if (red != 8 || (pp_.BackBufferFormat == D3DFMT_A8R8G8B8 && alpha != 8)) return false;
    if (pp_.EnableAutoDepthStencil) {
        const D3DFORMAT f = pp_.AutoDepthStencilFormat;
        if (f != D3DFMT_D24S8 && f != D3DFMT_D24X8) return false;
        if (DefaultFramebufferBits(GL_DEPTH, GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE) != 24 ||
            DefaultFramebufferBits(GL_STENCIL, GL_FRAMEBUFFER_ATTACHMENT_STENCIL_SIZE) != 8)
            return false;
    }
    return true;
}

// Gives the back buffer and its depth buffer storage of their own and carries the current contents
// over, so a frame half drawn in the window goes on where it was. BindDrawTarget and Present call
// it once the window can no longer stand in.
void Device::MoveBackBufferOutOfWindow() {
    if (!windowBacked_) return;
    // Cleared before the work starts, so a failure below is reported once and not repeated at each
    // bind.
    windowBacked_ = false;
    std::string error;
    if (!backBuffer_->MoveOutOfWindow(&error) || (autoDepth_ && !autoDepth_->MoveOutOfWindow(&error))) {
        std::fprintf(stderr, "d3d9: back buffer storage: %s\n", error.c_str());
        return;
    }
    // The window's rows run from the bottom: copy upside down.
    const GLint w = static_cast<GLint>(pp_.BackBufferWidth), h = static_cast<GLint>(pp_.BackBufferHeight);
    const GLuint fbo = FramebufferFor(backBuffer_, autoDepth_);
    // Rows run the other way in the new storage, so viewport and scissor have to be worked out
    // again along with the framebuffer binding.
    dirty_ |= kDirtyFramebuffer | kDirtyViewport | kDirtyScissor;
    if (!fbo) return;
    gl_.BindReadFramebuffer(0);
    gl_.BindDrawFramebuffer(fbo);
    // Blits are cut to the scissor rectangle of the draw framebuffer, so a leftover one would lose
    // part of the picture.
    gl_.Enable(d3d9gl::StateCache::kScissorTest, false);
    // The destination's y coordinates are swapped: with h = 600, source row 0 lands in row 599 and
    // source row 599 in row 0.
    glBlitFramebuffer(0, 0, w, h, 0, h, w, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    if (autoDepth_) glBlitFramebuffer(0, 0, w, h, 0, h, w, 0, GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT, GL_NEAREST);
    gl_.Count(2);
    GL_CHECK("back buffer out of the window");
}

// Fills a depth-stencil surface the application just created with depth 1 and stencil 0. It is
// attached without a colour buffer for that. The known stencil value recorded afterwards allows
// Clear to take its faster path.
void Device::ClearNewDepthStencil(Surface* s) {
    const GLuint fbo = FramebufferFor(nullptr, s);
    if (!fbo) return;
    gl_.BindDrawFramebuffer(fbo);
    gl_.Enable(d3d9gl::StateCache::kScissorTest, false);
    gl_.DepthMask(true);
    gl_.StencilMask(0xFF);
    gl_.ClearDepth(1);
    gl_.ClearStencil(0);
    glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    gl_.Count();
    s->SetKnownStencil(0);
    dirty_ |= kDirtyFramebuffer | kDirtyScissor | kDirtyColorMask;
}

void Device::SetDefaultState() {
    // States without a row in the table stay 0, which is also what the getters then report for
    // them.
    std::fill(std::begin(renderStates_), std::end(renderStates_), 0u);
    for (auto& stage : stageStates_) std::fill(std::begin(stage), std::end(stage), 0u);
    for (auto& sampler : samplerStates_) std::fill(std::begin(sampler), std::end(sampler), 0u);
    size_t count = 0;
    const d3d9state::StateRow* rows = d3d9state::Rows(count);
    for (size_t i = 0; i < count; ++i) {
        const d3d9state::StateRow& r = rows[i];
        if (r.space == d3d9state::Space::kRender) renderStates_[r.code] = r.defaultValue;
        if (r.space == d3d9state::Space::kStage)
            for (DWORD s = 0; s < D3D_MAX_TEXTURE_STAGES; ++s) stageStates_[s][r.code] = d3d9state::StageDefault(r, s);
        if (r.space == d3d9state::Space::kSampler)
            for (DWORD s = 0; s < D3D_MAX_SAMPLERS; ++s) samplerStates_[s][r.code] = r.defaultValue;
    }
    // Depth testing starts on only where there is a depth buffer to test against.
    renderStates_[D3DRS_ZENABLE] = pp_.EnableAutoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;
    Bind(renderTarget_, backBuffer_);
    Bind(depthStencil_, autoDepth_);
    viewport_ = {0, 0, pp_.BackBufferWidth, pp_.BackBufferHeight, 0.0f, 1.0f};
    scissor_ = {0, 0, static_cast<LONG>(pp_.BackBufferWidth), static_cast<LONG>(pp_.BackBufferHeight)};
    program_ = 0;
    fvf_ = 0;
    dirty_ = kDirtyAll;
    // One bit per sampler, sixteen in total, in the layout SetSamplerState uses.
    dirtySamplers_ = 0xFFFF;
}


void Device::UnbindAll() {
    for (Texture*& t : textures_) Bind(t, static_cast<Texture*>(nullptr));
    for (Stream& s : streams_) Bind(s.buffer, static_cast<VertexBuffer*>(nullptr));
    Bind(indices_, static_cast<IndexBuffer*>(nullptr));
    Bind(decl_, static_cast<VertexDeclaration*>(nullptr));
    Bind(renderTarget_, static_cast<Surface*>(nullptr));
    Bind(depthStencil_, static_cast<Surface*>(nullptr));
}

// Checks first, then lets go, then rebuilds. Up to UnbindAll a refusal leaves the device as it
// was. After that the old buffers are gone, and a failure leaves the device without a back buffer
// until a later Reset succeeds.
HRESULT Device::Reset(D3DPRESENT_PARAMETERS* pp) {
    if (!pp) return D3DERR_INVALIDCALL;
    // Still lost: try again when TestCooperativeLevel says the device can be reset.
    if (loss_ == kLost) return D3DERR_DEVICELOST;
    // The GL context and every object in it are gone: managed resources, effects
    // and all need making again, so the device must be made again.
    if (contextReset_) return D3DERR_DRIVERINTERNALERROR;
    // Refuse what cannot work before anything is let go.
    const D3DFORMAT bb = pp->BackBufferFormat;
    // The same format rule as in CreateBackBuffer, tested early so that a bad request is turned
    // down while the old back buffer still exists.
    if (bb != D3DFMT_UNKNOWN && bb != D3DFMT_X8R8G8B8 && bb != D3DFMT_A8R8G8B8) return D3DERR_INVALIDCALL;
    if (pp->EnableAutoDepthStencil && !d3d9gl::IsDepthFormat(pp->AutoDepthStencilFormat)) return D3DERR_INVALIDCALL;
    // One surviving object that blocks a reset is enough to refuse it; the application has to
    // release such objects before it calls.
    for (const Bindable* r : resources_)
        if (r->BlocksReset()) return D3DERR_INVALIDCALL;
    if (!MakeCurrent()) return D3DERR_DEVICELOST;
    UnbindAll();
    ReleaseBackBuffer();
    inScene_ = false;
    pp_ = *pp;
    // A device drawing in a window's context stays with that window; off-screen
    // devices may present to another one.
    if (egl_ && pp->hDeviceWindow) window_ = pp->hDeviceWindow;
    std::string error;
    if (!CreateBackBuffer(&error)) {
        std::fprintf(stderr, "d3d9: Reset failed: %s\n", error.c_str());
        // Clears away whatever CreateBackBuffer managed to make. loss_ keeps its value, so a lost
        // device still reports that it needs a reset.
        ReleaseBackBuffer();
        return D3DERR_INVALIDCALL;
    }
    *pp = pp_;
    SetDefaultState();
    // Set last, so that drawing resumes only after the buffers and states are back in place.
    loss_ = kNotLost;
    return D3D_OK;
}

// ---- device loss ------------------------------------------------------------------------

void Device::NoticeLoss(bool atPresent) {
    // Looks for a loss in a fixed order: a fault staged on this device, then one planned in the
    // environment, then a real reset reported by GL. A device that is already lost is not examined
    // again, so a planned fault whose Present falls in that time is passed over.
    if (loss_ != kNotLost) return;
    // Staged losses strike at Present alone; TestCooperativeLevel passes false and can discover
    // just the real ones. The staged value is cleared as it is used, so it fires once.
    bool staged = atPresent && stagedFault_ != kStagedNone;
    bool contextReset = staged && stagedFault_ == kStagedReset;
    if (staged) stagedFault_ = kStagedNone;
    if (!staged && atPresent) staged = PlannedFaultNow(&contextReset);
    if (!staged && robust_) {
        // Any status but GL_NO_ERROR: the context was reset (by us, or by another
        // program's fault), and with it every object in it.
        if (glGetGraphicsResetStatus() != GL_NO_ERROR) {
            staged = contextReset = true;
            // Set for a real reset only. A staged one leaves GL working, so TestCooperativeLevel
            // has nothing to wait for there.
            resetPending_ = true;
        }
        gl_.Count();
    }
    if (!staged) return;
    std::fprintf(stderr, "d3d9: device lost (%s)\n", contextReset ? "GL context reset" : "staged loss");
    loss_ = kLost;
    // The old value is kept in the sum, so a later plain loss cannot hide that the context's
    // objects are gone. Reset refuses for as long as this is set.
    contextReset_ = contextReset_ || contextReset;
}

// Walks the device through its loss: kNotLost, kLost, kNotReset, and by a successful Reset back to
// kNotLost. After a staged loss the first call returns D3DERR_DEVICELOST and the second
// D3DERR_DEVICENOTRESET. A pending GL reset adds more D3DERR_DEVICELOST answers before that.
HRESULT Device::TestCooperativeLevel() {
    if (loss_ == kNotLost && glReady_ && MakeCurrent()) NoticeLoss(false);
    switch (loss_) {
    case kNotLost: return D3D_OK;
    case kLost:
        if (resetPending_) {
            // GL reports the reset until it is over.
            resetPending_ = MakeCurrent() && glGetGraphicsResetStatus() != GL_NO_ERROR;
            gl_.Count();
            return D3DERR_DEVICELOST;
        }
        loss_ = kNotReset;  // reported lost once; it may be reset from now on
        return D3DERR_DEVICELOST;
    default: return D3DERR_DEVICENOTRESET;
    }
}

HRESULT Device::GetDirect3D(IDirect3D9** ppD3D9) {
    if (!ppD3D9) return D3DERR_INVALIDCALL;
    // As usual in COM, the pointer handed out carries its own reference, which the caller has to
    // release. The other getters that return objects do the same.
    d3d_->AddRef();
    *ppD3D9 = d3d_;
    return D3D_OK;
}

HRESULT Device::GetDeviceCaps(D3DCAPS9* pCaps) {
    if (!pCaps) return D3DERR_INVALIDCALL;
    FillCaps(adapter_, type_, pCaps);
    return D3D_OK;
}

HRESULT Device::GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) {
    // A device has a single swap chain, number 0.
    if (iSwapChain != 0) return D3DERR_INVALIDCALL;
    return d3d_->GetAdapterDisplayMode(adapter_, pMode);
}

HRESULT Device::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* p) {
    if (!p) return D3DERR_INVALIDCALL;
    *p = {adapter_, type_, focus_, flags_};
    return D3D_OK;
}

// Shows the back buffer in one of four ways: by swapping when it already lies in the window, by a
// blit within the window's context, by reading the pixels back and handing them to the window, or
// with just a flush when there is no window. The rectangles and the dirty region are not used.
HRESULT Device::Present(const RECT*, const RECT*, HWND hDestWindowOverride, const void*) {
    if (!backBuffer_ || !MakeCurrent()) return D3DERR_INVALIDCALL;
    // Counted before NoticeLoss looks, so lost@1 strikes the very first Present. Calls made while
    // the device is lost count as well.
    ++g_presents;
    NoticeLoss(true);
    if (loss_ != kNotLost) return D3DERR_DEVICELOST;  // nothing is shown while lost
    HWND target = hDestWindowOverride ? hDestWindowOverride : window_;
    const GLint w = static_cast<GLint>(pp_.BackBufferWidth), h = static_cast<GLint>(pp_.BackBufferHeight);
    if (windowBacked_) {
        // For another target window both stay 0 and cannot equal the back buffer's size, which is
        // at least 1x1, so the copying path is taken.
        int cw = 0, ch = 0;
        if (target == window_) window_->GetClientSize(&cw, &ch);
        if (cw == w && ch == h) {
            // The frame is in the window's framebuffer already.
            window_->SwapGL(pp_.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : 1);
            return D3D_OK;
        }
        // Resized under us (until the next Reset) or shown elsewhere: copy, scaled.
        MoveBackBufferOutOfWindow();
    }
    // Only colour is shown, so a framebuffer without depth is enough. This also works when the
    // application has bound other targets in the meantime.
    const GLuint fbo = FramebufferFor(backBuffer_, nullptr);
    if (!fbo) return D3DERR_INVALIDCALL;
    gl_.BindReadFramebuffer(fbo);
    if (!egl_) {
        // The window's default framebuffer has its origin at the bottom: flip here.
        int cw = w, ch = h;
        target->GetClientSize(&cw, &ch);
        gl_.BindDrawFramebuffer(0);
        gl_.Enable(d3d9gl::StateCache::kScissorTest, false);
        // Flips by swapping the destination's y coordinates and scales to the client area. A
        // 640x480 frame in a 1280x960 window is doubled with linear filtering; equal sizes copy
        // pixels exactly.
        glBlitFramebuffer(0, 0, w, h, 0, ch, cw, 0, GL_COLOR_BUFFER_BIT,
                          (cw == w && ch == h) ? GL_NEAREST : GL_LINEAR);
        gl_.Count();
        dirty_ |= kDirtyFramebuffer | kDirtyScissor;
        GL_CHECK("present blit");
        target->SwapGL(pp_.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : 1);
        return D3D_OK;
    }
    // With no window to show it in, the frame stays in the back buffer, and GL is just told to get
    // on with the work.
    if (!target) {
        glFlush();
        gl_.Count();
        return D3D_OK;
    }
    // Our render targets already hold the top row first.
    presentPixels_.resize(static_cast<size_t>(w) * h * 4);
    // Reads four bytes per pixel without row padding, so the buffer holds exactly w * h * 4 bytes:
    // 1,228,800 for 640x480.
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, presentPixels_.data());
    gl_.Count();
    GL_CHECK("present readback");
    target->PresentPixels(presentPixels_.data(), w, h);
    g_current = nullptr;  // the window may have made its own context current
    return D3D_OK;
}

HRESULT Device::GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, DWORD, IDirect3DSurface9** pp) {
    if (!pp || iSwapChain != 0 || iBackBuffer != 0 || !backBuffer_) return D3DERR_INVALIDCALL;
    backBuffer_->AddRef();
    *pp = backBuffer_;
    return D3D_OK;
}

// ---- resource creation -------------------------------------------------------------

HRESULT Device::CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                              IDirect3DTexture9** ppTexture, HANDLE*) {
    if (!ppTexture) return D3DERR_INVALIDCALL;
    *ppTexture = nullptr;
    // Textures that serve as render targets are accepted in the default pool only. Depth-stencil
    // textures are answered as not available, which tells the application to look for another way
    // instead of reporting a bad call.
    if ((Usage & D3DUSAGE_RENDERTARGET) && Pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
    if (Usage & D3DUSAGE_DEPTHSTENCIL) return D3DERR_NOTAVAILABLE;
    if (!MakeCurrent()) return D3DERR_DEVICELOST;
    Texture* t = new Texture(this, Width, Height, Levels, Usage, Format, Pool);
    std::string error;
    if (const HRESULT hr = t->Create(&error); FAILED(hr)) {
        t->Release();  // takes its GL names with it
        // If the format itself can be translated, the refusal must come from another argument or
        // from the combination, so it is reported as an invalid call. An unknown format keeps
        // D3DERR_NOTAVAILABLE.
        if (hr == D3DERR_NOTAVAILABLE && d3d9gl::TranslateFormat(Format).internalFormat) return D3DERR_INVALIDCALL;
        return hr;
    }
    *ppTexture = t;
    return D3D_OK;
}

HRESULT Device::CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool, IDirect3DVertexBuffer9** pp,
                                   HANDLE*) {
    if (!pp) return D3DERR_INVALIDCALL;
    *pp = nullptr;
    VertexBuffer* b = new VertexBuffer(this, Length, Usage, FVF, Pool);
    // Construction and storage are separate steps, so failure comes back as a code. Release then
    // disposes of the object, and the caller's pointer stays null. The other creation methods
    // follow the same pattern.
    if (const HRESULT hr = b->Create(); FAILED(hr)) {
        b->Release();
        return hr;
    }
    *pp = b;
    return D3D_OK;
}

HRESULT Device::CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                  IDirect3DIndexBuffer9** pp, HANDLE*) {
    if (!pp) return D3DERR_INVALIDCALL;
    *pp = nullptr;
    // A size of 0 marks a format that is no index format; it is refused before an object is made.
    if (!d3d9gl::IndexSize(Format)) return D3DERR_INVALIDCALL;
    IndexBuffer* b = new IndexBuffer(this, Length, Usage, Format, Pool);
    if (const HRESULT hr = b->Create(); FAILED(hr)) {
        b->Release();
        return hr;
    }
    *pp = b;
    return D3D_OK;
}

namespace {
D3DSURFACE_DESC SurfaceDesc(UINT w, UINT h, D3DFORMAT f, DWORD usage, D3DPOOL pool) {
    // Fields not set below start at zero, which for the multisample type means none.
    D3DSURFACE_DESC d{};
    d.Format = f;
    d.Type = D3DRTYPE_SURFACE;
    d.Usage = usage;
    d.Pool = pool;
    d.Width = w;
    d.Height = h;
    return d;
}
}  // namespace

HRESULT Device::CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE, DWORD, BOOL,
                                   IDirect3DSurface9** pp, HANDLE*) {
    if (!pp) return D3DERR_INVALIDCALL;
    *pp = nullptr;
    Surface* s = new Surface(this, Surface::kRenderTarget,
                             SurfaceDesc(Width, Height, Format, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT), false);
    std::string error;
    if (const HRESULT hr = s->Create(&error); FAILED(hr)) {
        s->Release();
        return hr;
    }
    *pp = s;
    return D3D_OK;
}

HRESULT Device::CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE, DWORD,
                                          BOOL, IDirect3DSurface9** pp, HANDLE*) {
    if (!pp) return D3DERR_INVALIDCALL;
    *pp = nullptr;
    Surface* s = new Surface(this, Surface::kDepthStencil,
                             SurfaceDesc(Width, Height, Format, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT), false);
    std::string error;
    if (const HRESULT hr = s->Create(&error); FAILED(hr)) {
        s->Release();
        return hr;
    }
    // Done after Create succeeded and before the surface is handed out, so the application
    // receives it with defined contents.
    ClearNewDepthStencil(s);
    *pp = s;
    return D3D_OK;
}

HRESULT Device::CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                            IDirect3DSurface9** pp, HANDLE*) {
    if (!pp) return D3DERR_INVALIDCALL;
    *pp = nullptr;
    // These surfaces live in system memory, where GetRenderTargetData writes its results; other
    // pools are refused.
    if (Pool != D3DPOOL_SYSTEMMEM && Pool != D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
    Surface* s = new Surface(this, Surface::kSystemMem, SurfaceDesc(Width, Height, Format, 0, Pool), false);
    std::string error;
    if (const HRESULT hr = s->Create(&error); FAILED(hr)) {
        s->Release();
        return hr == D3DERR_NOTAVAILABLE ? D3DERR_INVALIDCALL : hr;
    }
    *pp = s;
    return D3D_OK;
}

// Copies a render target into a system-memory surface of the same size and format. There is no
// scaling or conversion between formats. glReadPixels makes the caller wait until drawing to the
// source has finished.
HRESULT Device::GetRenderTargetData(IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface) {
    Surface* src = As<Surface>(pRenderTarget);
    Surface* dst = As<Surface>(pDestSurface);
    if (!src || !dst || dst->kind() != Surface::kSystemMem || !(src->colorTexture() || src->inWindow()) ||
        !(src->desc().Usage & D3DUSAGE_RENDERTARGET))
        return D3DERR_INVALIDCALL;
    const D3DSURFACE_DESC& s = src->desc();
    const D3DSURFACE_DESC& d = dst->desc();
    if (s.Width != d.Width || s.Height != d.Height || s.Format != d.Format) return D3DERR_INVALIDCALL;
    if (!MakeCurrent()) return D3DERR_DEVICELOST;
    // Here 0 has two meanings: the window's framebuffer, or a failed FramebufferFor. The next line
    // tells them apart by asking the surface.
    const GLuint fbo = src->inWindow() ? 0 : FramebufferFor(src, nullptr);
    if (!fbo && !src->inWindow()) return D3DERR_INVALIDCALL;
    gl_.BindReadFramebuffer(fbo);
    const d3d9gl::FormatInfo& f = src->format();
    glReadPixels(0, 0, s.Width, s.Height, f.uploadFormat, f.uploadType, dst->memory());
    gl_.Count();
    GL_CHECK("GetRenderTargetData");
    if (src->inWindow()) {
        // The window's rows run from the bottom; the surface's from the top.
        uint8_t* m = dst->memory();
        const size_t pitch = dst->pitch();
        // Swaps rows from both ends towards the middle. With a height of 5, rows 0 and 4 and rows
        // 1 and 3 change places, and row 2 stays.
        for (UINT y = 0; y < s.Height / 2; ++y)
            std::swap_ranges(m + y * pitch, m + (y + 1) * pitch, m + (s.Height - 1 - y) * pitch);
    }
    d3d9gl::FillOpaqueAlpha(s.Format, dst->memory(), static_cast<size_t>(s.Width) * s.Height);
    return D3D_OK;
}

// ---- render targets ---------------------------------------------------------------

HRESULT Device::SetRenderTarget(DWORD index, IDirect3DSurface9* pRenderTarget) {
    // Clearing a higher slot is granted because nothing can be bound there; binding a surface to
    // one is refused.
    if (index != 0) return pRenderTarget ? D3DERR_INVALIDCALL : D3D_OK;  // one target
    Surface* s = As<Surface>(pRenderTarget);
    if (!s || !(s->colorTexture() || s->inWindow()) || !(s->desc().Usage & D3DUSAGE_RENDERTARGET))
        return D3DERR_INVALIDCALL;
    Bind(renderTarget_, s);
    // A new target resets viewport and scissor to its full size, as Direct3D 9 does, so an
    // application wanting a smaller area has to set it after this call.
    viewport_ = {0, 0, s->desc().Width, s->desc().Height, 0.0f, 1.0f};
    scissor_ = {0, 0, static_cast<LONG>(s->desc().Width), static_cast<LONG>(s->desc().Height)};
    dirty_ |= kDirtyFramebuffer | kDirtyViewport | kDirtyScissor | kDirtyColorMask | kDirtyBlend | kDirtyProgram;
    return D3D_OK;
}

HRESULT Device::GetRenderTarget(DWORD index, IDirect3DSurface9** pp) {
    if (!pp) return D3DERR_INVALIDCALL;
    *pp = nullptr;
    if (index != 0 || !renderTarget_) return D3DERR_NOTFOUND;
    renderTarget_->AddRef();
    *pp = renderTarget_;
    return D3D_OK;
}

HRESULT Device::SetDepthStencilSurface(IDirect3DSurface9* p) {
    Surface* s = As<Surface>(p);
    // Null is a legal argument and unbinds the depth buffer. The test on p separates that from an
    // object that is no depth-stencil surface.
    if (p && (!s || s->kind() != Surface::kDepthStencil)) return D3DERR_INVALIDCALL;
    Bind(depthStencil_, s);
    dirty_ |= kDirtyFramebuffer | kDirtyRaster | kDirtyDepth | kDirtyStencil;
    return D3D_OK;
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface9** pp) {
    if (!pp) return D3DERR_INVALIDCALL;
    *pp = nullptr;
    if (!depthStencil_) return D3DERR_NOTFOUND;
    depthStencil_->AddRef();
    *pp = depthStencil_;
    return D3D_OK;
}

// Drops the cached framebuffers that refer to a surface's GL objects. GL can hand out the same
// names again, and a stale record would then match a new surface and return a framebuffer built
// for the old one.
void Device::ForgetSurface(const Surface* s) {
    const GLuint color = s->colorTexture();
    const GLuint depth = s->renderbuffer();
    for (size_t i = 0; i < framebuffers_.size();) {
        const Framebuffer& f = framebuffers_[i];
        // A name of 0 means the surface has no such object. Without these tests it would match the
        // records that have no colour or no depth attached. The level counts too: other levels of
        // the same texture keep their framebuffers.
        const bool uses = (color && f.colorTexture == color && f.colorLevel == s->level()) || (depth && f.depth == depth);
        if (uses) {
            MakeCurrent();
            gl_.ForgetFramebuffer(f.fbo);
            glDeleteFramebuffers(1, &f.fbo);
            gl_.Count();
            // The last record fills the gap and i stays put, so the moved record is examined next.
            framebuffers_[i] = framebuffers_.back();
            framebuffers_.pop_back();
        } else {
            ++i;
        }
    }
}

// Like ForgetSurface, but for a whole texture: framebuffers on whichever of its levels go, and the
// state cache forgets its bindings.
void Device::ForgetTexture(GLuint texture) {
    gl_.ForgetTexture(texture);
    for (size_t i = 0; i < framebuffers_.size();) {
        if (framebuffers_[i].colorTexture == texture) {
            gl_.ForgetFramebuffer(framebuffers_[i].fbo);
            glDeleteFramebuffers(1, &framebuffers_[i].fbo);
            gl_.Count();
            framebuffers_[i] = framebuffers_.back();
            framebuffers_.pop_back();
        } else {
            ++i;
        }
    }
}

void Device::ForgetBuffer(GLuint buffer) { gl_.ForgetBuffer(buffer); }

// Points GL's drawing at the given surfaces and returns false when they make no complete
// framebuffer; the binding is then left as it was. It may first move the back buffer out of the
// window, which changes where its contents are stored.
bool Device::BindDrawTarget(const Surface* color, const Surface* depth) {
    if (windowBacked_) {
        // The window's colour and depth buffers go together, or colour alone; and a
        // window resized since the last Reset takes no frames of the old size (they
        // go to storage of our own until then, and Present scales them).
        const bool inColor = color && color->inWindow();
        const bool inDepth = depth && depth->inWindow();
        int w = 0, h = 0;
        if (inColor) window_->GetClientSize(&w, &h);
        // With the window's colour buffer, a depth surface from elsewhere forces the move, while
        // no depth at all does not. With another colour buffer, using the window's depth forces
        // it.
        if ((inColor ? depth && !inDepth : inDepth) ||
            (inColor && (UINT(w) != pp_.BackBufferWidth || UINT(h) != pp_.BackBufferHeight)))
            MoveBackBufferOutOfWindow();
    }
    // Asked again here, since the move above changes the answer.
    if (color && color->inWindow()) {
        gl_.BindDrawFramebuffer(0);
        return true;
    }
    const GLuint fbo = FramebufferFor(color, depth);
    if (fbo) gl_.BindDrawFramebuffer(fbo);
    return fbo != 0;
}

// Returns the framebuffer for a pair of surfaces, building it on first use. Records are keyed by
// colour texture, level and renderbuffer, so both ForgetSurface and ForgetTexture must remove them
// before GL reuses a name. A result of 0 means the pair is incomplete.
GLuint Device::FramebufferFor(const Surface* color, const Surface* depth) {
    const GLuint c = color ? color->colorTexture() : 0;
    const UINT level = color ? color->level() : 0;
    const GLuint d = depth ? depth->renderbuffer() : 0;
    for (const Framebuffer& f : framebuffers_)
        if (f.colorTexture == c && f.colorLevel == level && f.depth == d) return f.fbo;
    Framebuffer f{c, level, d, 0};
    // The framebuffer is set up by name without being bound, so the bindings the state cache knows
    // about stay correct.
    glCreateFramebuffers(1, &f.fbo);
    gl_.Count();
    if (c) {
        glNamedFramebufferTexture(f.fbo, GL_COLOR_ATTACHMENT0, c, static_cast<GLint>(level));
        gl_.Count();
    }
    if (d) {
        // D24X8 takes the combined attachment point even where its format record reports no
        // stencil.
        const GLenum attachment = depth->format().stencil || depth->desc().Format == D3DFMT_D24X8
                                      ? GL_DEPTH_STENCIL_ATTACHMENT
                                      : GL_DEPTH_ATTACHMENT;
        glNamedFramebufferRenderbuffer(f.fbo, attachment, GL_RENDERBUFFER, d);
        gl_.Count();
    }
    const GLenum status = glCheckNamedFramebufferStatus(f.fbo, GL_DRAW_FRAMEBUFFER);
    gl_.Count();
    GL_CHECK("framebuffer set-up");
    // The staged fault is consulted, and used up, only if GL itself found the framebuffer
    // complete.
    if (status != GL_FRAMEBUFFER_COMPLETE || d3d9gl::TakeIncompleteFramebufferFault()) {
        std::fprintf(stderr, "d3d9: render target %ux%u (format %d) with depth-stencil %s makes an incomplete "
                     "framebuffer (status 0x%04x): calls that draw there fail\n",
                     color ? color->desc().Width : 0, color ? color->desc().Height : 0,
                     color ? static_cast<int>(color->desc().Format) : 0,
                     depth ? "surface" : "none", status);
        glDeleteFramebuffers(1, &f.fbo);
        gl_.Count();
        f.fbo = 0;  // remembered, so it is reported once
    }
    framebuffers_.push_back(f);
    return f.fbo;
}

// ---- scene, clear, viewport -----------------------------------------------------------

HRESULT Device::BeginScene() {
    // Begin and end must alternate; a second BeginScene without EndScene is refused. Reset also
    // ends an open scene.
    if (inScene_) return D3DERR_INVALIDCALL;
    inScene_ = true;
    return D3D_OK;
}

HRESULT Device::EndScene() {
    if (!inScene_) return D3DERR_INVALIDCALL;
    inScene_ = false;
    return D3D_OK;
}

// Validates, collects the buffers to clear into bits, then issues one glClear per rectangle.
// Colour, depth and stencil thus share a call, and the region logic exists once.
HRESULT Device::Clear(DWORD Count, const RECT* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD Stencil) {
    if (Flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) return D3DERR_INVALIDCALL;
    if ((Flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !depthStencil_) return D3DERR_INVALIDCALL;
    if ((Flags & D3DCLEAR_STENCIL) && !depthStencil_->format().stencil) return D3DERR_INVALIDCALL;
    if (!renderTarget_ || !MakeCurrent()) return D3DERR_INVALIDCALL;
    // Comes after the checks, so wrong arguments are still reported on a lost device, while valid
    // clears succeed without touching GL.
    if (Flags == 0 || lost()) return D3D_OK;
    if (!ApplyFramebuffer()) return D3DERR_INVALIDCALL;
    GLbitfield bits = 0;
    // Looks at the storage and not at the Direct3D format: a surface kept in packed form has
    // stencil bits even if its format offers none to the application.
    const bool stencilBits = depthStencil_ && depthStencil_->format().internalFormat == GL_DEPTH24_STENCIL8;
    if (Flags & D3DCLEAR_TARGET) {
        float c[4];
        d3d9gl::ColorToFloats(Color, c);
        if (!renderTarget_->format().hasAlpha) c[3] = 1;  // X formats keep alpha 1
        gl_.ClearColor(c);
        gl_.ColorMask(true, true, true, true);
        bits |= GL_COLOR_BUFFER_BIT;
    }
    if (Flags & D3DCLEAR_ZBUFFER) {
        // Values outside 0 to 1 are clamped: -0.5 becomes 0 and 1.7 becomes 1. The depth mask has
        // to be open, because glClear obeys it.
        gl_.ClearDepth(std::min(1.0f, std::max(0.0f, Z)));
        gl_.DepthMask(true);
        bits |= GL_DEPTH_BUFFER_BIT;
    }
    // Stencil goes along with depth when every sample holds the clear value already:
    // a depth-only clear of a packed depth-stencil buffer reads and writes each word.
    const int known = depthStencil_ ? depthStencil_->knownStencil() : -1;
    // A requested value wins and is cut to eight bits, so 0x1FF clears to 0xFF. Otherwise the
    // known value is used, or -1 when the samples may differ, in which case stencil is left out.
    const int stencil = (Flags & D3DCLEAR_STENCIL) ? static_cast<int>(Stencil & 0xFF) : known;
    if (stencilBits && stencil >= 0 && (Flags & (D3DCLEAR_STENCIL | D3DCLEAR_ZBUFFER))) {
        gl_.ClearStencil(stencil);
        gl_.StencilMask(0xFF);
        bits |= GL_STENCIL_BUFFER_BIT;
    }
    // Clears cover the viewport (and the scissor rectangle when enabled), like D3D9.
    RECT region = {static_cast<LONG>(viewport_.X), static_cast<LONG>(viewport_.Y),
                   static_cast<LONG>(viewport_.X + viewport_.Width), static_cast<LONG>(viewport_.Y + viewport_.Height)};
    // Rectangles that do not overlap give a result with right <= left or bottom <= top; the loop
    // below skips those.
    auto intersect = [](RECT a, const RECT& b) {
        a.left = std::max(a.left, b.left);
        a.top = std::max(a.top, b.top);
        a.right = std::min(a.right, b.right);
        a.bottom = std::min(a.bottom, b.bottom);
        return a;
    };
    if (renderStates_[D3DRS_SCISSORTESTENABLE]) region = intersect(region, scissor_);
    const LONG tw = static_cast<LONG>(renderTarget_->desc().Width), th = static_cast<LONG>(renderTarget_->desc().Height);
    region = intersect(region, RECT{0, 0, tw, th});
    // Without rectangles the loop runs once, over the whole region.
    const DWORD n = (pRects && Count) ? Count : 1;
    bool wholeStencil = false;
    for (DWORD i = 0; i < n; ++i) {
        const RECT r = (pRects && Count) ? intersect(region, pRects[i]) : region;
        if (r.right <= r.left || r.bottom <= r.top) continue;
        const bool whole = r.left == 0 && r.top == 0 && r.right == tw && r.bottom == th;
        wholeStencil = wholeStencil || whole;
        gl_.Enable(d3d9gl::StateCache::kScissorTest, !whole);
        // GL counts rows from the bottom when drawing to the window, so the lower edge is
        // mirrored: with th = 600 and a rectangle from 100 to 200, y becomes 400.
        if (!whole) gl_.Scissor(r.left, windowOrigin_ ? th - r.bottom : r.top, r.right - r.left, r.bottom - r.top);
        glClear(bits);
        gl_.Count();
    }
    // The new value is known for the whole surface only if one rectangle covered the target and
    // the depth surface has the target's size. Otherwise it becomes unknown. Clearing a part to
    // the value already known changes nothing: with 0 known, a partial clear to 0 keeps it, and
    // one to 5 loses it.
    if ((Flags & D3DCLEAR_STENCIL) && stencil != known)
        depthStencil_->SetKnownStencil(wholeStencil && depthStencil_->desc().Width == static_cast<UINT>(tw) &&
                                               depthStencil_->desc().Height == static_cast<UINT>(th)
                                           ? stencil
                                           : -1);
    // Scissor and write masks were set for the clear, so the application's own values have to be
    // applied again before the next draw.
    dirty_ |= kDirtyScissor | kDirtyColorMask | kDirtyDepth | kDirtyStencil;
    GL_CHECK("Clear");
    return D3D_OK;
}

HRESULT Device::SetViewport(const D3DVIEWPORT9* v) {
    if (!v || !renderTarget_) return D3DERR_INVALIDCALL;
    const D3DSURFACE_DESC& d = renderTarget_->desc();
    if (v->Width == 0 || v->Height == 0 || v->X + v->Width > d.Width || v->Y + v->Height > d.Height ||
        v->X >= d.Width || v->Y >= d.Height)
        return D3DERR_INVALIDCALL;
    viewport_ = *v;
    dirty_ |= kDirtyViewport | kDirtyProgram;
    return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT9* v) {
    if (!v) return D3DERR_INVALIDCALL;
    *v = viewport_;
    return D3D_OK;
}

HRESULT Device::SetScissorRect(const RECT* r) {
    if (!r) return D3DERR_INVALIDCALL;
    // Stored as given, without clipping to the target; Clear does that clipping when it uses the
    // rectangle.
    scissor_ = *r;
    dirty_ |= kDirtyScissor;
    return D3D_OK;
}

HRESULT Device::GetScissorRect(RECT* r) {
    if (!r) return D3DERR_INVALIDCALL;
    *r = scissor_;
    return D3D_OK;
}

// ---- states ---------------------------------------------------------------------------

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) {
    if (static_cast<DWORD>(State) >= 256) return D3DERR_INVALIDCALL;
    const d3d9state::StateRow* row = d3d9state::FindState(d3d9state::Space::kRender, State);
    // States missing from the table and values it refuses leave everything unchanged. Since the
    // stored value is compared next, setting a state to what it already holds marks nothing dirty.
    if (!row || d3d9state::UseOf(*row, Value) == d3d9state::Verdict::kRefused) return D3DERR_INVALIDCALL;
    if (renderStates_[State] == Value) return D3D_OK;
    renderStates_[State] = Value;
    dirty_ |= DirtyOf(row->affects);
    return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) {
    if (!pValue || static_cast<DWORD>(State) >= 256) return D3DERR_INVALIDCALL;
    *pValue = renderStates_[State];
    return D3D_OK;
}

HRESULT Device::SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) {
    // Numbers from D3DDMAPSAMPLER up, the displacement and vertex samplers, are accepted and
    // ignored. Those between the pixel samplers and that point are errors. SetSamplerState draws
    // the same line.
    if (Stage >= D3D_MAX_SAMPLERS) return Stage >= D3DDMAPSAMPLER ? D3D_OK : D3DERR_INVALIDCALL;
    Texture* t = As<Texture>(pTexture);
    if (pTexture && !t) return D3DERR_INVALIDCALL;
    if (textures_[Stage] == t) return D3D_OK;
    Bind(textures_[Stage], t);
    dirty_ |= kDirtyTextures | kDirtyProgram;
    return D3D_OK;
}

HRESULT Device::GetTexture(DWORD Stage, IDirect3DBaseTexture9** pp) {
    if (!pp || Stage >= D3D_MAX_SAMPLERS) return D3DERR_INVALIDCALL;
    *pp = textures_[Stage];
    if (*pp) (*pp)->AddRef();
    return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) {
    if (Stage >= D3D_MAX_TEXTURE_STAGES) return D3DERR_INVALIDCALL;
    const d3d9state::StateRow* row = d3d9state::FindState(d3d9state::Space::kStage, Type);
    if (!row || d3d9state::UseOf(*row, Value) == d3d9state::Verdict::kRefused) return D3DERR_INVALIDCALL;
    if (stageStates_[Stage][Type] == Value) return D3D_OK;
    stageStates_[Stage][Type] = Value;
    dirty_ |= DirtyOf(row->affects);
    return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) {
    // The setter finds out through the table whether a type exists; here there is no lookup, so
    // the type is checked against the array's size before it is used as an index.
    if (!pValue || Stage >= D3D_MAX_TEXTURE_STAGES || static_cast<DWORD>(Type) >= d3d9state::kStageCodes)
        return D3DERR_INVALIDCALL;
    *pValue = stageStates_[Stage][Type];
    return D3D_OK;
}

HRESULT Device::SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) {
    if (Sampler >= D3D_MAX_SAMPLERS) return Sampler >= D3DDMAPSAMPLER ? D3D_OK : D3DERR_INVALIDCALL;
    const d3d9state::StateRow* row = d3d9state::FindState(d3d9state::Space::kSampler, Type);
    if (!row || d3d9state::UseOf(*row, Value) == d3d9state::Verdict::kRefused) return D3DERR_INVALIDCALL;
    if (samplerStates_[Sampler][Type] == Value) return D3D_OK;
    samplerStates_[Sampler][Type] = Value;
    // Just the sampler that changed is marked: sampler 3 sets bit value 8, and the others keep
    // their sampler objects.
    if (row->affects & d3d9state::kSampler) dirtySamplers_ |= 1u << Sampler;
    dirty_ |= DirtyOf(row->affects);
    return D3D_OK;
}

HRESULT Device::GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) {
    if (!pValue || Sampler >= D3D_MAX_SAMPLERS || static_cast<DWORD>(Type) >= d3d9state::kSamplerCodes)
        return D3DERR_INVALIDCALL;
    *pValue = samplerStates_[Sampler][Type];
    return D3D_OK;
}

// ---- vertex input ---------------------------------------------------------------------

HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* e, IDirect3DVertexDeclaration9** pp) {
    if (!e || !pp) return D3DERR_INVALIDCALL;
    *pp = nullptr;
    VertexDeclaration* d = new VertexDeclaration(this, e, false);
    if (!d->valid()) {
        d->Release();
        return D3DERR_INVALIDCALL;
    }
    *pp = d;
    return D3D_OK;
}

HRESULT Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* p) {
    VertexDeclaration* d = As<VertexDeclaration>(p);
    if (p && !d) return D3DERR_INVALIDCALL;
    // The declaration may be the current one because SetFVF put it there. The call still has to go
    // on then, so that fvf_ returns to 0 and GetFVF stops reporting the old code.
    if (d == decl_ && fvf_ == 0) return D3D_OK;
    Bind(decl_, d);
    fvf_ = 0;
    dirty_ |= kDirtyVertex | kDirtyProgram;
    return D3D_OK;
}

HRESULT Device::GetVertexDeclaration(IDirect3DVertexDeclaration9** pp) {
    if (!pp) return D3DERR_INVALIDCALL;
    *pp = decl_;
    if (decl_) decl_->AddRef();
    return D3D_OK;
}

// Translates the code into a declaration on first use and keeps it in fvfDecls_ for the life of
// the device, so switching between codes costs a lookup. Zero leaves the current declaration
// alone.
HRESULT Device::SetFVF(DWORD FVF) {
    if (FVF == 0) return D3D_OK;
    if (FVF == fvf_ && decl_) return D3D_OK;
    auto it = fvfDecls_.find(FVF);
    if (it == fvfDecls_.end()) {
        const std::vector<D3DVERTEXELEMENT9> elements = d3d9gl::FVFToDeclaration(FVF);
        // A code that yields no elements is refused before anything is stored, so the declaration
        // in use remains.
        if (elements.empty()) return D3DERR_INVALIDCALL;
        it = fvfDecls_.emplace(FVF, new VertexDeclaration(this, elements.data(), true)).first;
    }
    Bind(decl_, it->second);
    fvf_ = FVF;
    dirty_ |= kDirtyVertex | kDirtyProgram;
    return D3D_OK;
}

HRESULT Device::GetFVF(DWORD* pFVF) {
    if (!pFVF) return D3DERR_INVALIDCALL;
    *pFVF = fvf_;
    return D3D_OK;
}

HRESULT Device::SetStreamSource(UINT n, IDirect3DVertexBuffer9* p, UINT offset, UINT stride) {
    if (n >= d3d9gl::StateCache::kMaxBindings) return D3DERR_INVALIDCALL;
    VertexBuffer* b = As<VertexBuffer>(p);
    if (p && !b) return D3DERR_INVALIDCALL;
    Stream& s = streams_[n];
    // Buffer, offset and stride must all agree to skip the work; the same buffer at a new offset
    // still marks the vertex input dirty.
    if (s.buffer == b && s.offset == offset && s.stride == stride) return D3D_OK;
    Bind(s.buffer, b);
    s.offset = offset;
    s.stride = stride;
    dirty_ |= kDirtyVertex;
    return D3D_OK;
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer9* p) {
    IndexBuffer* b = As<IndexBuffer>(p);
    if (p && !b) return D3DERR_INVALIDCALL;
    Bind(indices_, b);
    return D3D_OK;
}

// ---- bridge services ----------------------------------------------------------------

void Device::SetProgram(GLuint program, bool fixedFunctionVertices) {
    // The same program with a different fixedFunctionVertices flag counts as a change.
    if (program_ == program && externalFixedVertices_ == fixedFunctionVertices) return;
    program_ = program;
    externalFixedVertices_ = fixedFunctionVertices;
    // Information kept about the previous program must not be applied to the new one; 0 marks it
    // as belonging to none.
    externalInfoFor_ = 0;
    dirty_ |= kDirtyProgram | kDirtyVertex;
}

// Needed whenever others may have changed GL state behind the cache. Both halves matter: the cache
// forgets what GL holds, and the dirty flags have the Direct3D states sent again.
void Device::InvalidateState() {
    gl_.Invalidate();
    dirty_ = kDirtyAll;
    dirtySamplers_ = 0xFFFF;
}

namespace {
d3d9gl::FirstDrawWatch g_firstDrawWatch = nullptr;
}  // namespace

// Registers a program as not yet drawn with. Labelling it again before its first draw replaces the
// text; labelling it afterwards makes the next draw count as a first one.
void Device::LabelProgram(GLuint program, const std::string& label) {
    if (program) unproven_[program] = label;
}

// Returns true for the first draw with a labelled program, and the caller then has to call
// EndFirstDraw after that draw. The entry is removed at once, so later draws avoid the wait for
// glFinish.
bool Device::BeginFirstDraw() {
    if (!program_ || unproven_.empty()) return false;
    const auto it = unproven_.find(program_);
    if (it == unproven_.end()) return false;
    // Copied before the entry is erased, and kept in a member so that EndFirstDraw can report the
    // same label.
    proving_ = it->second;
    unproven_.erase(it);
    if (g_firstDrawWatch) g_firstDrawWatch(proving_.c_str(), true);
    return true;
}

void Device::EndFirstDraw() {
    // The draw is done once GL has finished it: llvmpipe compiles inside it and
    // rasterises afterwards, so both are inside the watch.
    glFinish();
    gl_.Count();
    if (g_firstDrawWatch) g_firstDrawWatch(proving_.c_str(), false);
    proving_.clear();
}

// To be called when a program goes away: GL may give its number to a new one, which must not
// inherit the label, the kept information or the cached binding.
void Device::ForgetProgram(GLuint program) {
    unproven_.erase(program);
    if (externalInfoFor_ == program) externalInfoFor_ = 0;
    gl_.ForgetProgram(program);
    if (program_ == program) SetProgram(0);
}

void Device::BindUniformBuffer(GLuint index, GLuint buffer, size_t offset, size_t size) {
    if (!MakeCurrent()) return;
    gl_.BindUniformBuffer(index, buffer, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size));
}

}  // namespace d3d9impl

namespace d3d9gl {
// One watch serves the whole process, and a new one replaces the old. Passing null turns the
// reports off; first draws still wait for GL to finish.
void SetFirstDrawWatch(FirstDrawWatch watch) { d3d9impl::g_firstDrawWatch = watch; }
}  // namespace d3d9gl
