// Dialogs and controls: input handling and events. Drawing is in gui_render.cpp.
#include "platform/dxut/gui.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "platform/dxut/gui_skin.h"

namespace {

// The one control of all dialogs that has the keyboard focus.
CDXUTControl* s_pControlFocus = nullptr;
// Shift turns Tab backwards; every dialog sees the key's messages.
bool s_bShiftDown = false;

// True for the key-down messages that a held key keeps producing. Callers test it so that holding
// Enter or a hotkey fires once rather than in a stream.
bool IsRepeat(LPARAM lParam) { return (static_cast<uint32_t>(lParam) & KF_REPEAT_BIT) != 0; }

// The right and bottom edges are outside: a rectangle from 0 to 10 holds 9 but not 10. Touching
// rectangles therefore never share a point, and an empty one holds none.
bool PointIn(const RECT& rc, POINT pt) {
    return pt.x >= rc.left && pt.x < rc.right && pt.y >= rc.top && pt.y < rc.bottom;
}

}  // namespace

// ---- CDXUTControl -----------------------------------------------------------------------------
CDXUTControl::CDXUTControl(CDXUTDialog* pDialog) : m_pDialog(pDialog) {}

// The focus pointer is shared by all dialogs and would dangle here. No OnFocusOut is sent, because
// the derived part of the object is already destroyed.
CDXUTControl::~CDXUTControl() {
    if (s_pControlFocus == this) s_pControlFocus = nullptr;
}

// False means not handled, so the dialog goes on to its other uses of the message.
bool CDXUTControl::HandleKeyboard(UINT, WPARAM, LPARAM) { return false; }
bool CDXUTControl::HandleMouse(UINT, POINT, WPARAM, LPARAM) { return false; }
void CDXUTControl::Render(CDXUTPainter&, float) {}

bool CDXUTControl::ContainsPoint(POINT pt) const { return PointIn(m_rcBoundingBox, pt); }

// Hit tests read stored rectangles, so each change of position or size has to rebuild them.
void CDXUTControl::SetLocation(int x, int y) {
    m_x = x;
    m_y = y;
    UpdateRects();
}

void CDXUTControl::SetSize(int width, int height) {
    m_width = width;
    m_height = height;
    UpdateRects();
}

// The coordinates are relative to the dialog; MsgProc takes the dialog's own position off the
// mouse point before any hit test.
void CDXUTControl::UpdateRects() { m_rcBoundingBox = RECT{m_x, m_y, m_x + m_width, m_y + m_height}; }

// ---- CDXUTStatic ------------------------------------------------------------------------------
CDXUTStatic::CDXUTStatic(CDXUTDialog* pDialog) : CDXUTControl(pDialog) { m_Type = DXUT_CONTROL_STATIC; }

// A null text counts as empty. Running out of memory comes back as a result code, on which the
// dialog's Add methods delete the new control.
HRESULT CDXUTStatic::SetText(LPCWSTR strText) {
    try {
        m_strText = strText ? strText : L"";
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// ---- CDXUTButton ------------------------------------------------------------------------------
CDXUTButton::CDXUTButton(CDXUTDialog* pDialog) : CDXUTStatic(pDialog) { m_Type = DXUT_CONTROL_BUTTON; }

// SendEvent runs the application's callback before it returns, and that callback may delete this
// button, so callers must not touch members afterwards.
void CDXUTButton::OnClicked() {
    if (m_pDialog) m_pDialog->SendEvent(EVENT_BUTTON_CLICKED, true, this);
}

// Reached through the hotkey and, for the default control, through Enter. The focus moves first
// because the control may be gone after the click.
void CDXUTButton::OnHotkey() {
    if (m_pDialog) m_pDialog->RequestFocus(this);
    OnClicked();
}

// Space clicks on release, like the mouse button, while Enter clicks at once on the way down.
bool CDXUTButton::HandleKeyboard(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (!m_bEnabled || !m_bVisible) return false;
    if (uMsg == WM_KEYDOWN && wParam == VK_SPACE) {
        m_bPressed = true;
        return true;
    }
    if (uMsg == WM_KEYUP && wParam == VK_SPACE) {
        // A release whose press was not seen here, or was cancelled since, is swallowed without a
        // click.
        if (!m_bPressed) return true;
        m_bPressed = false;
        OnClicked();  // last: the handler may remove this control
        return true;
    }
    if (uMsg == WM_KEYDOWN && wParam == VK_RETURN) {
        // Repeats are swallowed too: passing them on would not click again, but Enter belongs to
        // the focused button and must not reach the default control.
        if (!IsRepeat(lParam)) OnClicked();
        return true;
    }
    return false;
}

bool CDXUTButton::HandleMouse(UINT uMsg, POINT pt, WPARAM, LPARAM) {
    if (!m_bEnabled || !m_bVisible) return false;
    switch (uMsg) {
        // Windows sends the double-click message in place of the second button-down, so without
        // this case every other click of a fast series would be lost.
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            if (!ContainsPoint(pt)) return false;
            m_bPressed = true;
            if (m_pDialog && !m_bHasFocus) m_pDialog->RequestFocus(this);
            return true;
        case WM_MOUSEMOVE:
            // While held, the button claims all moves, even those outside it. They arrive because
            // the dialog asks the focused control first.
            return m_bPressed;
        case WM_LBUTTONUP:
            if (!m_bPressed) return false;
            m_bPressed = false;
            // Letting go outside the button abandons the click, but the release still counts as
            // handled because the press was ours.
            if (ContainsPoint(pt)) OnClicked();  // last: the handler may remove this control
            return true;
        default:
            return false;
    }
}

// ---- CDXUTCheckBox and CDXUTRadioButton ---------------------------------------------------------
CDXUTCheckBox::CDXUTCheckBox(CDXUTDialog* pDialog) : CDXUTButton(pDialog) { m_Type = DXUT_CONTROL_CHECKBOX; }

// The state flips before the event goes out, so the handler already reads the new one.
void CDXUTCheckBox::OnClicked() {
    m_bChecked = !m_bChecked;
    if (m_pDialog) m_pDialog->SendEvent(EVENT_CHECKBOX_CHANGED, true, this);
}

CDXUTRadioButton::CDXUTRadioButton(CDXUTDialog* pDialog) : CDXUTCheckBox(pDialog) {
    // Each constructor in the chain overwrites the type, so the most derived one stands. Typed
    // lookups compare it exactly: a radio button is not found as a check box.
    m_Type = DXUT_CONTROL_RADIOBUTTON;
}

// Clearing the group also clears this button if the dialog already holds it, so its own state must
// be set afterwards. No event is sent from here.
void CDXUTRadioButton::SetChecked(bool bChecked, bool bClearGroup) {
    if (bChecked && bClearGroup && m_pDialog) m_pDialog->ClearRadioButtonGroup(m_nButtonGroup);
    m_bChecked = bChecked;
}

// A click can only check a radio button, never uncheck it. Clicking one that is already checked
// still sends the event.
void CDXUTRadioButton::OnClicked() {
    SetChecked(true, true);
    if (m_pDialog) m_pDialog->SendEvent(EVENT_RADIOBUTTON_CHANGED, true, this);
}

// ---- CDXUTComboBox ----------------------------------------------------------------------------
CDXUTComboBox::CDXUTComboBox(CDXUTDialog* pDialog) : CDXUTButton(pDialog) { m_Type = DXUT_CONTROL_COMBOBOX; }

// Besides position and size, the list rectangle depends on the number of entries, so adding and
// removing entries must call this as well.
void CDXUTComboBox::UpdateRects() {
    CDXUTControl::UpdateRects();
    // The arrow button is a square at the right end, narrowed if the control is narrower than
    // high. At x 10 with width 100 and height 20, the button spans 90 to 110 and the text 10 to
    // 90.
    const int button = std::min(m_height, m_width);
    m_rcButton = RECT{m_x + m_width - button, m_y, m_x + m_width, m_y + m_height};
    m_rcText = RECT{m_x, m_y, m_rcButton.left, m_y + m_height};
    // An empty list still opens one row high. The extra 4 pixels below are a 2-pixel margin at top
    // and bottom, which ItemAt and the scroll bar also allow for.
    const int rows = std::max(1, std::min<int>(VisibleRows(), static_cast<int>(m_Items.size())));
    m_rcDropdown = RECT{m_x, m_y + m_height, m_x + m_width, m_y + m_height + rows * CDXUTComboBox::kRowHeight + 4};
}

// Only whole rows count, and there is at least one, so a page step always moves.
int CDXUTComboBox::VisibleRows() const { return std::max(1, static_cast<int>(m_nDropHeight) / CDXUTComboBox::kRowHeight); }

bool CDXUTComboBox::HasScrollBar() const { return static_cast<int>(m_Items.size()) > VisibleRows(); }

// The highest first row that still fills the list: with 12 entries and 5 rows it is 7, showing 7
// to 11. It is 0 when everything fits.
int CDXUTComboBox::LastFirstShown() const { return std::max(0, static_cast<int>(m_Items.size()) - VisibleRows()); }

// Callers may pass any number, even a negative one; the clamp here keeps the first row valid.
void CDXUTComboBox::ScrollTo(int first) { m_iFirstShown = std::max(0, std::min(LastFirstShown(), first)); }

CDXUTComboBox::ScrollBarRects CDXUTComboBox::GetScrollBarRects() const {
    ScrollBarRects r = {};
    // All rectangles stay empty when no bar is needed. They contain no point, so a press falls
    // through to the entries.
    if (!HasScrollBar()) return r;
    const RECT& d = m_rcDropdown;
    r.bar = RECT{d.right - 2 - kScrollBarWidth, d.top + 2, d.right - 2, d.bottom - 2};
    // Square arrow buttons, shrunk when the list is too short for both.
    const int arrow = std::min<int>(kScrollBarWidth, (r.bar.bottom - r.bar.top) / 3);
    r.up = RECT{r.bar.left, r.bar.top, r.bar.right, r.bar.top + arrow};
    r.down = RECT{r.bar.left, r.bar.bottom - arrow, r.bar.right, r.bar.bottom};
    r.track = RECT{r.bar.left, r.up.bottom, r.bar.right, r.down.top};
    // The thumb is to the track as the rows shown are to all entries.
    const int trackHeight = r.track.bottom - r.track.top, count = static_cast<int>(m_Items.size());
    // With a track of 100 pixels, 5 rows and 20 entries the thumb is 25 high. With 100 entries it
    // would be 5, so the minimum of 8 applies, though never more than the track itself.
    const int thumbHeight = std::min(trackHeight, std::max(8, trackHeight * VisibleRows() / count));
    const int travel = trackHeight - thumbHeight, last = LastFirstShown();
    // Adding half the divisor rounds to the nearest pixel. With 75 pixels of travel, a last first
    // row of 15 and row 3 on top, this gives (225 + 7) / 15 = 15 pixels below the track's top.
    const int top = r.track.top + (last > 0 ? (travel * m_iFirstShown + last / 2) / last : 0);
    r.thumb = RECT{r.bar.left, top, r.bar.right, top + thumbHeight};
    return r;
}

// The highlight starts on the selection, and the list scrolls just far enough to show it. With 5
// rows, selection 7 puts row 3 on top, while selection 2, or none, starts at 0.
void CDXUTComboBox::Open() {
    m_bOpened = true;
    m_bDraggingThumb = false;
    m_iFocused = m_iSelected;
    ScrollTo(std::max(0, m_iSelected - VisibleRows() + 1));
}

// Moves the highlight, not the selection, and scrolls only as far as needed: with rows 3 to 7
// shown, moving to 8 makes 4 the first row.
void CDXUTComboBox::FocusItem(int index) {
    const int count = static_cast<int>(m_Items.size());
    // Without entries the clamp below would give index 0, which does not exist.
    if (count == 0) return;
    m_iFocused = std::max(0, std::min(count - 1, index));
    const int rows = VisibleRows();
    if (m_iFocused < m_iFirstShown) ScrollTo(m_iFocused);
    if (m_iFocused >= m_iFirstShown + rows) ScrollTo(m_iFocused - rows + 1);
}

// A press on the open list's scroll bar: an arrow scrolls one row, the track beside
// the thumb one page, the thumb starts a drag. False when the press is elsewhere.
bool CDXUTComboBox::HandleScrollBarPress(POINT pt) {
    const ScrollBarRects r = GetScrollBarRects();
    if (!PointIn(r.bar, pt)) return false;
    const int rows = VisibleRows();
    // For a drag, the distance from the thumb's top to the pointer is kept, so that the thumb does
    // not jump when the pointer first moves.
    if (PointIn(r.up, pt)) ScrollTo(m_iFirstShown - 1);
    else if (PointIn(r.down, pt)) ScrollTo(m_iFirstShown + 1);
    else if (PointIn(r.thumb, pt)) m_bDraggingThumb = true, m_nThumbGrab = pt.y - r.thumb.top;
    else if (pt.y < r.thumb.top) ScrollTo(m_iFirstShown - rows);
    else if (pt.y >= r.thumb.bottom) ScrollTo(m_iFirstShown + rows);
    // The press counts as handled even when the list is already at its end, so a press on the bar
    // never reaches the entries beside it.
    return true;
}

// The open list lies outside the control's box but belongs to it, so the dialog can route presses
// on it here instead of to the controls underneath.
bool CDXUTComboBox::ContainsPoint(POINT pt) const {
    return PointIn(m_rcBoundingBox, pt) || (m_bOpened && PointIn(m_rcDropdown, pt));
}

// Gives the index in m_Items, not the row on screen: with entry 3 on top, the third row gives 5.
// Places past the last entry give -1.
int CDXUTComboBox::ItemAt(POINT pt) const {
    if (!PointIn(m_rcDropdown, pt)) return -1;
    // The scroll bar lies inside the list rectangle, so its columns have to be ruled out
    // separately.
    if (HasScrollBar() && pt.x >= GetScrollBarRects().bar.left) return -1;
    const int row = (pt.y - m_rcDropdown.top - 2) / CDXUTComboBox::kRowHeight;
    const int index = m_iFirstShown + row;
    return (row >= 0 && index < static_cast<int>(m_Items.size())) ? index : -1;
}

// The common path for choices made by mouse, keys or hotkey. An invalid index, such as the -1 of
// an empty list, and the entry already selected are ignored, so an event means a real change.
void CDXUTComboBox::SelectByUser(int index) {
    if (index < 0 || index >= static_cast<int>(m_Items.size()) || index == m_iSelected) return;
    m_iSelected = index;
    if (m_pDialog) m_pDialog->SendEvent(EVENT_COMBOBOX_SELECTION_CHANGED, true, this);
}

// The list must not stay open without the focus, because the dialog puts only the focused combo
// box's list above the other controls.
void CDXUTComboBox::OnFocusOut() {
    CDXUTButton::OnFocusOut();
    m_bOpened = false;
    m_bDraggingThumb = false;
}

// Called when the window loses the mouse or the keyboard. The list closes without choosing the
// highlighted entry, and no event is sent.
void CDXUTComboBox::CancelPress() {
    m_bPressed = false;
    m_bOpened = false;
    m_bDraggingThumb = false;
}

// The hotkey steps to the next entry without opening the list and wraps around: with 4 entries, 3
// leads to 0. No selection, -1, also leads to 0, and a single selected entry sends no event.
void CDXUTComboBox::OnHotkey() {
    if (m_pDialog) m_pDialog->RequestFocus(this);
    if (!m_Items.empty()) SelectByUser((m_iSelected + 1) % static_cast<int>(m_Items.size()));
}

bool CDXUTComboBox::HandleMouse(UINT uMsg, POINT pt, WPARAM wParam, LPARAM) {
    if (!m_bEnabled || !m_bVisible) return false;
    switch (uMsg) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            if (m_bOpened && PointIn(m_rcDropdown, pt)) {
                if (HandleScrollBarPress(pt)) return true;
                const int index = ItemAt(pt);
                // A press in the list that hits no entry is swallowed and leaves the list open.
                if (index < 0) return true;
                // The list closes before the event, since the object may no longer exist
                // afterwards.
                m_bOpened = false;
                SelectByUser(index);  // last: the handler may remove this control
                return true;
            }
            if (PointIn(m_rcBoundingBox, pt)) {
                if (m_pDialog && !m_bHasFocus) m_pDialog->RequestFocus(this);
                m_bPressed = true;
                // A press on the box toggles the list, so a second one closes it without changing
                // the selection.
                if (m_bOpened) {
                    m_bOpened = false;
                } else {
                    Open();
                }
                return true;
            }
            // A press elsewhere closes the list but is not claimed, so the dialog can still give
            // it to the control under the pointer.
            m_bOpened = false;
            return false;
        case WM_LBUTTONUP:
            // The release that ends a drag is ours wherever the pointer is by then.
            if (m_bDraggingThumb) {
                m_bDraggingThumb = false;
                return true;
            }
            if (!m_bPressed) return false;
            m_bPressed = false;
            return true;
        case WM_MOUSEMOVE: {
            if (m_bOpened && m_bDraggingThumb) {
                // The thumb follows the pointer; the list shows the rows for its place.
                const ScrollBarRects r = GetScrollBarRects();
                const int travel = (r.track.bottom - r.track.top) - (r.thumb.bottom - r.thumb.top);
                // Where the thumb's top should be, measured from the track's top. It may be
                // negative or beyond the track; ScrollTo clamps the row that results.
                const int offset = pt.y - m_nThumbGrab - r.track.top;
                // The reverse of the thumb placement in GetScrollBarRects, rounded to the nearest
                // row. With 75 pixels of travel and a last first row of 15, an offset of 33 gives
                // (495 + 37) / 75 = 7.
                ScrollTo(travel > 0 ? (offset * LastFirstShown() + travel / 2) / travel : 0);
                return true;
            }
            if (!m_bOpened || !PointIn(m_rcDropdown, pt)) return false;
            // The highlight follows the pointer; the selection changes only on a press. Over the
            // scroll bar the highlight stays where it was.
            if (ItemAt(pt) >= 0) m_iFocused = ItemAt(pt);
            return true;
        }
        case WM_MOUSEWHEEL: {
            // A closed combo box leaves the wheel to others, so its selection cannot change by
            // scrolling over it.
            if (!m_bOpened) return false;
            // One row for each wheel notch. A positive delta means the wheel turned away from the
            // user, which moves towards the top of the list.
            ScrollTo(m_iFirstShown - GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA);
            return true;
        }
        default:
            return false;
    }
}

bool CDXUTComboBox::HandleKeyboard(UINT uMsg, WPARAM wParam, LPARAM) {
    if (!m_bEnabled || !m_bVisible || uMsg != WM_KEYDOWN) return false;
    const int count = static_cast<int>(m_Items.size());
    switch (wParam) {
        case VK_RETURN:
        case VK_SPACE:
            if (m_bOpened) {
                // Closed first, because the selection event may remove the control. If the
                // highlight is -1 or already selected, the list just closes.
                m_bOpened = false;
                SelectByUser(m_iFocused);
            } else {
                Open();
            }
            return true;
        case VK_ESCAPE:
            // Escape is claimed only if there is a list to close; otherwise the application can
            // use it.
            if (!m_bOpened) return false;
            m_bOpened = false;
            return true;
        case VK_UP:
        case VK_LEFT:
        case VK_DOWN:
        case VK_RIGHT: {
            if (count == 0) return true;
            const int step = (wParam == VK_UP || wParam == VK_LEFT) ? -1 : 1;
            // In the open list the arrows move only the highlight, and Enter or Space confirms it.
            // With the list closed each arrow selects at once and sends the event.
            if (m_bOpened) {
                FocusItem(m_iFocused + step);
            } else {
                // Unlike the hotkey this stops at the ends: there the clamped index equals the
                // selection, so no event goes out.
                SelectByUser(std::max(0, std::min(count - 1, m_iSelected + step)));
            }
            return true;
        }
        // In the open list: a page of rows, or either end.
        case VK_PRIOR:
        case VK_NEXT:
        case VK_HOME:
        case VK_END: {
            if (!m_bOpened) return false;
            const int rows = VisibleRows();
            // The target may lie outside the list, as with Page Up on row 2; FocusItem clamps it
            // and ignores an empty list.
            const int target = wParam == VK_PRIOR ? m_iFocused - rows
                               : wParam == VK_NEXT ? m_iFocused + rows
                               : wParam == VK_HOME ? 0
                                                   : count - 1;
            FocusItem(target);
            return true;
        }
        default:
            return false;
    }
}

HRESULT CDXUTComboBox::AddItem(LPCWSTR strText, void* pData) {
    // A null text is refused here, whereas a static takes it as empty.
    if (!strText) return E_INVALIDARG;
    try {
        m_Items.push_back(DXUTComboBoxItem{strText, pData});
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // The first entry added becomes the selection without an event, so a filled combo box always
    // shows something.
    if (m_iSelected < 0) m_iSelected = 0;
    UpdateRects();
    return S_OK;
}

// The list rectangle shrinks back to one row. No event reports that the selection is gone.
void CDXUTComboBox::RemoveAllItems() {
    m_Items.clear();
    m_iSelected = m_iFocused = -1;
    m_iFirstShown = 0;
    m_bOpened = false;
    UpdateRects();
}

HRESULT CDXUTComboBox::RemoveItem(UINT index) {
    if (index >= m_Items.size()) return E_INVALIDARG;
    m_Items.erase(m_Items.begin() + index);
    const int count = static_cast<int>(m_Items.size());
    // An index past the new end moves to the last entry, or becomes -1 once the list is empty.
    if (m_iSelected >= count) m_iSelected = count - 1;
    if (m_iFocused >= count) m_iFocused = count - 1;
    // With fewer entries the old first row may lie too far down, so it is clamped again.
    ScrollTo(m_iFirstShown);
    UpdateRects();
    return S_OK;
}

// Finds the first exact match from iStart on. To walk through entries with equal texts, pass the
// last result plus one; a start past the end gives -1.
int CDXUTComboBox::FindItem(LPCWSTR strText, UINT iStart) const {
    if (!strText) return -1;
    for (size_t i = iStart; i < m_Items.size(); ++i)
        if (m_Items[i].strText == strText) return static_cast<int>(i);
    return -1;
}

bool CDXUTComboBox::ContainsItem(LPCWSTR strText, UINT iStart) const { return FindItem(strText, iStart) >= 0; }

// A null result can mean that the text was not found or that the entry was added with null data;
// ContainsItem tells the two apart.
void* CDXUTComboBox::GetItemData(LPCWSTR strText) const {
    const int i = FindItem(strText);
    return i >= 0 ? m_Items[i].pData : nullptr;
}

void* CDXUTComboBox::GetItemData(int nIndex) const {
    return (nIndex >= 0 && nIndex < static_cast<int>(m_Items.size())) ? m_Items[nIndex].pData : nullptr;
}

// The pointer leads into m_Items, so it must not be kept across adding or removing entries.
const DXUTComboBoxItem* CDXUTComboBox::GetItem(UINT index) const {
    return index < m_Items.size() ? &m_Items[index] : nullptr;
}

const DXUTComboBoxItem* CDXUTComboBox::GetSelectedItem() const {
    return m_iSelected >= 0 ? GetItem(static_cast<UINT>(m_iSelected)) : nullptr;
}

void* CDXUTComboBox::GetSelectedData() const { return GetItemData(m_iSelected); }

// Selecting from code sends no event; that is left to SelectByUser. The highlight moves along so
// that it agrees with the selection.
HRESULT CDXUTComboBox::SetSelectedByIndex(UINT index) {
    if (index >= m_Items.size()) return E_INVALIDARG;
    m_iSelected = m_iFocused = static_cast<int>(index);
    return S_OK;
}

HRESULT CDXUTComboBox::SetSelectedByText(LPCWSTR strText) {
    const int i = FindItem(strText);
    return i >= 0 ? SetSelectedByIndex(static_cast<UINT>(i)) : E_FAIL;
}

// Compares the pointers themselves, not what they point to, and takes the first match.
HRESULT CDXUTComboBox::SetSelectedByData(void* pData) {
    for (size_t i = 0; i < m_Items.size(); ++i)
        if (m_Items[i].pData == pData) return SetSelectedByIndex(static_cast<UINT>(i));
    return E_FAIL;
}

// ---- CDXUTSlider ------------------------------------------------------------------------------
// The thumb's centre runs from the left edge (minimum) to the right edge (maximum) of
// the control, so a 100-pixel slider over 0..100 moves one pixel per step; the thumb
// overhangs the ends by half its width, and that overhang can be clicked too.
CDXUTSlider::CDXUTSlider(CDXUTDialog* pDialog) : CDXUTControl(pDialog) { m_Type = DXUT_CONTROL_SLIDER; }

// At x 10 with width 200 and range 0 to 50, the value 20 gives 0.4 * 200 = 80, so the centre is at
// 90. An empty range would divide by zero and puts the thumb at the left edge.
int CDXUTSlider::ThumbCenterX() const {
    if (m_nMax <= m_nMin) return m_x;
    const double t = double(m_nValue - m_nMin) / double(m_nMax - m_nMin);
    return m_x + static_cast<int>(std::lround(t * m_width));
}

void CDXUTSlider::UpdateRects() {
    CDXUTControl::UpdateRects();
    const RECT& thumbPicture = SkinRegion(SKIN_SLIDER_THUMB).rect;
    const int pictureW = thumbPicture.right - thumbPicture.left, pictureH = thumbPicture.bottom - thumbPicture.top;
    // The thumb is as high as the control and keeps the proportions of its picture: a 20 by 40
    // picture in a control 30 high becomes 15 wide. The limits avoid a division by zero and a
    // thumb too thin to see.
    const int thumbW = std::max(2, m_height * pictureW / std::max(1, pictureH));
    const int left = ThumbCenterX() - thumbW / 2;
    m_rcThumb = RECT{left, m_y, left + thumbW, m_y + m_height};
}

bool CDXUTSlider::ContainsPoint(POINT pt) const {
    const int half = (m_rcThumb.right - m_rcThumb.left) / 2;
    const RECT hit = {m_x - half, m_y, m_x + m_width + half, m_y + m_height};
    return PointIn(hit, pt);
}

void CDXUTSlider::SetRange(int nMin, int nMax) {
    // Bounds given in the wrong order are swapped, because the clamping elsewhere relies on the
    // minimum not exceeding the maximum.
    if (nMin > nMax) std::swap(nMin, nMax);
    m_nMin = nMin;
    m_nMax = nMax;
    // Brings the old value into the new range. The false flag keeps this from reaching the
    // application's callback.
    SetValueInternal(m_nValue, false);
    // Still needed after the call above, which returns early for an unchanged value although the
    // thumb's place depends on the range too.
    UpdateRects();
}

int CDXUTSlider::ValueFromX(int x) const {
    if (m_width <= 0 || m_nMax <= m_nMin) return m_nMin;
    const double t = double(x - m_x) / double(m_width);
    const double v = m_nMin + t * (double(m_nMax) - double(m_nMin));
    // The floor rounds to the nearest step for negative values as well, where a plain cast would
    // cut towards zero. Clamping comes before the conversion to int, so a pointer far outside
    // cannot overflow it.
    return static_cast<int>(std::max<double>(m_nMin, std::min<double>(m_nMax, std::floor(v + 0.5))));
}

// A tenth of the range, at least 1: 0 to 255 gives 25, and 0 to 5 gives 1. The subtraction is done
// in 64 bits because a range can be wider than an int.
int CDXUTSlider::PageStep() const { return std::max(1, static_cast<int>((int64_t(m_nMax) - m_nMin) / 10)); }

// Clicks, drags, keys and range changes all set the value here. It is clamped first, so pushing
// against an end changes nothing and sends nothing.
void CDXUTSlider::SetValueInternal(int nValue, bool bFromInput) {
    nValue = std::max(m_nMin, std::min(m_nMax, nValue));
    if (nValue == m_nValue) return;
    m_nValue = nValue;
    // The thumb moves before the event, so a handler finds the slider consistent.
    UpdateRects();
    if (m_pDialog) m_pDialog->SendEvent(EVENT_SLIDER_VALUE_CHANGED, bFromInput, this);
}

// Ends a drag at the value reached so far, without the event that a normal release sends.
void CDXUTSlider::CancelPress() { m_bPressed = false; }

bool CDXUTSlider::HandleMouse(UINT uMsg, POINT pt, WPARAM, LPARAM) {
    if (!m_bEnabled || !m_bVisible) return false;
    switch (uMsg) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            if (!ContainsPoint(pt)) return false;
            if (m_pDialog && !m_bHasFocus) m_pDialog->RequestFocus(this);
            if (PointIn(m_rcThumb, pt)) {
                m_bPressed = true;
                // Keeps the grabbed spot under the pointer. With the centre at 90 and a press at
                // 93 the offset is 3, so a move to 97 puts the centre at 94 instead of jumping.
                m_nDragOffset = pt.x - ThumbCenterX();
            } else {
                // One step towards the click.
                const int step = pt.x > ThumbCenterX() ? 1 : -1;
                // The sum is made in 64 bits so that a step from the largest int cannot overflow.
                // m_bPressed stays false, so a press beside the thumb starts no drag.
                SetValueInternal(int(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX,
                                                                                    int64_t(m_nValue) + step))),
                                 true);
            }
            return true;
        case WM_MOUSEMOVE:
            if (!m_bPressed) return false;
            SetValueInternal(ValueFromX(pt.x - m_nDragOffset), true);
            return true;
        case WM_LBUTTONUP:
            if (!m_bPressed) return false;
            m_bPressed = false;
            // The release reports the final value once more.
            if (m_pDialog) m_pDialog->SendEvent(EVENT_SLIDER_VALUE_CHANGED, true, this);
            return true;
        default:
            return false;
    }
}

bool CDXUTSlider::HandleKeyboard(UINT uMsg, WPARAM wParam, LPARAM) {
    if (!m_bEnabled || !m_bVisible || uMsg != WM_KEYDOWN) return false;
    // Held in 64 bits so that adding or subtracting a step cannot overflow before the clamp.
    const int64_t v = m_nValue;
    int64_t target;
    switch (wParam) {
        case VK_HOME: target = m_nMin; break;
        case VK_END: target = m_nMax; break;
        case VK_LEFT:
        case VK_DOWN: target = v - 1; break;
        case VK_RIGHT:
        case VK_UP: target = v + 1; break;
        // Page Up raises the value and Page Down lowers it, in line with the up and down arrows.
        case VK_PRIOR: target = v + PageStep(); break;
        case VK_NEXT: target = v - PageStep(); break;
        default: return false;
    }
    target = std::max<int64_t>(m_nMin, std::min<int64_t>(m_nMax, target));
    SetValueInternal(static_cast<int>(target), true);
    // The key counts as handled even at an end of the range, where the value does not change.
    return true;
}

// ---- CDXUTDialog ------------------------------------------------------------------------------
CDXUTDialog::CDXUTDialog() = default;

// The dialog owns its controls, so pointers handed out by the Add and Get methods end with it.
CDXUTDialog::~CDXUTDialog() { RemoveAllControls(); }

// The control may belong to another dialog, so code that acts for one dialog must compare
// GetDialog() first.
CDXUTControl* CDXUTDialog::GetFocusedControl() { return s_pControlFocus; }

void CDXUTDialog::ClearFocus() {
    CDXUTControl* old = s_pControlFocus;
    // Cleared before the notification, so anything that runs during it already sees that no
    // control has the focus.
    s_pControlFocus = nullptr;
    if (old) old->OnFocusOut();
}

void CDXUTDialog::RequestFocus(CDXUTControl* pControl) {
    // A control that cannot take the focus leaves the present owner undisturbed, and asking again
    // for the same control sends no second notification.
    if (s_pControlFocus == pControl || !pControl || !pControl->CanHaveFocus()) return;
    ClearFocus();
    s_pControlFocus = pControl;
    pControl->OnFocusIn();
}

// Changes made by code stop here, so a handler that sets values does not trigger itself. The
// callback runs at once and may remove the control; nothing is read from it afterwards.
void CDXUTDialog::SendEvent(UINT nEvent, bool bTriggeredByUser, CDXUTControl* pControl) {
    if (!bTriggeredByUser || !m_pCallbackEvent || !pControl) return;
    m_pCallbackEvent(nEvent, pControl->GetID(), pControl);
}

void CDXUTDialog::ClearRadioButtonGroup(UINT nGroup) {
    for (CDXUTControl* c : m_Controls) {
        if (c->GetType() != DXUT_CONTROL_RADIOBUTTON) continue;
        CDXUTRadioButton* r = static_cast<CDXUTRadioButton*>(c);
        // The second false stops SetChecked from clearing the group again, which would otherwise
        // call back into this loop.
        if (r->GetButtonGroup() == nGroup) r->SetChecked(false, false);
    }
}

// Takes ownership even on failure: if the list cannot grow, the control is deleted here, so
// callers must not use or delete it afterwards.
HRESULT CDXUTDialog::AddControl(CDXUTControl* pControl, int ID, int x, int y, int width, int height, UINT nHotkey,
                                bool bIsDefault) {
    // The Add methods pass on the result of a non-throwing new without a test, so null here means
    // that memory ran out.
    if (!pControl) return E_OUTOFMEMORY;
    pControl->m_ID = ID;
    pControl->m_nHotkey = nHotkey;
    pControl->m_bIsDefault = bIsDefault;
    pControl->m_x = x;
    pControl->m_y = y;
    pControl->m_width = width;
    pControl->m_height = height;
    pControl->UpdateRects();
    try {
        m_Controls.push_back(pControl);
    } catch (const std::bad_alloc&) {
        delete pControl;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CDXUTDialog::AddStatic(int ID, LPCWSTR strText, int x, int y, int width, int height, bool bIsDefault,
                               CDXUTStatic** ppCreated) {
    CDXUTStatic* c = new (std::nothrow) CDXUTStatic(this);
    // Cleared at the start so that the caller gets null on every failure.
    if (ppCreated) *ppCreated = nullptr;
    if (c && FAILED(c->SetText(strText))) {
        // The dialog does not own the control yet, so it has to be deleted here; once AddControl
        // has been called, that is no longer allowed.
        delete c;
        return E_OUTOFMEMORY;
    }
    // Hotkey 0 means none; the search in HandleKeyMessage skips it.
    const HRESULT hr = AddControl(c, ID, x, y, width, height, 0, bIsDefault);
    if (SUCCEEDED(hr) && ppCreated) *ppCreated = c;
    return hr;
}

HRESULT CDXUTDialog::AddButton(int ID, LPCWSTR strText, int x, int y, int width, int height, UINT nHotkey,
                               bool bIsDefault, CDXUTButton** ppCreated) {
    CDXUTButton* c = new (std::nothrow) CDXUTButton(this);
    if (ppCreated) *ppCreated = nullptr;
    if (c && FAILED(c->SetText(strText))) {
        delete c;
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = AddControl(c, ID, x, y, width, height, nHotkey, bIsDefault);
    if (SUCCEEDED(hr) && ppCreated) *ppCreated = c;
    return hr;
}

HRESULT CDXUTDialog::AddCheckBox(int ID, LPCWSTR strText, int x, int y, int width, int height, bool bChecked,
                                 UINT nHotkey, bool bIsDefault, CDXUTCheckBox** ppCreated) {
    CDXUTCheckBox* c = new (std::nothrow) CDXUTCheckBox(this);
    if (ppCreated) *ppCreated = nullptr;
    if (c && FAILED(c->SetText(strText))) {
        delete c;
        return E_OUTOFMEMORY;
    }
    // Set directly, so the initial state causes no event.
    if (c) c->SetChecked(bChecked);
    const HRESULT hr = AddControl(c, ID, x, y, width, height, nHotkey, bIsDefault);
    if (SUCCEEDED(hr) && ppCreated) *ppCreated = c;
    return hr;
}

HRESULT CDXUTDialog::AddRadioButton(int ID, UINT nButtonGroup, LPCWSTR strText, int x, int y, int width,
                                    int height, bool bChecked, UINT nHotkey, bool bIsDefault,
                                    CDXUTRadioButton** ppCreated) {
    CDXUTRadioButton* c = new (std::nothrow) CDXUTRadioButton(this);
    if (ppCreated) *ppCreated = nullptr;
    if (c && FAILED(c->SetText(strText))) {
        delete c;
        return E_OUTOFMEMORY;
    }
    if (c) c->SetButtonGroup(nButtonGroup);
    const HRESULT hr = AddControl(c, ID, x, y, width, height, nHotkey, bIsDefault);
    if (SUCCEEDED(hr)) {
        // Done only once the button is in the dialog; a failed add would otherwise have unchecked
        // the rest of the group for nothing.
        if (bChecked) c->SetChecked(true, true);
        if (ppCreated) *ppCreated = c;
    }
    return hr;
}

HRESULT CDXUTDialog::AddComboBox(int ID, int x, int y, int width, int height, UINT nHotkey, bool bIsDefault,
                                 CDXUTComboBox** ppCreated) {
    CDXUTComboBox* c = new (std::nothrow) CDXUTComboBox(this);
    if (ppCreated) *ppCreated = nullptr;
    // The list starts empty and without a selection; AddItem fills it and recomputes the drop-down
    // rectangle.
    const HRESULT hr = AddControl(c, ID, x, y, width, height, nHotkey, bIsDefault);
    if (SUCCEEDED(hr) && ppCreated) *ppCreated = c;
    return hr;
}

HRESULT CDXUTDialog::AddSlider(int ID, int x, int y, int width, int height, int min, int max, int value,
                               bool bIsDefault, CDXUTSlider** ppCreated) {
    CDXUTSlider* c = new (std::nothrow) CDXUTSlider(this);
    if (ppCreated) *ppCreated = nullptr;
    if (c) {
        // SetRange also clamps the value it finds, so the range goes in first and the wanted value
        // after it. AddControl then computes the final rectangles.
        c->SetRange(min, max);
        c->SetValue(value);
    }
    const HRESULT hr = AddControl(c, ID, x, y, width, height, 0, bIsDefault);
    if (SUCCEEDED(hr) && ppCreated) *ppCreated = c;
    return hr;
}

// Drops the dialog's references before a control is deleted. No leave or focus-out call is made on
// it.
void CDXUTDialog::ForgetControl(CDXUTControl* pControl) {
    if (m_pControlMouseOver == pControl) m_pControlMouseOver = nullptr;
    if (s_pControlFocus == pControl) s_pControlFocus = nullptr;
}

void CDXUTDialog::RemoveControl(int ID) {
    for (auto it = m_Controls.begin(); it != m_Controls.end(); ++it) {
        if ((*it)->GetID() != ID) continue;
        ForgetControl(*it);
        delete *it;
        m_Controls.erase(it);
        // Only the first control with this ID goes. The loop must end here because erasing has
        // made the iterator invalid.
        return;
    }
}

void CDXUTDialog::RemoveAllControls() {
    for (CDXUTControl* c : m_Controls) {
        ForgetControl(c);
        delete c;
    }
    m_Controls.clear();
}

// If several controls share an ID, the one added first is found.
CDXUTControl* CDXUTDialog::GetControl(int ID) const {
    for (CDXUTControl* c : m_Controls)
        if (c->GetID() == ID) return c;
    return nullptr;
}

// The exact type match is what makes the casts in the typed getters below valid; a control of
// another type gives null.
CDXUTControl* CDXUTDialog::GetControl(int ID, UINT nControlType) const {
    for (CDXUTControl* c : m_Controls)
        if (c->GetID() == ID && c->GetType() == nControlType) return c;
    return nullptr;
}

CDXUTStatic* CDXUTDialog::GetStatic(int ID) const {
    // Buttons, check boxes and radio buttons are statics with a text too.
    for (CDXUTControl* c : m_Controls) {
        // A combo box derives from the static as well but is not among the types accepted below,
        // so its ID gives null here.
        if (c->GetID() != ID) continue;
        const UINT t = c->GetType();
        if (t == DXUT_CONTROL_STATIC || t == DXUT_CONTROL_BUTTON || t == DXUT_CONTROL_CHECKBOX ||
            t == DXUT_CONTROL_RADIOBUTTON)
            return static_cast<CDXUTStatic*>(c);
    }
    return nullptr;
}

CDXUTButton* CDXUTDialog::GetButton(int ID) const {
    return static_cast<CDXUTButton*>(GetControl(ID, DXUT_CONTROL_BUTTON));
}
CDXUTCheckBox* CDXUTDialog::GetCheckBox(int ID) const {
    return static_cast<CDXUTCheckBox*>(GetControl(ID, DXUT_CONTROL_CHECKBOX));
}
CDXUTRadioButton* CDXUTDialog::GetRadioButton(int ID) const {
    return static_cast<CDXUTRadioButton*>(GetControl(ID, DXUT_CONTROL_RADIOBUTTON));
}
CDXUTComboBox* CDXUTDialog::GetComboBox(int ID) const {
    return static_cast<CDXUTComboBox*>(GetControl(ID, DXUT_CONTROL_COMBOBOX));
}
CDXUTSlider* CDXUTDialog::GetSlider(int ID) const {
    return static_cast<CDXUTSlider*>(GetControl(ID, DXUT_CONTROL_SLIDER));
}

CDXUTControl* CDXUTDialog::GetControlAtPoint(POINT pt) const {
    // An open combo list lies over the controls below it.
    if (s_pControlFocus && s_pControlFocus->GetDialog() == this &&
        s_pControlFocus->GetType() == DXUT_CONTROL_COMBOBOX && s_pControlFocus->ContainsPoint(pt))
        return s_pControlFocus;
    // Goes backwards so that, of overlapping controls, the one added last wins. Hidden and
    // disabled ones are passed over, and the point goes to what lies beneath.
    for (auto it = m_Controls.rbegin(); it != m_Controls.rend(); ++it) {
        CDXUTControl* c = *it;
        if (c->GetVisible() && c->GetEnabled() && c->ContainsPoint(pt)) return c;
    }
    return nullptr;
}

// Leave is sent before enter, and only when the control changes, so at most one control of the
// dialog counts as hovered.
void CDXUTDialog::TrackMouseOver(POINT pt) {
    CDXUTControl* over = GetControlAtPoint(pt);
    if (over == m_pControlMouseOver) return;
    if (m_pControlMouseOver) m_pControlMouseOver->OnMouseLeave();
    m_pControlMouseOver = over;
    if (over) over->OnMouseEnter();
}

// The order decides who gets a key: the focused control, then Tab, then hotkeys, then the default
// control. A focused control can therefore use a key that is also a hotkey.
bool CDXUTDialog::HandleKeyMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    CDXUTControl* focus = s_pControlFocus;
    if (focus && focus->GetDialog() == this && focus->GetEnabled() && focus->GetVisible() &&
        focus->HandleKeyboard(uMsg, wParam, lParam))
        return true;
    if (uMsg == WM_KEYDOWN && wParam == VK_TAB) {
        const bool ours = focus && focus->GetDialog() == this;
        // While another dialog has the focus, Tab is left to that dialog.
        if (focus && !ours) return false;
        return MoveFocus(s_bShiftDown ? -1 : 1);
    }
    // Tab is dealt with above this test, so holding it keeps moving the focus, while a held hotkey
    // acts once.
    if (uMsg == WM_KEYDOWN && !IsRepeat(lParam)) {
        for (CDXUTControl* c : m_Controls) {
            if (c->GetHotkey() != 0 && c->GetHotkey() == wParam && c->GetEnabled() && c->GetVisible()) {
                c->OnHotkey();  // last: the handler may change the controls
                return true;
            }
        }
        // Enter, unless the focused control took it, goes to the default control.
        if (wParam == VK_RETURN) {
            for (CDXUTControl* c : m_Controls) {
                if (c->m_bIsDefault && c->GetEnabled() && c->GetVisible()) {
                    c->OnHotkey();
                    return true;
                }
            }
        }
    }
    return false;
}

bool CDXUTDialog::MoveFocus(int step) {
    const int n = static_cast<int>(m_Controls.size());
    int at = -1;
    for (int i = 0; i < n; ++i)
        if (m_Controls[i] == s_pControlFocus) at = i;
    if (at < 0) at = step > 0 ? -1 : n;  // no focus yet: start at an end
    for (int tried = 0; tried < n; ++tried) {
        // The remainder of a negative number is negative in C++, hence the second addition: with 3
        // controls, stepping back from 0 gives -1, then 2. With no controls the loop does not run,
        // so nothing is divided by zero.
        at = ((at + step) % n + n) % n;
        // At most one full round is made, so the search ends even if nothing can take the focus.
        // If the current control is the only candidate, it simply keeps it.
        if (m_Controls[at]->CanHaveFocus()) {
            RequestFocus(m_Controls[at]);
            return true;
        }
    }
    return false;
}

bool CDXUTDialog::HandleMouseMessage(UINT uMsg, POINT pt, WPARAM wParam, LPARAM lParam) {
    // Hovering is updated before anyone can claim the move, so it stays right during drags too.
    if (uMsg == WM_MOUSEMOVE) TrackMouseOver(pt);
    // The focused control is asked first, wherever the pointer is. That is how a slider or scroll
    // bar keeps a drag going once the pointer has left it.
    CDXUTControl* focus = s_pControlFocus;
    if (focus && focus->GetDialog() == this && focus->GetEnabled() && focus->GetVisible() &&
        focus->HandleMouse(uMsg, pt, wParam, lParam))
        return true;
    const bool press = uMsg == WM_LBUTTONDOWN || uMsg == WM_LBUTTONDBLCLK || uMsg == WM_RBUTTONDOWN ||
                       uMsg == WM_RBUTTONDBLCLK || uMsg == WM_MBUTTONDOWN || uMsg == WM_MBUTTONDBLCLK;
    CDXUTControl* target = GetControlAtPoint(pt);
    // The focused control has already turned the message down, so it is not asked twice.
    if (target && target != focus) {
        // The focus moves before the press is handled, so an open list elsewhere is closed by
        // then.
        if (press) RequestFocus(target);
        if (target->HandleMouse(uMsg, pt, wParam, lParam)) return true;
    }
    if (press) {
        // A press on one of our controls is ours even when the control ignores that
        // button; a press elsewhere takes the focus away from our controls.
        if (target) return true;
        // A focus held by another dialog is left alone. The press stays unclaimed, so the caller
        // can offer it to whatever lies behind.
        if (s_pControlFocus && s_pControlFocus->GetDialog() == this) ClearFocus();
    }
    return false;
}

bool CDXUTDialog::MsgProc(HWND, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (!m_bVisible) return false;
    switch (uMsg) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYUP:
            // Recorded before the key is routed and without claiming it, so the control with the
            // focus still sees Shift.
            if (wParam == VK_SHIFT) s_bShiftDown = uMsg == WM_KEYDOWN || uMsg == WM_SYSKEYDOWN;
            return HandleKeyMessage(uMsg, wParam, lParam);
        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_RBUTTONDBLCLK:
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
        case WM_MBUTTONDBLCLK:
        case WM_MOUSEWHEEL: {
            // Control rectangles count from the dialog's corner: with the dialog at x 200, a
            // pointer at 250 becomes 50.
            const POINT pt = {GET_X_LPARAM(lParam) - m_x, GET_Y_LPARAM(lParam) - m_y};
            return HandleMouseMessage(uMsg, pt, wParam, lParam);
        }
        case WM_CAPTURECHANGED:
        case WM_KILLFOCUS:
        case WM_ACTIVATEAPP:
            // The release that would end a press may now go elsewhere, so all presses are
            // cancelled. WM_ACTIVATEAPP carries 0 when the application is being left; on its
            // return nothing needs cancelling.
            if (uMsg != WM_ACTIVATEAPP || wParam == 0)
                for (CDXUTControl* c : m_Controls) c->CancelPress();
            // Not claimed, because other dialogs have to cancel their presses as well.
            return false;
        default:
            return false;
    }
}
