// fx_states.h: the meaning of state assignments in effect passes and sampler_state blocks.
//
// Role: turns `CullMode = CCW;`, `ColorOp[0] = Modulate;`, `SrcBlend = <BlendParam>;`,
// `Sampler[0] = <DiffuseSampler>;` and the like into the device's states, by the rows
// of the device's state table (platform/d3d9/state_table.h): names, index forms,
// value types and enum names all come from there.
// A value is a constant expression: numbers, the row's enum names (with or without
// their D3D prefix), TRUE/FALSE, ( ) and the operators | & ^ ~ << >> + - * /; a Color
// also takes float4(r, g, b, a). `<Name>`, `(Name)` or a bare Name that is a scalar
// parameter of the effect is a parameter reference: its value is read when the pass
// begins and at CommitChanges.
// Use: ResolvePassState(assignment, effect, out, error) for a pass state,
// ResolveSamplerState for a sampler_state entry; false means an unknown name, a bad
// value or one the device refuses, with a message for the user.
// Does NOT: apply anything to a device, or know about shaders (the parser keeps the
// VertexShader and PixelShader assignments apart).
#pragma once

#include <string>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/state_table.h"
#include "platform/d3dx9/fx/fx_parser.h"

namespace fx {

// What one assignment sets.
//   kState    a row of the state table: render state, or stage/sampler state `index`.
//   kTexture  Texture[index] = <texture parameter> (or NULL: parameter -1).
//   kSampler  Sampler[index] = <sampler parameter>: its texture and sampler_state.
enum class StateKind { kState, kTexture, kSampler };

struct StateValue {
    StateKind kind = StateKind::kState;
    const d3d9state::StateRow* row = nullptr;  // kState
    DWORD index = 0;     // the stage or sampler of an indexed state
    DWORD value = 0;     // kState with parameter < 0
    int parameter = -1;  // the effect parameter the value is read from
};

bool ResolvePassState(const StateAssignment& a, const Effect& effect, StateValue& out, std::string& error);
bool ResolveSamplerState(const StateAssignment& a, const Effect& effect, StateValue& out, std::string& error);

// A parameter's value as the state's DWORD: a float parameter into a Float state keeps
// its bits, into any other is converted to an integer; an integer or bool into a Float
// state becomes the float. `word` is the parameter's first stored word.
DWORD StateWordFromParameter(const d3d9state::StateRow& row, BaseType type, DWORD word);

// "ZEnable", "ColorOp[1]", "Texture[0]", "Sampler[2]", for tools.
std::string StateName(const StateValue& v);

}  // namespace fx
