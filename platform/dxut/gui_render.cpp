// Drawing of dialogs and controls with the shared control texture, font and sprite.
#include <algorithm>

#include "platform/dxut/gui.h"
#include "platform/dxut/gui_resources.h"
#include "platform/dxut/gui_skin.h"

namespace {

const D3DCOLOR kTextColor = 0xFFFFFFFF;
const D3DCOLOR kTextDimColor = 0xFF8C8C8C;
// The three element colours are white with different alpha: 0xE6 is 230 of 255, about 90 percent,
// and 0x80 is about half. The sprite multiplies the texture by them, so a state changes how solid
// an element looks, not its hue.
const D3DCOLOR kElementColor = 0xE6FFFFFF;
const D3DCOLOR kElementHoverColor = 0xFFFFFFFF;
const D3DCOLOR kElementDisabledColor = 0x80FFFFFF;

// Turns control drawing into sprite quads, offset by the dialog's position.
class SpritePainter final : public CDXUTPainter {
public:
    // Holds a reference, so the resources must outlive the painter. OnRender checks sprite, font
    // and texture before it builds one; the methods here do not check again.
    SpritePainter(const dxut_gui::SharedResources& res, int originX, int originY)
        : res_(res), ox_(originX), oy_(originY) {}

    void DrawElement(DXUTSkinElement element, const RECT& rc, D3DCOLOR color) override {
        const DXUTSkinRegion& region = SkinRegion(element);
        const RECT d = {rc.left + ox_, rc.top + oy_, rc.right + ox_, rc.bottom + oy_};
        const int dw = d.right - d.left, dh = d.bottom - d.top;
        if (dw <= 0 || dh <= 0) return;
        // Nine slices: corners keep their size (shrunk only when the target is small),
        // edges stretch along their length, the middle both ways.
        const int b = region.border;
        // Halving the target keeps opposite corners from overlapping. With a border of 6 and a
        // target 10 high, by is 5: the corners meet and the middle row gets height 0, which
        // DrawScaled skips.
        const int bx = std::min(b, dw / 2), by = std::min(b, dh / 2);
        const RECT& s = region.rect;
        // Four cut lines on each axis bound three slices. Source and target use the same indices,
        // so slice (i, j) of the skin lands on slice (i, j) of the target.
        const LONG sx[4] = {s.left, s.left + b, s.right - b, s.right};
        const LONG sy[4] = {s.top, s.top + b, s.bottom - b, s.bottom};
        const LONG dx[4] = {d.left, d.left + bx, d.right - bx, d.right};
        const LONG dy[4] = {d.top, d.top + by, d.bottom - by, d.bottom};
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i)
                DrawScaled(RECT{sx[i], sy[j], sx[i + 1], sy[j + 1]}, RECT{dx[i], dy[j], dx[i + 1], dy[j + 1]},
                           color);
        // The sprite keeps its last transform. Without this reset, text drawn next through the
        // same sprite would be scaled and moved like the last slice.
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        res_.sprite->SetTransform(&identity);
    }

    void DrawLabel(LPCWSTR text, const RECT& rc, DWORD format, D3DCOLOR color) override {
        if (!text || !*text) return;
        RECT d = {rc.left + ox_, rc.top + oy_, rc.right + ox_, rc.bottom + oy_};
        // Handing over the sprite queues the glyphs in the same batch as the elements, so this
        // works only between the Begin and End in OnRender.
        res_.font->DrawTextW(res_.sprite, text, -1, &d, format, color);
    }

    void Flush() override { res_.sprite->Flush(); }

private:
    void DrawScaled(const RECT& src, const RECT& dst, D3DCOLOR color) {
        const LONG sw = src.right - src.left, sh = src.bottom - src.top;
        const LONG dw = dst.right - dst.left, dh = dst.bottom - dst.top;
        // Empty slices occur when the border is 0 or the target is small; leaving here also avoids
        // dividing by zero below.
        if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
        D3DXMATRIX m;
        D3DXMatrixIdentity(&m);
        // Draw gets no position, so the matrix both scales and places the quad. A slice 4 wide
        // going to 100 wide at x 20 has _11 = 25 and _41 = 20, which puts its right edge at 4 * 25
        // + 20 = 120.
        m._11 = float(dw) / float(sw);
        m._22 = float(dh) / float(sh);
        m._41 = float(dst.left);
        m._42 = float(dst.top);
        res_.sprite->SetTransform(&m);
        res_.sprite->Draw(res_.controlTexture, &src, nullptr, nullptr, color);
    }

    const dxut_gui::SharedResources& res_;
    int ox_, oy_;
};

// Negative amounts grow the rectangle, which is how the focus rings are put outside a box or
// track.
RECT Inset(const RECT& rc, int dx, int dy) { return RECT{rc.left + dx, rc.top + dy, rc.right - dx, rc.bottom - dy}; }

}  // namespace

// ---- controls ---------------------------------------------------------------------------------
D3DCOLOR CDXUTControl::StateTint() const {
    // Disabled is tested first, so a disabled control does not light up under the mouse.
    if (!m_bEnabled) return kElementDisabledColor;
    return m_bMouseOver ? kElementHoverColor : kElementColor;
}

void CDXUTStatic::Render(CDXUTPainter& painter, float) {
    const D3DCOLOR color = m_bEnabled ? m_TextColor : kTextDimColor;
    painter.DrawLabel(m_strText.c_str(), m_rcBoundingBox, DT_LEFT | DT_VCENTER | DT_NOCLIP, color);
}

void CDXUTButton::Render(CDXUTPainter& painter, float) {
    // Focus counts as well as hover, so a focused button can look pressed without the mouse over
    // it.
    const bool pressedLook = m_bPressed && (m_bMouseOver || m_bHasFocus);
    DXUTSkinElement element = SKIN_BUTTON;
    if (m_bEnabled && pressedLook) element = SKIN_BUTTON_PRESSED;
    else if (m_bEnabled && m_bMouseOver) element = SKIN_BUTTON_HOVER;
    painter.DrawElement(element, m_rcBoundingBox, StateTint());
    if (m_bHasFocus) painter.DrawElement(SKIN_FOCUS_RING, m_rcBoundingBox, 0xFFFFFFFF);
    RECT text = m_rcBoundingBox;
    // Moves the label one pixel right and down with the pressed look; the button's own rectangle
    // stays put.
    if (pressedLook) text = RECT{text.left + 1, text.top + 1, text.right + 1, text.bottom + 1};
    painter.DrawLabel(m_strText.c_str(), text, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP,
                      m_bEnabled ? m_TextColor : kTextDimColor);
}

// A check box and a radio button draw alike: a square box with its mark when
// checked, the focus ring around the box, the label to its right.
static void RenderToggle(CDXUTPainter& painter, int x, int y, int width, int height,
                         DXUTSkinElement frame, DXUTSkinElement mark, bool checked, bool focused, DWORD tint,
                         const std::wstring& label, D3DCOLOR textColor) {
    // A control 200 by 20 at x 10 gets a box from 10 to 30 and its label from 34. If it is
    // narrower than tall, the width sets the side and the box is centred vertically.
    const int side = std::min(height, width);
    const RECT box = {x, y + (height - side) / 2, x + side, y + (height - side) / 2 + side};
    painter.DrawElement(frame, box, tint);
    if (checked) painter.DrawElement(mark, box, tint);
    if (focused) painter.DrawElement(SKIN_FOCUS_RING, Inset(box, -2, -2), 0xFFFFFFFF);
    const RECT text = {box.right + 4, y, x + width, y + height};
    painter.DrawLabel(label.c_str(), text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP, textColor);
}

void CDXUTCheckBox::Render(CDXUTPainter& painter, float) {
    RenderToggle(painter, m_x, m_y, m_width, m_height, SKIN_CHECK_BOX, SKIN_CHECK_MARK, m_bChecked,
                 m_bHasFocus, StateTint(), m_strText, m_bEnabled ? m_TextColor : kTextDimColor);
}

void CDXUTRadioButton::Render(CDXUTPainter& painter, float) {
    RenderToggle(painter, m_x, m_y, m_width, m_height, SKIN_RADIO, SKIN_RADIO_DOT, m_bChecked, m_bHasFocus,
                 StateTint(), m_strText, m_bEnabled ? m_TextColor : kTextDimColor);
}

void CDXUTComboBox::Render(CDXUTPainter& painter, float) {
    painter.DrawElement(SKIN_COMBO_BOX, m_rcBoundingBox, StateTint());
    painter.DrawElement(SKIN_COMBO_BUTTON, m_rcButton, StateTint());
    if (m_bHasFocus) painter.DrawElement(SKIN_FOCUS_RING, m_rcBoundingBox, 0xFFFFFFFF);
    // With nothing selected the item is null and the field stays blank. DT_NOCLIP is left out
    // here, so a long entry is cut off at the text area.
    if (const DXUTComboBoxItem* item = GetSelectedItem()) {
        const RECT text = {m_rcText.left + 6, m_rcText.top, m_rcText.right - 2, m_rcText.bottom};
        painter.DrawLabel(item->strText.c_str(), text, DT_LEFT | DT_VCENTER | DT_SINGLELINE,
                          m_bEnabled ? kTextColor : kTextDimColor);
    }
}

void CDXUTComboBox::RenderDropdown(CDXUTPainter& painter) {
    if (!m_bOpened) return;
    painter.DrawElement(SKIN_COMBO_LIST, m_rcDropdown, 0xFFFFFFFF);
    const int rows = VisibleRows();
    const int rowHeight = kRowHeight;
    const ScrollBarRects bar = GetScrollBarRects();
    const bool hasBar = HasScrollBar();
    if (hasBar) {
        painter.DrawElement(SKIN_SCROLL_TRACK, bar.track, 0xFFFFFFFF);
        painter.DrawElement(SKIN_SCROLL_THUMB, bar.thumb, m_bDraggingThumb ? 0xFFFFFFFF : kElementColor);
        // An arrow is dimmed when the list cannot scroll further that way: up at entry 0, down at
        // LastFirstShown().
        painter.DrawElement(SKIN_SCROLL_UP, bar.up, m_iFirstShown > 0 ? 0xFFFFFFFF : kElementDisabledColor);
        painter.DrawElement(SKIN_SCROLL_DOWN, bar.down,
                            m_iFirstShown < LastFirstShown() ? 0xFFFFFFFF : kElementDisabledColor);
    }
    // Rows stop one pixel short of the scroll bar, or else keep the same two pixel margin as on
    // the left.
    const LONG rowsRight = hasBar ? bar.bar.left - 1 : m_rcDropdown.right - 2;
    for (int r = 0; r < rows; ++r) {
        const int index = m_iFirstShown + r;
        // Checked before m_Items is read, so rows beyond the last entry stay blank.
        if (index < 0 || index >= static_cast<int>(m_Items.size())) break;
        // With rows of 18 pixels, row 2 runs from 38 to 56 below the top of the list.
        const RECT row = {m_rcDropdown.left + 2, m_rcDropdown.top + 2 + r * rowHeight, rowsRight,
                          m_rcDropdown.top + 2 + (r + 1) * rowHeight};
        // The highlight follows m_iFocused, not m_iSelected, so it can move through the open list
        // without the selection changing.
        if (index == m_iFocused) painter.DrawElement(SKIN_COMBO_SELECTION, row, 0xFFFFFFFF);
        const RECT text = {row.left + 4, row.top, row.right - 2, row.bottom};
        painter.DrawLabel(m_Items[index].strText.c_str(), text, DT_LEFT | DT_VCENTER | DT_SINGLELINE, kTextColor);
    }
}

void CDXUTSlider::Render(CDXUTPainter& painter, float) {
    // The track is 10 pixels high whatever the control's height: at y 100 and height 24, cy is 112
    // and the track runs from 107 to 117.
    const int cy = m_y + m_height / 2;
    const RECT track = {m_x, cy - 5, m_x + m_width, cy + 5};
    painter.DrawElement(SKIN_SLIDER_TRACK, track, StateTint());
    if (m_bHasFocus) painter.DrawElement(SKIN_FOCUS_RING, Inset(track, -3, -3), 0xB0FFFFFF);
    // m_bPressed keeps the thumb lit during a drag even when the pointer has left the slider.
    const bool active = m_bEnabled && (m_bPressed || m_bMouseOver);
    painter.DrawElement(active ? SKIN_SLIDER_THUMB_ACTIVE : SKIN_SLIDER_THUMB, m_rcThumb, StateTint());
}

// ---- the dialog -------------------------------------------------------------------------------
HRESULT CDXUTDialog::OnRender(float fElapsedTime) {
    const dxut_gui::SharedResources& res = dxut_gui::Shared();
    // Tested before visibility, so a hidden dialog also reports missing resources.
    if (!res.sprite || !res.font || !res.controlTexture) return D3DERR_INVALIDCALL;
    if (!m_bVisible) return S_OK;
    // Sorting by texture lets queued quads be drawn out of call order, so glyphs and skin elements
    // may change places within a batch. Once Begin succeeds, each path must reach End.
    HRESULT hr = res.sprite->Begin(D3DXSPRITE_ALPHABLEND | D3DXSPRITE_SORT_TEXTURE);
    if (FAILED(hr)) return hr;
    SpritePainter painter(res, m_x, m_y);
    // The top byte is alpha; at 0 the panel would be invisible and is skipped.
    if (m_BackgroundColor >> 24) painter.DrawElement(SKIN_PANEL, RECT{0, 0, m_width, m_height}, m_BackgroundColor);
    if (!m_strCaption.empty())
        painter.DrawLabel(m_strCaption.c_str(), RECT{10, 0, m_width - 10, 26}, DT_LEFT | DT_VCENTER | DT_SINGLELINE,
                          kTextColor);
    for (CDXUTControl* c : m_Controls)
        if (c->GetVisible()) c->Render(painter, fElapsedTime);
    // An open combo list goes over everything else of the dialog.
    CDXUTControl* focus = GetFocusedControl();
    // The focus is shared by all dialogs, so the owner must be compared. The type check is what
    // makes the cast below valid, and a list is drawn only for the combo box with the focus.
    if (focus && focus->GetDialog() == this && focus->GetType() == DXUT_CONTROL_COMBOBOX && focus->GetVisible()) {
        // Sends the queued controls out first; otherwise the texture sort could put their labels
        // on top of the list.
        painter.Flush();
        static_cast<CDXUTComboBox*>(focus)->RenderDropdown(painter);
    }
    return res.sprite->End();
}
