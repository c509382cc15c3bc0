// fx_parser.h: the structure of a Direct3D 9-style effect file.
//
// Role: reads an effect source (global parameters with semantics, annotations and
// initialisers, textures, samplers with sampler_state blocks, structs, functions,
// techniques and passes) into a plain description, and produces the HLSL that is
// left once the effect-only syntax is removed, for the shader compiler.
// Use: fx::Effect e; fx::ParseError err; if (!fx::Parse(text, e, err)) report
// err.line/err.message. The text is the preprocessor's result (fx_preprocess.h); lines
// here are its lines. e.hlsl has exactly the line structure of the input, so a line
// of a compiler message on it is a line of the text.
// technique10 / technique11 blocks and the Direct3D 10 state objects (BlendState,
// DepthStencilState, RasterizerState) of files written for both APIs are skipped;
// Direct3D 10 objects (Texture2D, SamplerState, ...) stay in the shader code but are
// no parameters; each with a warning in e.warnings.
// Does NOT: expand macros (lines starting with '#' that are left, #pragma, are passed
// on to the shader compiler), resolve state names (fx_states.h), or touch GL. Pure
// and bounded: any input gives either a description or an error, never a crash or a
// hang.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fx {

enum class BaseType { Bool, Int, Float, String, Texture, Sampler, Struct };

struct Annotation {
    std::string type;
    std::string name;
    std::string value;  // as written; strings without their quotes
};

// `Name = value;` or `Name[index] = value;` inside a pass or a sampler_state block.
struct StateAssignment {
    std::string name;
    int index = 0;
    std::string value;  // the value's tokens, separated by single spaces
    int line = 0;
};

struct Parameter {
    std::string name;
    std::string typeName;  // as written: "float4x4", "sampler2D", a struct's name
    BaseType type = BaseType::Float;
    int rows = 1;          // a vector is 1 x cols; a scalar 1 x 1
    int cols = 1;
    int elements = 0;      // 0: not an array
    bool rowMajor = false;  // `row_major` given (default packing is column-major)
    bool isMatrix = false;
    std::string semantic;
    std::vector<Annotation> annotations;
    std::vector<double> initialValue;  // numbers of the initialiser, in order; empty if none
    std::vector<StateAssignment> samplerStates;  // samplers: the sampler_state block
    std::string samplerTexture;                  // samplers: the texture it reads
    int line = 0;
};

struct ShaderRef {
    std::string profile;  // "vs_2_0", ...
    std::string entry;    // empty: no shader (NULL)
    std::vector<std::string> args;  // literal arguments bound to the uniform parameters
    int line = 0;
};

struct Pass {
    std::string name;
    std::vector<Annotation> annotations;
    ShaderRef vertexShader;
    ShaderRef pixelShader;
    std::vector<StateAssignment> states;  // everything but the two shaders
    int line = 0;
};

struct Technique {
    std::string name;
    std::vector<Annotation> annotations;
    std::vector<Pass> passes;
    int line = 0;
};

struct FunctionParam {
    std::string text;  // the parameter as written, without `uniform`
    std::string name;
    bool isUniform = false;
    bool named = false;  // false for a type alone: `float4 f(float4)`
};

struct Function {
    std::string name;
    std::string returnType;
    std::string semantic;
    std::vector<FunctionParam> params;
    int line = 0;
};

struct ParseError {
    int line = 0;
    std::string message;
};

struct Effect {
    std::vector<Parameter> parameters;
    std::vector<Technique> techniques;
    std::vector<Function> functions;
    std::string hlsl;  // the input with effect syntax blanked out, same lines
    int lineCount = 1;
    std::vector<ParseError> warnings;  // what was read and skipped
};

// Limits that keep hostile input bounded.
constexpr size_t kMaxSourceBytes = 4u << 20;
constexpr int kMaxNesting = 128;
constexpr int kMaxArrayElements = 4096;

bool Parse(std::string_view source, Effect& out, ParseError& error);

// Index into out.parameters / out.functions, or -1.
int FindParameter(const Effect& effect, std::string_view name);

// A number as the 32-bit word a parameter of `type` keeps (float bits, a clamped
// integer, or 0/1 for bool).
uint32_t WordOf(BaseType type, float value);
// The words of a numeric parameter before anything sets it: elements x rows x cols,
// from its initialiser (one number fills all; missing ones are 0); empty for textures,
// samplers and structs.
std::vector<uint32_t> InitialWords(const Parameter& p);
int FindFunction(const Effect& effect, std::string_view name);

}  // namespace fx
