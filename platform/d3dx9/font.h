// font.h: text drawn with a system font (ID3DXFont).
//
// Role: finds a face through fontconfig ("Arial" resolves to a metric-compatible
// face such as Liberation Sans; weights of 600 and more pick the bold face), renders
// its glyphs with FreeType (antialiased) into atlas textures on the device (managed
// A8R8G8B8: white, coverage in alpha), and draws strings as textured quads through a
// sprite (the caller's, batched with its other quads, or one of its own).
// Use: D3DXCreateFont(device, 15, 0, FW_BOLD, 1, FALSE, DEFAULT_CHARSET, 0, 0, 0, L"Arial", &font);
// font->DrawText(sprite, L"text", -1, &rect, DT_NOCLIP, colour). Heights are Windows
// heights: a positive height is the cell height (ascent + descent, from the face's
// Windows metrics), a negative one the em size. Line feeds start new lines, one cell
// height apart. Glyphs are rasterised on first use; ASCII is prepared at creation.
// Does NOT: shape complex scripts, kern, break words (DT_WORDBREAK is ignored),
// expand tabs, or hold default-pool resources (OnLostDevice/OnResetDevice only flush
// its own sprite). Atlas memory is bounded: glyphs beyond it are drawn as blanks.
#pragma once

#include "platform/d3d9/d3d9.h"
#include "platform/d3dx9/sprite.h"

#define DT_TOP 0x00000000
#define DT_LEFT 0x00000000
#define DT_CENTER 0x00000001
#define DT_RIGHT 0x00000002
#define DT_VCENTER 0x00000004
#define DT_BOTTOM 0x00000008
#define DT_WORDBREAK 0x00000010
#define DT_SINGLELINE 0x00000020
#define DT_EXPANDTABS 0x00000040
#define DT_NOCLIP 0x00000100
#define DT_CALCRECT 0x00000400
#define DT_NOPREFIX 0x00000800

struct TEXTMETRICW {
    LONG tmHeight;   // ascent + descent, pixels
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    BYTE tmItalic;
};

struct D3DXFONT_DESCW {
    INT Height;
    UINT Width;
    UINT Weight;
    UINT MipLevels;
    BOOL Italic;
    BYTE CharSet;
    BYTE OutputPrecision;
    BYTE Quality;
    BYTE PitchAndFamily;
    WCHAR FaceName[32];
};

struct ID3DXFont : public IUnknown {
    virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;
    virtual HRESULT GetDescW(D3DXFONT_DESCW* pDesc) = 0;
    virtual BOOL GetTextMetricsW(TEXTMETRICW* pTextMetrics) = 0;
    // Rasterises the glyphs of the string now so later draws need no upload.
    virtual HRESULT PreloadTextW(LPCWSTR pString, INT Count) = 0;
    // Count -1: up to the terminator. pRect null: at (0, 0), unclipped. Returns the
    // height of the text (with DT_VCENTER/DT_BOTTOM: from pRect->top to its bottom),
    // 0 on failure. DT_CALCRECT sets pRect's right and bottom and draws nothing.
    virtual INT DrawTextW(ID3DXSprite* pSprite, LPCWSTR pString, INT Count, RECT* pRect, DWORD Format,
                          D3DCOLOR Color) = 0;
    virtual HRESULT OnLostDevice() = 0;
    virtual HRESULT OnResetDevice() = 0;
};
typedef ID3DXFont* LPD3DXFONT;

// D3DXERR-style failures: E_INVALIDARG for a height of more than 1024 pixels,
// D3DERR_NOTAVAILABLE when no face can be found or opened.
HRESULT D3DXCreateFontW(IDirect3DDevice9* pDevice, INT Height, UINT Width, UINT Weight, UINT MipLevels,
                        BOOL Italic, DWORD CharSet, DWORD OutputPrecision, DWORD Quality, DWORD PitchAndFamily,
                        LPCWSTR pFaceName, ID3DXFont** ppFont);
#define D3DXCreateFont D3DXCreateFontW
#define DrawText DrawTextW
