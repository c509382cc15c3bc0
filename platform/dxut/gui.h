// gui.h: on-screen dialogs and their controls (buttons, statics, check boxes, radio
// buttons, combo boxes, sliders).
//
// Role: a dialog is a set of controls placed relative to its own upper-left corner.
// It takes window messages (MsgProc answers true when it consumed one: a press on
// one of its controls, keys for its focused control, a hot key), reports what the
// user does to its event handler, and draws itself (OnRender) with the framework's
// shared control texture "UI\DXUTControls.dds", font (Arial 15, normal weight) and
// sprite, which gui_hooks.h makes and releases with the device.
// Use: a dialog needs no device to be built: global dialogs add their controls at
// start-up (AddButton, AddStatic, AddSlider, ...), place themselves at each reset
// (SetLocation, SetSize), forward messages (MsgProc) and draw between BeginScene and
// EndScene (OnRender). Events come only from the user's actions, never from setters
// such as CDXUTSlider::SetValue. One control of all dialogs has the keyboard focus.
// Tab and Shift+Tab move the focus among the controls of the dialog that has it.
// Does NOT: own windows or devices, clip controls to the dialog, edit text, or save
// anything. Combo lists show the rows that fit their drop height; a list that holds
// more has a scroll bar (arrows, track, thumb) and scrolls with the wheel and the
// keys too, and it opens with the selected entry in view.
#pragma once

#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3dx9/font.h"
#include "platform/d3dx9/math.h"
#include "platform/d3dx9/sprite.h"
#include "platform/win/win_types.h"

#define EVENT_BUTTON_CLICKED 0x0101
#define EVENT_COMBOBOX_SELECTION_CHANGED 0x0201
#define EVENT_RADIOBUTTON_CHANGED 0x0301
#define EVENT_CHECKBOX_CHANGED 0x0401
#define EVENT_SLIDER_VALUE_CHANGED 0x0501

enum DXUT_CONTROL_TYPE {
    DXUT_CONTROL_BUTTON,
    DXUT_CONTROL_STATIC,
    DXUT_CONTROL_CHECKBOX,
    DXUT_CONTROL_RADIOBUTTON,
    DXUT_CONTROL_COMBOBOX,
    DXUT_CONTROL_SLIDER,
};

class CDXUTDialog;
class CDXUTControl;
class CDXUTPainter;  // drawing services a control renders with (gui_skin.h)

typedef void(CALLBACK* PCALLBACKDXUTGUIEVENT)(UINT nEvent, int nControlID, CDXUTControl* pControl);

// ---- controls ---------------------------------------------------------------------------
class CDXUTControl {
public:
    explicit CDXUTControl(CDXUTDialog* pDialog = nullptr);
    virtual ~CDXUTControl();
    CDXUTControl(const CDXUTControl&) = delete;
    CDXUTControl& operator=(const CDXUTControl&) = delete;

    // Input, in dialog coordinates; true when the control used the message.
    virtual bool HandleKeyboard(UINT uMsg, WPARAM wParam, LPARAM lParam);
    virtual bool HandleMouse(UINT uMsg, POINT pt, WPARAM wParam, LPARAM lParam);
    virtual bool CanHaveFocus() const { return false; }
    virtual void OnFocusIn() { m_bHasFocus = true; }
    virtual void OnFocusOut() { m_bHasFocus = false; }
    virtual void OnMouseEnter() { m_bMouseOver = true; }
    virtual void OnMouseLeave() { m_bMouseOver = false; }
    virtual void OnHotkey() {}
    // The window lost the mouse or the keyboard: drop any press in progress.
    virtual void CancelPress() {}
    virtual bool ContainsPoint(POINT pt) const;
    virtual void Render(CDXUTPainter& painter, float fElapsedTime);

    virtual void SetEnabled(bool bEnabled) { m_bEnabled = bEnabled; }
    bool GetEnabled() const { return m_bEnabled; }
    virtual void SetVisible(bool bVisible) { m_bVisible = bVisible; }
    bool GetVisible() const { return m_bVisible; }
    UINT GetType() const { return m_Type; }
    int GetID() const { return m_ID; }
    void SetID(int ID) { m_ID = ID; }
    void SetLocation(int x, int y);
    void SetSize(int width, int height);
    int GetX() const { return m_x; }
    int GetY() const { return m_y; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    void SetHotkey(UINT nHotkey) { m_nHotkey = nHotkey; }
    UINT GetHotkey() const { return m_nHotkey; }
    void SetUserData(void* pUserData) { m_pUserData = pUserData; }
    void* GetUserData() const { return m_pUserData; }
    bool HasFocus() const { return m_bHasFocus; }
    bool IsMouseOver() const { return m_bMouseOver; }
    CDXUTDialog* GetDialog() const { return m_pDialog; }

    bool m_bIsDefault = false;

protected:
    friend class CDXUTDialog;
    virtual void UpdateRects();
    // Colour of the control's element for its current state.
    D3DCOLOR StateTint() const;

    UINT m_Type = DXUT_CONTROL_STATIC;
    int m_ID = 0;
    int m_x = 0, m_y = 0, m_width = 0, m_height = 0;
    UINT m_nHotkey = 0;
    void* m_pUserData = nullptr;
    bool m_bEnabled = true;
    bool m_bVisible = true;
    bool m_bHasFocus = false;
    bool m_bMouseOver = false;
    RECT m_rcBoundingBox = {0, 0, 0, 0};
    CDXUTDialog* m_pDialog;
};

class CDXUTStatic : public CDXUTControl {
public:
    explicit CDXUTStatic(CDXUTDialog* pDialog = nullptr);
    void Render(CDXUTPainter& painter, float fElapsedTime) override;
    // Labels let the mouse through to what lies below.
    bool ContainsPoint(POINT) const override { return false; }
    LPCWSTR GetText() const { return m_strText.c_str(); }
    // Keeps its own copy; null means an empty text.
    HRESULT SetText(LPCWSTR strText);
    void SetTextColor(D3DCOLOR color) { m_TextColor = color; }

protected:
    std::wstring m_strText;
    D3DCOLOR m_TextColor = 0xFFFFFFFF;
};

class CDXUTButton : public CDXUTStatic {
public:
    explicit CDXUTButton(CDXUTDialog* pDialog = nullptr);
    bool HandleKeyboard(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    bool HandleMouse(UINT uMsg, POINT pt, WPARAM wParam, LPARAM lParam) override;
    bool CanHaveFocus() const override { return m_bVisible && m_bEnabled; }
    bool ContainsPoint(POINT pt) const override { return CDXUTControl::ContainsPoint(pt); }
    void OnHotkey() override;
    void CancelPress() override { m_bPressed = false; }
    void Render(CDXUTPainter& painter, float fElapsedTime) override;
    bool IsPressed() const { return m_bPressed; }

protected:
    // What a completed click raises; check boxes and radio buttons change state first.
    virtual void OnClicked();
    bool m_bPressed = false;
};

class CDXUTCheckBox : public CDXUTButton {
public:
    explicit CDXUTCheckBox(CDXUTDialog* pDialog = nullptr);
    void Render(CDXUTPainter& painter, float fElapsedTime) override;
    bool GetChecked() const { return m_bChecked; }
    // No event: events come from the user only.
    void SetChecked(bool bChecked) { m_bChecked = bChecked; }

protected:
    void OnClicked() override;
    bool m_bChecked = false;
};

class CDXUTRadioButton : public CDXUTCheckBox {
public:
    explicit CDXUTRadioButton(CDXUTDialog* pDialog = nullptr);
    void Render(CDXUTPainter& painter, float fElapsedTime) override;
    UINT GetButtonGroup() const { return m_nButtonGroup; }
    void SetButtonGroup(UINT nGroup) { m_nButtonGroup = nGroup; }
    // Checks this one and clears the others of its group; no event.
    void SetChecked(bool bChecked, bool bClearGroup = true);

protected:
    void OnClicked() override;
    UINT m_nButtonGroup = 0;
};

struct DXUTComboBoxItem {
    std::wstring strText;
    void* pData;
};

class CDXUTComboBox : public CDXUTButton {
public:
    explicit CDXUTComboBox(CDXUTDialog* pDialog = nullptr);
    bool HandleKeyboard(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    bool HandleMouse(UINT uMsg, POINT pt, WPARAM wParam, LPARAM lParam) override;
    bool ContainsPoint(POINT pt) const override;
    void OnHotkey() override;
    void OnFocusOut() override;
    void CancelPress() override;
    void Render(CDXUTPainter& painter, float fElapsedTime) override;
    // The open list, drawn over every other control.
    void RenderDropdown(CDXUTPainter& painter);

    HRESULT AddItem(LPCWSTR strText, void* pData);
    void RemoveAllItems();
    HRESULT RemoveItem(UINT index);
    bool ContainsItem(LPCWSTR strText, UINT iStart = 0) const;
    int FindItem(LPCWSTR strText, UINT iStart = 0) const;
    void* GetItemData(LPCWSTR strText) const;
    void* GetItemData(int nIndex) const;
    UINT GetNumItems() const { return static_cast<UINT>(m_Items.size()); }
    const DXUTComboBoxItem* GetItem(UINT index) const;
    const DXUTComboBoxItem* GetSelectedItem() const;
    void* GetSelectedData() const;
    int GetSelectedIndex() const { return m_iSelected; }
    // Selection setters raise no event.
    HRESULT SetSelectedByIndex(UINT index);
    HRESULT SetSelectedByText(LPCWSTR strText);
    HRESULT SetSelectedByData(void* pData);
    void SetDropHeight(UINT nHeight) { m_nDropHeight = nHeight; }
    bool IsOpened() const { return m_bOpened; }
    // The first entry the open list shows.
    int GetFirstShown() const { return m_iFirstShown; }
    static constexpr int kRowHeight = 18;  // of the open list
    static constexpr int kScrollBarWidth = 16;

    // The open list's scroll bar in dialog coordinates; all empty when every entry fits.
    struct ScrollBarRects {
        RECT bar, up, down, track, thumb;
    };
    ScrollBarRects GetScrollBarRects() const;

protected:
    void UpdateRects() override;
    void OnClicked() override {}
    void SelectByUser(int index);
    int ItemAt(POINT pt) const;
    int VisibleRows() const;
    bool HasScrollBar() const;
    int LastFirstShown() const;
    void ScrollTo(int first);
    // Opens the list scrolled as little as it takes to show the selected entry.
    void Open();
    // Moves the list's highlight and keeps it in view.
    void FocusItem(int index);
    bool HandleScrollBarPress(POINT pt);

    std::vector<DXUTComboBoxItem> m_Items;
    int m_iSelected = -1;
    int m_iFocused = -1;
    int m_iFirstShown = 0;
    bool m_bOpened = false;
    bool m_bDraggingThumb = false;
    int m_nThumbGrab = 0;  // pointer y minus the thumb's top when the drag began
    UINT m_nDropHeight = 100;
    RECT m_rcText = {0, 0, 0, 0};
    RECT m_rcButton = {0, 0, 0, 0};
    RECT m_rcDropdown = {0, 0, 0, 0};
};

class CDXUTSlider : public CDXUTControl {
public:
    explicit CDXUTSlider(CDXUTDialog* pDialog = nullptr);
    bool HandleKeyboard(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    bool HandleMouse(UINT uMsg, POINT pt, WPARAM wParam, LPARAM lParam) override;
    bool ContainsPoint(POINT pt) const override;
    bool CanHaveFocus() const override { return m_bVisible && m_bEnabled; }
    void CancelPress() override;
    void Render(CDXUTPainter& painter, float fElapsedTime) override;

    int GetValue() const { return m_nValue; }
    // Clamped to the range; raises no event.
    void SetValue(int nValue) { SetValueInternal(nValue, false); }
    void GetRange(int& nMin, int& nMax) const {
        nMin = m_nMin;
        nMax = m_nMax;
    }
    // A reversed range is swapped; the value is clamped into it.
    void SetRange(int nMin, int nMax);
    bool IsDragging() const { return m_bPressed; }
    // Centre of the thumb in dialog coordinates (the value's place on the track).
    int ThumbCenterX() const;

protected:
    void UpdateRects() override;
    void SetValueInternal(int nValue, bool bFromInput);
    int ValueFromX(int x) const;
    int PageStep() const;

    int m_nValue = 50;
    int m_nMin = 0, m_nMax = 100;
    bool m_bPressed = false;
    int m_nDragOffset = 0;  // pointer x minus thumb centre when the drag began
    RECT m_rcThumb = {0, 0, 0, 0};
};

// ---- the dialog ---------------------------------------------------------------------------
class CDXUTDialog {
public:
    CDXUTDialog();
    ~CDXUTDialog();
    CDXUTDialog(const CDXUTDialog&) = delete;
    CDXUTDialog& operator=(const CDXUTDialog&) = delete;

    // Window messages in client coordinates; true = consumed (routing ends here).
    bool MsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    // Draws the dialog and its controls; fails while the shared resources are absent.
    HRESULT OnRender(float fElapsedTime);

    void SetCallback(PCALLBACKDXUTGUIEVENT pCallback) { m_pCallbackEvent = pCallback; }
    HRESULT AddButton(int ID, LPCWSTR strText, int x, int y, int width, int height, UINT nHotkey = 0,
                      bool bIsDefault = false, CDXUTButton** ppCreated = nullptr);
    HRESULT AddStatic(int ID, LPCWSTR strText, int x, int y, int width, int height, bool bIsDefault = false,
                      CDXUTStatic** ppCreated = nullptr);
    HRESULT AddCheckBox(int ID, LPCWSTR strText, int x, int y, int width, int height, bool bChecked = false,
                        UINT nHotkey = 0, bool bIsDefault = false, CDXUTCheckBox** ppCreated = nullptr);
    HRESULT AddRadioButton(int ID, UINT nButtonGroup, LPCWSTR strText, int x, int y, int width, int height,
                           bool bChecked = false, UINT nHotkey = 0, bool bIsDefault = false,
                           CDXUTRadioButton** ppCreated = nullptr);
    HRESULT AddComboBox(int ID, int x, int y, int width, int height, UINT nHotkey = 0, bool bIsDefault = false,
                        CDXUTComboBox** ppCreated = nullptr);
    HRESULT AddSlider(int ID, int x, int y, int width, int height, int min = 0, int max = 100, int value = 50,
                      bool bIsDefault = false, CDXUTSlider** ppCreated = nullptr);
    void RemoveControl(int ID);
    void RemoveAllControls();

    CDXUTControl* GetControl(int ID) const;
    CDXUTControl* GetControl(int ID, UINT nControlType) const;
    CDXUTStatic* GetStatic(int ID) const;
    CDXUTButton* GetButton(int ID) const;
    CDXUTCheckBox* GetCheckBox(int ID) const;
    CDXUTRadioButton* GetRadioButton(int ID) const;
    CDXUTComboBox* GetComboBox(int ID) const;
    CDXUTSlider* GetSlider(int ID) const;
    CDXUTControl* GetControlAtPoint(POINT pt) const;
    const std::vector<CDXUTControl*>& GetControls() const { return m_Controls; }

    void SetLocation(int x, int y) {
        m_x = x;
        m_y = y;
    }
    void GetLocation(POINT& pt) const {
        pt.x = m_x;
        pt.y = m_y;
    }
    void SetSize(int width, int height) {
        m_width = width;
        m_height = height;
    }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    // A filled background behind the controls (transparent by default).
    void SetBackgroundColors(D3DCOLOR color) { m_BackgroundColor = color; }
    void SetCaptionText(LPCWSTR strText) { m_strCaption = strText ? strText : L""; }
    void SetVisible(bool bVisible) { m_bVisible = bVisible; }
    bool GetVisible() const { return m_bVisible; }

    // Called by controls.
    void SendEvent(UINT nEvent, bool bTriggeredByUser, CDXUTControl* pControl);
    void RequestFocus(CDXUTControl* pControl);
    void ClearRadioButtonGroup(UINT nGroup);
    // The control that has the keyboard focus, in whichever dialog (or null).
    static CDXUTControl* GetFocusedControl();
    static void ClearFocus();

private:
    HRESULT AddControl(CDXUTControl* pControl, int ID, int x, int y, int width, int height, UINT nHotkey,
                       bool bIsDefault);
    bool HandleMouseMessage(UINT uMsg, POINT pt, WPARAM wParam, LPARAM lParam);
    bool HandleKeyMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
    void TrackMouseOver(POINT pt);
    // Gives the focus to the next (step 1) or previous (-1) control that can take it.
    bool MoveFocus(int step);
    void ForgetControl(CDXUTControl* pControl);

    std::vector<CDXUTControl*> m_Controls;
    PCALLBACKDXUTGUIEVENT m_pCallbackEvent = nullptr;
    CDXUTControl* m_pControlMouseOver = nullptr;
    int m_x = 0, m_y = 0, m_width = 0, m_height = 0;
    D3DCOLOR m_BackgroundColor = 0;
    std::wstring m_strCaption;
    bool m_bVisible = true;
};
