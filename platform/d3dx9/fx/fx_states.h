// fx_states.h: the meaning of state assignments in effect passes and sampler_state blocks.
//
// Role: turns `CullMode = CCW;`, `MinFilter = Linear;` and the like into the device's
// render-state and sampler-state codes and values.
// Use: ResolveRenderState(assignment, out, error) for a pass state,
// ResolveSamplerState for a sampler_state entry; false means an unknown name or value,
// with a message for the user.
// Does NOT: apply anything to a device, or know about shaders (the parser keeps the
// VertexShader and PixelShader assignments apart).
#pragma once

#include <string>

#include "platform/d3d9/d3d9.h"
#include "platform/d3dx9/fx/fx_parser.h"

namespace fx {

struct RenderStateValue {
    D3DRENDERSTATETYPE state;
    DWORD value;
};

struct SamplerStateValue {
    D3DSAMPLERSTATETYPE state;
    DWORD value;
};

bool ResolveRenderState(const StateAssignment& a, RenderStateValue& out, std::string& error);
bool ResolveSamplerState(const StateAssignment& a, SamplerStateValue& out, std::string& error);

// Display names for tools: "CullMode", "MinFilter"; nullptr if unknown.
const char* RenderStateName(D3DRENDERSTATETYPE state);
const char* SamplerStateName(D3DSAMPLERSTATETYPE state);

}  // namespace fx
