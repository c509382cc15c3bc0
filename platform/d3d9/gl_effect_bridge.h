// gl_effect_bridge.h: the GL objects of the effect layer, made through the device.
//
// Role: the one way the effect layer reaches GL: shader objects, linked programs and
// uniform buffers in a device's context, each call counted with the device's own
// (GLCallCount), so that the effect layer never calls GL itself.
// Use: d3d9gl::MakeCurrent(device) first (gl_bridge.h); then
//   vs = CompileShader(device, ShaderStage::kVertex, glsl, log);  // 0: log says why
//   program = LinkProgram(device, vs, fs, log);                   // 0: log says why
//   SetProgram(device, program) to draw with it; DeleteProgram(device, program) at the end.
//   buffer = CreateUniformBuffer(device, bytes); UpdateBuffer(...); BindUniformBuffer (gl_bridge.h).
// Does NOT: watch for calls that do not return (the caller holds the watchdog over
// compiling and linking), keep what it made (the caller owns every name), or check
// the GLSL (the driver's log is handed back as it is).
#pragma once

#include <cstddef>
#include <string>

#include "platform/d3d9/d3d9.h"

namespace d3d9gl {

enum class ShaderStage { kVertex, kPixel };

unsigned CompileShader(IDirect3DDevice9* pDevice, ShaderStage stage, const std::string& source, std::string& log);
void DeleteShader(IDirect3DDevice9* pDevice, unsigned shader);

// The two shaders linked into a new program, detached from it again; 0 (and the
// program gone) when they do not link.
unsigned LinkProgram(IDirect3DDevice9* pDevice, unsigned vertexShader, unsigned pixelShader, std::string& log);
// The device forgets the program (ForgetProgram), then it is deleted.
void DeleteProgram(IDirect3DDevice9* pDevice, unsigned program);

// A buffer of `bytes` for uniform blocks, contents undefined until updated.
unsigned CreateUniformBuffer(IDirect3DDevice9* pDevice, size_t bytes);
void UpdateBuffer(IDirect3DDevice9* pDevice, unsigned buffer, size_t offset, size_t bytes, const void* data);
// Unbound from the device's uniform binding points first, so a reused name is bound again.
void DeleteBuffer(IDirect3DDevice9* pDevice, unsigned buffer);

}  // namespace d3d9gl
