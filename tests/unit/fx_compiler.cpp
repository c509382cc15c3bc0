// The effect compiler without GL: reflection of the parameter blocks, the GLSL it
// hands to the driver, and its messages (file:line of the effect file).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "platform/d3dx9/fx_compiler.h"

namespace {

const char kEffect[] = R"(float4x4 g_mCol;
row_major float4x4 g_mRow;
float4 g_v[3];
float g_f;
bool g_b;
texture T;
sampler2D S = sampler_state { Texture = <T>; MinFilter = Point; };

struct V { float4 Color : COLOR1; float4 Position : POSITION; float2 Uv : TEXCOORD3; };
V VS(float4 p : POSITION, float2 uv : TEXCOORD0, uniform float scale)
{
    V o;
    o.Position = mul(p, g_mCol) * scale;
    o.Color = g_v[1];
    o.Uv = uv;
    return o;
}
float4 PS(float2 uv : TEXCOORD3, float4 c : COLOR1) : COLOR { return c * tex2D(S, uv) * g_f; }
technique T0 { pass P { VertexShader = compile vs_2_0 VS(2); PixelShader = compile ps_2_0 PS(); } }
)";

// The compiler itself, not the disk cache, unless a test asks for the cache.
void CompileForReal() { ::setenv("SOFTSHADOW_FX_CACHE", "0", 1); }

const fx::BlockMember* Member(const fx::StageProgram& s, const char* name) {
    for (const auto& m : s.block)
        if (m.name == name) return &m;
    return nullptr;
}

TEST(FxCompiler, ReflectsBlocksAndPlacesStagesBySemantic) {
    CompileForReal();
    fx::CompiledEffect ce;
    std::string errors;
    ASSERT_TRUE(fx::CompileEffect(kEffect, "e.fx", {}, ce, errors)) << errors;
    ASSERT_EQ(ce.stages.size(), 2u);
    const fx::StageProgram& vs = ce.stages[ce.passes[0][0].vertexShader];
    const fx::StageProgram& ps = ce.stages[ce.passes[0][0].pixelShader];

    struct Expect {
        const char* name;
        uint32_t offset, arrayStride, matrixStride;
        bool spirvRowMajor, usedByVs, usedByPs;
    };
    // HLSL packing: 16-byte registers; the default (column_major) packing arrives
    // from glslang as a RowMajor member.
    const Expect table[] = {
        {"g_mCol", 0, 0, 16, true, true, false},   {"g_mRow", 64, 0, 16, false, false, false},
        {"g_v", 128, 16, 0, false, true, false},    {"g_f", 176, 0, 0, false, false, true},
        {"g_b", 180, 0, 0, false, false, false},
    };
    for (const Expect& x : table) {
        SCOPED_TRACE(x.name);
        for (const fx::StageProgram* s : {&vs, &ps}) {
            const fx::BlockMember* m = Member(*s, x.name);
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->offset, x.offset);
            EXPECT_EQ(m->arrayStride, x.arrayStride);
            EXPECT_EQ(m->matrixStride, x.matrixStride);
            EXPECT_EQ(m->spirvRowMajor, x.spirvRowMajor);
        }
        EXPECT_EQ(Member(vs, x.name)->used, x.usedByVs);
        EXPECT_EQ(Member(ps, x.name)->used, x.usedByPs);
    }
    // Blocks renamed apart, vertex inputs at the device's attribute locations,
    // varyings at locations of their semantic, the clip position to gl_Position.
    for (const char* text : {"uniform fx_VsGlobals", "layout(location = 0) in vec4 p;",
                             "layout(location = 4) in vec2 uv;", "layout(location = 17) out vec4 fx_vary17;",
                             "layout(location = 3) out vec4 fx_vary3;", "fx_vary3 = vec4(fx_o3, 0.0, 1.0);",
                             "gl_Position = fx_vary30;", "gl_Position.xy += dx9_PixelOffset.xy * gl_Position.w;"})
        EXPECT_NE(vs.glsl.find(text), std::string::npos) << text << "\n" << vs.glsl;
    for (const char* text : {"uniform fx_PsGlobals", "layout(location = 17) in vec4 fx_vary17;",
                             "layout(location = 3) in vec4 fx_vary3;", "fx_i3 = fx_vary3.xy;",
                             "layout(binding = 0) uniform sampler2D S;"})
        EXPECT_NE(ps.glsl.find(text), std::string::npos) << text << "\n" << ps.glsl;
    EXPECT_EQ(vs.varyings, (std::vector<int>{17, 30, 3}));
    EXPECT_EQ(ps.varyings, (std::vector<int>{3, 17}));
    ASSERT_EQ(ps.samplers.size(), 1u);
    EXPECT_EQ(ps.samplers[0].unit, 0);
    ASSERT_EQ(ce.samplers.size(), 1u);
    EXPECT_EQ(ce.samplers[0].texture, fx::FindParameter(ce.effect, "T"));
}

TEST(FxCompiler, ErrorsPointAtTheEffectFile) {
    CompileForReal();
    const std::string tail =
        "technique T0 { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }\n";
    const std::string vs = "float4 VS(float4 p : POSITION) : POSITION { return p; }\n";
    const std::string ps = "float4 PS() : COLOR { return 1; }\n";
    struct Case {
        const char* name;
        std::string source;
        const char* where;
    };
    const Case cases[] = {
        {"glslang error", vs + "float4 PS() : COLOR\n{\n    return undefinedThing;\n}\n" + tail, "f.fx:4: error:"},
        {"missing entry", vs + tail, "f.fx:2: error: entry point 'PS'"},
        {"unnamed entry parameter", "float4 VS(float4) : POSITION { return 0; }\n" + ps + tail,
         "f.fx:1: error: parameter 1 of entry point 'VS' has no name"},
        {"argument count", vs + ps + "technique X { pass { VertexShader = compile vs_2_0 VS(1); } }\n",
         "f.fx:3: error: 'VS' has 0 uniform parameters, 1 arguments given"},
        {"wrong profile", vs + ps + "technique X {\n pass { VertexShader = compile ps_2_0 VS(); } }\n",
         "f.fx:4: error: profile 'ps_2_0'"},
        {"sampler without texture", "float t;\nsampler2D S = sampler_state { Texture = <t>; };\n",
         "f.fx:2: error: sampler 'S' names 't'"},
        {"unknown semantic", "float4 VS(float4 p : POSITION, float4 q : BANANA) : POSITION { return p + q; }\n" + ps +
                                 tail,
         "f.fx:3: error: input semantic 'BANANA'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fx::CompiledEffect ce;
        std::string errors;
        EXPECT_FALSE(fx::CompileEffect(c.source, "f.fx", {}, ce, errors));
        EXPECT_NE(errors.find(c.where), std::string::npos) << errors;
    }
}

TEST(FxCompiler, AFaultOfTheShaderCompilerBecomesAnError) {
    CompileForReal();
    // Inputs on which glslang's HLSL front end dereferences null (found by fuzzing).
    const char* const inputs[] = {
        "//---\nfloat PS_() {\nreturn f--\na}\n//-----\nstruct SceneVertex\n{ar};\nSceneVertex VS_Scene(float TD0)\n{c}\nfloat4 PS_Scene(f2 T) :OOR{ }technique {\n pass{\n  VertexShader = compile vs_2 VS_Scene();   PixelShader =compile ps_2_ PS_Scene();\n}\n}\n",
        "//-\nstruct SceneVertex\n{\n};float F(){m(e--E}SceneVertex VS_Scene(){}float4 PS_Scene(f m) : C{}technique {pass {VertexShader = compile vs_2_ VS_Scene(); PixelShader =compile ps_ PS_Scene();}\n}\n",
    };
    for (const char* source : inputs) {
        fx::CompiledEffect ce;
        std::string errors;
        EXPECT_FALSE(fx::CompileEffect(source, "crash.fx", {}, ce, errors));
        EXPECT_NE(errors.find("crash.fx:"), std::string::npos) << errors;
        EXPECT_NE(errors.find("the shader compiler"), std::string::npos) << errors;
    }
}

TEST(FxCompiler, DefinesReachTheShaderCode) {
    CompileForReal();
    const std::string source =
        "float4 VS(float4 p : POSITION) : POSITION { return p * SCALE; }\n"
        "float4 PS() : COLOR { return 1; }\n"
        "technique T0 { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }\n";
    fx::CompiledEffect ce;
    std::string errors;
    EXPECT_FALSE(fx::CompileEffect(source, "d.fx", {}, ce, errors));
    errors.clear();
    EXPECT_TRUE(fx::CompileEffect(source, "d.fx", {{"SCALE", "2.0"}}, ce, errors)) << errors;
}

TEST(FxCompiler, CompiledStagesAreCachedAndBadEntriesIgnored) {
    const std::filesystem::path folder =
        std::filesystem::path(SOFTSHADOW_BUILD_DIR) / ("fx_cache_test_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    ::setenv("XDG_CACHE_HOME", folder.c_str(), 1);
    ::unsetenv("SOFTSHADOW_FX_CACHE");

    fx::CompiledEffect first, again;
    std::string errors;
    ASSERT_TRUE(fx::CompileEffect(kEffect, "e.fx", {}, first, errors)) << errors;
    EXPECT_FALSE(first.fromCache);
    ASSERT_TRUE(fx::CompileEffect(kEffect, "e.fx", {}, again, errors)) << errors;
    EXPECT_TRUE(again.fromCache);
    ASSERT_EQ(again.stages.size(), first.stages.size());
    for (size_t i = 0; i < first.stages.size(); ++i) {
        EXPECT_EQ(again.stages[i].glsl, first.stages[i].glsl);
        EXPECT_EQ(again.stages[i].block.size(), first.stages[i].block.size());
        EXPECT_EQ(again.stages[i].samplers.size(), first.stages[i].samplers.size());
    }
    // Other defines are another effect.
    fx::CompiledEffect defined;
    ASSERT_TRUE(fx::CompileEffect(kEffect, "e.fx", {{"X", "1"}}, defined, errors)) << errors;
    EXPECT_FALSE(defined.fromCache);

    // Damaged entries are recompiled, not trusted.
    for (const char* damage : {"", "garbage", "\xff\xff\xff\xff\xff\xff\xff\xff"}) {
        for (const auto& entry : std::filesystem::directory_iterator(folder / "softshadow" / "fx"))
            std::ofstream(entry.path(), std::ios::binary | std::ios::trunc) << damage;
        fx::CompiledEffect recompiled;
        ASSERT_TRUE(fx::CompileEffect(kEffect, "e.fx", {}, recompiled, errors)) << errors;
        EXPECT_FALSE(recompiled.fromCache);
        EXPECT_EQ(recompiled.stages.size(), first.stages.size());
    }

    ::setenv("SOFTSHADOW_FX_CACHE", "0", 1);
    fx::CompiledEffect uncached;
    ASSERT_TRUE(fx::CompileEffect(kEffect, "e.fx", {}, uncached, errors)) << errors;
    EXPECT_FALSE(uncached.fromCache);
    ::unsetenv("XDG_CACHE_HOME");
    std::filesystem::remove_all(folder);
}

}  // namespace
