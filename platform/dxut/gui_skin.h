// gui_skin.h: the layout of the control texture and the painter controls draw with.
//
// Role: one table says where each picture (button frames, slider track and thumb,
// check box, radio, combo box, focus ring, panel, list scroll bar) lies in the 256x256 control texture
// "UI\DXUTControls.dds" and how wide its unstretched border is. tools/gen_controls
// draws the texture from the same table, so the two cannot drift apart.
// Use: controls call CDXUTPainter::DrawElement/DrawText with dialog coordinates; the
// dialog's painter turns them into sprite quads (borders kept, middles stretched).
// Does NOT: load the texture or own any resource (gui_hooks.cpp does).
#pragma once

#include "platform/d3d9/d3d9.h"

enum DXUTSkinElement {
    SKIN_BUTTON,
    SKIN_BUTTON_HOVER,
    SKIN_BUTTON_PRESSED,
    SKIN_FOCUS_RING,
    SKIN_SLIDER_TRACK,
    SKIN_SLIDER_THUMB,
    SKIN_SLIDER_THUMB_ACTIVE,
    SKIN_CHECK_BOX,
    SKIN_CHECK_MARK,
    SKIN_RADIO,
    SKIN_RADIO_DOT,
    SKIN_COMBO_BOX,
    SKIN_COMBO_BUTTON,
    SKIN_COMBO_LIST,
    SKIN_COMBO_SELECTION,
    SKIN_PANEL,
    SKIN_WHITE,
    SKIN_SCROLL_TRACK,
    SKIN_SCROLL_THUMB,
    SKIN_SCROLL_UP,
    SKIN_SCROLL_DOWN,
    SKIN_ELEMENT_COUNT
};

struct DXUTSkinRegion {
    RECT rect;   // texels of the picture
    int border;  // texels at each edge drawn unstretched (nine-slice)
};

const int kSkinTextureSize = 256;

// Pictures sit at least 2 texels apart so linear filtering never mixes neighbours.
inline const DXUTSkinRegion& SkinRegion(DXUTSkinElement e) {
    static const DXUTSkinRegion kRegions[SKIN_ELEMENT_COUNT] = {
        {{0, 0, 128, 32}, 8},       // SKIN_BUTTON
        {{128, 0, 256, 32}, 8},     // SKIN_BUTTON_HOVER
        {{0, 34, 128, 66}, 8},      // SKIN_BUTTON_PRESSED
        {{128, 34, 256, 66}, 8},    // SKIN_FOCUS_RING
        {{0, 68, 128, 84}, 6},      // SKIN_SLIDER_TRACK
        {{130, 68, 154, 100}, 0},   // SKIN_SLIDER_THUMB
        {{156, 68, 180, 100}, 0},   // SKIN_SLIDER_THUMB_ACTIVE
        {{0, 102, 32, 134}, 0},     // SKIN_CHECK_BOX
        {{34, 102, 66, 134}, 0},    // SKIN_CHECK_MARK
        {{68, 102, 100, 134}, 0},   // SKIN_RADIO
        {{102, 102, 134, 134}, 0},  // SKIN_RADIO_DOT
        {{0, 136, 128, 168}, 8},    // SKIN_COMBO_BOX
        {{130, 136, 162, 168}, 0},  // SKIN_COMBO_BUTTON
        {{0, 170, 128, 234}, 8},    // SKIN_COMBO_LIST
        {{130, 170, 256, 186}, 4},  // SKIN_COMBO_SELECTION
        {{130, 188, 194, 252}, 12}, // SKIN_PANEL
        {{240, 240, 248, 248}, 0},  // SKIN_WHITE
        {{136, 102, 152, 134}, 4},  // SKIN_SCROLL_TRACK (vertical)
        {{154, 102, 170, 134}, 5},  // SKIN_SCROLL_THUMB (vertical)
        {{172, 102, 188, 118}, 0},  // SKIN_SCROLL_UP
        {{190, 102, 206, 118}, 0},  // SKIN_SCROLL_DOWN
    };
    return kRegions[e < SKIN_ELEMENT_COUNT ? e : SKIN_WHITE];
}

// What controls draw with. Rectangles are in the dialog's coordinates.
class CDXUTPainter {
public:
    virtual ~CDXUTPainter() = default;
    virtual void DrawElement(DXUTSkinElement element, const RECT& rc, D3DCOLOR color) = 0;
    virtual void DrawLabel(LPCWSTR text, const RECT& rc, DWORD format, D3DCOLOR color) = 0;
    // Draws what is queued so that later drawing lies on top of it.
    virtual void Flush() = 0;
};
