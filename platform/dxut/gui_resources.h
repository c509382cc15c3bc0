// gui_resources.h: the device objects all dialogs draw with.
//
// Role: one control texture, one font (Arial 15, normal weight) and one sprite,
// shared by every dialog and the settings dialog. gui_hooks.cpp fills them when the
// device is created and empties them when it goes; OnRender fails while they are empty.
// Use: dialog layer only (gui_render.cpp, settings_dialog.cpp, gui_hooks.cpp).
// Does NOT: hold references of its own beyond these three; a null member means "not
// made yet" (no device, or creation failed).
#pragma once

#include "platform/d3d9/d3d9.h"
#include "platform/d3dx9/font.h"
#include "platform/d3dx9/sprite.h"

namespace dxut_gui {

struct SharedResources {
    IDirect3DDevice9* device = nullptr;  // not referenced: the framework owns it
    IDirect3DTexture9* controlTexture = nullptr;
    ID3DXFont* font = nullptr;
    ID3DXSprite* sprite = nullptr;
    UINT backBufferWidth = 0, backBufferHeight = 0;
};

SharedResources& Shared();

// Creates the three objects on the device; DXUTERR_MEDIANOTFOUND without the texture.
HRESULT CreateSharedResources(IDirect3DDevice9* pDevice);
void ReleaseSharedResources();

}  // namespace dxut_gui
