// The device settings dialog: lists built from the enumeration, edits applied on OK.
#include "platform/dxut/settings_dialog.h"

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

namespace {

// Ids join three places: CreateControls makes a control with one, OnEvent switches on it, and
// Refresh looks the control up by it. The ten row labels take 100 to 109, so control ids must stay
// below 100. A label's id falls to the default case in OnEvent and changes nothing.
enum : int {
    IDC_ADAPTER = 1,
    IDC_DEVICE_TYPE,
    IDC_WINDOWED,
    IDC_FULLSCREEN,
    IDC_ADAPTER_FORMAT,
    IDC_RESOLUTION,
    IDC_REFRESH_RATE,
    IDC_BACK_BUFFER_FORMAT,
    IDC_DEPTH_STENCIL,
    IDC_VERTEX_PROCESSING,
    IDC_VSYNC,
    IDC_OK,
    IDC_CANCEL,
    IDC_LABEL_FIRST = 100,
};
const UINT kModeGroup = 1;

// The ten rows start at 36 and step by 26, so the last begins at 36 + 9 * 26 = 270 and, being 22
// high, ends at 292. The buttons sit at 344 - 34 = 310. Another row would reach 318 and run into
// them unless the height grows too.
const int kDialogWidth = 400;
const int kDialogHeight = 344;
const int kRowTop = 36;
const int kRowStep = 26;

const WCHAR* FormatName(D3DFORMAT f) {
    switch (f) {
        case D3DFMT_A8R8G8B8: return L"A8R8G8B8";
        case D3DFMT_X8R8G8B8: return L"X8R8G8B8";
        case D3DFMT_R5G6B5: return L"R5G6B5";
        case D3DFMT_X1R5G5B5: return L"X1R5G5B5";
        case D3DFMT_A1R5G5B5: return L"A1R5G5B5";
        case D3DFMT_A2R10G10B10: return L"A2R10G10B10";
        case D3DFMT_A8B8G8R8: return L"A8B8G8R8";
        case D3DFMT_X8B8G8R8: return L"X8B8G8R8";
        case D3DFMT_D16: return L"D16";
        case D3DFMT_D32: return L"D32";
        case D3DFMT_D24S8: return L"D24S8";
        case D3DFMT_D24X8: return L"D24X8";
        case D3DFMT_D32F_LOCKABLE: return L"D32F_LOCKABLE";
        default: return L"Unknown format";
    }
}

const WCHAR* DeviceTypeName(D3DDEVTYPE t) {
    switch (t) {
        case D3DDEVTYPE_HAL: return L"HAL";
        case D3DDEVTYPE_REF: return L"REF";
        case D3DDEVTYPE_SW: return L"Software";
        default: return L"Unknown";
    }
}

// List items carry their value in the data pointer itself. Nothing is allocated or freed for it,
// and the pointer must not be dereferenced, only turned back with FromData.
void* AsData(uintptr_t v) { return reinterpret_cast<void*>(v); }
uintptr_t FromData(void* p) { return reinterpret_cast<uintptr_t>(p); }
// Width goes in the high part and height in the low 16 bits, so 1280 by 720 becomes 0x050002D0.
// Both must be at most 0xFFFF to survive the round trip, which is why the size lists filter out
// larger ones.
uintptr_t PackSize(UINT w, UINT h) { return (uintptr_t(w) << 16) | (h & 0xFFFF); }

// Fills a combo box and selects the item whose data is `wanted`, else the first;
// returns the data selected (or `fallback` for an empty list).
uintptr_t Select(CDXUTComboBox* combo, uintptr_t wanted, uintptr_t fallback) {
    // An empty list has nothing to select, so the caller's fallback comes back and the setting
    // normally keeps its value.
    if (combo->GetNumItems() == 0) {
        combo->SetEnabled(false);
        return fallback;
    }
    // With a single item there is no choice to make, so the box is greyed out but still shows that
    // item.
    combo->SetEnabled(combo->GetNumItems() > 1);
    if (FAILED(combo->SetSelectedByData(AsData(wanted)))) combo->SetSelectedByIndex(0);
    return FromData(combo->GetSelectedData());
}

// Items are compared by data, not by text: two different formats that both read "Unknown format"
// each get an entry, while one format found in several combinations is listed once.
void AddUnique(CDXUTComboBox* combo, const WCHAR* text, uintptr_t data) {
    for (UINT i = 0; i < combo->GetNumItems(); ++i)
        if (FromData(combo->GetItem(i)->pData) == data) return;
    combo->AddItem(text, AsData(data));
}

// Window sizes people commonly pick, smallest first.
const UINT kCommonWindowSizes[][2] = {
    {640, 480},   {800, 600},   {1024, 768},  {1152, 864},  {1280, 720},  {1280, 800},
    {1280, 960},  {1280, 1024}, {1366, 768},  {1440, 900},  {1600, 900},  {1600, 1200},
    {1680, 1050}, {1920, 1080}, {1920, 1200}, {2560, 1440}, {2560, 1600}, {3840, 2160},
};

// Orders by width, then by height for equal widths: 1280 by 720 comes before 1280 by 800, and both
// before 1366 by 768.
bool SmallerFirst(const std::pair<UINT, UINT>& a, const std::pair<UINT, UINT>& b) {
    return a.first != b.first ? a.first < b.first : a.second < b.second;
}

// The sizes offered to a window: the common ones from 640 by 480 up to the largest
// that fits the display's work area with the frame, and the window's own size; none
// below the window's minimum size (the smallest common size at least that, when the
// minimum is above them all).
std::vector<std::pair<UINT, UINT>> WindowedSizes(UINT adapter, UINT currentWidth, UINT currentHeight) {
    UINT maxW = 0, maxH = 0, minW = 0, minH = 0;
    // When the largest size is not known, the zero limits reject all table entries but the first
    // one that is big enough, which the loop below takes without looking at the limits.
    if (!DXUTGetLargestWindowedSize(adapter, &maxW, &maxH)) maxW = maxH = 0;
    DXUTGetWindowMinimumSize(&minW, &minH);
    auto bigEnough = [&](UINT w, UINT h) { return w >= minW && h >= minH; };
    std::vector<std::pair<UINT, UINT>> sizes;
    // The empty() test lets the first big enough size in whatever the limits are, so the table
    // always gives at least one entry if any reaches the minimum. With a minimum of 700 by 500 and
    // a maximum of 1300 by 1000, the list starts at 800 by 600 and ends at 1280 by 960; 1280 by
    // 1024 is too tall.
    for (const auto& size : kCommonWindowSizes)
        if (bigEnough(size[0], size[1]) && (sizes.empty() || (size[0] <= maxW && size[1] <= maxH)))
            sizes.emplace_back(size[0], size[1]);
    // The window's own size is not held to the maximum, so a window larger than the work area
    // still finds its size in the list. Zero sizes and sizes PackSize cannot hold are left out.
    if (currentWidth > 0 && currentHeight > 0 && currentWidth <= 0xFFFF && currentHeight <= 0xFFFF &&
        bigEnough(currentWidth, currentHeight))
        sizes.emplace_back(currentWidth, currentHeight);
    // unique() removes only neighbouring duplicates, so the sort must come first. A window already
    // at 1024 by 768 would otherwise be listed twice.
    std::sort(sizes.begin(), sizes.end(), SmallerFirst);
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}

// The display's modes in this format, as the enumeration lists them (largest first).
std::vector<std::pair<UINT, UINT>> FullScreenSizes(const DXUTEnumAdapterInfo* adapter, D3DFORMAT format) {
    // A mode offered at several refresh rates appears here once per rate; AddUnique drops the
    // repeats when Refresh fills the list. Without an adapter the result is empty.
    std::vector<std::pair<UINT, UINT>> sizes;
    if (adapter)
        for (const D3DDISPLAYMODE& m : adapter->displayModes)
            if (m.Format == format && m.Width <= 0xFFFF && m.Height <= 0xFFFF) sizes.emplace_back(m.Width, m.Height);
    return sizes;
}

}  // namespace

// The one shared dialog is built on the first call and lives until the program ends. StaticOnEvent
// finds its target through this function too.
CD3DSettingsDlg* DXUTGetD3DSettingsDialog() {
    static CD3DSettingsDlg dialog;
    return &dialog;
}

CD3DSettingsDlg::CD3DSettingsDlg() { CreateControls(); }

void CD3DSettingsDlg::CreateControls() {
    m_Dialog.SetCallback(StaticOnEvent);
    m_Dialog.SetSize(kDialogWidth, kDialogHeight);
    m_Dialog.SetBackgroundColors(0xF0404C64);
    m_Dialog.SetCaptionText(L"Device settings");
    const WCHAR* labels[] = {L"Adapter",          L"Device type",        L"Display mode",
                             L"Adapter format",   L"Resolution",         L"Refresh rate",
                             L"Back buffer format", L"Depth/stencil format", L"Vertex processing",
                             L"Vertical sync"};
    // The label index is also the row number, so the order of labels must match the y(0) to y(9)
    // used for the controls below.
    for (int row = 0; row < 10; ++row)
        m_Dialog.AddStatic(IDC_LABEL_FIRST + row, labels[row], 12, kRowTop + row * kRowStep, 140, 22);
    auto y = [](int row) { return kRowTop + row * kRowStep; };
    m_Dialog.AddComboBox(IDC_ADAPTER, 160, y(0), 228, 22);
    m_Dialog.AddComboBox(IDC_DEVICE_TYPE, 160, y(1), 228, 22);
    m_Dialog.AddRadioButton(IDC_WINDOWED, kModeGroup, L"Windowed", 160, y(2), 100, 22);
    m_Dialog.AddRadioButton(IDC_FULLSCREEN, kModeGroup, L"Full screen", 268, y(2), 120, 22);
    m_Dialog.AddComboBox(IDC_ADAPTER_FORMAT, 160, y(3), 228, 22);
    m_Dialog.AddComboBox(IDC_RESOLUTION, 160, y(4), 228, 22);
    m_Dialog.AddComboBox(IDC_REFRESH_RATE, 160, y(5), 228, 22);
    m_Dialog.AddComboBox(IDC_BACK_BUFFER_FORMAT, 160, y(6), 228, 22);
    m_Dialog.AddComboBox(IDC_DEPTH_STENCIL, 160, y(7), 228, 22);
    m_Dialog.AddComboBox(IDC_VERTEX_PROCESSING, 160, y(8), 228, 22);
    m_Dialog.AddCheckBox(IDC_VSYNC, L"On", 160, y(9), 228, 22);
    m_Dialog.AddButton(IDC_OK, L"OK", 196, kDialogHeight - 34, 92, 24, 0, true);  // Enter applies
    m_Dialog.AddButton(IDC_CANCEL, L"Cancel", 296, kDialogHeight - 34, 92, 24);
}

void CD3DSettingsDlg::OnResetDevice(UINT backBufferWidth, UINT backBufferHeight) {
    // The casts to int matter for small back buffers: a width of 320 gives (320 - 400) / 2 = -40,
    // where unsigned arithmetic would wrap to a huge position. At 1024 by 768 the corner lands at
    // (312, 212).
    m_Dialog.SetLocation((static_cast<int>(backBufferWidth) - kDialogWidth) / 2,
                         (static_cast<int>(backBufferHeight) - kDialogHeight) / 2);
}

void CD3DSettingsDlg::SetActive(bool bActive) {
    // Only the change from hidden to shown loads the settings. Calling this with true while the
    // dialog is already open keeps the edit in progress.
    if (bActive && !m_bActive) {
        m_Settings = DXUTGetDeviceSettings();
        // In full screen the back buffer has the display mode's size, so the remembered window
        // size is left alone: it is the one from an earlier edit, or 640 by 480 at first.
        if (m_Settings.pp.Windowed) {
            m_WindowedWidth = m_Settings.pp.BackBufferWidth;
            m_WindowedHeight = m_Settings.pp.BackBufferHeight;
        }
        if (const D3DSURFACE_DESC* desc = DXUTGetBackBufferSurfaceDesc()) OnResetDevice(desc->Width, desc->Height);
        CDXUTDialog::ClearFocus();
        Refresh();
    }
    if (!bActive) CDXUTDialog::ClearFocus();
    m_bActive = bActive;
}

void CD3DSettingsDlg::Apply() {
    // The device call gets a pointer to a local copy, so nothing it writes there reaches
    // m_Settings. The dialog is closed first: messages that arrive while the device changes are
    // then no longer taken by MsgProc.
    DXUTDeviceSettings settings = m_Settings;
    SetActive(false);
    DXUTCreateDeviceFromSettings(&settings);
}

void CD3DSettingsDlg::Cancel() { SetActive(false); }

HRESULT CD3DSettingsDlg::OnRender(float fElapsedTime) { return m_Dialog.OnRender(fElapsedTime); }

LRESULT CD3DSettingsDlg::MsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (!m_bActive) return 0;
    // The controls see each message before the closing keys are tested, so a control that uses Esc
    // itself keeps the dialog open.
    if (m_Dialog.MsgProc(hWnd, uMsg, wParam, lParam)) return 1;
    // Auto-repeated key presses are ignored; otherwise holding down the F2 that opened the dialog
    // would close it again at once.
    if (uMsg == WM_KEYDOWN && (wParam == VK_ESCAPE || wParam == VK_F2) &&
        !(static_cast<uint32_t>(lParam) & KF_REPEAT_BIT)) {
        Cancel();
        return 1;
    }
    return 0;
}

// The callback has no pointer to its owner, so events go to the shared dialog. Another
// CD3DSettingsDlg object would have its control events handled there, not by itself.
void CALLBACK CD3DSettingsDlg::StaticOnEvent(UINT nEvent, int nControlID, CDXUTControl*) {
    DXUTGetD3DSettingsDialog()->OnEvent(nEvent, nControlID);
}

// A change is first written raw into m_Settings, and Refresh then corrects whatever no longer fits
// it. OK and Cancel return before that because the dialog is already closed; unknown ids return
// because nothing changed.
void CD3DSettingsDlg::OnEvent(UINT, int nControlID) {
    DXUTDeviceSettings& s = m_Settings;
    auto selected = [this](int id) { return FromData(m_Dialog.GetComboBox(id)->GetSelectedData()); };
    switch (nControlID) {
        case IDC_OK: Apply(); return;
        case IDC_CANCEL: Cancel(); return;
        case IDC_ADAPTER: s.AdapterOrdinal = static_cast<UINT>(selected(IDC_ADAPTER)); break;
        case IDC_DEVICE_TYPE: s.DeviceType = static_cast<D3DDEVTYPE>(selected(IDC_DEVICE_TYPE)); break;
        // Back to a window: the size it had in this edit, not the display mode's.
        case IDC_WINDOWED:
            // Without this test, choosing Windowed again would undo a size picked since. If the
            // dialog opened at 800 by 600 and the user picked 1024 by 768, the remembered size is
            // still 800 by 600, as it is saved only on leaving windowed mode.
            if (!s.pp.Windowed) {
                s.pp.Windowed = TRUE;
                s.pp.BackBufferWidth = m_WindowedWidth;
                s.pp.BackBufferHeight = m_WindowedHeight;
            }
            break;
        case IDC_FULLSCREEN:
            // The window size must be saved here, before Refresh replaces it with a display
            // mode's. The test keeps a second event in full screen from saving the mode's size as
            // the window's.
            if (s.pp.Windowed) {
                m_WindowedWidth = s.pp.BackBufferWidth;
                m_WindowedHeight = s.pp.BackBufferHeight;
                s.pp.Windowed = FALSE;
            }
            break;
        case IDC_ADAPTER_FORMAT: s.AdapterFormat = static_cast<D3DFORMAT>(selected(IDC_ADAPTER_FORMAT)); break;
        case IDC_RESOLUTION: {
            // Undoes PackSize: 0x050002D0 gives 0x0500 = 1280 and 0x02D0 = 720.
            const uintptr_t packed = selected(IDC_RESOLUTION);
            s.pp.BackBufferWidth = static_cast<UINT>(packed >> 16);
            s.pp.BackBufferHeight = static_cast<UINT>(packed & 0xFFFF);
            break;
        }
        case IDC_REFRESH_RATE: s.pp.FullScreen_RefreshRateInHz = static_cast<UINT>(selected(IDC_REFRESH_RATE)); break;
        case IDC_BACK_BUFFER_FORMAT:
            s.pp.BackBufferFormat = static_cast<D3DFORMAT>(selected(IDC_BACK_BUFFER_FORMAT));
            break;
        case IDC_DEPTH_STENCIL: s.pp.AutoDepthStencilFormat = static_cast<D3DFORMAT>(selected(IDC_DEPTH_STENCIL)); break;
        case IDC_VERTEX_PROCESSING: s.BehaviorFlags = static_cast<DWORD>(selected(IDC_VERTEX_PROCESSING)); break;
        case IDC_VSYNC:
            s.pp.PresentationInterval =
                m_Dialog.GetCheckBox(IDC_VSYNC)->GetChecked() ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;
            break;
        default: return;
    }
    Refresh();
}

// The order of the steps is the logic: each list is filtered by the values settled above it, and
// its selection is written back to m_Settings before the next list is built. Moving a step up
// would filter it by a value not yet corrected.
void CD3DSettingsDlg::Refresh() {
    DXUTDeviceSettings& s = m_Settings;
    const std::vector<DXUTEnumAdapterInfo>& adapters = DXUTGetEnumeration();
    CDXUTComboBox* adapterCombo = m_Dialog.GetComboBox(IDC_ADAPTER);
    adapterCombo->RemoveAllItems();
    for (const DXUTEnumAdapterInfo& a : adapters) adapterCombo->AddItem(a.szUniqueDescription.c_str(), AsData(a.AdapterOrdinal));
    s.AdapterOrdinal = static_cast<UINT>(Select(adapterCombo, s.AdapterOrdinal, s.AdapterOrdinal));
    // Points into the enumeration's own vector, so it is good only within this call. It stays null
    // when no adapter is listed, and the steps below then build their lists without it.
    const DXUTEnumAdapterInfo* adapter = nullptr;
    for (const DXUTEnumAdapterInfo& a : adapters)
        if (a.AdapterOrdinal == s.AdapterOrdinal) adapter = &a;

    CDXUTComboBox* typeCombo = m_Dialog.GetComboBox(IDC_DEVICE_TYPE);
    typeCombo->RemoveAllItems();
    if (adapter)
        for (const DXUTEnumDeviceInfo& d : adapter->deviceInfos) typeCombo->AddItem(DeviceTypeName(d.DeviceType), AsData(d.DeviceType));
    s.DeviceType = static_cast<D3DDEVTYPE>(Select(typeCombo, s.DeviceType, s.DeviceType));
    const DXUTEnumDeviceInfo* device = nullptr;
    if (adapter)
        for (const DXUTEnumDeviceInfo& d : adapter->deviceInfos)
            if (d.DeviceType == s.DeviceType) device = &d;

    // Windowed or full screen, as the device's combinations allow.
    bool canWindowed = false, canFullScreen = false;
    // The conditional picks which of the two flags to set, so one pass finds out whether each mode
    // has at least one combination.
    if (device)
        for (const DXUTEnumDeviceSettingsCombo& c : device->settingsCombos) (c.Windowed ? canWindowed : canFullScreen) = true;
    // The mode flips only when the other one is available. With no combinations at all, the edited
    // mode stays and both radio buttons are disabled.
    if (s.pp.Windowed && !canWindowed && canFullScreen) s.pp.Windowed = FALSE;
    if (!s.pp.Windowed && !canFullScreen && canWindowed) s.pp.Windowed = TRUE;
    const bool windowed = s.pp.Windowed != FALSE;
    CDXUTRadioButton* windowedRadio = m_Dialog.GetRadioButton(IDC_WINDOWED);
    CDXUTRadioButton* fullRadio = m_Dialog.GetRadioButton(IDC_FULLSCREEN);
    windowedRadio->SetEnabled(canWindowed);
    fullRadio->SetEnabled(canFullScreen);
    (windowed ? windowedRadio : fullRadio)->SetChecked(true, true);

    CDXUTComboBox* formatCombo = m_Dialog.GetComboBox(IDC_ADAPTER_FORMAT);
    formatCombo->RemoveAllItems();
    if (device)
        for (const DXUTEnumDeviceSettingsCombo& c : device->settingsCombos)
            if ((c.Windowed != FALSE) == windowed) AddUnique(formatCombo, FormatName(c.AdapterFormat), c.AdapterFormat);
    s.AdapterFormat = static_cast<D3DFORMAT>(Select(formatCombo, s.AdapterFormat, s.AdapterFormat));

    CDXUTComboBox* resolutionCombo = m_Dialog.GetComboBox(IDC_RESOLUTION);
    resolutionCombo->RemoveAllItems();
    WCHAR text[64];
    // The windowed list depends on the adapter and the current size, the full-screen list on the
    // adapter format, so this must follow the format's correction.
    const std::vector<std::pair<UINT, UINT>> sizes =
        windowed ? WindowedSizes(s.AdapterOrdinal, s.pp.BackBufferWidth, s.pp.BackBufferHeight)
                 : FullScreenSizes(adapter, s.AdapterFormat);
    for (const auto& size : sizes) {
        std::swprintf(text, 64, L"%u by %u", size.first, size.second);
        AddUnique(resolutionCombo, text, PackSize(size.first, size.second));
    }
    // In a window the current size is normally in the list and stays selected. A window size such
    // as 1000 by 700 is rarely a display mode, so after a switch to full screen the first listed
    // mode usually replaces it.
    const uintptr_t size = Select(resolutionCombo, PackSize(s.pp.BackBufferWidth, s.pp.BackBufferHeight),
                                  PackSize(s.pp.BackBufferWidth, s.pp.BackBufferHeight));
    s.pp.BackBufferWidth = static_cast<UINT>(size >> 16);
    s.pp.BackBufferHeight = static_cast<UINT>(size & 0xFFFF);
    // A window can always take another size, even when only one is listed.
    if (windowed) resolutionCombo->SetEnabled(true);

    CDXUTComboBox* rateCombo = m_Dialog.GetComboBox(IDC_REFRESH_RATE);
    rateCombo->RemoveAllItems();
    if (windowed) {
        rateCombo->AddItem(L"Default", AsData(0));
    } else if (adapter) {
        for (const D3DDISPLAYMODE& m : adapter->displayModes) {
            // Only rates of the exact mode chosen above count, so the corrected size must already
            // be in the settings.
            if (m.Format != s.AdapterFormat || m.Width != s.pp.BackBufferWidth || m.Height != s.pp.BackBufferHeight) continue;
            // A display that does not report its rate runs at its own.
            if (m.RefreshRate == 0) {
                AddUnique(rateCombo, L"Default", 0);
            } else {
                std::swprintf(text, 64, L"%u Hz", m.RefreshRate);
                AddUnique(rateCombo, text, m.RefreshRate);
            }
        }
    }
    // Direct3D 9 requires a rate of 0 for a windowed device. On the way to full screen that 0
    // matches only a "Default" entry; otherwise the first listed rate is taken.
    s.pp.FullScreen_RefreshRateInHz =
        windowed ? 0 : static_cast<UINT>(Select(rateCombo, s.pp.FullScreen_RefreshRateInHz, 0));
    if (windowed) rateCombo->SetEnabled(false);

    CDXUTComboBox* backCombo = m_Dialog.GetComboBox(IDC_BACK_BUFFER_FORMAT);
    backCombo->RemoveAllItems();
    if (device)
        for (const DXUTEnumDeviceSettingsCombo& c : device->settingsCombos)
            if ((c.Windowed != FALSE) == windowed && c.AdapterFormat == s.AdapterFormat)
                AddUnique(backCombo, FormatName(c.BackBufferFormat), c.BackBufferFormat);
    s.pp.BackBufferFormat = static_cast<D3DFORMAT>(Select(backCombo, s.pp.BackBufferFormat, s.pp.BackBufferFormat));
    // Adapter format, mode and back-buffer format together pick the combination that supplies the
    // depth formats and present intervals. If none matches it stays null: the depth list is empty,
    // its format is kept, and the vertical sync box is disabled.
    const DXUTEnumDeviceSettingsCombo* combo = nullptr;
    if (device)
        for (const DXUTEnumDeviceSettingsCombo& c : device->settingsCombos)
            if ((c.Windowed != FALSE) == windowed && c.AdapterFormat == s.AdapterFormat &&
                c.BackBufferFormat == s.pp.BackBufferFormat)
                combo = &c;

    CDXUTComboBox* depthCombo = m_Dialog.GetComboBox(IDC_DEPTH_STENCIL);
    depthCombo->RemoveAllItems();
    if (combo)
        for (D3DFORMAT f : combo->depthStencilFormats) AddUnique(depthCombo, FormatName(f), f);
    s.pp.AutoDepthStencilFormat =
        static_cast<D3DFORMAT>(Select(depthCombo, s.pp.AutoDepthStencilFormat, s.pp.AutoDepthStencilFormat));

    CDXUTComboBox* vpCombo = m_Dialog.GetComboBox(IDC_VERTEX_PROCESSING);
    vpCombo->RemoveAllItems();
    // The pure device is offered only together with hardware transform and lighting, because its
    // flag is combined with hardware vertex processing.
    if (device && (device->Caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT)) {
        if (device->Caps.DevCaps & D3DDEVCAPS_PUREDEVICE)
            vpCombo->AddItem(L"Pure hardware", AsData(D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE));
        vpCombo->AddItem(L"Hardware", AsData(D3DCREATE_HARDWARE_VERTEXPROCESSING));
        vpCombo->AddItem(L"Mixed", AsData(D3DCREATE_MIXED_VERTEXPROCESSING));
    }
    // Software needs no capability, so this list is never empty, and it is the first and only item
    // on a device without hardware transform and lighting.
    vpCombo->AddItem(L"Software", AsData(D3DCREATE_SOFTWARE_VERTEXPROCESSING));
    const DWORD vpMask = D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_SOFTWARE_VERTEXPROCESSING |
                         D3DCREATE_MIXED_VERTEXPROCESSING | D3DCREATE_PUREDEVICE;
    // Other creation flags would keep the value from matching an item, so they are masked off for
    // the lookup and put back after it. Hardware with the multithreaded flag is 0x44: the lookup
    // uses 0x40, and if only Software (0x20) is listed the result is 0x24.
    const DWORD vp = static_cast<DWORD>(Select(vpCombo, s.BehaviorFlags & vpMask, D3DCREATE_SOFTWARE_VERTEXPROCESSING));
    s.BehaviorFlags = (s.BehaviorFlags & ~vpMask) | vp;

    bool canImmediate = false, canSynced = false;
    // Every interval other than immediate counts as synced, the default one included. The box can
    // be changed only when the combination offers both kinds.
    if (combo)
        for (UINT interval : combo->presentIntervals)
            (interval == D3DPRESENT_INTERVAL_IMMEDIATE ? canImmediate : canSynced) = true;
    CDXUTCheckBox* vsync = m_Dialog.GetCheckBox(IDC_VSYNC);
    const bool synced = s.pp.PresentationInterval != D3DPRESENT_INTERVAL_IMMEDIATE;
    vsync->SetChecked(synced);
    vsync->SetEnabled(canImmediate && canSynced);
}
