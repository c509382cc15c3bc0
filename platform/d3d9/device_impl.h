// device_impl.h: the classes behind IDirect3DDevice9 and its resources.
//
// Role: internal to platform/d3d9. The device keeps the Direct3D 9 state, turns it
// into GL state lazily at each draw (through its StateCache) and owns the GL
// objects behind textures, surfaces, buffers and declarations.
// Lifetime: every resource's public count holds one device reference while it is
// above 0; the device's bindings hold separate "bind" counts, so a resource the
// application released but the device still binds stays alive without keeping
// the device alive. Surfaces of texture levels count with their texture.
// Does NOT: get included outside platform/d3d9.
#pragma once

#include <epoxy/gl.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/egl_context.h"
#include "platform/d3d9/gl_state_cache.h"
#include "platform/d3d9/gl_translate.h"
#include "platform/d3d9/state_table.h"

namespace d3d9impl {

class Device;
class Texture;

// Internal handle for device bindings.
struct Bindable {
    virtual void AddBind() = 0;
    virtual void ReleaseBind() = 0;
    // A default-pool object the application still holds: Reset must fail.
    virtual bool BlocksReset() const = 0;

protected:
    ~Bindable() = default;
};

template <class Iface>
class Resource : public Iface, public Bindable {
public:
    // deviceOwned objects (back buffer, automatic depth buffer, FVF declarations)
    // start with no public reference and live until the device lets them go.
    Resource(Device* device, bool deviceOwned);
    bool BlocksReset() const override { return refs_ > 0 && !owned_ && DefaultPool(); }

    HRESULT QueryInterface(REFIID, void** ppv) override {
        if (ppv) *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override;
    ULONG Release() override;
    void AddBind() override { ++binds_; }
    void ReleaseBind() override {
        if (binds_ > 0 && --binds_ == 0 && refs_ == 0 && !owned_) delete this;
    }

    Device* device() const { return device_; }
    ULONG PublicRefs() const { return refs_; }
    // The device gives up ownership (e.g. the old back buffer at Reset); the object
    // goes when its last reference and binding do.
    void Disown() {
        owned_ = false;
        if (refs_ == 0 && binds_ == 0) delete this;
    }

protected:
    ~Resource();
    virtual bool DefaultPool() const { return false; }
    Device* device_;
    ULONG refs_;
    ULONG binds_ = 0;
    bool owned_;
};

class Surface final : public Resource<IDirect3DSurface9> {
public:
    enum Kind { kTextureLevel, kRenderTarget, kDepthStencil, kSystemMem };
    Surface(Device* device, Kind kind, const D3DSURFACE_DESC& desc, bool deviceOwned);
    // A level of a texture: counts and binds forward to the texture.
    Surface(Texture* container, UINT level, const D3DSURFACE_DESC& desc);

    ULONG AddRef() override;
    ULONG Release() override;
    void AddBind() override;
    void ReleaseBind() override;

    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
    HRESULT GetDesc(D3DSURFACE_DESC* pDesc) override;
    HRESULT LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
    HRESULT UnlockRect() override;

    // Allocates GL storage or memory: D3D_OK, D3DERR_NOTAVAILABLE (format or kind),
    // D3DERR_INVALIDCALL (size), D3DERR_OUTOFVIDEOMEMORY (GL refused the storage) or
    // E_OUTOFMEMORY (system memory).
    HRESULT Create(std::string* error);
    // The window's back buffer (or its depth-stencil buffer) in the window's own
    // framebuffer: no GL storage of ours. Called before Create. MoveOutOfWindow
    // gives it storage of its own (the device copies the content over).
    void PlaceInWindow() { inWindow_ = true; }
    bool inWindow() const { return inWindow_; }
    bool MoveOutOfWindow(std::string* error);
    // Depth-stencil surfaces: the value every stencil sample holds, or -1 when
    // unknown (a draw with the stencil test on, a partial clear to another value).
    int knownStencil() const { return knownStencil_; }
    void SetKnownStencil(int value) { knownStencil_ = value; }
    Kind kind() const { return kind_; }
    const D3DSURFACE_DESC& desc() const { return desc_; }
    const d3d9gl::FormatInfo& format() const { return format_; }
    GLuint colorTexture() const;  // colour surfaces: GL texture, with level()
    UINT level() const { return level_; }
    GLuint renderbuffer() const { return renderbuffer_; }
    uint8_t* memory() { return memory_.data(); }
    UINT pitch() const { return desc_.Width * format_.bytesPerPixel; }
    bool DefaultPool() const override { return kind_ != kTextureLevel && desc_.Pool == D3DPOOL_DEFAULT; }

    ~Surface();  // public: a texture deletes its level surfaces

private:
    Kind kind_;
    D3DSURFACE_DESC desc_;
    d3d9gl::FormatInfo format_;
    Texture* container_ = nullptr;
    UINT level_ = 0;
    GLuint texture_ = 0;
    GLuint renderbuffer_ = 0;
    std::vector<uint8_t> memory_;
    bool locked_ = false;
    bool inWindow_ = false;
    int knownStencil_ = -1;
};

class Texture final : public Resource<IDirect3DTexture9> {
public:
    Texture(Device* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);

    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
    DWORD GetLevelCount() override { return levels_; }
    HRESULT GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override;
    HRESULT GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) override;
    HRESULT LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
    HRESULT UnlockRect(UINT Level) override;

    HRESULT Create(std::string* error);  // as Surface::Create
    GLuint name() const { return texture_; }
    // The largest mip level sampling uses (GL_TEXTURE_BASE_LEVEL), set lazily.
    void UseBaseLevel(DWORD level);
    DWORD usage() const { return usage_; }
    D3DPOOL pool() const { return pool_; }
    const d3d9gl::FormatInfo& format() const { return format_; }
    bool DefaultPool() const override { return pool_ == D3DPOOL_DEFAULT; }

private:
    friend class Resource<IDirect3DTexture9>;
    ~Texture();
    D3DSURFACE_DESC LevelDesc(UINT level) const;

    UINT width_, height_, levels_;
    DWORD usage_;
    D3DFORMAT d3dFormat_;
    D3DPOOL pool_;
    d3d9gl::FormatInfo format_;
    GLuint texture_ = 0;
    GLint baseLevel_ = 0;
    // Lockable textures: a level's pixels in memory while it is locked (the GL
    // texture holds them otherwise), and whether GL holds any yet.
    std::vector<std::vector<uint8_t>> shadow_;
    std::vector<bool> defined_;
    std::vector<Surface*> surfaces_;
    struct Lock {
        bool active = false;
        RECT rect{};
        DWORD flags = 0;
    };
    std::vector<Lock> locks_;
};

// Vertex and index buffers share their storage logic.
class BufferStore {
public:
    HRESULT Create(Device* device, UINT size, DWORD usage);  // as Surface::Create
    void Destroy(Device* device);
    HRESULT Lock(UINT offset, UINT size, void** ppData, DWORD flags);
    HRESULT Unlock(Device* device);
    GLuint name() const { return buffer_; }
    UINT size() const { return static_cast<UINT>(shadow_.size()); }

private:
    GLuint buffer_ = 0;
    GLenum glUsage_ = GL_STATIC_DRAW;
    std::vector<uint8_t> shadow_;
    bool locked_ = false;
    UINT lockOffset_ = 0, lockSize_ = 0;
    DWORD lockFlags_ = 0;
};

class VertexBuffer final : public Resource<IDirect3DVertexBuffer9> {
public:
    VertexBuffer(Device* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool);
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
    HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) override;
    HRESULT Unlock() override;
    HRESULT GetDesc(D3DVERTEXBUFFER_DESC* pDesc) override;
    HRESULT Create() { return store_.Create(device_, desc_.Size, desc_.Usage); }
    GLuint name() const { return store_.name(); }
    UINT size() const { return desc_.Size; }
    bool DefaultPool() const override { return desc_.Pool == D3DPOOL_DEFAULT; }

private:
    friend class Resource<IDirect3DVertexBuffer9>;
    ~VertexBuffer();
    D3DVERTEXBUFFER_DESC desc_;
    BufferStore store_;
};

class IndexBuffer final : public Resource<IDirect3DIndexBuffer9> {
public:
    IndexBuffer(Device* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool);
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_INDEXBUFFER; }
    HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) override;
    HRESULT Unlock() override;
    HRESULT GetDesc(D3DINDEXBUFFER_DESC* pDesc) override;
    HRESULT Create() { return store_.Create(device_, desc_.Size, desc_.Usage); }
    GLuint name() const { return store_.name(); }
    UINT indexSize() const { return desc_.Format == D3DFMT_INDEX32 ? 4 : 2; }
    UINT size() const { return desc_.Size; }
    bool DefaultPool() const override { return desc_.Pool == D3DPOOL_DEFAULT; }

private:
    friend class Resource<IDirect3DIndexBuffer9>;
    ~IndexBuffer();
    D3DINDEXBUFFER_DESC desc_;
    BufferStore store_;
};

class VertexDeclaration final : public Resource<IDirect3DVertexDeclaration9> {
public:
    struct Attrib {
        GLuint location;
        WORD stream;
        UINT bytes;
        d3d9gl::StateCache::AttribFormat format;
    };
    VertexDeclaration(Device* device, const D3DVERTEXELEMENT9* elements, bool deviceOwned);
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    HRESULT GetDeclaration(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) override;

    bool valid() const { return valid_; }
    const std::vector<Attrib>& attribs() const { return attribs_; }
    DWORD streamMask() const { return streamMask_; }
    bool hasPositionT() const { return hasPositionT_; }
    bool hasColor0() const { return hasColor0_; }
    DWORD texCoordMask() const { return texCoordMask_; }  // bit i: TEXCOORDi present
    DWORD locationMask() const { return locationMask_; }
    // Bytes of a vertex of `stream` the declaration reads (end of its last element).
    UINT StreamExtent(WORD stream) const;

private:
    friend class Resource<IDirect3DVertexDeclaration9>;
    ~VertexDeclaration() = default;
    std::vector<D3DVERTEXELEMENT9> elements_;  // with the end marker
    std::vector<Attrib> attribs_;
    DWORD streamMask_ = 0, texCoordMask_ = 0, locationMask_ = 0;
    bool hasPositionT_ = false, hasColor0_ = false, valid_ = false;
};


class Direct3D;

class Device final : public IDirect3DDevice9 {
public:
    Device(Direct3D* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags);
    // Makes the context, the back buffer and the default state; false with *error.
    bool Init(D3DPRESENT_PARAMETERS* pp, std::string* error);

    HRESULT QueryInterface(REFIID, void** ppv) override {
        if (ppv) *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override;

    HRESULT TestCooperativeLevel() override;
    HRESULT GetDirect3D(IDirect3D9** ppD3D9) override;
    HRESULT GetDeviceCaps(D3DCAPS9* pCaps) override;
    HRESULT GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) override;
    HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* pParameters) override;
    HRESULT Reset(D3DPRESENT_PARAMETERS* pPresentationParameters) override;
    HRESULT Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                    const void* pDirtyRegion) override;
    HRESULT GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, DWORD Type, IDirect3DSurface9** ppBackBuffer) override;

    HRESULT CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                          IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) override;
    HRESULT CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                               IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) override;
    HRESULT CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                              IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle) override;
    HRESULT CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                               DWORD MultisampleQuality, BOOL Lockable, IDirect3DSurface9** ppSurface,
                               HANDLE* pSharedHandle) override;
    HRESULT CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                      DWORD MultisampleQuality, BOOL Discard, IDirect3DSurface9** ppSurface,
                                      HANDLE* pSharedHandle) override;
    HRESULT CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                        IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) override;
    HRESULT GetRenderTargetData(IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface) override;

    HRESULT SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) override;
    HRESULT GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) override;
    HRESULT SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) override;
    HRESULT GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) override;

    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Clear(DWORD Count, const RECT* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD Stencil) override;
    HRESULT SetViewport(const D3DVIEWPORT9* pViewport) override;
    HRESULT GetViewport(D3DVIEWPORT9* pViewport) override;
    HRESULT SetScissorRect(const RECT* pRect) override;
    HRESULT GetScissorRect(RECT* pRect) override;

    HRESULT SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override;
    HRESULT GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) override;
    HRESULT SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) override;
    HRESULT GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) override;
    HRESULT SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) override;
    HRESULT GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) override;
    HRESULT SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override;
    HRESULT GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) override;

    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* pVertexElements,
                                    IDirect3DVertexDeclaration9** ppDecl) override;
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) override;
    HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) override;
    HRESULT SetFVF(DWORD FVF) override;
    HRESULT GetFVF(DWORD* pFVF) override;
    HRESULT SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                            UINT Stride) override;
    HRESULT SetIndices(IDirect3DIndexBuffer9* pIndexData) override;

    HRESULT DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) override;
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex, UINT MinVertexIndex,
                                 UINT NumVertices, UINT startIndex, UINT primCount) override;
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount, const void* pVertexStreamZeroData,
                            UINT VertexStreamZeroStride) override;
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex, UINT NumVertices,
                                   UINT PrimitiveCount, const void* pIndexData, D3DFORMAT IndexDataFormat,
                                   const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) override;

    // ---- GL side, for resources and the bridge --------------------------------------
    bool MakeCurrent();
    d3d9gl::StateCache& gl() { return gl_; }
    // fixedFunctionVertices: the program reads dx9_Viewport and dx9_PositionT.
    void SetProgram(GLuint program, bool fixedFunctionVertices = false);
    void ForgetProgram(GLuint program);
    void LabelProgram(GLuint program, const std::string& label);
    // GL state is unknown (someone else used the context): set everything again.
    void InvalidateState();
    void BindUniformBuffer(GLuint index, GLuint buffer, size_t offset, size_t size);
    // Resource bookkeeping: registration for Reset's check, GL clean-up hooks.
    void Register(Bindable* r) { resources_.push_back(r); }
    void Unregister(Bindable* r);
    void ForgetSurface(const Surface* s);  // drops framebuffers that use it
    void ForgetTexture(GLuint texture);
    void ForgetBuffer(GLuint buffer);
    const std::string& rendererName() const { return renderer_; }
    bool hasDebugGroups() const { return debugGroups_; }
    // Fault injection (fault_injection.h): reported at the next Present.
    void StageFault(bool contextReset) { stagedFault_ = contextReset ? kStagedReset : kStagedLost; }
    // A lost device draws nothing and its calls succeed, as Direct3D 9's do.
    bool lost() const { return loss_ != kNotLost; }

private:
    ~Device();
    enum Dirty : uint32_t {
        kDirtyFramebuffer = 1u << 0,
        kDirtyViewport = 1u << 1,
        kDirtyScissor = 1u << 2,
        kDirtyDepth = 1u << 3,
        kDirtyBlend = 1u << 4,
        kDirtyRaster = 1u << 5,
        kDirtyStencil = 1u << 6,
        kDirtyColorMask = 1u << 7,
        kDirtyTextures = 1u << 8,
        kDirtyProgram = 1u << 9,
        kDirtyVertex = 1u << 10,
        kDirtyAll = 0x7FFu
    };
    // The device's dirty bits for what a state row says a change affects.
    static uint32_t DirtyOf(uint32_t affects) {
        uint32_t d = 0;
        if (affects & d3d9state::kDepth) d |= kDirtyDepth;
        if (affects & d3d9state::kBlend) d |= kDirtyBlend;
        if (affects & d3d9state::kRaster) d |= kDirtyRaster;
        if (affects & d3d9state::kStencil) d |= kDirtyStencil;
        if (affects & d3d9state::kColorMask) d |= kDirtyColorMask;
        if (affects & d3d9state::kScissor) d |= kDirtyScissor;
        if (affects & d3d9state::kProgram) d |= kDirtyProgram;
        if (affects & d3d9state::kSampler) d |= kDirtyTextures;
        return d;
    }
    struct Stream {
        VertexBuffer* buffer = nullptr;
        UINT offset = 0;
        UINT stride = 0;
    };
    struct SamplerKey {
        DWORD s[9];
        bool operator==(const SamplerKey& o) const;
    };
    struct SamplerKeyHash {
        size_t operator()(const SamplerKey& k) const;
    };
    struct Framebuffer {
        GLuint colorTexture;
        UINT colorLevel;
        GLuint depth;
        GLuint fbo;  // 0: GL found the combination incomplete
    };
    struct ProgramInfo {
        GLint pixelOffset = -1;
        float lastOffset[4] = {0, 0, 0, 0};
        GLint ffpViewport = -1;
        float lastViewport[4] = {0, 0, 0, 0};
        GLint ffpAlphaRef = -1;
        float lastAlphaRef = -1;
        GLint ffpTFactor = -1;
        DWORD lastTFactor = 0xFFFFFFFF;  // the uniform's initial value
        GLint positionT = -1;            // dx9_PositionT of an external program
        float lastPositionT = -1;
    };
    struct Ring {
        GLuint buffer = 0;
        GLsizeiptr size = 0;
        GLsizeiptr head = 0;
    };

    // Device loss: a GL context reset (when the context reports them) or a staged
    // fault, noticed at Present. TestCooperativeLevel then reports the loss until the
    // reset is over, and then that the device needs Reset.
    enum Loss { kNotLost, kLost, kNotReset };
    enum Staged { kStagedNone, kStagedLost, kStagedReset };
    // atPresent: the Present that counts for SOFTSHADOW_DEVICE_FAULTS (else only a
    // reset GL reports, or a fault staged for the next Present that has not come yet).
    void NoticeLoss(bool atPresent);

    bool CreateBackBuffer(std::string* error);
    // The window's framebuffer can be the back buffer itself (HAL in the window's
    // context, the same size, the depth-stencil buffer the parameters ask for).
    bool WindowCanHoldBackBuffer() const;
    // The back buffer (and automatic depth buffer) leave the window for storage of
    // their own, content copied: for pairings the window's framebuffer cannot
    // take, and for a window whose size changed under it.
    void MoveBackBufferOutOfWindow();
    // A new depth-stencil surface starts cleared (depth 1, stencil 0): its stencil
    // content is then known, and depth clears can take the stencil along.
    void ClearNewDepthStencil(Surface* s);
    // Binds the GL framebuffer that draws into `color` and `depth` (the window's
    // for the back buffer there); false for a pairing GL refuses.
    bool BindDrawTarget(const Surface* color, const Surface* depth);
    void ReleaseBackBuffer();
    void SetDefaultState();
    void UnbindAll();
    template <class T>
    void Bind(T*& slot, T* value) {
        if (slot == value) return;
        if (value) value->AddBind();
        T* old = slot;
        slot = value;
        if (old) old->ReleaseBind();  // may delete it: the slot no longer points there
    }

    // The framebuffer of this combination, made and checked for completeness the
    // first time; 0 (with a trace line, once) if GL finds it incomplete.
    GLuint FramebufferFor(const Surface* color, const Surface* depth);
    // D3D_OK: draw; S_FALSE: the device is lost, draw nothing and succeed; else the
    // failure (no context, an incomplete framebuffer).
    HRESULT PrepareDraw();
    bool ApplyFramebuffer();  // false: the target combination is incomplete
    void ApplyViewportAndScissor();
    void ApplyDepth();
    void ApplyBlend();
    void ApplyRaster();
    void ApplyStencil();
    void ApplyColorMask();
    void ApplyTextures();
    void ApplyProgram();
    void ApplyVertexInput(GLuint upBuffer, GLintptr upOffset, UINT upStride);
    GLuint SamplerFor(DWORD stage);
    GLuint FfpProgram();
    ProgramInfo LookUp(GLuint program, bool ffp);
    // Copies into the ring at a multiple of `align` bytes; *offset receives where.
    bool UploadRing(Ring& ring, const void* data, GLsizeiptr bytes, GLsizeiptr align, GLintptr* offset);
    HRESULT CheckDrawable() const;
    // Every stream the declaration reads holds vertices first..first+count-1.
    bool StreamsCover(INT first, UINT count) const;

    ULONG refs_ = 1;
    Direct3D* d3d_;
    UINT adapter_;
    D3DDEVTYPE type_;
    HWND focus_;
    HWND window_ = nullptr;  // where Present shows frames
    DWORD flags_;
    D3DPRESENT_PARAMETERS pp_{};
    // Programs whose first draw is still to come, by label (gl_bridge.h), and the one
    // being drawn the first time now.
    std::unordered_map<GLuint, std::string> unproven_;
    std::string proving_;
    // Around a draw: the first one with a labelled program is watched, and waited
    // for, so that a driver that compiles or works there without end is caught there.
    bool BeginFirstDraw();
    void EndFirstDraw();
    std::unique_ptr<d3d9gl::EglContext> egl_;  // null: the window's own context
    d3d9gl::StateCache gl_;
    std::string renderer_;
    bool glReady_ = false;  // a context was made current and set up
    bool robust_ = false;   // the context reports resets (GL_LOSE_CONTEXT_ON_RESET)
    Loss loss_ = kNotLost;
    Staged stagedFault_ = kStagedNone;
    bool contextReset_ = false;  // the GL context is gone: only a new device mends it
    bool resetPending_ = false;  // a real reset GL still reports as in progress
    bool anisotropic_ = false;
    bool debugGroups_ = false;
    float maxAnisotropy_ = 1;

    std::vector<Bindable*> resources_;
    Surface* backBuffer_ = nullptr;
    Surface* autoDepth_ = nullptr;
    bool windowBacked_ = false;  // the back buffer is the window's framebuffer
    bool windowOrigin_ = false;  // GL draws into the window: origin at the lower left
    bool inScene_ = false;

    DWORD renderStates_[256];
    DWORD stageStates_[D3D_MAX_TEXTURE_STAGES][d3d9state::kStageCodes];
    DWORD samplerStates_[D3D_MAX_SAMPLERS][d3d9state::kSamplerCodes];
    Texture* textures_[D3D_MAX_SAMPLERS] = {};
    Surface* renderTarget_ = nullptr;
    Surface* depthStencil_ = nullptr;
    D3DVIEWPORT9 viewport_{};
    RECT scissor_{};
    Stream streams_[d3d9gl::StateCache::kMaxBindings];
    IndexBuffer* indices_ = nullptr;
    VertexDeclaration* decl_ = nullptr;
    DWORD fvf_ = 0;
    GLuint program_ = 0;  // from SetProgram; 0 = fixed function
    uint32_t dirty_ = kDirtyAll;
    uint32_t dirtySamplers_ = 0xFFFF;

    GLuint vao_ = 0;
    Ring vertexRing_, indexRing_;
    std::vector<Framebuffer> framebuffers_;
    std::unordered_map<SamplerKey, GLuint, SamplerKeyHash> samplers_;
    std::unordered_map<uint64_t, GLuint> ffpPrograms_;
    std::unordered_map<GLuint, ProgramInfo> ffpInfo_;
    // The program from SetProgram: looked up when it is selected, since a program
    // deleted outside and its name reused by GL must not inherit stale locations.
    ProgramInfo externalInfo_;
    GLuint externalInfoFor_ = 0;
    bool externalFixedVertices_ = false;
    std::unordered_map<DWORD, VertexDeclaration*> fvfDecls_;
    std::vector<uint8_t> presentPixels_;
    // What ApplyVertexInput last set up: the ring (user-pointer draws) or streams.
    GLuint appliedUpBuffer_ = ~0u;
    UINT appliedUpStride_ = 0;
};

// No device's context is known to be current (someone else made one current).
void ForgetCurrentDevice();
// The device whose context is current, or null.
Device* CurrentDevice();

// Shared by Direct3D and the device: the caps.
void FillCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps);

class Direct3D final : public IDirect3D9 {
public:
    HRESULT QueryInterface(REFIID, void** ppv) override {
        if (ppv) *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override;

    UINT GetAdapterCount() override;
    HRESULT GetAdapterIdentifier(UINT Adapter, DWORD Flags, D3DADAPTER_IDENTIFIER9* pIdentifier) override;
    UINT GetAdapterModeCount(UINT Adapter, D3DFORMAT Format) override;
    HRESULT EnumAdapterModes(UINT Adapter, D3DFORMAT Format, UINT Mode, D3DDISPLAYMODE* pMode) override;
    HRESULT GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* pMode) override;
    HRESULT CheckDeviceType(UINT Adapter, D3DDEVTYPE DevType, D3DFORMAT AdapterFormat, D3DFORMAT BackBufferFormat,
                            BOOL bWindowed) override;
    HRESULT CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, DWORD Usage,
                              D3DRESOURCETYPE RType, D3DFORMAT CheckFormat) override;
    HRESULT CheckDeviceMultiSampleType(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SurfaceFormat, BOOL Windowed,
                                       D3DMULTISAMPLE_TYPE MultiSampleType, DWORD* pQualityLevels) override;
    HRESULT CheckDepthStencilMatch(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat,
                                   D3DFORMAT RenderTargetFormat, D3DFORMAT DepthStencilFormat) override;
    HRESULT GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps) override;
    HMONITOR GetAdapterMonitor(UINT Adapter) override;
    HRESULT CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
                         D3DPRESENT_PARAMETERS* pPresentationParameters,
                         IDirect3DDevice9** ppReturnedDeviceInterface) override;

    // A device learnt the GL renderer's name: the adapter identifier reports it.
    void NoteRenderer(D3DDEVTYPE type, const std::string& name);

private:
    ~Direct3D() = default;
    bool ValidAdapter(UINT adapter) const;
    bool ValidType(D3DDEVTYPE type) const { return type == D3DDEVTYPE_HAL || type == D3DDEVTYPE_REF; }
    ULONG refs_ = 1;
};

// ---- Resource<> members --------------------------------------------------------------
template <class Iface>
Resource<Iface>::Resource(Device* device, bool deviceOwned)
    : device_(device), refs_(deviceOwned ? 0 : 1), owned_(deviceOwned) {
    if (!deviceOwned) device_->AddRef();
    device_->Register(this);
}

template <class Iface>
Resource<Iface>::~Resource() {
    device_->Unregister(this);
}

template <class Iface>
ULONG Resource<Iface>::AddRef() {
    if (refs_++ == 0) device_->AddRef();
    return refs_;
}

template <class Iface>
ULONG Resource<Iface>::Release() {
    if (refs_ == 0) return 0;
    const ULONG left = --refs_;
    if (left == 0) {
        Device* device = device_;
        if (binds_ == 0 && !owned_) delete this;
        device->Release();  // may end the device, which lets go of its bindings
    }
    return left;
}

}  // namespace d3d9impl
