// Fuzz target: the compiled-effect cache reader (the entry's frame and checksum, then
// every field of the stages it holds, checked against the effect). The first byte
// says what the rest is: 0, an entry as read from disk; anything else, a payload that
// is sealed here with this build's compiler identity, the effect's source hash and a
// right checksum, so that the checks of the stages themselves are reached.
// An accepted entry must place every parameter inside its block, as the effect's
// parameter upload does (in 64 bits); anything else traps.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/d3dx9/fx/fx_compiler.h"

namespace {

const char kEffect[] = R"(float4x4 g_mCol;
row_major float4x3 g_mRow;
float4 g_v[3];
float g_f[2];
int g_i;
bool g_b;
texture T;
sampler2D S = sampler_state { Texture = <T>; MinFilter = Point; };
float4 VS(float4 p : POSITION, float2 uv : TEXCOORD0, out float2 o : TEXCOORD3) : POSITION
{
    o = uv * g_f[1];
    return mul(p, g_mCol) + float4(mul(p, g_mRow), g_i) + g_v[2];
}
float4 PS(float2 uv : TEXCOORD3) : COLOR { return tex2D(S, uv) * (g_b ? 1 : 0.5); }
technique T0 { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

// The furthest byte a parameter's values reach, as effect.cpp places them.
uint64_t Furthest(const fx::Parameter& p, const fx::BlockMember& m) {
    uint64_t furthest = 0;
    const uint64_t elements = p.elements ? static_cast<uint64_t>(p.elements) : 1;
    for (uint64_t e = 0; e < elements; ++e)
        for (uint64_t r = 0; r < static_cast<uint64_t>(p.rows); ++r)
            for (uint64_t c = 0; c < static_cast<uint64_t>(p.cols); ++c) {
                uint64_t at = m.offset + e * m.arrayStride;
                if (p.isMatrix)
                    at += m.spirvRowMajor ? c * m.matrixStride + r * 4 : r * m.matrixStride + c * 4;
                else
                    at += c * 4;
                furthest = at + 4 > furthest ? at + 4 : furthest;
            }
    return furthest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string entry = rest;
    if (data[0] != 0 && !fx::SealCacheEntry(kEffect, "fuzz.fx", {}, rest, entry)) __builtin_trap();
    fx::CompiledEffect ce;
    std::string why;
    if (!fx::VerifyCacheEntry(entry, kEffect, "fuzz.fx", {}, ce, why)) return 0;
    for (const fx::StageProgram& s : ce.stages)
        for (const fx::BlockMember& m : s.block) {
            const int p = fx::FindParameter(ce.effect, m.name);
            if (p < 0 || ce.effect.parameters[p].type == fx::BaseType::Texture ||
                ce.effect.parameters[p].type == fx::BaseType::Sampler)
                continue;
            if (Furthest(ce.effect.parameters[p], m) > s.blockSize) __builtin_trap();
        }
    return 0;
}
