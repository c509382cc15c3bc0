// Input routing, the controls' events and the status text.
#include <cwchar>

#include "app/app.h"

// Each message goes to g_HUD, then g_SampleUI, then the camera, and stops at the first dialog that
// handles it. The camera's result is not used, so the flag stays false and the framework still
// processes what the camera has seen.
LRESULT CALLBACK OnWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, bool* pbNoFurtherProcessing) {
    // The dialogs come first, so a press on a control never starts a camera drag.
    *pbNoFurtherProcessing = g_HUD.MsgProc(hWnd, uMsg, wParam, lParam);
    if (*pbNoFurtherProcessing) return 0;
    *pbNoFurtherProcessing = g_SampleUI.MsgProc(hWnd, uMsg, wParam, lParam);
    if (*pbNoFurtherProcessing) return 0;

    g_ViewCamera.HandleMessages(hWnd, uMsg, wParam, lParam);
    return 0;
}

void CALLBACK OnKeyEvent(UINT nChar, bool bKeyDown, bool) {
    // Releases are ignored; otherwise letting go of the key would undo the toggle made by pressing
    // it.
    if (bKeyDown && nChar == VK_F1) g_bHelpVisible = !g_bHelpVisible;
}

// The slider runs from 0 to 100 in tenths: position 37 gives a radius of 3.7 and the label
// "Radius: 3.70". SetFilterOffsets reads the new radius in the next scene pass.
static void UpdateRadiusFromSlider() {
    const int iValue = g_SampleUI.GetSlider(ID_RADIUS_SLIDER)->GetValue();
    g_fFilterRadius = static_cast<float>(static_cast<double>(iValue) / 10.0);

    WCHAR sz[TEXT_BUFFER_CHARS];
    swprintf(sz, TEXT_BUFFER_CHARS, L"Radius: %0.2f", static_cast<double>(g_fFilterRadius));
    // Guarantees a terminator even if the formatting fails or fills the buffer.
    sz[TEXT_BUFFER_CHARS - 1] = L'\0';
    g_SampleUI.GetStatic(ID_RADIUS_LABEL)->SetText(sz);
}

// Both dialogs report here, so control ids must be unique across the two. The kind of event is not
// looked at.
void CALLBACK OnControlEvent(UINT, int nControlID, CDXUTControl*) {
    switch (nControlID) {
        case ID_TOGGLE_FULLSCREEN:
            DXUTToggleFullScreen();
            break;
        case ID_TOGGLE_REF:
            DXUTToggleREF();
            break;
        case ID_CHANGE_DEVICE: {
            CD3DSettingsDlg* pSettings = DXUTGetD3DSettingsDialog();
            // The same button opens the settings dialog and closes it again.
            pSettings->SetActive(!pSettings->IsActive());
            break;
        }
        case ID_RADIUS_SLIDER:
            UpdateRadiusFromSlider();
            break;
        default:
            break;
    }
}

void DrawStatusText() {
    const int H = static_cast<int>(DXUTGetBackBufferSurfaceDesc()->Height);

    // Built anew on each call because the sprite lives only from one device reset to the next
    // loss; a helper kept longer would hold a stale pointer.
    CDXUTTextHelper txtHelper(g_pFont, g_pTextSprite, STATUS_LINE_HEIGHT);
    txtHelper.Begin();

    // The three lines start at y = 5, 20 and 35. Their number must agree with STATUS_TOP_LINES,
    // from which the minimum window height is worked out.
    txtHelper.SetInsertionPos(STATUS_TEXT_X, STATUS_TEXT_Y);
    txtHelper.SetForegroundColor(D3DXCOLOR(1.0f, 1.0f, 0.0f, 1.0f));
    txtHelper.DrawTextLine(DXUTGetFrameStats());
    txtHelper.DrawTextLine(DXUTGetDeviceStats());

    txtHelper.SetForegroundColor(D3DXCOLOR(1.0f, 1.0f, 1.0f, 1.0f));
    txtHelper.DrawTextLine(L"Put whatever misc status here");

    if (g_bHelpVisible) {
        // Measured from the bottom edge: in a 480-pixel-high back buffer the heading is at y = 390
        // and the help lines start at 405.
        txtHelper.SetInsertionPos(10, H - 90);
        txtHelper.SetForegroundColor(D3DXCOLOR(1.0f, 0.75f, 0.0f, 1.0f));
        txtHelper.DrawTextLine(L"Controls (F1 to hide):");
        txtHelper.SetInsertionPos(40, H - 75);
        txtHelper.DrawTextLine(L"Blah: X\nQuit: ESC");
    } else {
        txtHelper.SetInsertionPos(10, H - 30);
        txtHelper.SetForegroundColor(D3DXCOLOR(1.0f, 1.0f, 1.0f, 1.0f));
        txtHelper.DrawTextLine(L"Press F1 for help");
    }
    // Closes the sprite batch opened by Begin; it has to happen before the dialogs are rendered.
    txtHelper.End();
}
