// fx_compiler.h: HLSL entry points of an effect to GLSL 4.50 core, with reflection.
//
// Role: the shader half of effect compilation, with no GL: parses the effect
// (fx_parser.h), resolves every pass state, compiles each entry point a pass names
// once with glslang (HLSL, Direct3D 9 compatible) and cross-compiles the SPIR-V with
// SPIRV-Cross into GLSL that keeps the Direct3D 9 rules of the device:
//   - vertex inputs at d3d9gl::AttribLocation() of their semantic;
//   - vertex outputs and pixel inputs as vec4 at locations fixed by semantic
//     (TEXCOORDn, COLORn, ...), so the two stages meet by semantic, never by order,
//     whatever width each declares;
//   - POSITION out and DEPTH out written to gl_Position / gl_FragDepth, the clip
//     position shifted by `uniform vec4 dx9_PixelOffset` (set by the device);
//   - a pixel shader's VPOS in from gl_FragCoord: the pixel's column and row from
//     the render target's top left, integers (the row by dx9_PixelOffset.zw);
//   - the parameters in one uniform block per stage, "fx_VsGlobals" at binding 0 and
//     "fx_PsGlobals" at binding 1, with every member's offset and strides reported;
//   - samplers of the pixel shader on texture units 0.. in declaration order.
// Use: fx::CompiledEffect ce; std::string errors;
//      if (!fx::CompileEffect(source, "main.fx", defines, ce, errors)) -> errors holds
//      "file:line: error: ..." lines, lines of the effect file or of the file it includes;
//      or preprocess first (fx_preprocess.h) and compile the fx::Preprocessed.
//      ce.warnings holds the warnings (skipped Direct3D 10 blocks, redefined macros).
// Does NOT: create GL objects or touch a device (effect.cpp links the programs), or
// run the shader compiler on malformed effect structure (the parser rejects it first).
// The shader compiler runs in a helper process by default (fx_isolate.h), and its
// results are kept in a disk cache (fx_cache.h); stages from either are used only
// after every field has been checked against the effect. A stage whose local and
// static variables hold more than 16384 values (4096 four-component registers) is
// refused with the file and line of its largest array, before a GL driver sees it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/d3dx9/fx/fx_parser.h"
#include "platform/d3dx9/fx/fx_preprocess.h"
#include "platform/d3dx9/fx/fx_stage.h"
#include "platform/d3dx9/fx/fx_states.h"

namespace fx {

class HelperCancel;

struct CompiledPass {
    int vertexShader = -1;  // index into CompiledEffect::stages, -1: none
    int pixelShader = -1;
    std::vector<StateValue> states;  // in the order the pass sets them
};

struct CompiledSampler {
    int parameter = -1;
    int texture = -1;  // parameter index of its texture, -1: none
    std::vector<StateValue> states;
};

struct CompiledEffect {
    Effect effect;
    std::vector<StageProgram> stages;
    std::vector<std::vector<CompiledPass>> passes;  // per technique
    std::vector<CompiledSampler> samplers;          // one per sampler parameter
    bool fromCache = false;                         // stages read from the disk cache (fx_cache.h)
    std::string cacheKey;                           // the cache entry read or written, if any
    Preprocessed source;                            // the text everything above was read from
    std::string warnings;                           // "file:line: warning: ..." lines
};

// isolate: compile the shaders in the helper process (fx_isolate.h), so that a fault
// of the shader compiler on hostile source is reported as an error instead of taking
// the program down; false runs everything here (fuzzing, debugging). A cache entry
// that fails to verify is deleted and the effect compiled from source, with one line
// on standard error.
// cancel: lets another thread end the helper's compile at once (fx_isolate.h).
bool CompileEffect(const Preprocessed& source, CompiledEffect& out, std::string& errors, bool isolate = true,
                   HelperCancel* cancel = nullptr);
// The same on a text that is first preprocessed, with includes read from disk
// relative to `fileName` (FileIncluder with no search folders).
bool CompileEffect(const std::string& source, const std::string& fileName, const std::vector<Define>& defines,
                   CompiledEffect& out, std::string& errors, bool isolate = true);

// The vertex shader's GLSL for linking with `pixel`: varyings that the pixel shader
// reads and the vertex shader does not write are added, written as zero (Direct3D 9
// allows reading them; GL refuses to link without).
std::string VertexGlslFor(const StageProgram& vertex, const StageProgram& pixel);

// A vertex shader that does the fixed-function vertex work (as the device's own
// fixed-function program does) for `pixel`, for passes with no vertex shader: it
// writes every varying the pixel shader reads (TEXCOORDn and COLORn from the vertex).
std::string FixedFunctionVertexGlsl(const StageProgram& pixel);

// A vertex shader that covers the whole target with one triangle (gl_VertexID 0..2)
// and writes every varying `pixel` reads, for timing the pixel shader alone.
std::string CoverVertexGlsl(const StageProgram& pixel);

// Fixed locations of varyings by semantic ("TEXCOORD3", "COLOR", ...); -1 if none.
int VaryingLocation(const std::string& semantic);

// A text that changes whenever the compiler's output for the same input could: the
// glslang and SPIRV-Cross that the build found, and this layer's own version.
const std::string& CompilerIdentity();

// Deletes the cache entry of CompiledEffect::cacheKey, with one line on standard
// error (for stages the GL driver rejected).
void DiscardCacheEntry(const std::string& cacheKey, const std::string& fileName, const std::string& why);

// The helper's side of CompileEffect: the body of a request frame in, the body of
// the response frame out; `valid` false for a request that cannot be read.
std::string CompileRequestBytes(const std::string& request, bool& valid);

// Entries as CompileEffect reads and writes them, for tests and fuzzing (the payload
// itself: fx_cache.h): VerifyCacheEntry checks `entryBytes` for this effect exactly as
// a cache read does (false with `why`), SealCacheEntry wraps a payload for it.
bool VerifyCacheEntry(const std::string& entryBytes, const std::string& source, const std::string& fileName,
                      const std::vector<Define>& defines, CompiledEffect& out, std::string& why);
bool SealCacheEntry(const std::string& source, const std::string& fileName, const std::vector<Define>& defines,
                    const std::string& payload, std::string& entryBytes);

}  // namespace fx
