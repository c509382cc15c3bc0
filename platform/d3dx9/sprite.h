// sprite.h: batched screen-space textured quads (ID3DXSprite).
//
// Role: draws rectangles of textures at pixel positions, tinted by a colour, for
// text (the font) and the dialogs' controls. Quads queue between Begin and End and
// go to the device in as few draws as the textures allow: one draw per run of quads
// sharing a texture, or per texture with D3DXSPRITE_SORT_TEXTURE.
// Use: D3DXCreateSprite(device, &sprite); each frame sprite->Begin(D3DXSPRITE_ALPHABLEND),
// sprite->Draw(texture, &srcRect, nullptr, &position, colour) ..., sprite->End().
// SetTransform applies a 2D affine matrix (rows 1, 2 and 4) to the quads drawn after it.
// A source texel maps to exactly one pixel at integer positions with the identity.
// Begin saves the device states the sprite changes and End restores them, unless
// D3DXSPRITE_DONOTSAVESTATE; D3DXSPRITE_DONOTMODIFY_RENDERSTATE leaves states alone.
// A batch grown to 65536 quads is drawn at once to keep memory bounded.
// Does NOT: depth-sort, billboard (D3DXSPRITE_OBJECTSPACE/BILLBOARD are ignored),
// clip, or own any default-pool resource (vertices are drawn from memory); it holds
// a reference to its device and to each queued texture until the quad is drawn.
#pragma once

#include "platform/d3d9/d3d9.h"
#include "platform/d3dx9/math.h"

#define D3DXSPRITE_DONOTSAVESTATE (1 << 0)
#define D3DXSPRITE_DONOTMODIFY_RENDERSTATE (1 << 1)
#define D3DXSPRITE_OBJECTSPACE (1 << 2)
#define D3DXSPRITE_BILLBOARD (1 << 3)
#define D3DXSPRITE_ALPHABLEND (1 << 4)
#define D3DXSPRITE_SORT_TEXTURE (1 << 5)
#define D3DXSPRITE_SORT_DEPTH_FRONTTOBACK (1 << 6)
#define D3DXSPRITE_SORT_DEPTH_BACKTOFRONT (1 << 7)

struct ID3DXSprite : public IUnknown {
    virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;
    virtual HRESULT GetTransform(D3DXMATRIX* pTransform) = 0;
    virtual HRESULT SetTransform(const D3DXMATRIX* pTransform) = 0;
    virtual HRESULT Begin(DWORD Flags) = 0;
    // pSrcRect null: the whole texture. pCenter: the point of the source rectangle
    // placed at pPosition (null: its upper-left corner). D3DERR_INVALIDCALL outside
    // Begin/End or without a texture.
    virtual HRESULT Draw(IDirect3DTexture9* pTexture, const RECT* pSrcRect, const D3DXVECTOR3* pCenter,
                         const D3DXVECTOR3* pPosition, D3DCOLOR Color) = 0;
    virtual HRESULT Flush() = 0;
    virtual HRESULT End() = 0;
    virtual HRESULT OnLostDevice() = 0;
    virtual HRESULT OnResetDevice() = 0;
};
typedef ID3DXSprite* LPD3DXSPRITE;

HRESULT D3DXCreateSprite(IDirect3DDevice9* pDevice, ID3DXSprite** ppSprite);

// Draw calls a sprite has sent to its device since it was created (tests, benchmarks).
UINT D3DXSpriteDrawCallCount(ID3DXSprite* pSprite);
