// Fuzz target: the effect preprocessor, the effect-file parser and the state tables
// (no shader compiler, no GL).
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/d3dx9/fx/fx_parser.h"
#include "platform/d3dx9/fx/fx_preprocess.h"
#include "platform/d3dx9/fx/fx_states.h"

namespace {

// Two small files to include: one guarded, one that includes itself without end.
bool Include(const std::string& name, bool, const std::string&, std::string& resolved, std::string& content,
             std::string& error) {
    if (name == "a.fxh")
        content = "#pragma once\n#define INC(x) x##_inc\nfloat4 INC(g);\ntexture g_Tex;\n";
    else if (name == "loop.fxh")
        content = "#include \"loop.fxh\"\n";
    else
        return error = "not found", false;
    resolved = name;
    return true;
}

size_t Lines(const std::string& s) {
    size_t n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string source(reinterpret_cast<const char*>(data), size);
    fx::Preprocessed pp;
    std::string errors;
    if (!fx::Preprocess(source, "fuzz.fx", {{"FUZZ", "1"}, {"F(a)", "(a)"}}, Include, pp, errors)) {
        if (errors.find(": error: ") == std::string::npos) __builtin_trap();
        return 0;
    }
    // Every line of the result knows its origin.
    if (pp.lines.size() != Lines(pp.text)) __builtin_trap();
    for (const fx::SourceLocation& l : pp.lines)
        if (l.file < 0 || static_cast<size_t>(l.file) >= pp.fileNames.size()) __builtin_trap();

    fx::Effect effect;
    fx::ParseError error;
    if (!fx::Parse(pp.text, effect, error)) return 0;
    // What the compiler does next with a parsed effect: resolve every state.
    std::string message;
    for (const fx::Technique& t : effect.techniques)
        for (const fx::Pass& p : t.passes)
            for (const fx::StateAssignment& a : p.states) {
                fx::StateValue v;
                fx::ResolvePassState(a, effect, v, message);
            }
    for (const fx::Parameter& p : effect.parameters)
        for (const fx::StateAssignment& a : p.samplerStates) {
            fx::StateValue v;
            fx::ResolveSamplerState(a, effect, v, message);
        }
    // The blanked text keeps the lines of the parsed text.
    if (Lines(pp.text) != Lines(effect.hlsl)) __builtin_trap();
    return 0;
}
