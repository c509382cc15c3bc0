// text_writer.h: lines of text at a moving insertion point.
//
// Role: writes status and help lines with a font, batched in one sprite: each line
// goes with its upper-left corner at the insertion point, unclipped, in the current
// colour, and the point then moves down by the line height (once per call, even
// when the string holds line feeds; the font lays out those lines itself).
// Use: CDXUTTextHelper t(font, sprite, 15); t.Begin(); t.SetInsertionPos(5, 5);
// t.SetForegroundColor(D3DXCOLOR(1, 1, 0, 1)); t.DrawTextLine(L"..."); t.End();
// The writer starts at (0, 0) in white. Without a sprite the font draws each line
// by itself.
// Does NOT: own the font or the sprite, or wrap long lines. Failures are reported
// through DXUTTrace (no message box) and drawing goes on.
#pragma once

#include "platform/d3dx9/font.h"
#include "platform/d3dx9/math.h"
#include "platform/d3dx9/sprite.h"

class CDXUTTextHelper {
public:
    CDXUTTextHelper(ID3DXFont* pFont, ID3DXSprite* pSprite, int nLineHeight);
    ~CDXUTTextHelper();
    CDXUTTextHelper(const CDXUTTextHelper&) = delete;
    CDXUTTextHelper& operator=(const CDXUTTextHelper&) = delete;

    // Opens the sprite batch (when there is a sprite).
    void Begin();
    void SetInsertionPos(int x, int y) {
        m_pt.x = x;
        m_pt.y = y;
    }
    void SetForegroundColor(D3DXCOLOR clr) { m_clr = clr; }
    HRESULT DrawTextLine(const WCHAR* strMsg);
    // Draws in a rectangle with DrawText flags; the insertion point still moves down.
    HRESULT DrawTextLine(const RECT& rc, DWORD dwFlags, const WCHAR* strMsg);
    // printf-style, up to 511 characters (a longer result draws an empty line).
    HRESULT DrawFormattedTextLine(const WCHAR* strMsg, ...);
    // Closes the batch; its text reaches the render target now.
    void End();

    POINT GetInsertionPos() const { return m_pt; }

private:
    ID3DXFont* m_pFont;
    ID3DXSprite* m_pSprite;
    int m_nLineHeight;
    POINT m_pt = {0, 0};
    D3DXCOLOR m_clr = D3DXCOLOR(1.0f, 1.0f, 1.0f, 1.0f);
    bool m_bBegun = false;
};
