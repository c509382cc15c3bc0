// The text writer: one DrawText per line, all lines in one sprite batch.
#include "platform/dxut/text_writer.h"

#include <cstdarg>
#include <cwchar>

#include "platform/dxut/core.h"

CDXUTTextHelper::CDXUTTextHelper(ID3DXFont* pFont, ID3DXSprite* pSprite, int nLineHeight)
    : m_pFont(pFont), m_pSprite(pSprite), m_nLineHeight(nLineHeight) {}

// A batch left open would keep its quads (and texture references) forever.
CDXUTTextHelper::~CDXUTTextHelper() { End(); }

void CDXUTTextHelper::Begin() {
    if (!m_pSprite || m_bBegun) return;
    const HRESULT hr = m_pSprite->Begin(D3DXSPRITE_ALPHABLEND | D3DXSPRITE_SORT_TEXTURE);
    if (FAILED(hr)) {
        DXUTTrace(__FILE__, __LINE__, hr, L"ID3DXSprite::Begin", false);
        return;
    }
    m_bBegun = true;
}

void CDXUTTextHelper::End() {
    if (!m_bBegun) return;
    m_bBegun = false;
    const HRESULT hr = m_pSprite->End();
    if (FAILED(hr)) DXUTTrace(__FILE__, __LINE__, hr, L"ID3DXSprite::End", false);
}

HRESULT CDXUTTextHelper::DrawTextLine(const WCHAR* strMsg) {
    RECT rc = {m_pt.x, m_pt.y, 0, 0};
    return DrawTextLine(rc, DT_NOCLIP, strMsg);
}

HRESULT CDXUTTextHelper::DrawTextLine(const RECT& rcIn, DWORD dwFlags, const WCHAR* strMsg) {
    if (!m_pFont || !strMsg) return DXUTTrace(__FILE__, __LINE__, E_INVALIDARG, L"DrawText", false);
    RECT rc = rcIn;
    // A sprite that is not in a batch cannot take quads: the font then draws alone.
    ID3DXSprite* sprite = m_bBegun ? m_pSprite : nullptr;
    const INT height = m_pFont->DrawTextW(sprite, strMsg, -1, &rc, dwFlags, static_cast<D3DCOLOR>(m_clr));
    m_pt.y += m_nLineHeight;
    if (height == 0 && strMsg[0] != L'\0') return DXUTTrace(__FILE__, __LINE__, E_FAIL, L"DrawText", false);
    return S_OK;
}

HRESULT CDXUTTextHelper::DrawFormattedTextLine(const WCHAR* strMsg, ...) {
    if (!strMsg) return DrawTextLine(nullptr);
    WCHAR buffer[512];
    va_list args;
    va_start(args, strMsg);
    const int n = std::vswprintf(buffer, 512, strMsg, args);
    va_end(args);
    buffer[511] = L'\0';
    if (n < 0) buffer[0] = L'\0';  // too long or malformed: vswprintf leaves no promise
    return DrawTextLine(buffer);
}
