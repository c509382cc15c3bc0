// gl_bridge.h: the device's GL side as seen by the rest of the platform layer.
//
// Role: lets the effect layer (and tests, benchmarks) reach the few GL-level
// services of a device that the Direct3D 9 API has no words for: making the
// device's context current, drawing with a linked GL program instead of the
// fixed-function emulation, and binding uniform buffers, all through the device's
// one state cache.
// Use: platform code only. Never include it from app/.
// Does NOT: expose the state cache itself; the device keeps every GL state.
#pragma once

#include "platform/d3d9/d3d9.h"

#include <string>

namespace d3d9gl {

// Makes the device's GL context current on this thread. False if the device is not ours.
// Call it before creating or deleting GL objects (programs, buffers) for a device;
// the device's own calls make it current themselves.
bool MakeCurrent(IDirect3DDevice9* pDevice);

// Draws that follow use this linked program (0: back to fixed-function emulation).
// The program's vertex inputs must sit at AttribLocation() of their semantics; the
// device binds the vertex declaration's elements to those locations (attributes
// the program does not read are harmless). Sampler uniforms read texture unit N =
// device texture stage N, with the device's sampler states for stage N.
//
// Pixel centres: if the program has a uniform `vec4 dx9_PixelOffset` (looked up
// when SetProgram selects the program, kept while it stays selected), the device
// keeps it, at every draw, at half a pixel of the current viewport (vertically
// 1/64 pixel less, so edges on pixel centres fall as Direct3D's top-left rule has
// them), with the signs for the device's upper-left clip origin. A vertex shader
// that ends with
//     gl_Position.xy += dx9_PixelOffset.xy * gl_Position.w;
// covers the pixels Direct3D 9 would. zw turn gl_FragCoord.y into Direct3D's row of
// the render target, whichever way up the device draws into it: row =
// gl_FragCoord.y * z + w (0 at the top row's centre), for pixel shaders that read
// their position (VPOS).
//
// Fixed-function vertices (SetProgram with fixedFunctionVertices): `uniform vec4
// dx9_Viewport` gets x, y, 2/w, 2/h of the viewport, and `uniform float dx9_PositionT`
// 1 when the vertex layout holds pre-transformed positions (POSITIONT), else 0, at
// every draw.
//
// The device owns glUseProgram: set uniforms with glProgramUniform* or uniform
// buffers (BindUniformBuffer), never by binding the program yourself. Before
// deleting a program the device may still use, call ForgetProgram (or SetProgram 0).
// fixedFunctionVertices: the program's vertex stage does fixed-function vertex work
// and reads the two uniforms below (they are looked up only for such programs).
void SetProgram(IDirect3DDevice9* pDevice, unsigned glProgram, bool fixedFunctionVertices = false);

// The device drops what it cached about this program (and stops using it).
void ForgetProgram(IDirect3DDevice9* pDevice, unsigned glProgram);

// The first draw with a program labelled here (its effect file and line) is watched:
// llvmpipe compiles a program inside its first draw, not at link, and either may not
// come back. The device calls watch(label, true) before that draw and, once GL has
// finished it (the device waits for that draw alone, once), watch(label, false).
// The watch is process-wide; without one the label does nothing.
using FirstDrawWatch = void (*)(const char* label, bool begin);
void SetFirstDrawWatch(FirstDrawWatch watch);
void LabelProgram(IDirect3DDevice9* pDevice, unsigned glProgram, const std::string& label);

// Uniform buffer binding point `index` -> GL buffer range, via the state cache.
void BindUniformBuffer(IDirect3DDevice9* pDevice, unsigned index, unsigned glBuffer, size_t offset, size_t size);

// Fixed vertex attribute location of a declaration usage, or -1 if not supported:
// POSITION0 (and POSITIONT0) 0, NORMAL0 1, COLOR0 2, COLOR1 3, TEXCOORD0..7 4..11,
// TANGENT0 12, BINORMAL0 13, BLENDWEIGHT0 14, BLENDINDICES0 15.
int AttribLocation(BYTE usage, BYTE usageIndex);

// Code that changes GL state in a device's context between the device's calls
// (a HAL device shares the window's context) either puts back what it changed
// or calls this: the device then sets every state again at its next draw.
void InvalidateState(IDirect3DDevice9* pDevice);

// GL calls the device has issued so far (for tests and benchmarks).
uint64_t GLCallCount(IDirect3DDevice9* pDevice);

// When on, the state cache sets every state at every draw instead of only changes
// (tests compare images both ways). Process-wide.
void SetForceAllStates(bool force);

// GL name of a texture's storage (0 if none), for tests.
unsigned TextureName(IDirect3DBaseTexture9* pTexture);

}  // namespace d3d9gl
