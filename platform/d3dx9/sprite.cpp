// The sprite: quads queued on the CPU, drawn per texture run from memory.
#include "platform/d3dx9/sprite.h"
#include "platform/win/com_object.h"

#include <atomic>
#include <new>
#include <vector>

namespace {

// The device reads these bytes straight from memory, so the member order must follow kSpriteFVF.
// XYZRHW positions are already in screen space and skip the device's transforms, so Draw applies
// the matrix itself.
struct SpriteVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
    float u, v;
};
static_assert(sizeof(SpriteVertex) == 28, "XYZRHW|DIFFUSE|TEX1 layout");
const DWORD kSpriteFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// 16-bit indices: a draw covers at most this many quads (4 vertices each).
const UINT kMaxQuadsPerDraw = 16384;
// A batch this long is drawn before it takes more, so memory stays bounded.
const size_t kMaxQueuedQuads = 4 * kMaxQuadsPerDraw;

// A plain struct: copying it does not touch the reference count. Draw takes the reference, and
// Flush or OnLostDevice gives it back.
struct QueuedQuad {
    IDirect3DTexture9* texture;  // one reference held until drawn
    SpriteVertex v[4];           // upper-left, upper-right, lower-left, lower-right
};

// These three lists must cover every state that SetBatchStates changes; one left out would stay
// changed after End. Saved values are matched to states by position in the list.
const D3DRENDERSTATETYPE kSavedRenderStates[] = {
    D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND,        D3DRS_DESTBLEND,     D3DRS_BLENDOP,
    D3DRS_SEPARATEALPHABLENDENABLE, D3DRS_ALPHATESTENABLE, D3DRS_CULLMODE, D3DRS_ZENABLE,
    D3DRS_ZWRITEENABLE,     D3DRS_FILLMODE,        D3DRS_STENCILENABLE, D3DRS_COLORWRITEENABLE,
    D3DRS_SCISSORTESTENABLE,
};
struct StageState {
    DWORD stage;
    D3DTEXTURESTAGESTATETYPE type;
};
const StageState kSavedStageStates[] = {
    {0, D3DTSS_COLOROP},   {0, D3DTSS_COLORARG1}, {0, D3DTSS_COLORARG2},
    {0, D3DTSS_ALPHAOP},   {0, D3DTSS_ALPHAARG1}, {0, D3DTSS_ALPHAARG2},
    {0, D3DTSS_TEXCOORDINDEX}, {0, D3DTSS_TEXTURETRANSFORMFLAGS},
    {1, D3DTSS_COLOROP},   {1, D3DTSS_ALPHAOP},
};
const D3DSAMPLERSTATETYPE kSavedSamplerStates[] = {
    D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV, D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER, D3DSAMP_MIPFILTER,
};
// Taken from the lists, so the arrays in SavedState grow with them.
const size_t kNumRS = sizeof(kSavedRenderStates) / sizeof(kSavedRenderStates[0]);
const size_t kNumTSS = sizeof(kSavedStageStates) / sizeof(kSavedStageStates[0]);
const size_t kNumSS = sizeof(kSavedSamplerStates) / sizeof(kSavedSamplerStates[0]);

// The device state a batch changes, captured at Begin and put back at End.
struct SavedState {
    DWORD rs[kNumRS] = {};
    DWORD tss[kNumTSS] = {};
    DWORD ss[kNumSS] = {};
    DWORD fvf = 0;
    IDirect3DVertexDeclaration9* decl = nullptr;
    IDirect3DBaseTexture9* texture = nullptr;

    // Overwrites decl and texture without releasing them, so each capture must be followed by
    // Restore or by the release in OnLostDevice before the next.
    void Capture(IDirect3DDevice9* dev) {
        for (size_t i = 0; i < kNumRS; ++i) dev->GetRenderState(kSavedRenderStates[i], &rs[i]);
        for (size_t i = 0; i < kNumTSS; ++i)
            dev->GetTextureStageState(kSavedStageStates[i].stage, kSavedStageStates[i].type, &tss[i]);
        for (size_t i = 0; i < kNumSS; ++i) dev->GetSamplerState(0, kSavedSamplerStates[i], &ss[i]);
        fvf = 0;
        dev->GetFVF(&fvf);
        decl = nullptr;
        // The declaration is needed only when no FVF code describes the current vertex format. The
        // getter adds a reference, as does GetTexture below.
        if (fvf == 0) dev->GetVertexDeclaration(&decl);
        texture = nullptr;
        dev->GetTexture(0, &texture);
    }
    void Restore(IDirect3DDevice9* dev) {
        for (size_t i = 0; i < kNumRS; ++i) dev->SetRenderState(kSavedRenderStates[i], rs[i]);
        for (size_t i = 0; i < kNumTSS; ++i)
            dev->SetTextureStageState(kSavedStageStates[i].stage, kSavedStageStates[i].type, tss[i]);
        for (size_t i = 0; i < kNumSS; ++i) dev->SetSamplerState(0, kSavedSamplerStates[i], ss[i]);
        if (decl) {
            dev->SetVertexDeclaration(decl);
        } else if (fvf != 0) {
            dev->SetFVF(fvf);
        }
        dev->SetTexture(0, texture);
        // Gives back the references from Capture, once the device has the objects set again.
        SAFE_RELEASE(decl);
        SAFE_RELEASE(texture);
    }
};

// Two triangles a quad, for the largest draw: one list every sprite shares.
const std::vector<WORD>& QuadIndices() {
    // Built on first use and then shared; initialisation of a function's static is thread-safe.
    static const std::vector<WORD> indices = [] {
        std::vector<WORD> v(kMaxQuadsPerDraw * 6);
        for (UINT q = 0; q < kMaxQuadsPerDraw; ++q) {
            // The last quad starts at 16383 * 4 = 65532 and its last corner is 65535, the largest
            // value a WORD can hold. A larger kMaxQuadsPerDraw would wrap.
            const WORD b = static_cast<WORD>(q * 4);
            WORD* i = &v[q * 6];
            // Both triangles run clockwise on screen and share the upper-right to lower-left
            // diagonal. Quad 1 becomes 4,5,6 and 6,5,7.
            i[0] = b; i[1] = b + 1; i[2] = b + 2;
            i[3] = b + 2; i[4] = b + 1; i[5] = b + 3;
        }
        return v;
    }();
    return indices;
}

// Begin opens a batch and saves device state, Draw turns each sprite into four screen-space
// vertices, and Flush sends the queue to the device. End flushes, restores the state and closes
// the batch. Draw and Flush fail outside a batch, and batches do not nest.
class Sprite final : public ComObject<ID3DXSprite> {
public:
    explicit Sprite(IDirect3DDevice9* device) : device_(device), indices_(QuadIndices()) {
        device_->AddRef();
        D3DXMatrixIdentity(&transform_);
    }


    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override {
        if (!ppDevice) return D3DERR_INVALIDCALL;
        // The caller receives its own reference and has to release it.
        device_->AddRef();
        *ppDevice = device_;
        return S_OK;
    }
    HRESULT GetTransform(D3DXMATRIX* pTransform) override {
        if (!pTransform) return D3DERR_INVALIDCALL;
        *pTransform = transform_;
        return S_OK;
    }
    HRESULT SetTransform(const D3DXMATRIX* pTransform) override {
        if (!pTransform) return D3DERR_INVALIDCALL;
        // Affects later Draw calls only, since queued quads already hold transformed positions.
        transform_ = *pTransform;
        return S_OK;
    }

    HRESULT Begin(DWORD flags) override {
        if (inBatch_) return D3DERR_INVALIDCALL;
        flags_ = flags;
        inBatch_ = true;
        // Captures before anything is changed. The batch's own states are not set here but at the
        // first Flush that has quads.
        if (!(flags_ & D3DXSPRITE_DONOTSAVESTATE)) saved_.Capture(device_);
        return S_OK;
    }

    // A null src means the whole texture, and a null center or position means zero. All checks
    // come before the reference is taken, so a rejected call leaves nothing to undo.
    HRESULT Draw(IDirect3DTexture9* texture, const RECT* src, const D3DXVECTOR3* center,
                 const D3DXVECTOR3* position, D3DCOLOR color) override {
        if (!inBatch_ || !texture) return D3DERR_INVALIDCALL;
        D3DSURFACE_DESC desc = {};
        // A zero size would divide by zero in the texture coordinates below.
        if (FAILED(texture->GetLevelDesc(0, &desc)) || desc.Width == 0 || desc.Height == 0)
            return D3DERR_INVALIDCALL;
        RECT r = src ? *src : RECT{0, 0, static_cast<LONG>(desc.Width), static_cast<LONG>(desc.Height)};
        // In a 64x64 texture, src {16,0,32,16} at position (100,50) with center (8,8) gives x0 =
        // 92, y0 = 42, size 16x16, u from 0.25 to 0.5 and v from 0 to 0.25. With the identity
        // transform the upper-left vertex lands at (91.5, 41.5).
        const float x0 = (position ? position->x : 0.f) - (center ? center->x : 0.f);
        const float y0 = (position ? position->y : 0.f) - (center ? center->y : 0.f);
        const float z = position ? position->z : 0.f;
        const float w = static_cast<float>(r.right - r.left);
        const float h = static_cast<float>(r.bottom - r.top);
        const float iw = 1.f / desc.Width, ih = 1.f / desc.Height;
        const float u0 = r.left * iw, u1 = r.right * iw, v0 = r.top * ih, v1 = r.bottom * ih;

        // Runs before the new quad is added, so the queue never exceeds 65536 quads and the batch
        // stays open.
        if (queue_.size() >= kMaxQueuedQuads) Flush();
        QueuedQuad q;
        q.texture = texture;
        const float lx[4] = {x0, x0 + w, x0, x0 + w};
        const float ly[4] = {y0, y0, y0 + h, y0 + h};
        const float lu[4] = {u0, u1, u0, u1};
        const float lv[4] = {v0, v0, v1, v1};
        for (int i = 0; i < 4; ++i) {
            // The position is part of lx and ly, so the matrix acts on it too: a scale of 2
            // doubles the distance from the origin as well as the size.
            const D3DXMATRIX& m = transform_;
            // Half a pixel back so texel centres land on pixel centres.
            q.v[i].x = lx[i] * m._11 + ly[i] * m._21 + m._41 - 0.5f;
            q.v[i].y = lx[i] * m._12 + ly[i] * m._22 + m._42 - 0.5f;
            // Depth is passed through without the transform.
            q.v[i].z = z;
            q.v[i].rhw = 1.f;
            q.v[i].color = color;
            q.v[i].u = lu[i];
            q.v[i].v = lv[i];
        }
        texture->AddRef();
        queue_.push_back(q);
        return S_OK;
    }

    // Can be called many times within a batch. The queue is emptied even when a draw fails, so
    // failed quads are not tried again.
    HRESULT Flush() override {
        if (!inBatch_) return D3DERR_INVALIDCALL;
        if (queue_.empty()) return S_OK;
        if (!(flags_ & D3DXSPRITE_DONOTMODIFY_RENDERSTATE)) SetBatchStates();
        const HRESULT hr = (flags_ & D3DXSPRITE_SORT_TEXTURE) ? DrawSortedByTexture() : DrawInOrder();
        // Only after drawing, because the queue's references keep the textures alive until then.
        for (QueuedQuad& q : queue_) q.texture->Release();
        queue_.clear();
        return hr;
    }

    HRESULT End() override {
        if (!inBatch_) return D3DERR_INVALIDCALL;
        const HRESULT hr = Flush();
        // Runs even when the flush failed, so the caller gets its state back either way. inBatch_
        // is cleared last because Flush needs it set.
        if (!(flags_ & D3DXSPRITE_DONOTSAVESTATE)) saved_.Restore(device_);
        inBatch_ = false;
        return hr;
    }

    // Nothing of ours lives in the default pool; an open batch is dropped.
    HRESULT OnLostDevice() override {
        // Queued quads are released undrawn and the saved state is dropped, not restored. End then
        // fails until a new Begin.
        if (inBatch_) {
            for (QueuedQuad& q : queue_) q.texture->Release();
            queue_.clear();
            if (!(flags_ & D3DXSPRITE_DONOTSAVESTATE)) {
                SAFE_RELEASE(saved_.decl);
                SAFE_RELEASE(saved_.texture);
            }
            inBatch_ = false;
        }
        return S_OK;
    }
    HRESULT OnResetDevice() override { return S_OK; }

    UINT drawCalls() const { return drawCalls_; }

private:
    // Reuses OnLostDevice to give up the textures and saved objects of a batch that was never
    // ended, before the device reference goes.
    ~Sprite() override {
        OnLostDevice();
        device_->Release();
    }

    // Sets up a fixed-function pass whose output is texture times vertex colour, for both colour
    // and alpha. A colour of 0x80FFFFFF thus draws the texture at about half its alpha.
    void SetBatchStates() {
        IDirect3DDevice9* d = device_;
        const bool blend = (flags_ & D3DXSPRITE_ALPHABLEND) != 0;
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, blend ? TRUE : FALSE);
        d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        d->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
        d->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, FALSE);
        d->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
        d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        // Without a depth test, overlap is decided by drawing order alone.
        d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        d->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
        d->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
        d->SetRenderState(D3DRS_STENCILENABLE, FALSE);
        d->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
        d->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
        d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
        d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, 0);
        // Ends the texture stage chain after stage 0, whatever the caller had set on stage 1.
        d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        // Clamping keeps linear filtering at the texture's border from blending in the opposite
        // edge.
        d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
        d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
        // Replaces any vertex declaration in use, which is why Capture keeps one.
        d->SetFVF(kSpriteFVF);
    }

    // Consecutive quads with the same texture go in one draw.
    HRESULT DrawInOrder() {
        // Textures A, A, B, A take three draws here, against two in DrawSortedByTexture, but
        // overlapping sprites keep the order in which they were queued.
        HRESULT result = S_OK;
        size_t first = 0;
        while (first < queue_.size()) {
            size_t last = first + 1;
            while (last < queue_.size() && queue_[last].texture == queue_[first].texture) ++last;
            vertices_.clear();
            for (size_t i = first; i < last; ++i) vertices_.insert(vertices_.end(), queue_[i].v, queue_[i].v + 4);
            const HRESULT hr = DrawRun(queue_[first].texture);
            // A failed run does not stop the later ones; the last failure is what gets returned.
            if (FAILED(hr)) result = hr;
            first = last;
        }
        return result;
    }

    // One draw per texture, in order of first use; quads keep their order within it.
    HRESULT DrawSortedByTexture() {
        HRESULT result = S_OK;
        // These pointers hold no reference of their own; the queue's references keep them valid
        // while drawing.
        textures_.clear();
        for (const QueuedQuad& q : queue_) {
            bool seen = false;
            // A linear search for each quad, so the cost grows with the number of different
            // textures in the batch.
            for (IDirect3DTexture9* t : textures_) seen = seen || t == q.texture;
            if (!seen) textures_.push_back(q.texture);
        }
        for (IDirect3DTexture9* t : textures_) {
            vertices_.clear();
            for (const QueuedQuad& q : queue_)
                if (q.texture == t) vertices_.insert(vertices_.end(), q.v, q.v + 4);
            const HRESULT hr = DrawRun(t);
            if (FAILED(hr)) result = hr;
        }
        return result;
    }

    // Draws vertices_ (4 per quad) with one texture, split only at the index limit.
    HRESULT DrawRun(IDirect3DTexture9* texture) {
        device_->SetTexture(0, texture);
        HRESULT result = S_OK;
        const UINT quads = static_cast<UINT>(vertices_.size() / 4);
        // 20000 quads become two draws, of 16384 and 3616.
        for (UINT done = 0; done < quads; done += kMaxQuadsPerDraw) {
            const UINT n = quads - done < kMaxQuadsPerDraw ? quads - done : kMaxQuadsPerDraw;
            // The vertex pointer moves on by done * 4, so each draw counts its vertices from 0
            // again and can use the same index list.
            const HRESULT hr = device_->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, n * 4, n * 2, indices_.data(),
                                                               D3DFMT_INDEX16, &vertices_[done * 4],
                                                               sizeof(SpriteVertex));
            // Counts attempts, including failed ones.
            ++drawCalls_;
            if (FAILED(hr)) result = hr;
        }
        return result;
    }

    // Holds one reference, from the constructor to the destructor.
    IDirect3DDevice9* device_;
    D3DXMATRIX transform_;
    DWORD flags_ = 0;
    bool inBatch_ = false;
    // Meaningful only while a batch is open that was begun without D3DXSPRITE_DONOTSAVESTATE.
    SavedState saved_;
    // Reused from batch to batch: no heap traffic once they have grown.
    std::vector<QueuedQuad> queue_;
    std::vector<SpriteVertex> vertices_;
    std::vector<IDirect3DTexture9*> textures_;
    // Refers to the shared static list, so a sprite carries no copy of its own.
    const std::vector<WORD>& indices_;
    UINT drawCalls_ = 0;
};

}  // namespace

HRESULT D3DXCreateSprite(IDirect3DDevice9* pDevice, ID3DXSprite** ppSprite) {
    if (!pDevice || !ppSprite) return D3DERR_INVALIDCALL;
    *ppSprite = nullptr;
    // Callers expect an HRESULT, so no allocation failure may escape as an exception. This also
    // covers the shared index list, which the first sprite builds. On failure *ppSprite stays
    // null.
    try {
        *ppSprite = new Sprite(pDevice);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

UINT D3DXSpriteDrawCallCount(ID3DXSprite* pSprite) {
    // A null pointer or another implementation of the interface fails the cast and yields 0. The
    // count runs over the sprite's whole life and is not reset per batch.
    Sprite* s = dynamic_cast<Sprite*>(pSprite);
    return s ? s->drawCalls() : 0;
}
