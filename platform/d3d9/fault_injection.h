// fault_injection.h: failures a device can be told to stage, for tests.
//
// Role: drives the paths that real drivers reach rarely (a lost device, a GL context
// reset, storage the driver refuses) through the device's own code, so tests see
// the results and the framework's handling of them as a user would.
// Use: programs read SOFTSHADOW_DEVICE_FAULTS, a comma-separated list of KIND@N:
// the device's Nth Present in the process (counting from 1) reports KIND, one of
//   lost    the device is lost; its GL context survives, so Reset restores it
//   reset   the GL context was reset: TestCooperativeLevel reports the loss as
//           for a real reset, and only a new device mends it (Reset fails)
// GL tests call the functions below directly.
// Does NOT: fake GL itself; nothing is staged unless asked for.
#pragma once

#include "platform/d3d9/d3d9.h"

namespace d3d9gl {

enum class DeviceFault { kLost, kContextReset };

// The device reports `fault` at its next Present (and TestCooperativeLevel after it).
void InjectDeviceFault(IDirect3DDevice9* pDevice, DeviceFault fault);

// The next `count` storage allocations (textures, surfaces, buffers, the device's
// own streaming buffers) fail as with GL_OUT_OF_MEMORY. 0 clears it.
void InjectOutOfMemory(int count);

// The next framebuffer the device makes (a new render-target and depth-stencil
// combination) is taken as incomplete, as GL would find an unsupported one.
void InjectIncompleteFramebuffer();
// For the device: true once after InjectIncompleteFramebuffer.
bool TakeIncompleteFramebufferFault();

}  // namespace d3d9gl
