// The effect-file parser and the state tables, on snippets.
#include <gtest/gtest.h>

#include <string>

#include "platform/d3dx9/fx/fx_parser.h"
#include "platform/d3dx9/fx/fx_states.h"

namespace {

// EXPECT and not ASSERT, since gtest's ASSERT macros can only be used in functions that return
// void. After a failed parse the caller still gets the effect as it was left, so its own checks
// run and may fail too.
fx::Effect ParseOk(const std::string& source) {
    fx::Effect e;
    fx::ParseError err;
    EXPECT_TRUE(fx::Parse(source, e, err)) << err.line << ": " << err.message;
    return e;
}

// The result refers into the effect passed in, so that effect must outlive it; the tests keep
// theirs in a named local.
const fx::Parameter& Param(const fx::Effect& e, const char* name) {
    const int i = fx::FindParameter(e, name);
    EXPECT_GE(i, 0) << name;
    // An unknown name yields this empty parameter, static so that the reference stays valid. The
    // test then fails on its comparisons instead of indexing with -1.
    static const fx::Parameter none;
    return i < 0 ? none : e.parameters[i];
}

TEST(FxParser, ParameterDeclarations) {
    const fx::Effect e = ParseOk(R"(
float4x4 g_mWVP : WORLDVIEWPROJECTION < string UIName = "World view projection"; float UIMin = -1.5; >;
row_major float3x4 g_mRow;
uniform float4 g_vColor = { 0.5, -1, 2.0f, 1 };
float4 g_Offset[12];
bool g_bOn = true;
int g_i = 0x10, g_j;
static const int COUNT = 3;
float g_f[COUNT] = { 1, 2, 3 };
half2 g_h = 0.5;
matrix<float, 2, 3> g_mT;
)");
    struct Expect {
        const char* name;
        fx::BaseType type;
        int rows, cols, elements;
        bool matrix, rowMajor;
    };
    // A vector counts as one row, so float4 is 1 by 4, while float3x4 is 3 rows of 4 columns. Zero
    // elements means no array. half2 is reported as Float, and g_f gets its 3 elements from the
    // constant COUNT.
    const Expect table[] = {
        {"g_mWVP", fx::BaseType::Float, 4, 4, 0, true, false},
        {"g_mRow", fx::BaseType::Float, 3, 4, 0, true, true},
        {"g_vColor", fx::BaseType::Float, 1, 4, 0, false, false},
        {"g_Offset", fx::BaseType::Float, 1, 4, 12, false, false},
        {"g_bOn", fx::BaseType::Bool, 1, 1, 0, false, false},
        {"g_i", fx::BaseType::Int, 1, 1, 0, false, false},
        {"g_j", fx::BaseType::Int, 1, 1, 0, false, false},
        {"g_f", fx::BaseType::Float, 1, 1, 3, false, false},
        {"g_h", fx::BaseType::Float, 1, 2, 0, false, false},
        {"g_mT", fx::BaseType::Float, 2, 3, 0, true, false},
    };
    // The lookups by name below would not notice an extra parameter; this count does.
    EXPECT_EQ(e.parameters.size(), std::size(table));  // the static const is no parameter
    for (const Expect& x : table) {
        SCOPED_TRACE(x.name);
        const fx::Parameter& p = Param(e, x.name);
        EXPECT_EQ(p.type, x.type);
        EXPECT_EQ(p.rows, x.rows);
        EXPECT_EQ(p.cols, x.cols);
        EXPECT_EQ(p.elements, x.elements);
        EXPECT_EQ(p.isMatrix, x.matrix);
        EXPECT_EQ(p.rowMajor, x.rowMajor);
    }
    const fx::Parameter& wvp = Param(e, "g_mWVP");
    EXPECT_EQ(wvp.semantic, "WORLDVIEWPROJECTION");
    // ASSERT, because the next lines index the annotations.
    ASSERT_EQ(wvp.annotations.size(), 2u);
    EXPECT_EQ(wvp.annotations[0].name, "UIName");
    EXPECT_EQ(wvp.annotations[0].value, "World view projection");
    EXPECT_EQ(wvp.annotations[1].type, "float");
    EXPECT_EQ(Param(e, "g_vColor").initialValue, (std::vector<double>{0.5, -1, 2, 1}));
    // Initial values are held as doubles whatever the type: true becomes 1 and 0x10 becomes 16.
    // g_j shares g_i's declaration but not its initializer, so its list stays empty.
    EXPECT_EQ(Param(e, "g_bOn").initialValue, (std::vector<double>{1}));
    EXPECT_EQ(Param(e, "g_i").initialValue, (std::vector<double>{16}));
    EXPECT_TRUE(Param(e, "g_j").initialValue.empty());
    EXPECT_EQ(Param(e, "g_f").initialValue, (std::vector<double>{1, 2, 3}));
}

TEST(FxParser, HlslKeepsLinesAndLosesEffectSyntax) {
    const std::string source =
        "float4 g_v < int x = 1; > = {1, 2, 3, 4};\n"
        "texture T < string file = \"a.bmp\"; >;\n"
        "sampler S = sampler_state\n{\n    Texture = <T>;\n};\n"
        "float4 PS() : COLOR { return g_v; }\n"
        "technique X\n{\n    pass P { PixelShader = compile ps_2_0 PS(); }\n}\n";
    const fx::Effect e = ParseOk(source);
    // Equal newline counts let a line number in the HLSL text stand for the same line of the
    // effect. Effect syntax must therefore be taken out without its line breaks.
    EXPECT_EQ(std::count(e.hlsl.begin(), e.hlsl.end(), '\n'), std::count(source.begin(), source.end(), '\n'));
    for (const char* gone : {"technique", "sampler_state", "texture", "<", "{1, 2"})
        EXPECT_EQ(e.hlsl.find(gone), std::string::npos) << gone << " in\n" << e.hlsl;
    // The sampler stays as a plain sampler2D declaration without its state block, so that
    // functions can still refer to it.
    for (const char* kept : {"float4 g_v", "sampler2D S;", "float4 PS() : COLOR { return g_v; }"})
        EXPECT_NE(e.hlsl.find(kept), std::string::npos) << kept << " not in\n" << e.hlsl;
    // The function still sits on line 7.
    size_t line = 1, at = e.hlsl.find("float4 PS");
    // The line number is one plus the newlines that come before the function.
    for (size_t i = 0; i < at; ++i) line += e.hlsl[i] == '\n';
    EXPECT_EQ(line, 7u);
}

TEST(FxParser, SamplersAndTechniques) {
    const fx::Effect e = ParseOk(R"(
texture ShadowTex;
sampler2D ShadowSampler = sampler_state
{
    Texture = <ShadowTex>;
    MinFilter = Point; MagFilter = Point;
    AddressU = Clamp;
    BorderColor = 0xFF000000;
};
struct V { float4 p : POSITION; };
V VS(float4 p : POSITION, uniform float scale) { V o; o.p = p * scale; return o; }
float4 PS() : COLOR { return 1; }
technique Main < string note = "x"; >
{
    pass P0
    {
        VertexShader = compile vs_2_0 VS(2.0);
        PixelShader = compile ps_2_0 PS();
        ZEnable = TRUE; CullMode = CCW;
        ColorWriteEnable = RED | GREEN;
    }
    pass P1 { VertexShader = NULL; PixelShader = NULL; }
}
)");
    const fx::Parameter& s = Param(e, "ShadowSampler");
    EXPECT_EQ(s.type, fx::BaseType::Sampler);
    EXPECT_EQ(s.samplerTexture, "ShadowTex");
    // Texture is kept apart in samplerTexture, so the five assignments leave four states, and
    // MinFilter is the first of them.
    ASSERT_EQ(s.samplerStates.size(), 4u);
    EXPECT_EQ(s.samplerStates[0].name, "MinFilter");
    EXPECT_EQ(s.samplerStates[0].value, "Point");

    ASSERT_EQ(e.techniques.size(), 1u);
    const fx::Technique& t = e.techniques[0];
    EXPECT_EQ(t.name, "Main");
    ASSERT_EQ(t.passes.size(), 2u);
    EXPECT_EQ(t.passes[0].vertexShader.profile, "vs_2_0");
    EXPECT_EQ(t.passes[0].vertexShader.entry, "VS");
    // Compile arguments are kept as source text, not as numbers. The single one here goes with
    // scale, the single uniform parameter of VS.
    EXPECT_EQ(t.passes[0].vertexShader.args, (std::vector<std::string>{"2.0"}));
    EXPECT_EQ(t.passes[0].pixelShader.entry, "PS");
    // A shader set to NULL parses without error and shows as an empty entry name.
    EXPECT_TRUE(t.passes[1].vertexShader.entry.empty());
    // The two shader assignments are not counted among the states, which leaves ZEnable, CullMode
    // and ColorWriteEnable.
    ASSERT_EQ(t.passes[0].states.size(), 3u);
    // The parser stores the value as text; turning names into numbers is left to the state tables,
    // tested in FxStates below.
    EXPECT_EQ(t.passes[0].states[2].value, "RED | GREEN");

    const int vs = fx::FindFunction(e, "VS");
    ASSERT_GE(vs, 0);
    ASSERT_EQ(e.functions[vs].params.size(), 2u);
    // Only scale is marked uniform. The position is a per-vertex input, and its text keeps the
    // semantic.
    EXPECT_FALSE(e.functions[vs].params[0].isUniform);
    EXPECT_EQ(e.functions[vs].params[0].text, "float4 p : POSITION");
    EXPECT_TRUE(e.functions[vs].params[1].isUniform);
    EXPECT_EQ(e.functions[vs].params[1].name, "scale");
}

TEST(FxParser, ErrorsNameTheLine) {
    struct Case {
        const char* source;
        int line;
        const char* words;
    };
    const Case cases[] = {
        {"float4 a;\nfloat4 b\nfloat4 c;\n", 2, "expected ';'"},
        {"float4 a;\n\nfloat5 b;\n", 3, "unknown type 'float5'"},
        {"float a;\nfloat a;\n", 2, "redefinition"},
        {"/* open\n\n", 1, "unterminated comment"},
        {"string s = \"abc\n\";", 1, "unterminated string"},
        {"technique T\n{\n  pass P\n  {\n    ZEnable TRUE;\n  }\n}\n", 5, "expected '='"},
        {"technique T\n{\n  pass P { VertexShader = VS; }\n}\n", 3, "compile"},
        {"technique T\n{\n  pass P {\n", 3, "missing '}'"},
        {"float4 f()\n{\n  return 1;\n", 2, "missing '}'"},
        {"float4 g[0];\n", 1, "array size"},
        {"float4 g[100000];\n", 1, "array size"},
        {"sampler s = sampler_state { Texture = <>; };\n", 1, "texture name"},
        {"float4 a;\n\x01", 2, "unexpected character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // A new effect and error for each case, so nothing left by the case before can satisfy the
        // checks.
        fx::Effect e;
        fx::ParseError err;
        EXPECT_FALSE(fx::Parse(c.source, e, err));
        EXPECT_EQ(err.line, c.line) << err.message;
        EXPECT_NE(err.message.find(c.words), std::string::npos) << err.message;
    }
}

TEST(FxParser, DeepNestingIsRefusedNotRecursed) {
    // The parentheses balance, so depth is the only reason to refuse this text. A parser that
    // recursed once for each of the 100000 levels could run out of stack before it reported
    // anything.
    const std::string deep = "float4 f() { return " + std::string(100000, '(') + "1" + std::string(100000, ')') + "; }";
    fx::Effect e;
    fx::ParseError err;
    EXPECT_FALSE(fx::Parse(deep, e, err));
    EXPECT_NE(err.message.find("nested"), std::string::npos);
}

TEST(FxStates, NamesAndValues) {
    struct Case {
        const char* name;
        const char* value;
        bool sampler;
        DWORD code;
        DWORD expected;
    };
    // Names and values match in any letter case. The same word can mean different numbers: None is
    // D3DCULL_NONE for CullMode and D3DTEXF_NONE for MipFilter. Flags are joined, so RED | GREEN |
    // ALPHA is 1 + 2 + 8 = 0xB. DepthBias holds the bits of a float, 0x3F000000 for 0.5. A colour
    // is packed as alpha, red, green, blue, so (1, 0, 0, 1) gives 0xFFFF0000.
    const Case cases[] = {
        {"ZEnable", "TRUE", false, D3DRS_ZENABLE, D3DZB_TRUE},
        {"zwriteenable", "false", false, D3DRS_ZWRITEENABLE, 0},
        {"ZFunc", "LessEqual", false, D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
        {"CullMode", "None", false, D3DRS_CULLMODE, D3DCULL_NONE},
        {"CullMode", "CW", false, D3DRS_CULLMODE, D3DCULL_CW},
        {"AlphaBlendEnable", "1", false, D3DRS_ALPHABLENDENABLE, 1},
        {"SrcBlend", "SrcAlpha", false, D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
        {"DestBlend", "InvSrcAlpha", false, D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
        {"FillMode", "Wireframe", false, D3DRS_FILLMODE, D3DFILL_WIREFRAME},
        {"ColorWriteEnable", "RED | GREEN | ALPHA", false, D3DRS_COLORWRITEENABLE, 0xB},
        {"ColorWriteEnable", "0x0000000F", false, D3DRS_COLORWRITEENABLE, 0xF},
        {"DepthBias", "0.5", false, D3DRS_DEPTHBIAS, 0x3F000000},
        {"MinFilter", "Linear", true, D3DSAMP_MINFILTER, D3DTEXF_LINEAR},
        {"MipFilter", "None", true, D3DSAMP_MIPFILTER, D3DTEXF_NONE},
        {"AddressV", "Border", true, D3DSAMP_ADDRESSV, D3DTADDRESS_BORDER},
        {"BorderColor", "float4 ( 1 , 0 , 0 , 1 )", true, D3DSAMP_BORDERCOLOR, 0xFFFF0000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = " + c.value);
        fx::StateAssignment a;
        a.name = c.name;
        a.value = c.value;
        std::string error;
        fx::StateValue v{};
        // The effect has no parameters, so each value must resolve from its own text and the
        // tables.
        const fx::Effect none;
        const bool ok =
            c.sampler ? fx::ResolveSamplerState(a, none, v, error) : fx::ResolvePassState(a, none, v, error);
        // ASSERT, because v.row is read next and is still null if nothing was found.
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(v.row->code, c.code);
        EXPECT_EQ(v.value, c.expected);
    }
    // An unknown word, an empty value, and a number above the DWORD limit of 4294967295. In the
    // last one LESS is valid, but one bad term must refuse the whole value.
    for (const char* bad : {"Sometimes", "", "LESS | 99999999999"}) {
        fx::StateAssignment a;
        a.name = "ZFunc";
        a.value = bad;
        fx::StateValue v{};
        std::string error;
        EXPECT_FALSE(fx::ResolvePassState(a, fx::Effect{}, v, error)) << bad;
    }
    fx::StateAssignment unknown;
    // One letter longer than a real state, so a match on the beginning of the name would wrongly
    // accept it.
    unknown.name = "ZEnabled";
    unknown.value = "TRUE";
    fx::StateValue v{};
    std::string error;
    EXPECT_FALSE(fx::ResolvePassState(unknown, fx::Effect{}, v, error));
    EXPECT_NE(error.find("ZEnabled"), std::string::npos);
}

}  // namespace

namespace {

// Shader variables that passes name, and what the layer cannot take, said plainly.
TEST(FxParser, ShaderVariablesAndAssemblyShaders) {
    // A pass may name a shader variable in parentheses or in angle brackets; both forms are used
    // here.
    const char* good = R"(
float4 VS(float4 p : POSITION) : POSITION { return p; }
VertexShader vsObject = compile vs_2_0 VS();
technique T { pass P { VertexShader = (vsObject); PixelShader = NULL; } pass Q { VertexShader = <vsObject>; } }
)";
    fx::Effect e;
    fx::ParseError error;
    ASSERT_TRUE(fx::Parse(good, e, error)) << error.line << ": " << error.message;
    // Both passes must end up with the profile and entry from the variable's own compile
    // expression, as if it had been written in the pass.
    for (const fx::Pass& p : e.techniques.at(0).passes) {
        EXPECT_EQ(p.vertexShader.profile, "vs_2_0");
        EXPECT_EQ(p.vertexShader.entry, "VS");
    }
    // The variable is effect syntax like the techniques, so it must not reach the HLSL text.
    EXPECT_EQ(e.hlsl.find("vsObject"), std::string::npos) << e.hlsl;

    struct Bad {
        const char* source;
        int line;
        const char* message;
    };
    const Bad cases[] = {
        {"VertexShader vs =\n asm { vs_1_1 mov oPos, v0 };", 2, "assembly shaders are not supported"},
        {"technique T { pass P {\n PixelShader = asm { ps_1_1 mov r0, v0 }; } }", 2,
         "assembly shaders are not supported"},
        {"technique T { pass P {\n VertexShader = (missing); } }", 2, "a vertex shader variable, found 'missing'"},
        {"float4 PS() : COLOR { return 0; }\nPixelShader ps = compile ps_2_0 PS();\n"
         "technique T { pass P {\n VertexShader = ps; } }",
         4, "a vertex shader variable, found 'ps'"},
    };
    for (const Bad& b : cases) {
        SCOPED_TRACE(b.source);
        // The effect and the error are shared by all cases and the good source above, so Parse has
        // to replace what an earlier call left in them.
        EXPECT_FALSE(fx::Parse(b.source, e, error));
        EXPECT_EQ(error.line, b.line);
        EXPECT_NE(error.message.find(b.message), std::string::npos) << error.message;
    }
}

}  // namespace
