// ffp_program.h: GLSL programs that emulate the fixed-function pipeline.
//
// Role: builds, for one combination of vertex layout and texture-stage state, a
// GL program that draws pre-transformed (XYZRHW) vertices with optional diffuse
// colour and texture coordinates through two texture stages (ops DISABLE,
// SELECTARG1/2, MODULATE, MODULATE2X/4X, ADD; args DIFFUSE, CURRENT, TEXTURE,
// TFACTOR) and the alpha test.
// Use: the device fills an FfpKey at a draw, looks the packed key up in its cache
// and calls BuildFfpProgram on a miss. Uniforms: u_viewport (x, y, 2/w, 2/h of
// the viewport), u_alphaRef (0..1), u_tfactor (RGBA).
// Does NOT: transform or light untransformed vertices (XYZ positions are taken as
// clip coordinates).
#pragma once

#include <epoxy/gl.h>

#include <cstdint>
#include <string>

#include "platform/d3d9/d3d9.h"

namespace d3d9gl {

// Direct3D 9 puts pixel centres on integer coordinates, GL half a pixel further:
// positions move half a pixel right and down. Edges that then fall exactly on
// pixel centres follow GL's tie rule, which keeps left edges as Direct3D's
// top-left rule does but, with the upper-left origin, drops top edges instead of
// bottom ones; the vertical shift is therefore 1/64 pixel short of a half, which
// gives Direct3D's coverage and moves sample positions by a negligible amount.
constexpr float kPixelShiftX = 0.5f;
constexpr float kPixelShiftY = 0.5f - 1.0f / 64.0f;

struct FfpKey {
    static constexpr int kStages = 2;
    struct Stage {
        DWORD colorOp = D3DTOP_DISABLE, colorArg1 = D3DTA_TEXTURE, colorArg2 = D3DTA_CURRENT;
        DWORD alphaOp = D3DTOP_DISABLE, alphaArg1 = D3DTA_TEXTURE, alphaArg2 = D3DTA_CURRENT;
        int texCoord = -1;  // texture coordinate set the stage reads, -1 if the layout has none
        bool texture = false;
    };
    bool positionT = true;
    bool diffuse = false;
    Stage stages[kStages];
    DWORD alphaFunc = D3DCMP_ALWAYS;

    uint64_t Pack() const;
};

// Compiles and links; 0 on failure with the log in *log.
GLuint BuildFfpProgram(const FfpKey& key, std::string* log);

// The GLSL sources (for tests and diagnostics).
std::string FfpVertexSource(const FfpKey& key);
std::string FfpFragmentSource(const FfpKey& key);

}  // namespace d3d9gl
