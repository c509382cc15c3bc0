// Fuzz target: the effect-file parser and the state tables (no shader compiler, no GL).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/d3dx9/fx_parser.h"
#include "platform/d3dx9/fx_states.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    fx::Effect effect;
    fx::ParseError error;
    if (!fx::Parse(source, effect, error)) return 0;
    // What the compiler does next with a parsed effect: resolve every state.
    std::string message;
    for (const fx::Technique& t : effect.techniques)
        for (const fx::Pass& p : t.passes)
            for (const fx::StateAssignment& a : p.states) {
                fx::RenderStateValue v;
                fx::ResolveRenderState(a, v, message);
            }
    for (const fx::Parameter& p : effect.parameters)
        for (const fx::StateAssignment& a : p.samplerStates) {
            fx::SamplerStateValue v;
            fx::ResolveSamplerState(a, v, message);
        }
    // The blanked text keeps the lines of the source.
    size_t in = 0, out = 0;
    for (char c : source) in += c == '\n';
    for (char c : effect.hlsl) out += c == '\n';
    if (in != out) __builtin_trap();
    return 0;
}
