// Textures, surfaces, vertex and index buffers, vertex declarations.
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/d3d9/device_impl.h"
#include "platform/d3d9/gl_bridge.h"
#include "platform/d3d9/gl_check.h"
#include "platform/d3d9/gl_errors.h"

namespace d3d9impl {

using d3d9gl::FormatInfo;

namespace {

// Sizes from files reach here: bound what one texture, surface or buffer may take.
constexpr UINT kMaxDimension = 8192;
// A surface of 8192 x 8192 at 4 bytes per pixel is exactly 256 MiB and just passes; at 8 bytes per
// pixel it is refused. For a texture only the top level is measured, so a full mip chain adds up
// to about a third more.
constexpr size_t kMaxBytes = size_t(256) << 20;

bool SizeAllowed(UINT w, UINT h, UINT bytesPerPixel) {
    // The dimensions are tested before the product, which is widened to size_t, so the
    // multiplication never works on unbounded sizes.
    return w > 0 && h > 0 && w <= kMaxDimension && h <= kMaxDimension &&
           size_t(w) * h * bytesPerPixel <= kMaxBytes;
}

// A lock rectangle inside a w x h level; null = all of it.
bool ClipLockRect(const RECT* r, UINT w, UINT h, RECT* out) {
    if (!r) {
        *out = {0, 0, static_cast<LONG>(w), static_cast<LONG>(h)};
        return true;
    }
    // Nothing is clipped: an empty, inverted or overhanging rectangle is refused and `out` stays
    // untouched. right and bottom are exclusive, so in a 64 x 64 level {0,0,64,64} passes and
    // {0,0,65,64} does not.
    if (r->left < 0 || r->top < 0 || r->right <= r->left || r->bottom <= r->top ||
        r->right > static_cast<LONG>(w) || r->bottom > static_cast<LONG>(h))
        return false;
    *out = *r;
    return true;
}

// The result of a storage allocation checked with StorageCheck.
HRESULT StorageResult(GLenum error) {
    // Running out of memory is the one GL error kept apart; any other comes back as an invalid
    // call.
    if (error == GL_NO_ERROR) return D3D_OK;
    return error == GL_OUT_OF_MEMORY ? D3DERR_OUTOFVIDEOMEMORY : D3DERR_INVALIDCALL;
}

// Sizes a CPU copy; false if the memory is not there.
template <class V>
bool Allocate(V& v, size_t bytes) {
    try {
        // assign also wipes a vector that already held data, so the caller starts from zeros each
        // time.
        v.assign(bytes, 0);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

// ---- Surface -------------------------------------------------------------------------

Surface::Surface(Device* device, Kind kind, const D3DSURFACE_DESC& desc, bool deviceOwned)
    : Resource(device, deviceOwned), kind_(kind), desc_(desc), format_(d3d9gl::TranslateFormat(desc.Format)) {}

// A level surface is made by Texture::Create and deleted by the texture's destructor. It owns no
// GL object: container_ is a plain pointer through which reference counts, binds, locks and the
// texture name all go to the texture.
Surface::Surface(Texture* container, UINT level, const D3DSURFACE_DESC& desc)
    : Resource(container->device(), true),
      kind_(kTextureLevel),
      desc_(desc),
      format_(d3d9gl::TranslateFormat(desc.Format)),
      container_(container),
      level_(level) {}

Surface::~Surface() {
    if (kind_ == kTextureLevel) {
        device_->ForgetSurface(this);
        return;
    }
    if (texture_ || renderbuffer_) {
        device_->MakeCurrent();
        // The device must drop what it remembers before the names are deleted: GL may hand a
        // deleted name out again, and a stale record would then point at a different object.
        device_->ForgetSurface(this);
        if (texture_) {
            device_->ForgetTexture(texture_);
            glDeleteTextures(1, &texture_);
        }
        if (renderbuffer_) glDeleteRenderbuffers(1, &renderbuffer_);
        device_->gl().Count();
    }
}

// A level surface shares its texture's count, so holding a level keeps the whole texture alive,
// and the reference taken in Texture::GetSurfaceLevel is given back by Release on the surface.
ULONG Surface::AddRef() { return container_ ? container_->AddRef() : Resource::AddRef(); }
ULONG Surface::Release() { return container_ ? container_->Release() : Resource::Release(); }
// Binds follow the same route as references, so a bound level counts as a bind of its texture.
void Surface::AddBind() {
    if (container_)
        container_->AddBind();
    else
        Resource::AddBind();
}
void Surface::ReleaseBind() {
    if (container_)
        container_->ReleaseBind();
    else
        Resource::ReleaseBind();
}

HRESULT Surface::Create(std::string* error) {
    if (!format_.internalFormat) {
        *error = "unsupported format";
        return D3DERR_NOTAVAILABLE;
    }
    if (!SizeAllowed(desc_.Width, desc_.Height, format_.bytesPerPixel)) {
        *error = "bad size";
        return D3DERR_INVALIDCALL;
    }
    // A surface in the window gets no storage of its own: once format and size pass, it only has
    // to suit its role, colour or depth. MoveOutOfWindow relies on this early return being skipped
    // once inWindow_ is false.
    if (inWindow_) return kind_ == kRenderTarget ? (format_.renderable ? D3D_OK : D3DERR_NOTAVAILABLE)
                                                 : (format_.depth ? D3D_OK : D3DERR_NOTAVAILABLE);
    HRESULT hr = D3D_OK;
    switch (kind_) {
    // System memory surfaces live in memory_ alone, zero-filled, and need no GL context.
    case kSystemMem:
        if (format_.depth) return D3DERR_NOTAVAILABLE;
        if (!Allocate(memory_, static_cast<size_t>(pitch()) * desc_.Height)) hr = E_OUTOFMEMORY;
        break;
    case kRenderTarget: {
        if (!format_.renderable) return D3DERR_NOTAVAILABLE;
        device_->MakeCurrent();
        // The check has to be built before the GL calls and finished after them, so that the error
        // it hands to StorageResult belongs to this allocation.
        d3d9gl::StorageCheck check;
        glCreateTextures(GL_TEXTURE_2D, 1, &texture_);
        glTextureStorage2D(texture_, 1, format_.internalFormat, desc_.Width, desc_.Height);
        device_->gl().Count(2);
        hr = StorageResult(check.Finish());
        break;
    }
    // Depth goes into a renderbuffer, not a texture, so texture_ stays unset and shaders cannot
    // sample it.
    case kDepthStencil: {
        if (!format_.depth) return D3DERR_NOTAVAILABLE;
        device_->MakeCurrent();
        d3d9gl::StorageCheck check;
        glCreateRenderbuffers(1, &renderbuffer_);
        glNamedRenderbufferStorage(renderbuffer_, format_.internalFormat, desc_.Width, desc_.Height);
        device_->gl().Count(2);
        hr = StorageResult(check.Finish());
        break;
    }
    // Texture levels have nothing to allocate here, since Texture::Create makes the storage for
    // all of them.
    default: break;
    }
    if (FAILED(hr)) *error = hr == D3DERR_OUTOFVIDEOMEMORY ? "out of video memory" : "out of memory";
    return hr;
}

bool Surface::MoveOutOfWindow(std::string* error) {
    if (!inWindow_) return true;
    // The flag is cleared first, because Create returns before allocating anything while it is
    // set. It stays cleared even if the allocation fails.
    inWindow_ = false;
    return SUCCEEDED(Create(error));
}

// For a level surface this names the whole texture; a caller attaching or copying it must select
// the level as well.
GLuint Surface::colorTexture() const { return container_ ? container_->name() : texture_; }

HRESULT Surface::GetDevice(IDirect3DDevice9** ppDevice) {
    if (!ppDevice) return D3DERR_INVALIDCALL;
    // The caller receives a counted reference and has to release it, as COM requires.
    device_->AddRef();
    *ppDevice = device_;
    return D3D_OK;
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC* pDesc) {
    if (!pDesc) return D3DERR_INVALIDCALL;
    *pDesc = desc_;
    return D3D_OK;
}

HRESULT Surface::LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) {
    if (container_) return container_->LockRect(level_, pLockedRect, pRect, Flags);
    // Besides texture levels, only system memory surfaces can be locked, and one lock at a time.
    // The pointer handed out leads straight into memory_, which is why UnlockRect has nothing to
    // upload.
    if (!pLockedRect || kind_ != kSystemMem || locked_) return D3DERR_INVALIDCALL;
    RECT r;
    if (!ClipLockRect(pRect, desc_.Width, desc_.Height, &r)) return D3DERR_INVALIDCALL;
    locked_ = true;
    pLockedRect->Pitch = static_cast<INT>(pitch());
    pLockedRect->pBits = memory_.data() + static_cast<size_t>(r.top) * pitch() + r.left * format_.bytesPerPixel;
    return D3D_OK;
}

HRESULT Surface::UnlockRect() {
    if (container_) return container_->UnlockRect(level_);
    if (!locked_) return D3DERR_INVALIDCALL;
    locked_ = false;
    return D3D_OK;
}

// ---- Texture -------------------------------------------------------------------------

Texture::Texture(Device* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : Resource(device, false),
      width_(width),
      height_(height),
      levels_(levels),
      usage_(usage),
      d3dFormat_(format),
      pool_(pool),
      format_(d3d9gl::TranslateFormat(format)) {}

Texture::~Texture() {
    // The level surfaces go first, while the texture they point to still exists; each tells the
    // device to forget it as it is destroyed.
    for (Surface* s : surfaces_) delete s;
    if (texture_) {
        device_->MakeCurrent();
        device_->ForgetTexture(texture_);
        glDeleteTextures(1, &texture_);
        device_->gl().Count();
    }
}

D3DSURFACE_DESC Texture::LevelDesc(UINT level) const {
    D3DSURFACE_DESC d{};
    d.Format = d3dFormat_;
    d.Type = D3DRTYPE_SURFACE;
    d.Usage = usage_;
    d.Pool = pool_;
    d.MultiSampleType = D3DMULTISAMPLE_NONE;
    d.Width = d3d9gl::MipSize(width_, level);
    d.Height = d3d9gl::MipSize(height_, level);
    return d;
}

HRESULT Texture::Create(std::string* error) {
    const bool renderTarget = (usage_ & D3DUSAGE_RENDERTARGET) != 0;
    // Depth formats are never accepted as textures, while a format that cannot be rendered to is
    // refused only when render target usage is asked for.
    if (!format_.internalFormat || format_.depth || (renderTarget && !format_.renderable)) {
        *error = "unsupported texture format";
        return D3DERR_NOTAVAILABLE;
    }
    if (!SizeAllowed(width_, height_, format_.bytesPerPixel)) {
        *error = "bad texture size";
        return D3DERR_INVALIDCALL;
    }
    const UINT full = d3d9gl::FullMipCount(width_, height_);
    // Zero asks for the full chain and too large a count is cut to it; automatic mipmaps force it
    // whatever was asked. A 256 x 64 texture has 9 levels at most: a request for 12 becomes 9, and
    // 3 stays 3 unless mipmaps are generated.
    if (levels_ == 0 || levels_ > full) levels_ = full;
    if (usage_ & D3DUSAGE_AUTOGENMIPMAP) levels_ = full;
    device_->MakeCurrent();
    d3d9gl::StorageCheck check;
    glCreateTextures(GL_TEXTURE_2D, 1, &texture_);
    // This storage is immutable, so levels_ must be final by now; size, format and level count
    // cannot change afterwards.
    glTextureStorage2D(texture_, levels_, format_.internalFormat, width_, height_);
    glTextureParameteriv(texture_, GL_TEXTURE_SWIZZLE_RGBA, format_.swizzle);
    device_->gl().Count(3);
    if (const HRESULT hr = StorageResult(check.Finish()); FAILED(hr)) {
        *error = "texture storage refused";
        return hr;
    }
    // Render targets get no shadow_, and LockRect uses its emptiness to refuse them. For other
    // textures shadow_ holds one empty vector per level, filled only while that level is locked.
    if (!renderTarget) {
        shadow_.resize(levels_);
        defined_.assign(levels_, false);
    }
    locks_.resize(levels_);
    surfaces_.reserve(levels_);
    // Each level has one surface for the texture's whole life, so GetSurfaceLevel returns the same
    // pointer every time.
    for (UINT l = 0; l < levels_; ++l) surfaces_.push_back(new Surface(this, l, LevelDesc(l)));
    return D3D_OK;
}

void Texture::UseBaseLevel(DWORD level) {
    // A level past the end falls back to the smallest one: with 9 levels, asking for 12 gives base
    // level 8.
    const GLint base = static_cast<GLint>(level < levels_ ? level : levels_ - 1);
    // The call is skipped when the base level is already set, unless the state cache is told to
    // force every call.
    if (base == baseLevel_ && !d3d9gl::StateCache::ForceAll()) return;
    glTextureParameteri(texture_, GL_TEXTURE_BASE_LEVEL, base);
    device_->gl().Count();
    baseLevel_ = base;
}

HRESULT Texture::GetDevice(IDirect3DDevice9** ppDevice) {
    if (!ppDevice) return D3DERR_INVALIDCALL;
    device_->AddRef();
    *ppDevice = device_;
    return D3D_OK;
}

HRESULT Texture::GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) {
    if (!pDesc || Level >= levels_) return D3DERR_INVALIDCALL;
    *pDesc = LevelDesc(Level);
    return D3D_OK;
}

HRESULT Texture::GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) {
    if (!ppSurfaceLevel || Level >= levels_) return D3DERR_INVALIDCALL;
    // The reference is taken on the texture, because the surface has no separate count.
    AddRef();
    *ppSurfaceLevel = surfaces_[Level];
    return D3D_OK;
}

HRESULT Texture::LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) {
    // The level is range-checked before it indexes locks_. Each level has its own lock, so
    // different levels may be locked together, but one level not twice.
    if (!pLockedRect || Level >= levels_ || shadow_.empty() || locks_[Level].active) return D3DERR_INVALIDCALL;
    const D3DSURFACE_DESC d = LevelDesc(Level);
    RECT r;
    if (!ClipLockRect(pRect, d.Width, d.Height, &r)) return D3DERR_INVALIDCALL;
    // The level comes into memory for the lock: what GL holds, unless discarded or
    // never written (zeros then, as a new texture reads).
    const size_t bytes = static_cast<size_t>(d.Width) * d.Height * format_.bytesPerPixel;
    // The whole level is allocated even for a small rectangle, since the read-back below fetches
    // the full image.
    if (!Allocate(shadow_[Level], bytes)) return E_OUTOFMEMORY;
    if (defined_[Level] && !(Flags & D3DLOCK_DISCARD)) {
        device_->MakeCurrent();
        // Rows must be packed without gaps to match the pitch given out. With GL's default
        // alignment of 4, a row of 3 pixels at 2 bytes would take 8 bytes instead of 6.
        device_->gl().PixelStore(GL_PACK_ALIGNMENT, 1);
        glGetTextureImage(texture_, static_cast<GLint>(Level), format_.uploadFormat, format_.uploadType,
                          static_cast<GLsizei>(bytes), shadow_[Level].data());
        device_->gl().Count();
        GL_CHECK("texture lock read-back");
    }
    // UnlockRect needs the rectangle and flags again, as its caller passes only the level.
    locks_[Level] = {true, r, Flags};
    const UINT pitch = d.Width * format_.bytesPerPixel;
    pLockedRect->Pitch = static_cast<INT>(pitch);
    // The pitch spans the full level even when a part is locked. In a level 64 wide at 4 bytes,
    // left 2 and top 3 start at 3 * 256 + 2 * 4 = 776.
    pLockedRect->pBits = shadow_[Level].data() + static_cast<size_t>(r.top) * pitch + r.left * format_.bytesPerPixel;
    return D3D_OK;
}

HRESULT Texture::UnlockRect(UINT Level) {
    if (Level >= levels_ || !locks_[Level].active) return D3DERR_INVALIDCALL;
    Lock& lock = locks_[Level];
    lock.active = false;
    // Whatever happens below, the memory copy goes: GL keeps the pixels.
    std::vector<uint8_t> pixels;
    pixels.swap(shadow_[Level]);
    // A read-only lock uploads nothing, so anything written through its pointer is lost.
    if (lock.flags & D3DLOCK_READONLY) return D3D_OK;
    const D3DSURFACE_DESC d = LevelDesc(Level);
    const RECT& r = lock.rect;
    device_->MakeCurrent();
    // Source rows are a full level wide while the upload covers only the rectangle. Without the
    // row length GL would step by the rectangle's width and take later rows from the wrong place.
    device_->gl().PixelStore(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(d.Width));
    const uint8_t* src = pixels.data() + (static_cast<size_t>(r.top) * d.Width + r.left) * format_.bytesPerPixel;
    glTextureSubImage2D(texture_, static_cast<GLint>(Level), r.left, r.top, r.right - r.left, r.bottom - r.top,
                        format_.uploadFormat, format_.uploadType, src);
    device_->gl().Count();
    // From here on, a lock without discard reads this level back from GL instead of starting from
    // zeros.
    defined_[Level] = true;
    // Only an upload to level 0 rebuilds the chain. All levels then hold generated pixels, so all
    // are marked as defined and a later lock of a smaller one reads them back.
    if (Level == 0 && (usage_ & D3DUSAGE_AUTOGENMIPMAP) && levels_ > 1) {
        glGenerateTextureMipmap(texture_);
        device_->gl().Count();
        defined_.assign(levels_, true);
    }
    GL_CHECK("texture upload");
    return D3D_OK;
}

// ---- buffers ------------------------------------------------------------------------

HRESULT BufferStore::Create(Device* device, UINT size, DWORD usage) {
    if (size == 0 || size > kMaxBytes) return D3DERR_INVALIDCALL;
    // Unlike a texture's, this copy stays for the buffer's lifetime: locks hand out pointers into
    // it and nothing is ever read back from GL.
    if (!Allocate(shadow_, size)) return E_OUTOFMEMORY;
    glUsage_ = (usage & D3DUSAGE_DYNAMIC) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW;
    device->MakeCurrent();
    d3d9gl::StorageCheck check;
    glCreateBuffers(1, &buffer_);
    glNamedBufferData(buffer_, size, nullptr, glUsage_);
    device->gl().Count(2);
    // On failure buffer_ keeps its name, and Destroy frees it when the owning buffer object goes.
    return StorageResult(check.Finish());
}

void BufferStore::Destroy(Device* device) {
    // Nothing to do if Create stopped before making the GL buffer, or if Destroy has already run.
    if (!buffer_) return;
    device->MakeCurrent();
    device->ForgetBuffer(buffer_);
    glDeleteBuffers(1, &buffer_);
    device->gl().Count();
    buffer_ = 0;
}

HRESULT BufferStore::Lock(UINT offset, UINT size, void** ppData, DWORD flags) {
    if (!ppData || locked_) return D3DERR_INVALIDCALL;
    const UINT total = this->size();
    // The offset is checked first so that total - offset cannot wrap below zero. With 100 bytes
    // and offset 40, size 0 becomes 60 and size 61 is refused; offset 100 gives an empty lock,
    // which Unlock does not upload.
    if (offset > total) return D3DERR_INVALIDCALL;
    if (size == 0) size = total - offset;  // 0 locks to the end
    if (size > total - offset) return D3DERR_INVALIDCALL;
    locked_ = true;
    lockOffset_ = offset;
    lockSize_ = size;
    // The flags have no effect on the pointer returned; they are acted on in Unlock.
    lockFlags_ = flags;
    *ppData = shadow_.data() + offset;
    return D3D_OK;
}

HRESULT BufferStore::Unlock(Device* device) {
    if (!locked_) return D3DERR_INVALIDCALL;
    locked_ = false;
    if ((lockFlags_ & D3DLOCK_READONLY) || lockSize_ == 0) return D3D_OK;
    device->MakeCurrent();
    if (lockFlags_ & D3DLOCK_DISCARD) {
        // Orphan the storage so the GPU may keep reading the old contents.
        glInvalidateBufferData(buffer_);
        device->gl().Count();
    }
    // Only the locked range is sent, from the same offset in the CPU copy as in the GL buffer.
    glNamedBufferSubData(buffer_, lockOffset_, lockSize_, shadow_.data() + lockOffset_);
    device->gl().Count();
    GL_CHECK("buffer upload");
    return D3D_OK;
}

VertexBuffer::VertexBuffer(Device* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool)
    : Resource(device, false) {
    // The constructor only records the description; the storage is made separately through store_.
    desc_ = {D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, usage, pool, length, fvf};
}
// The store keeps no device pointer, so its owner passes one for each call that needs the context.
VertexBuffer::~VertexBuffer() { store_.Destroy(device_); }
HRESULT VertexBuffer::GetDevice(IDirect3DDevice9** ppDevice) {
    if (!ppDevice) return D3DERR_INVALIDCALL;
    device_->AddRef();
    *ppDevice = device_;
    return D3D_OK;
}
HRESULT VertexBuffer::Lock(UINT o, UINT s, void** pp, DWORD f) { return store_.Lock(o, s, pp, f); }
HRESULT VertexBuffer::Unlock() { return store_.Unlock(device_); }
HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* pDesc) {
    if (!pDesc) return D3DERR_INVALIDCALL;
    *pDesc = desc_;
    return D3D_OK;
}

IndexBuffer::IndexBuffer(Device* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : Resource(device, false) {
    desc_ = {format, D3DRTYPE_INDEXBUFFER, usage, pool, length};
}
IndexBuffer::~IndexBuffer() { store_.Destroy(device_); }
HRESULT IndexBuffer::GetDevice(IDirect3DDevice9** ppDevice) {
    if (!ppDevice) return D3DERR_INVALIDCALL;
    device_->AddRef();
    *ppDevice = device_;
    return D3D_OK;
}
HRESULT IndexBuffer::Lock(UINT o, UINT s, void** pp, DWORD f) { return store_.Lock(o, s, pp, f); }
HRESULT IndexBuffer::Unlock() { return store_.Unlock(device_); }
HRESULT IndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* pDesc) {
    if (!pDesc) return D3DERR_INVALIDCALL;
    *pDesc = desc_;
    return D3D_OK;
}

// ---- vertex declarations ----------------------------------------------------------------

VertexDeclaration::VertexDeclaration(Device* device, const D3DVERTEXELEMENT9* e, bool deviceOwned)
    : Resource(device, deviceOwned) {
    if (!e) return;
    for (UINT i = 0; i < MAXD3DDECLLENGTH; ++i) {
        // Stored before any test, so that the end marker is kept too: valid_ and GetDeclaration
        // both depend on it.
        elements_.push_back(e[i]);
        if (e[i].Stream == 0xFF) break;
        const d3d9gl::AttribFormat f = d3d9gl::TranslateDeclType(e[i].Type);
        // An unsupported type or a stream beyond the binding limit ends the parse here, before
        // valid_ is set, so the declaration as a whole is not usable.
        if (f.size == 0 || e[i].Stream >= d3d9gl::StateCache::kMaxBindings) return;
        // Transformed positions use the same attribute location as ordinary ones; hasPositionT_
        // keeps the difference.
        const BYTE usage = e[i].Usage == D3DDECLUSAGE_POSITIONT ? static_cast<BYTE>(D3DDECLUSAGE_POSITION) : e[i].Usage;
        const int location = d3d9gl::AttribLocation(usage, e[i].UsageIndex);
        if (e[i].Usage == D3DDECLUSAGE_POSITIONT) hasPositionT_ = true;
        if (e[i].Usage == D3DDECLUSAGE_COLOR && e[i].UsageIndex == 0) hasColor0_ = true;
        // One bit per texture coordinate set: sets 0 and 2 give mask 5.
        if (e[i].Usage == D3DDECLUSAGE_TEXCOORD && e[i].UsageIndex < 8) texCoordMask_ |= 1u << e[i].UsageIndex;
        // The first element at a location wins. A skipped one does not make the declaration
        // invalid and stays in elements_, but feeds no attribute. The negative test must come
        // before the shift.
        if (location < 0 || (locationMask_ & (1u << location))) continue;  // unknown usage or duplicate
        locationMask_ |= 1u << location;
        streamMask_ |= 1u << e[i].Stream;
        d3d9gl::StateCache::AttribFormat af;
        af.size = f.size;
        af.type = f.type;
        af.normalized = f.normalized;
        af.integer = f.integer;
        af.offset = e[i].Offset;
        af.binding = e[i].Stream;
        attribs_.push_back({static_cast<GLuint>(location), e[i].Stream, f.bytes, af});
    }
    // Without an end marker among the first MAXD3DDECLLENGTH elements this comes out false; an end
    // marker alone is enough for true.
    valid_ = !elements_.empty() && elements_.back().Stream == 0xFF;
}

// Returns where the furthest attribute of the stream ends, not its stride. Twelve bytes at 0, four
// at 12 and eight at 16 give 24; padding after the last attribute and skipped elements are not
// counted, and an unused stream gives 0.
UINT VertexDeclaration::StreamExtent(WORD stream) const {
    UINT end = 0;
    for (const Attrib& a : attribs_)
        if (a.stream == stream) {
            if (a.format.offset + a.bytes > end) end = a.format.offset + a.bytes;
        }
    return end;
}

HRESULT VertexDeclaration::GetDevice(IDirect3DDevice9** ppDevice) {
    if (!ppDevice) return D3DERR_INVALIDCALL;
    device_->AddRef();
    *ppDevice = device_;
    return D3D_OK;
}

HRESULT VertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) {
    if (!pNumElements) return D3DERR_INVALIDCALL;
    // The count includes the end marker, so a declaration of position and colour reports 3. A null
    // pElement asks for the count alone.
    const UINT n = static_cast<UINT>(elements_.size());
    if (pElement) {
        if (*pNumElements < n && *pNumElements != 0) return D3DERR_INVALIDCALL;
        std::copy(elements_.begin(), elements_.end(), pElement);
    }
    *pNumElements = n;
    return D3D_OK;
}

}  // namespace d3d9impl
