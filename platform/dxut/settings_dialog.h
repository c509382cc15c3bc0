// settings_dialog.h: the device settings dialog (F2, or the application's button).
//
// Role: lets the user pick adapter, device type (HAL or REF), windowed or full
// screen, adapter format, resolution and refresh rate, back-buffer format,
// depth-stencil format, vertex processing and vertical sync, offering only the
// combinations the framework's enumeration accepted (DXUTGetEnumeration). OK applies
// the edited settings through DXUTCreateDeviceFromSettings (a reset, or a new device);
// Cancel, Esc and F2 close it and leave everything as it was.
// Use: the framework shows it (SetActive), gives it every message while it is shown
// and draws a frame with only this dialog (see gui_hooks.h). The application toggles
// it with DXUTGetD3DSettingsDialog()->SetActive(!...->IsActive()).
// Does NOT: change anything before OK, or draw the scene behind itself.
#pragma once

#include "platform/dxut/core.h"
#include "platform/dxut/gui.h"

class CD3DSettingsDlg {
public:
    CD3DSettingsDlg();
    CD3DSettingsDlg(const CD3DSettingsDlg&) = delete;
    CD3DSettingsDlg& operator=(const CD3DSettingsDlg&) = delete;

    bool IsActive() const { return m_bActive; }
    // Showing it starts the edit from the settings in use.
    void SetActive(bool bActive);
    // Draws the dialog centred in the back buffer (between BeginScene and EndScene).
    HRESULT OnRender(float fElapsedTime);
    // Nonzero when the message was used.
    LRESULT MsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    // Centres the dialog in a back buffer of this size.
    void OnResetDevice(UINT backBufferWidth, UINT backBufferHeight);

    CDXUTDialog& GetDialog() { return m_Dialog; }
    // The settings as edited so far (applied by OK).
    const DXUTDeviceSettings& GetEditedSettings() const { return m_Settings; }
    // What OK and Cancel do, for the buttons and for callers.
    void Apply();
    void Cancel();

private:
    static void CALLBACK StaticOnEvent(UINT nEvent, int nControlID, CDXUTControl* pControl);
    void OnEvent(UINT nEvent, int nControlID);
    void CreateControls();
    // Rebuilds every list from the edited settings, correcting them to what the
    // enumeration offers for the choices above each list.
    void Refresh();

    CDXUTDialog m_Dialog;
    DXUTDeviceSettings m_Settings = {};
    // The window's size in this edit (or the last windowed one), for a way back from
    // full screen.
    UINT m_WindowedWidth = 640, m_WindowedHeight = 480;
    bool m_bActive = false;
};

CD3DSettingsDlg* DXUTGetD3DSettingsDialog();
